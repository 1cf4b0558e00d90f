"""The site's pages for the player page's search (loaded by origins.py): a page that answers
slowly, pages with several videos, frames or titles of every kind.

Site:
    /slow.html?s=N[&...]   holds its answer N seconds (default 6), watching the connection; its
                           arrival is recorded at once (status 102, "held": N), a client that
                           leaves too (status 499, "left": seconds it waited); one that stays
                           gets a page with the fixture clip
    /slow-twice.html?KEY   answers its first request for KEY at once (a page naming nothing),
                           every later one as /slow.html does: the second reader waits
    /three.html            three <video>s: /three/1.mp4, /three/2.mp4, /three/3.mp4
    /playlist.html         the same three in a script player's playlist (yt-dlp's playlist)
    /many.html             250 <video>s: /three/N.mp4 for N = 1..250
    /frames.html           five frames, each a page with one <video>: /framed/N.html
    /framed/N.html         a page with one <video>: /three/N.mp4
    /titled.html?t=TITLE   a page whose <title> is TITLE (decoded, inserted as it is: markup
                           and all), with og:title when &og=OG, and the fixture clip
Media:
    /three/N.mp4           the fixture clip under N's name
"""

import select
import socket
import string
import time
import urllib.parse

SLOW_SECONDS = 6.0
MANY = 250
FRAMES = 5


def _page(title, body, head=""):
    return string.Template(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>%s</title>\n%s</head>\n<body>\n<h1>%s</h1>\n%s\n</body>\n</html>\n"
        % (title, head, title, body))


def _videos(numbers):
    return "\n".join('<video controls width="160" height="90" src="$media/three/%d.mp4"></video>'
                     % n for n in numbers)


def _jw_playlist(numbers):
    """A script player's setup naming /three/N.mp4: found by yt-dlp alone, as a playlist."""
    return ('<div id="player"></div>\n<script>jwplayer("player").setup({"playlist": [%s]});'
            '</script>' % ", ".join('{"title": "Listed %d", "sources": [{"file": '
                                    '"$media/three/%d.mp4", "type": "mp4"}]}' % (n, n)
                                    for n in numbers))


PAGES = {
    "/three.html": _page("Three short videos", _videos(range(1, 4))),
    "/playlist.html": _page("Three videos in a script player", _jw_playlist(range(1, 4))),
    "/many.html": _page("Many videos", _videos(range(1, MANY + 1))),
    "/frames.html": _page("Five players in frames", "\n".join(
        '<iframe src="/framed/%d.html" width="200" height="120"></iframe>' % n
        for n in range(1, FRAMES + 1))),
}
for _n in range(1, FRAMES + 1):
    PAGES["/framed/%d.html" % _n] = _page("Player %d" % _n, _videos([_n]))

SLOW_PAGE = _page("A page that took its time", _videos([1]))


def _query(handler):
    return urllib.parse.parse_qs(urllib.parse.urlsplit(handler.path).query)


def _client_left(handler, seconds):
    """Waits up to `seconds` for the client to close its connection; True when it did."""
    sock = handler.connection
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        readable, _, _ = select.select([sock], [], [], 0.05)
        if readable:
            try:
                if not sock.recv(1, socket.MSG_PEEK):
                    return True
            except OSError:
                return True
    return False


def _record(handler, status, **more):
    handler.server.origins.record(dict({
        "origin": handler.origin, "method": handler.command, "path": handler.path,
        "referer": handler.headers.get("Referer"), "range": None,
        "user_agent": handler.headers.get("User-Agent"), "status": status}, **more))


def slow(handler):
    wanted = (_query(handler).get("s") or [str(SLOW_SECONDS)])[0]
    seconds = float(wanted) if wanted.replace(".", "", 1).isdigit() else SLOW_SECONDS
    started = time.monotonic()
    _record(handler, 102, held=seconds)
    if _client_left(handler, seconds):
        _record(handler, 499, left=round(time.monotonic() - started, 3))
        handler.close_connection = True
        return None
    web = handler.server.origins
    return handler.text("text/html; charset=utf-8",
                        SLOW_PAGE.substitute(site=web.site, media=web.media))


def slow_twice(handler):
    if handler.server.origins.first_time(handler.path):
        return handler.text("text/html; charset=utf-8",
                            _page("Nothing yet", "<p>Only words.</p>").substitute())
    return slow(handler)


def titled(handler):
    query = _query(handler)
    title = (query.get("t") or [""])[0]
    og = (query.get("og") or [None])[0]
    head = ('<meta property="og:title" content="%s">\n' % og.replace('"', "&quot;")) if og else ""
    web = handler.server.origins
    body = '<video src="%s/clip.mp4"></video>' % web.media
    page = ("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">\n<title>%s</title>\n%s"
            "</head><body>%s</body></html>\n" % (title, head, body))
    return handler.text("text/html; charset=utf-8", page)


SITE_ROUTES = [(r"/slow\.html", slow), (r"/slow-twice\.html", slow_twice),
               (r"/titled\.html", titled)]
MEDIA_ROUTES = [(r"/three/\d+\.mp4", lambda handler: handler.file("clip.mp4"))]
