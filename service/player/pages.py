"""The pages the parse service answers /?url= with: the player page, which shows at once that
the video is being looked for and then turns into the player, the refusal or the DRM notice; the
plain refusal for what is no web address; and the home page for an empty address.

The player page's behaviour lives in player.js (served at /player/player.js): it asks /find for
the search's stages and outcome, and loads the streaming player the outcome needs; the reports
to the service are reports.js's. Other parts of the player (menus, keys, memory) are scripts of
their own that register with player.js.
"""

import html
import json
import os
import urllib.parse

from finding import ytdlp

HERE = os.path.dirname(os.path.realpath(__file__))

# What the page loads for each kind of play, once the search says which.
STREAMING_SCRIPTS = {
    "file": [],
    "hls": ["/player/hls.min.js"],
    "dash": ["/player/dash.mediaplayer.min.js"],
}

# The player's parts, in the order they load between reports.js and player.js; a part whose
# file is not there is not listed.
PARTS = ("choices.js", "keys.js", "memory.js")

DRM_MESSAGE = "This video is protected by DRM; Quorvel does not play protected video."

EXPLAINED = """The reference parse service plays direct media addresses (ending in .webm, .mp4,
.ogg and the like), HLS playlists (.m3u8), DASH manifests (.mpd), and the video that a web page
names in its meta tags, its video elements or its text; for example"""

# Each state shows its own part: body.finding, .playing, .refused or .protected.
PLAYER_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel: looking for the video</title>
<style>
 html, body {{ height: 100%; }}
 body {{ margin: 0; background: #101418; color: #e8e8e8; font: 15px sans-serif;
        display: flex; flex-direction: column; overflow: hidden; }}
 #finding, #refused, #protected, #top, #stage {{ display: none; }}
 .finding #finding, .refused #refused, .protected #protected {{ display: block; }}
 .playing #top {{ display: block; }}
 .playing #stage {{ display: flex; }}
 #finding, #refused, #protected {{ margin: 24px; overflow: hidden; }}
 #refused, #protected {{ background: #fff; color: #222; margin: 0; padding: 24px; flex: 1; }}
 h1 {{ font-size: 22px; margin: 0 0 12px; }}
 code {{ word-break: break-all; unicode-bidi: isolate; }}
 #stages {{ color: #9fd; padding-left: 32px; }}
 #stages li {{ color: #7a8794; }}
 #stages li.now {{ color: #9fd; }}
 .about {{ color: #7a8794; max-width: 640px; }}
 #top {{ padding: 6px 12px; white-space: nowrap; overflow: hidden; text-overflow: ellipsis; }}
 #title, #page, #media {{ unicode-bidi: isolate; }}
 #page, #media {{ color: #a9b4bf; font-family: monospace; }}
 #state {{ color: #9fd; }}
 #stage {{ flex: 1; min-height: 0; }}
 #view {{ flex: 1; min-width: 0; display: flex; flex-direction: column; position: relative; }}
 video {{ display: block; flex: 1; min-height: 0; width: 100%; background: #000; }}
 #note {{ position: absolute; left: 50%; top: 16px; margin-left: -120px; width: 240px;
          text-align: center; background: rgba(0, 0, 0, 0.7); color: #fff; padding: 6px;
          border-radius: 4px; display: none; }}
 #side {{ width: 260px; overflow: auto; background: #161c22; display: none; }}
 #side.listing {{ display: block; }}
 #list {{ list-style: none; margin: 0; padding: 0; }}
 #list li {{ padding: 6px 10px; border-bottom: 1px solid #2a323b; cursor: pointer;
             overflow: hidden; text-overflow: ellipsis; white-space: nowrap; }}
 #list li.now {{ background: #23415a; }}
 #list a {{ color: #e8e8e8; text-decoration: none; unicode-bidi: isolate; }}
 #auto {{ display: block; padding: 6px 10px; }}
</style></head>
<body class="finding">
<div id="finding"><h1>Looking for the video</h1>
<p><code id="address">{address}</code></p>
<ol id="stages"><li class="now">Asking the parse service</li></ol>
<p class="about">The parse service reads the page, asks the extractor where the page's own
markup names no video, and checks the media before it plays. A slow site takes a few seconds;
返回机场 stops the search.</p></div>
<div id="refused"><h1>Cannot play this address</h1>
<p id="reason"></p>
<p>{explained} <code>{example}</code>.</p>
{tool}
<a id="elsewhere" href="/?url={example}" target="_blank"
   style="position: fixed; left: 24px; bottom: 20px; line-height: 24px">Play the sample clip in a
