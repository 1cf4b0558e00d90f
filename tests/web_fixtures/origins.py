"""Two loopback HTTP origins that stand in for a video site and its media server.

In the test's own process:

    from web_fixtures import media, origins
    with origins.Origins(media.make(cache_dir)) as web:
        web.site + "/dash.html"          # a page of the site
        web.media + "/clip.mp4"          # a file on the media server (another port)
        web.requests("media")            # what the media server was asked, oldest first

From outside, e.g. beside a program under test (Ctrl+C or SIGTERM stops it):

    python3 -m web_fixtures.origins --cache DIR --state DIR
    # prints {"site": ..., "media": ...} once both listen; also writes it to STATE/origins.json
    # and appends each request to STATE/requests.jsonl: origins.recorded(STATE) reads them.

Every request is recorded as a dict: origin ("site" or "media"), method, path (with the query),
referer, range, user_agent and status, as the answer's headers go out.

The media server sends no CORS headers, as most do not; Range works on every file it serves.
Its paths (MediaHandler.routes, then the media folder):

    /<file of media.py's folder>   clip.mp4, hls/index.m3u8, hls-audio/master.m3u8,
                                   hls-aes/index.m3u8 (+ key.bin), dash/manifest.mpd,
                                   drm/manifest.mpd, drm/index.m3u8, ...
    /stream/42                     clip.mp4 under an address without an extension
    /protected/<file>              any file above, 403 unless the Referer is on the site
    /live/index.m3u8               live HLS without an end list: a four-segment window that
                                   moves on every 2 s over /live/seg-N.ts (N grows for ever)
    /large.mp4                     LARGE_SIZE bytes made on the fly (byte i is i % 256)
    /hostile/endless.m3u8          a playlist that never ends (lines streamed until the
                                   client leaves, at most HOSTILE_SECONDS)
    /hostile/self.m3u8             a master playlist whose only variant is itself
    /hostile/million.m3u8          a media playlist of a million segments
    /hostile/malformed.mpd         XML that is not well formed
    /hostile/entities.mpd          an entity-expansion manifest
    /hostile/loop                  redirects to itself
    /hostile/to-file               redirects to a file: address
    /hostile/trickle.ts            one byte a second of a 4 KiB body
    /hostile/reset.ts              half a segment, then a connection reset

The site's pages (PAGES and SiteHandler.routes): jsonld.html, og-hls.html, dash.html,
hls-audio.html, referer.html, live.html, aes.html, drm-dash.html, drm-hls.html, nothing.html,
iframe.html (its only video is in an iframe of video.html), video.html, renditions.py's
pages (hls-choices.html, dash-choices.html, subtitled.html), finding_pages.py's (slow.html,
three.html, many.html, frames.html, titled.html and others), error.html, which
answers 500, and once.html, which answers its first request (for each query string: ?1, ?2, ...)
as nothing.html does and every later one with 500, so that the second reader of the page fails.
"""

import argparse
import http.server
import json
import os
import re
import signal
import socket
import string
import struct
import sys
import threading
import time
import urllib.parse

from web_fixtures import finding_pages
from web_fixtures import media as fixture_media
from web_fixtures import renditions

LARGE_SIZE = 512 * 1024 * 1024
HOSTILE_SECONDS = 120
LIVE_WINDOW = 4

TYPES = {
    ".mp4": "video/mp4", ".m4s": "video/iso.segment", ".ts": "video/mp2t",
    ".m3u8": "application/vnd.apple.mpegurl", ".mpd": "application/dash+xml",
    ".bin": "application/octet-stream", ".html": "text/html; charset=utf-8",
    ".vtt": "text/vtt", ".srt": "application/x-subrip", ".ttml": "application/ttml+xml",
}


def _page(title, body, head=""):
    return string.Template(
        "<!DOCTYPE html>\n<html lang=\"en\">\n<head>\n<meta charset=\"utf-8\">\n"
        "<title>%s</title>\n%s</head>\n<body>\n<h1>%s</h1>\n%s\n</body>\n</html>\n"
        % (title, head, title, body))


