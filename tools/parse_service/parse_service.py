#!/usr/bin/env python3
"""The reference parse service: the development and test companion of Quorvel.

For /?url=ADDRESS it answers a player page: for a direct media file, for an HLS playlist (.m3u8,
played through hls.js on Media Source Extensions, or natively where the engine can), or for a
web page, the media that page itself names (see media_finder). Otherwise its page says plainly
that it cannot. It also serves the sample clips under /media/, the sample pages under /samples/,
hls.js at /player/hls.min.js, and takes the pages' reports: playback progress at /progress (and a
stalled start the player restarted, restarted=T), keys that reached the page at /key. Every request line is logged exactly as it arrived, one per line,
so a test can see what was sent.

Standard library only. Listens on loopback unless told otherwise, or on the socket a service
manager hands it (LISTEN_FDS).
"""

import argparse
import html
import json
import os
import re
import socket
import sys
import threading
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

import media_finder
import page_fetcher

DEFAULT_LISTEN = "127.0.0.1:47810"
HERE = os.path.dirname(os.path.realpath(__file__))
# Installed, the clips sit in media/ beside the service; in the source tree setup makes them in
# build/media.
DEFAULT_MEDIA = (os.path.join(HERE, "media") if os.path.isdir(os.path.join(HERE, "media"))
                 else os.path.normpath(os.path.join(HERE, "..", "..", "build", "media")))
DEFAULT_HLS_JS = os.path.join(HERE, "hls.min.js")
SAMPLES = os.path.join(HERE, "samples")
HLS_TYPE = "application/vnd.apple.mpegurl"
# The first descriptor a service manager hands over (sd_listen_fds).
LISTEN_FDS_START = 3

MEDIA_TYPES = {
    ".webm": "video/webm",
    ".mp4": "video/mp4",
    ".m4v": "video/mp4",
    ".mov": "video/quicktime",
    ".ogg": "video/ogg",
    ".ogv": "video/ogg",
    ".oga": "audio/ogg",
    ".opus": "audio/ogg",
    ".mp3": "audio/mpeg",
    ".wav": "audio/wav",
    ".mkv": "video/x-matroska",
    ".m3u8": HLS_TYPE,
    ".ts": "video/mp2t",
}