new window</a></div>
<div id="protected"><h1>{drm}</h1>
<p><code id="protected-address"></code></p></div>
<div id="top"><b id="title"></b> <span id="page"></span> <span id="playing">playing</span>
<span id="media"></span> <span id="state">loading</span></div>
<div id="stage"><div id="view"><video id="player" controls autoplay playsinline></video>
<div id="bar"></div><div id="note"></div></div>
<div id="side"></div></div>
{scripts}</body></html>
"""

REFUSAL_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel parse service: cannot play</title>
<style>body {{ margin: 24px; background: #fff; color: #222; font: 16px sans-serif; }}</style>
</head><body>
<h1>Cannot play this address</h1>
<p>{reason}</p>
<p>{explained} <code>{example}</code>.</p>
{tool}
<a id="elsewhere" href="/?url={example}" target="_blank"
   style="position: fixed; left: 24px; bottom: 20px; line-height: 24px">Play the sample clip in a
new window</a>
<script src="/player/reports.js"></script>
</body></html>
"""


ENGINE_SCRIPT = "/player/engine.js"


def script_sources():
    """The scripts the player page loads, in order."""
    parts = ["/player/" + name for name in PARTS if os.path.isfile(os.path.join(HERE, name))]
    # engine.js first: where the engine lacks built-ins the streaming players need, it writes
    # their bundle into the page while it is parsed, before any player loads.
    return [ENGINE_SCRIPT, "/player/reports.js"] + parts + ["/player/player.js"]


def player_page(shown_address, example_address):
    """The page for a search of `shown_address` (as the viewer may see it), in its finding state;
    player.js asks for the rest."""
    # Deferred, so the parser does not wait for them and the finding state shows at once;
    # they still run in order. engine.js alone runs while the page is parsed (it writes).
    scripts = "".join('<script src="%s"%s></script>\n'
                      % (source, "" if source == ENGINE_SCRIPT else " defer")
                      for source in script_sources())
    return PLAYER_PAGE.format(address=html.escape(shown_address), explained=EXPLAINED,
                              tool=yt_dlp_note(),
                              example=html.escape(example_address), drm=html.escape(DRM_MESSAGE),
                              scripts=scripts)


def refusal_page(reason_html, example_address):
    return REFUSAL_PAGE.format(reason=reason_html, explained=EXPLAINED,
                               example=html.escape(example_address), tool=yt_dlp_note())


def yt_dlp_note():
    """Which yt-dlp the service searches pages with, and how to update it when it is more than
    a year old, as a paragraph of a page."""
    text, advice = ytdlp.freshness()
    return '<p id="yt-dlp">%s</p>' % html.escape(advice or "Pages are searched with %s." % text)


def find_line(outcome):
    """One line of /find's answer: `outcome` as JSON on one line."""
    return (json.dumps(outcome, ensure_ascii=True) + "\n").encode("ascii")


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
# without scripts) that part stays hidden. The tools sit at a fixed place at the top, and the
# list's rows at fixed heights below, so that a viewer's place on the page does not shift.
HOME_PAGE = """<!DOCTYPE html>
<html><head><meta http-equiv="X-UA-Compatible" content="IE=edge">
<meta charset="utf-8"><title>Quorvel</title>
<style>
 body {{ margin: 0; background: #101418; color: #e8e8e8; font: 15px sans-serif; }}
 header {{ position: relative; height: 52px; padding: 0 16px; background: #1b2128; }}
 h1 {{ margin: 0; font-size: 22px; line-height: 52px; }}
 h2 {{ font-size: 17px; height: 24px; line-height: 24px; margin: 12px 0 6px; }}
 main {{ padding: 0 16px 16px; }}
 a {{ color: #8fd0ff; }}
 code {{ color: #cfe; }}
 #tools {{ position: absolute; left: 240px; top: 12px; display: none; white-space: nowrap; }}
 #tools button {{ width: 110px; height: 28px; margin-right: 16px; }}
 #memory {{ display: none; }}
 .remembers #tools, .remembers #memory {{ display: block; }}
 #history {{ list-style: none; margin: 0; padding: 0; }}
 #history li {{ height: 28px; line-height: 28px; border-bottom: 1px solid #2a323b;
               white-space: nowrap;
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
{samples}</table>
{tool}</section>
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
    return HOME_PAGE.format(samples="".join(rows), tool=yt_dlp_note())