# $site and $media are the two origins' addresses.
PAGES = {
    "/jsonld.html": _page("A clip named in JSON-LD", "<p>The player is drawn by a script.</p>", (
        '<script type="application/ld+json">{"@context": "https://schema.org", '
        '"@type": "VideoObject", "name": "A clip named in JSON-LD", '
        '"description": "Eight seconds of test picture.", '
        '"thumbnailUrl": "$media/thumb.jpg", "uploadDate": "2026-01-01T00:00:00Z", '
        '"duration": "PT8S", "contentUrl": "$media/stream/42"}</script>\n')),
    "/og-hls.html": _page("A stream named in og:video", "<p>Nothing plays here.</p>", (
        '<meta property="og:type" content="video.other">\n'
        '<meta property="og:video" content="$media/hls/index.m3u8">\n'
        '<meta property="og:video:type" content="application/vnd.apple.mpegurl">\n')),
    "/dash.html": _page("A DASH stream", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/dash/manifest.mpd" type="application/dash+xml">\n</video>')),
    "/hls-audio.html": _page("An HLS stream with alternate audio", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/hls-audio/master.m3u8" type="application/x-mpegURL">\n</video>')),
    "/referer.html": _page("A clip that its server gives only to this site", (
        '<video controls width="320" height="180" src="$media/protected/clip.mp4"></video>')),
    "/live.html": _page("A live stream", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/live/index.m3u8" type="application/x-mpegURL">\n</video>')),
    "/aes.html": _page("An encrypted HLS stream", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/hls-aes/index.m3u8" type="application/x-mpegURL">\n</video>')),
    "/drm-dash.html": _page("A DRM-protected DASH stream", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/drm/manifest.mpd" type="application/dash+xml">\n</video>')),
    "/drm-hls.html": _page("A DRM-protected HLS stream", (
        '<video controls width="320" height="180">\n'
        '<source src="$media/drm/index.m3u8" type="application/x-mpegURL">\n</video>')),
    "/nothing.html": _page("A page without a video", "<p>Only words here.</p>"),
    "/iframe.html": _page("A clip in a frame", (
        '<iframe src="/video.html" width="400" height="300"></iframe>')),
    "/video.html": _page("A clip in a video element", (
        '<video controls width="320" height="180" src="$media/clip.mp4"></video>')),
}

PAGES.update(renditions.PAGES)

ENTITIES = (
    '<?xml version="1.0"?>\n<!DOCTYPE MPD [\n<!ENTITY a "aaaaaaaaaa">\n'
    + "".join('<!ENTITY %s "%s">\n' % (chr(ord("b") + n), ("&%s;" % chr(ord("a") + n)) * 10)
              for n in range(8))
    + ']>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011" type="static">'
      '<Period><AdaptationSet><Representation id="&i;"/></AdaptationSet></Period></MPD>\n')
MALFORMED = ('<?xml version="1.0"?>\n<MPD xmlns="urn:mpeg:dash:schema:mpd:2011">'
             '<Period><AdaptationSet mimeType="video/mp4"><Representation id="0">'
             '<SegmentTemplate media="a$Number$.m4s"</Period>\n')


def _byte_ranges(header, size):
    """(start, end) inclusive for a single-range Range header; None for the whole body;
    False when it cannot be satisfied."""
    match = re.fullmatch(r"bytes=(\d*)-(\d*)", (header or "").strip())
    if not match or match.groups() == ("", ""):
        return None
    first, last = match.groups()
    if first == "":
        start, end = max(0, size - int(last)), size - 1
    else:
        start, end = int(first), min(size - 1, int(last)) if last else size - 1
    return (start, end) if start <= end and start < size else False


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    server_version = "fixture"
    origin = None       # "site" or "media", set by the subclass the origin serves with
    routes = None

    def log_message(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def log_request(self, code="-", size="-"):
        self.server.origins.record({
            "origin": self.origin, "method": self.command, "path": self.path,
            "referer": self.headers.get("Referer"), "range": self.headers.get("Range"),
            "user_agent": self.headers.get("User-Agent"),
            "status": int(code)})

    def do_HEAD(self):
        self.answer(send_body=False)

    def do_GET(self):
        self.answer(send_body=True)

    def answer(self, send_body):
        self.send_body = send_body
        path = urllib.parse.urlsplit(self.path).path
        try:
            for pattern, method in self.routes:
                match = re.fullmatch(pattern, path)
                if match:
                    return method(self, *match.groups())
            return self.static(path)
        except (BrokenPipeError, ConnectionResetError):
            self.close_connection = True

    # --- answers -------------------------------------------------------------------------

    def status(self, code, text=""):
        body = text.encode()
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.send_body:
            self.wfile.write(body)

    def redirect(self, location):
        self.send_response(302)
        self.send_header("Location", location)
        self.send_header("Content-Length", "0")
        self.end_headers()

    def text(self, content_type, text):
        self.bytes_body(content_type, text.encode())

    def bytes_body(self, content_type, data):
        self.ranged(content_type, len(data), lambda start, end: [data[start:end + 1]])

    def ranged(self, content_type, size, chunks):
        """Answers with the whole body or the one range asked for; chunks(start, end) yields
        the bytes from start to end inclusive."""
        span = _byte_ranges(self.headers.get("Range"), size)
        if span is False:
            self.send_response(416)
            self.send_header("Content-Range", "bytes */%d" % size)
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        start, end = span or (0, size - 1)
        self.send_response(206 if span else 200)
        self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if span:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if self.send_body and size:
            for chunk in chunks(start, end):
                self.wfile.write(chunk)

    def file(self, relative):
        folder = self.server.origins.media_dir
        full = os.path.realpath(os.path.join(folder, relative.lstrip("/")))
        if not full.startswith(folder + os.sep) or not os.path.isfile(full):
            return self.status(404, "not found")
        content_type = TYPES.get(os.path.splitext(full)[1], "application/octet-stream")

        def chunks(start, end):
            with open(full, "rb") as f:
                f.seek(start)
                left = end - start + 1
                while left:
                    chunk = f.read(min(left, 1 << 16))
                    left -= len(chunk)
                    yield chunk
        self.ranged(content_type, os.path.getsize(full), chunks)

    def streamed(self, content_type, lines, seconds=HOSTILE_SECONDS):
        """A body of unknown length, written until `lines` ends, the client leaves or the
        time is up (so that a test that never reads does not keep a thread for ever)."""
        self.send_response(200)
        self.send_header("Content-Type", content_type)
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        if not self.send_body:
            return
        deadline = time.monotonic() + seconds
        batch = []
        for line in lines:
            batch.append(line)
            if len(batch) == 1000:
                self.wfile.write("".join(batch).encode())
                batch = []
                if time.monotonic() > deadline:
                    return
        self.wfile.write("".join(batch).encode())


class SiteHandler(Handler):
    origin = "site"

    def page(self, path):
        web = self.server.origins
        self.text(TYPES[".html"], PAGES[path].substitute(site=web.site, media=web.media))

    def static(self, path):
        if path in PAGES:
            return self.page(path)
        return self.status(404, "not found")

    def once(self):
        if not self.server.origins.first_time(self.path):
            return self.status(500, "internal error")
        return self.page("/nothing.html")

    routes = [(r"/error\.html", lambda self: self.status(500, "internal error")),
              (r"/once\.html", once)]


def _live_playlist(now):
    """The live window at `now` seconds since the stream began: the segments loop over the
    fixture's four, each loop marked as a discontinuity, since their timestamps start again."""
    first = int(now // fixture_media.SEGMENT_SECONDS)
    lines = ["#EXTM3U", "#EXT-X-VERSION:3",
             "#EXT-X-TARGETDURATION:%d" % fixture_media.SEGMENT_SECONDS,
             "#EXT-X-MEDIA-SEQUENCE:%d" % first,
             "#EXT-X-DISCONTINUITY-SEQUENCE:%d" % (first // fixture_media.SEGMENTS)]
    for number in range(first, first + LIVE_WINDOW):
        if number != first and number % fixture_media.SEGMENTS == 0:
            lines.append("#EXT-X-DISCONTINUITY")
        lines += ["#EXTINF:%d.0," % fixture_media.SEGMENT_SECONDS, "seg-%d.ts" % number]
    return "\n".join(lines) + "\n"


def _endless_lines():
    yield "#EXTM3U\n#EXT-X-TARGETDURATION:2\n"
    number = 0
    while True:
        yield "#EXTINF:2.0,\nseg-%d.ts\n" % number
        number += 1


def _million_lines():
    yield "#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXT-X-PLAYLIST-TYPE:VOD\n"
    for number in range(1000000):
        yield "#EXTINF:2.0,\nseg-%d.ts\n" % number
    yield "#EXT-X-ENDLIST\n"


def _large_chunks(start, end):
    block = bytes(range(256)) * 256
    position = start
    while position <= end:
        offset = position % len(block)
        chunk = block[offset:offset + min(len(block) - offset, end - position + 1)]
        position += len(chunk)
        yield chunk


class MediaHandler(Handler):
    origin = "media"

    def static(self, path):
        return self.file(path)

    def protected(self, relative):
        referer = urllib.parse.urlsplit(self.headers.get("Referer") or "")
        site = urllib.parse.urlsplit(self.server.origins.site)
        if (referer.scheme, referer.netloc) != (site.scheme, site.netloc):
            return self.status(403, "hotlinking is not allowed")
        return self.file(relative)

    def live(self):
        started = self.server.origins.started
        self.text(TYPES[".m3u8"], _live_playlist(time.monotonic() - started))

    def live_segment(self, number):
        return self.file("hls/seg-%d.ts" % (int(number) % fixture_media.SEGMENTS))

    def trickle(self):
        self.send_response(200)
        self.send_header("Content-Type", TYPES[".ts"])
        self.send_header("Content-Length", "4096")
        self.end_headers()
        for _ in range(min(4096, HOSTILE_SECONDS)):
            self.wfile.write(b"G")
            self.wfile.flush()
            time.sleep(1)
        self.close_connection = True

    def reset(self):
        with open(os.path.join(self.server.origins.media_dir, "hls", "seg-0.ts"), "rb") as f:
            data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", TYPES[".ts"])
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.wfile.flush()
        # A reset discards what the client has not read yet: give it time to read the half.
        time.sleep(0.5)
        # Linger zero and closed here, before the server's orderly shutdown: a reset, no FIN.
        self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.connection.close()
        self.close_connection = True

    routes = [
        (r"/stream/42", lambda self: self.file("clip.mp4")),
        (r"/protected/(.+)", protected),
        (r"/live/index\.m3u8", live),
        (r"/live/seg-(\d+)\.ts", live_segment),
        (r"/large\.mp4", lambda self: self.ranged(TYPES[".mp4"], LARGE_SIZE, _large_chunks)),
        (r"/hostile/endless\.m3u8", lambda self: self.streamed(TYPES[".m3u8"],
                                                               _endless_lines())),
        (r"/hostile/self\.m3u8", lambda self: self.text(
            TYPES[".m3u8"], "#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=100000\nself.m3u8\n")),
        (r"/hostile/million\.m3u8", lambda self: self.streamed(TYPES[".m3u8"],
                                                               _million_lines())),
        (r"/hostile/malformed\.mpd", lambda self: self.text(TYPES[".mpd"], MALFORMED)),
        (r"/hostile/entities\.mpd", lambda self: self.text(TYPES[".mpd"], ENTITIES)),
        (r"/hostile/loop", lambda self: self.redirect("/hostile/loop")),
        (r"/hostile/to-file", lambda self: self.redirect("file:///etc/passwd")),
        (r"/hostile/trickle\.ts", trickle),
        (r"/hostile/reset\.ts", reset),
    ]


# The player page's search: slow pages, several videos, titles (finding_pages.py).
PAGES.update(finding_pages.PAGES)
SiteHandler.routes = SiteHandler.routes + finding_pages.SITE_ROUTES
MediaHandler.routes = MediaHandler.routes + finding_pages.MEDIA_ROUTES


class Origins:
    """The site and the media server, each on its own loopback port, served by threads of
    this process until close()."""

    def __init__(self, media_dir, record_file=None):
        self.media_dir = os.path.realpath(media_dir)
        renditions.make(self.media_dir)
        self.started = time.monotonic()
        self._record = []
        self._seen = set()
        self._record_file = open(record_file, "a", encoding="utf-8") if record_file else None
        self._lock = threading.Lock()
        self._servers = []
        for handler in (SiteHandler, MediaHandler):
            server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
            server.origins = self
            self._servers.append(server)
            threading.Thread(target=server.serve_forever, daemon=True).start()
        self.site, self.media = ("http://127.0.0.1:%d" % s.server_address[1]
                                 for s in self._servers)

    def record(self, entry):
        with self._lock:
            self._record.append(entry)
            if self._record_file:
                self._record_file.write(json.dumps(entry) + "\n")
                self._record_file.flush()

    def first_time(self, key):
        """True the first time it is asked about `key`, False afterwards."""
        with self._lock:
            if key in self._seen:
                return False
            self._seen.add(key)
            return True

    def requests(self, origin=None):
        """The recorded requests, oldest first; of one origin ("site" or "media") if given."""
        with self._lock:
            return [r for r in self._record if origin in (None, r["origin"])]

    def close(self):
        for server in self._servers:
            server.shutdown()
            server.server_close()
        if self._record_file:
            self._record_file.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def recorded(state_dir, origin=None):
    """The requests an origins process started with --state state_dir has recorded so far."""
    try:
        with open(os.path.join(state_dir, "requests.jsonl"), encoding="utf-8") as f:
            entries = [json.loads(line) for line in f if line.endswith("\n")]
    except FileNotFoundError:
        return []
    return [r for r in entries if origin in (None, r["origin"])]


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cache", required=True, help="folder for the fixture media")
    parser.add_argument("--state", required=True,
                        help="folder for origins.json and the request record")
    args = parser.parse_args(argv)
    os.makedirs(args.state, exist_ok=True)
    stop = threading.Event()
    signal.signal(signal.SIGTERM, lambda *_: stop.set())
    with Origins(fixture_media.make(args.cache),
                 os.path.join(args.state, "requests.jsonl")) as web:
        addresses = {"site": web.site, "media": web.media, "pid": os.getpid()}
        with open(os.path.join(args.state, "origins.json.part"), "w") as f:
            json.dump(addresses, f)
        os.replace(os.path.join(args.state, "origins.json.part"),
                   os.path.join(args.state, "origins.json"))
        print(json.dumps(addresses), flush=True)
        try:
            stop.wait()
        except KeyboardInterrupt:
            pass
    return 0


if __name__ == "__main__":
    sys.exit(main())