PLAYER_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>{title}</title>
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
{hls_script}<script>
(function () {{
  var source = {source};
  var v = document.getElementById("player");
  var state = document.getElementById("state");
  var last = -1;
  function report(query) {{
    // Tells the service how far playback got; a failed report changes nothing on the page.
    try {{ fetch("/progress?" + query, {{ cache: "no-store" }}).catch(function () {{}}); }}
    catch (e) {{}}
  }}
{keys}
  // F toggles fullscreen, as in most players.
  document.addEventListener("keydown", function (e) {{
    if (e.key.toLowerCase() !== "f" || e.ctrlKey || e.altKey || e.metaKey) return;
    if (document.fullscreenElement || document.webkitFullscreenElement) {{
      (document.exitFullscreen || document.webkitExitFullscreen).call(document);
    }} else {{
      (v.requestFullscreen || v.webkitRequestFullscreen).call(v);
    }}
  }});
  v.addEventListener("timeupdate", function () {{
    state.textContent = v.currentTime.toFixed(1) + " s";
    if (v.currentTime - last >= 0.25 || v.currentTime < last) {{
      last = v.currentTime;
      report("t=" + v.currentTime.toFixed(3));
    }}
  }});
  v.addEventListener("ended", function () {{
    state.textContent = "ended";
    report("ended=1&t=" + v.currentTime.toFixed(3));
  }});
  v.addEventListener("error", function () {{
    var code = v.error ? v.error.code : 0;
    state.textContent = "cannot play (error " + code + ")";
    report("error=" + code);
  }});
  // A media pipeline may hang in a seek before its first frame (seen with hls.js skipping the
  // gap before a stream's first sample) although the data is buffered; seeking again to where
  // playback stands starts it.
  var stuckSince = null;
  setInterval(function () {{
    var buffered = false;
    for (var i = 0; i < v.buffered.length; i++) {{
      if (v.buffered.start(i) <= v.currentTime + 0.1 && v.currentTime + 0.5 < v.buffered.end(i))
        buffered = true;
    }}
    if (v.paused || v.ended || v.readyState >= 3 || !buffered) {{
      stuckSince = null;
    }} else if (stuckSince === null) {{
      stuckSince = Date.now();
    }} else if (Date.now() - stuckSince >= 1000) {{
      stuckSince = null;
      report("restarted=" + v.currentTime.toFixed(3));
      v.currentTime = v.currentTime;
    }}
  }}, 500);
  function play() {{
    var started = v.play();
    if (started && started.catch) {{
      started.catch(function (e) {{ report("blocked=" + encodeURIComponent(e.name)); }});
    }}
  }}
  if (!source.hls || v.canPlayType("{hls_type}")) {{
    v.src = source.address;
    play();
  }} else if (window.Hls && Hls.isSupported()) {{
    var hls = new Hls();
    hls.on(Hls.Events.ERROR, function (event, data) {{
      if (!data.fatal) return;
      state.textContent = "cannot play (" + data.type + ": " + data.details + ")";
      report("error=hls&details=" + encodeURIComponent(data.details));
      hls.destroy();
    }});
    hls.on(Hls.Events.MANIFEST_PARSED, play);
    hls.loadSource(source.address);
    hls.attachMedia(v);
  }} else {{
    state.textContent = window.Hls
      ? "cannot play: this engine has no Media Source Extensions for HLS"
      : "cannot play: this engine cannot play HLS itself, and the service has no hls.js";
    report("error=hls&details=unsupported");
  }}
}})();
</script>
</body></html>
"""

# Both pages tell the service which keys reach them, so a test can see where the keyboard
# focus is.
KEY_REPORT = """  document.addEventListener("keydown", function (e) {{
    try {{ fetch("/key?k=" + encodeURIComponent(e.key), {{ cache: "no-store" }})
           .catch(function () {{}}); }} catch (x) {{}}
  }});"""

REFUSAL_PAGE = """<!DOCTYPE html>
<html><head><meta charset="utf-8"><title>Quorvel parse service: cannot play</title>
<style>body {{ margin: 24px; background: #fff; color: #222; font: 16px sans-serif; }}</style>
</head><body>
<h1>Cannot play this address</h1>
<p>{reason}</p>
<p>The reference parse service plays direct media addresses (ending in .webm, .mp4, .ogg and
the like), HLS playlists (.m3u8), and the video that a web page names in its meta tags, its
video elements or its text; for example <code>{example}</code>.</p>
<a id="elsewhere" href="/?url={example}" target="_blank"
   style="position: fixed; left: 24px; bottom: 20px; line-height: 24px">Play the sample clip in a
new window</a>
<script>
(function () {{
{keys}
}})();
</script>
</body></html>
"""


def is_web_address(address):
    parts = urllib.parse.urlsplit(address)
    return parts.scheme.lower() in ("http", "https") and bool(parts.netloc)


def media_type(address):
    """The media type when `address` is a direct http(s) media or playlist address, else None."""
    if not is_web_address(address):
        return None
    _, ext = os.path.splitext(urllib.parse.unquote(urllib.parse.urlsplit(address).path))
    return MEDIA_TYPES.get(ext.lower())


def is_hls(address, content_type=None):
    kind = content_type or media_type(address) or ""
    return "mpegurl" in kind


def address_from_query(raw_query):
    """The text after "url=", taken whole: the program appends the user's text unencoded, so an
    "&" in it belongs to the address, not to a new parameter."""
    if not raw_query.startswith("url="):
        match = re.search(r"(?:^|&)url=", raw_query)
        if not match:
            return None
        raw_query = raw_query[match.end() - 4:]
    return urllib.parse.unquote(raw_query[4:], errors="replace")


def script_value(value):
    """`value` as a JavaScript literal that is safe inside a <script> element."""
    return json.dumps(value).replace("<", "\\u003c").replace(">", "\\u003e")


class Handler(BaseHTTPRequestHandler):
    server_version = "QuorvelParseService/1.0"
    protocol_version = "HTTP/1.1"

    def log_request(self, code="-", size="-"):
        self.server.log_line(self.requestline)

    def log_error(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def log_message(self, format, *args):  # noqa: A002
        pass

    def do_HEAD(self):
        self.handle_request(send_body=False)

    def do_GET(self):
        self.handle_request(send_body=True)

    def handle_request(self, send_body):
        parts = urllib.parse.urlsplit(self.path)
        if parts.path == "/":
            self.answer_parse(parts.query, send_body)
        elif parts.path in ("/progress", "/key"):
            self.send_response(204)
            self.send_header("Cache-Control", "no-store")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif parts.path.startswith("/media/"):
            self.answer_file(self.server.media_dir, parts.path[len("/media/"):], MEDIA_TYPES,
                             send_body)
        elif parts.path.startswith("/samples/"):
            self.answer_file(SAMPLES, parts.path[len("/samples/"):],
                             {".html": "text/html; charset=utf-8"}, send_body)
        elif parts.path == "/player/hls.min.js" and self.server.hls_js:
            folder, name = os.path.split(self.server.hls_js)
            self.answer_file(folder, name, {".js": "text/javascript; charset=utf-8"}, send_body)
        else:
            self.answer_text(404, "text/plain; charset=utf-8", "not found\n", send_body)

    def answer_text(self, status, content_type, text, send_body):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def answer_parse(self, raw_query, send_body):
        address = address_from_query(raw_query)
        if not address:
            self.answer_refusal("No address was given.", send_body)
        elif media_type(address):
            self.answer_player(address, is_hls(address), None, send_body)
        elif not is_web_address(address):
            self.answer_refusal("<code>%s</code> is not a web address." % html.escape(address),
                                send_body)
        else:
            self.answer_page(address, send_body)

    def answer_page(self, address, send_body):
        """Plays what the web page at `address` names, or says why it cannot."""
        shown = html.escape(address)
        try:
            page = page_fetcher.fetch(address)
        except page_fetcher.PageError as error:
            self.answer_refusal("Could not read the page <code>%s</code>: %s."
                                % (shown, html.escape(str(error))), send_body)
            return
        if page.text is None:  # the address serves media itself
            self.answer_player(page.address, is_hls(page.address, page.content_type), None,
                               send_body)
            return
        found = media_finder.find_media(page.text, page.address)
        if found.media is None:
            self.answer_refusal("No video was found in the page <code>%s</code>." % shown,
                                send_body)
            return
        self.answer_player(found.media, is_hls(found.media, found.media_type),
                           (found.title, address), send_body)

    def answer_player(self, address, hls, from_page, send_body):
        if from_page:
            title, page = from_page
            heading = "<b>%s</b> (<code>%s</code>): playing <code>%s</code>" % (
                html.escape(title or "untitled page"), html.escape(page), html.escape(address))
        else:
            heading = "Playing <code>%s</code>" % html.escape(address)
        page_title = (from_page and from_page[0]) or "Quorvel parse service: playing"
        hls_script = ""
        if hls and self.server.hls_js:
            hls_script = '<script src="/player/hls.min.js"></script>\n'
        page = PLAYER_PAGE.format(
            title=html.escape(page_title), heading=heading, hls_script=hls_script,
            source=script_value({"address": address, "hls": hls}), hls_type=HLS_TYPE,
            keys=KEY_REPORT.format())
        self.answer_text(200, "text/html; charset=utf-8", page, send_body)

    def answer_refusal(self, reason, send_body):
        host = self.headers.get("Host") or self.server.listen_text
        example = "http://%s/media/sample.webm" % host
        page = REFUSAL_PAGE.format(reason=reason, example=html.escape(example),
                                   keys=KEY_REPORT.format())
        self.answer_text(200, "text/html; charset=utf-8", page, send_body)

    def answer_file(self, folder, name, types, send_body):
        """Serves `name` from inside `folder` (subfolders too, nothing outside it), with ranges."""
        folder = os.path.realpath(folder)
        path = os.path.realpath(os.path.join(folder, urllib.parse.unquote(name)))
        content_type = types.get(os.path.splitext(path)[1].lower())
        if (os.path.commonpath([folder, path]) != folder or content_type is None
                or not os.path.isfile(path)):
            self.answer_text(404, "text/plain; charset=utf-8", "no such file\n", send_body)
            return
        size = os.path.getsize(path)
        start, end = 0, size - 1
        status = 200
        wanted = self.headers.get("Range")
        if wanted:
            match = re.fullmatch(r"bytes=(\d*)-(\d*)", wanted.strip())
            if match and (match.group(1) or match.group(2)):
                if match.group(1):
                    start = int(match.group(1))
                    if match.group(2):
                        end = min(int(match.group(2)), size - 1)
                else:
                    start = max(0, size - int(match.group(2)))
                if start > end or start >= size:
                    self.send_response(416)
                    self.send_header("Content-Range", "bytes */%d" % size)
                    self.send_header("Content-Length", "0")
                    self.end_headers()
                    return
                status = 206
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Accept-Ranges", "bytes")
        self.send_header("Content-Length", str(end - start + 1))
        if status == 206:
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end, size))
        self.end_headers()
        if not send_body:
            return
        with open(path, "rb") as clip:
            clip.seek(start)
            left = end - start + 1
            while left > 0:
                chunk = clip.read(min(left, 64 * 1024))
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    return  # the player stopped reading, as it does when it seeks
                left -= len(chunk)


class Service(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, address, media_dir, hls_js, log, handed=None):
        """Listens on `address`, or serves on `handed`, a listening socket already bound."""
        if handed is None:
            if ":" in address[0]:
                self.address_family = socket.AF_INET6
            super().__init__(address, Handler)
        else:
            self.address_family = handed.family
            super().__init__(handed.getsockname()[:2], Handler, bind_and_activate=False)
            self.socket.close()
            self.socket = handed
            self.server_address = handed.getsockname()
        self.media_dir = media_dir
        self.hls_js = hls_js
        self.log = log
        host, port = self.server_address[:2]
        self.listen_text = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
        self._log_lock = threading.Lock()

    def log_line(self, line):
        with self._log_lock:
            self.log.write(line + "\n")
            self.log.flush()


def handed_socket():
    """The listening socket a service manager handed this process (socket activation), or None.
    The variables are for this process only: they are taken out of the environment."""
    pid = os.environ.pop("LISTEN_PID", "")
    count = os.environ.pop("LISTEN_FDS", "")
    os.environ.pop("LISTEN_FDNAMES", None)
    if pid != str(os.getpid()) or not count.isdigit() or int(count) < 1:
        return None
    handed = socket.socket(fileno=LISTEN_FDS_START)
    handed.setblocking(True)
    if handed.type != socket.SOCK_STREAM:
        raise OSError("the handed socket is not a stream socket")
    return handed


def parse_listen(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit():
        raise argparse.ArgumentTypeError("expected HOST:PORT, got %r" % text)
    return host.strip("[]"), int(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("listen", nargs="?", default=DEFAULT_LISTEN, type=parse_listen,
                        help="HOST:PORT to listen on (default %s); a socket handed over by a "
                             "service manager takes its place" % DEFAULT_LISTEN)
    parser.add_argument("--media", default=DEFAULT_MEDIA,
                        help="folder of the clips served under /media/ (default: media/ "
                             "beside this program, else the source tree's build/media)")
    parser.add_argument("--hls-js", default=DEFAULT_HLS_JS,
                        help="hls.js (its hls.min.js) served to the player pages (default: "
                             "hls.min.js beside this program)")
    parser.add_argument("--log", help="append request lines to this file instead of stdout")
    args = parser.parse_args(argv)

    log = open(args.log, "a", encoding="utf-8") if args.log else sys.stdout
    hls_js = os.path.realpath(args.hls_js)
    if not os.path.isfile(hls_js):
        print("parse service: no hls.js at %s: HLS plays only where the engine can play it itself"
              % args.hls_js, file=sys.stderr)
        hls_js = None
    handed = None
    try:
        handed = handed_socket()
        service = Service(args.listen, args.media, hls_js, log, handed)
    except OSError as error:
        where = "the handed socket" if handed else "%s:%d" % args.listen
        print("parse service: cannot listen on %s: %s" % (where, error), file=sys.stderr)
        return 1
    print("parse service: listening on http://%s/ (%smedia from %s)"
          % (service.listen_text, "socket handed over, " if handed else "", args.media),
          file=sys.stderr, flush=True)
    try:
        service.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        service.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
