"""The pages the parse service answers /?url= with: the player, the refusal, the DRM notice.

The player page carries the play description as JSON in a data block; its behaviour lives in
player.js (served at /player/player.js), the reports to the service in reports.js.
"""

import html
import json

# What the page loads for each kind of play, besides reports.js and player.js.
STREAMING_SCRIPTS = {
    "file": [],
    "hls": ["/player/hls.min.js"],
    "dash": ["/player/dash.mediaplayer.min.js"],
}

PLAYER_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>{title}</title>
<style>
 html, body {{ height: 100%; }}
 body {{ margin: 0; background: #101418; color: #e8e8e8; font: 15px sans-serif;
        display: flex; flex-direction: column; overflow: hidden; }}
 header {{ padding: 6px 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }}
 video {{ display: block; flex: 1; min-height: 0; width: 100%; background: #000; }}
 #state {{ color: #9fd; }}
</style></head>
<body>
<header>{heading} <span id="state">loading</span></header>
<video id="player" controls autoplay playsinline></video>
<script type="application/json" id="play">{play}</script>
{scripts}</body></html>
"""

REFUSAL_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel parse service: cannot play</title>
<style>body {{ margin: 24px; background: #fff; color: #222; font: 16px sans-serif; }}</style>
</head><body>
<h1>Cannot play this address</h1>
<p>{reason}</p>
<p>The reference parse service plays direct media addresses (ending in .webm, .mp4, .ogg and
the like), HLS playlists (.m3u8), DASH manifests (.mpd), and the video that a web page names in
its meta tags, its video elements or its text; for example <code>{example}</code>.</p>
<a id="elsewhere" href="/?url={example}" target="_blank"
   style="position: fixed; left: 24px; bottom: 20px; line-height: 24px">Play the sample clip in a
new window</a>
<script src="/player/reports.js"></script>
</body></html>
"""

DRM_MESSAGE = "This video is protected by DRM; Quorvel does not play protected video."

# No script at all: a protected play must not start any fetch from this page.
DRM_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel parse service: protected video</title>
<style>body {{ margin: 24px; background: #fff; color: #222; font: 16px sans-serif; }}</style>
</head><body>
<h1>{message}</h1>
<p><code>{address}</code></p>
</body></html>
"""


def script_value(value):
    """`value` as JSON that is safe inside a <script> element."""
    return json.dumps(value).replace("<", "\\u003c").replace(">", "\\u003e")


def player_page(play):
    media = html.escape(play["media"])
    if play.get("page"):
        heading = "<b>%s</b> (<code>%s</code>): playing <code>%s</code>" % (
            html.escape(play.get("title") or "untitled page"), html.escape(play["page"]), media)
    else:
        heading = "Playing <code>%s</code>" % media
    sources = ["/player/reports.js"] + STREAMING_SCRIPTS[play["kind"]] + ["/player/player.js"]
    scripts = "".join('<script src="%s"></script>\n' % source for source in sources)
    return PLAYER_PAGE.format(
        title=html.escape(play.get("title") or "Quorvel parse service: playing"),
        heading=heading, play=script_value(play), scripts=scripts)


def refusal_page(reason_html, example_address):
    return REFUSAL_PAGE.format(reason=reason_html, example=html.escape(example_address))


def drm_page(address):
    return DRM_PAGE.format(message=html.escape(DRM_MESSAGE), address=html.escape(address))
