"""The pages the parse service answers /?url= with: the player, the refusal, the DRM notice, and
the home page for an empty address.

The player page carries the play description as JSON in a data block; its behaviour lives in
player.js (served at /player/player.js), the reports to the service in reports.js.
"""

import html
import json
import urllib.parse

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


# The home page's samples: what each kind looks like, on this service's own origin.
SAMPLES = [
    ("a direct media file", "/media/sample.webm"),
    ("an HLS playlist", "/media/hls/sample.m3u8"),
    ("HLS with the audio as an alternate rendition", "/media/hls-audio/master.m3u8"),
    ("DASH, separate video and audio", "/media/dash/sample.mpd"),
    ("a web page with the clip in a <video>", "/samples/video-page.html"),
    ("a web page naming the HLS stream in og:video", "/samples/og-page.html"),
    ("a web page naming the clip in JSON-LD", "/samples/jsonld-page.html"),
    ("a web page with a DASH <source>", "/samples/dash-page.html"),
    ("a web page whose video is in an <iframe>", "/samples/iframe-page.html"),
]

# The recent plays live in the web view's storage, so home.js draws them; without storage (or
# without scripts) that part stays hidden. The tools sit at a fixed place at the top.
HOME_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel</title>
<style>
 body {{ margin: 0; background: #101418; color: #e8e8e8; font: 15px sans-serif; }}
 header {{ position: relative; height: 52px; padding: 0 16px; background: #1b2128; }}
 h1 {{ margin: 0; font-size: 22px; line-height: 52px; }}
 h2 {{ font-size: 17px; margin: 14px 0 6px; }}
 main {{ padding: 0 16px 16px; }}
 a {{ color: #8fd0ff; }}
 code {{ color: #cfe; }}
 #tools {{ position: absolute; left: 240px; top: 12px; display: none; white-space: nowrap; }}
 #tools button {{ width: 110px; height: 28px; margin-right: 16px; }}
 #memory {{ display: none; }}
 .remembers #tools, .remembers #memory {{ display: block; }}
 #history {{ list-style: none; margin: 0; padding: 0; }}
 #history li {{ padding: 5px 0; border-bottom: 1px solid #2a323b; white-space: nowrap;
               overflow: hidden; text-overflow: ellipsis; }}
 #history .title {{ font-weight: bold; unicode-bidi: isolate; }}
 #history .page, #history .far {{ color: #a9b4bf; margin-left: 10px; unicode-bidi: isolate; }}
 #history button {{ margin-left: 10px; }}
 table {{ border-collapse: collapse; }}
 td {{ padding: 2px 14px 2px 0; }}
</style></head>
<body>
<header><h1>Quorvel</h1>
<span id="tools"><button type="button" id="forget-all">Forget all</button><label><input
 type="checkbox" id="remember"> Remember what I play</label></span></header>
<main>
<section id="memory"><h2>Recent plays</h2>
<p id="empty">Nothing is remembered yet: what you play shows here, to play again.</p>
<ol id="history"></ol></section>
<section><h2>What Quorvel plays</h2>
<p>Type the address of a video, or of a web page that shows one, into the box below and press
TV弹发射. Quorvel plays media files (.mp4, .webm and the like), HLS playlists (.m3u8), DASH
manifests (.mpd), and the video a page names: in its meta tags, its video elements, its JSON-LD,
its text or its frames, and on the sites yt-dlp knows. Protected (DRM) video is not played.
What you play is remembered on this computer only, in this window's own storage.</p>
<table>
{samples}</table></section>
</main>
<script src="/player/reports.js"></script>
<script src="/player/memory.js"></script>
<script src="/player/home.js"></script>
</body></html>
"""


def home_page(origin):
    """The page for an empty address; `origin` is the service's own (http://HOST:PORT)."""
    rows = []
    for kind, path in SAMPLES:
        address = origin + path
        rows.append('<tr><td>%s</td><td><a href="/?url=%s"><code>%s</code></a></td></tr>\n' % (
            html.escape(kind), html.escape(urllib.parse.quote(address, safe=":/")),
            html.escape(address)))
    return HOME_PAGE.format(samples="".join(rows))
