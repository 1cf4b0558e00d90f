"""The service's HTTP front: who may ask, and what each path answers.

Only requests addressed to the service itself are served (their Host names the address it
listens on, or a name it was given): anything else, such as a page in a browser that reached
loopback through a rebound DNS name, gets 421. No other origin is granted anything: no CORS
header is ever sent, and a request that carries a foreign Origin changes nothing.

/?url=ADDRESS   the player page, at once: it shows that the video is being looked for, asks
                /find, and turns into the player, the refusal or the DRM notice; the home page
                (recent plays, what plays) for no address at all
/find?url=ADDRESS    the search for what ADDRESS plays (search.py: finding/, then relaying/
                where the player page cannot fetch it itself), its stages as they come, then
                the play or why not
/relay/...      the relay, under the tokens of plays this service made
/player/NAME    the player page's scripts and the streaming players
/media/, /samples/   the sample clips and pages setup made
/progress, /key      the player page's reports (how far playback got; keys that reached it)
"""

import glob
import html
import os
import re
import urllib.parse
from http.server import BaseHTTPRequestHandler

from fetching import addresses
from fetching.reach import Reach
from finding import extraction, media_kind, titles
from player import pages
from search import LISTS, Search, origin_of

HERE = os.path.dirname(os.path.realpath(__file__))
SAMPLES = os.path.join(HERE, "samples")
PLAYER = os.path.join(HERE, "player")
SCRIPT_NAME = re.compile(r"[A-Za-z0-9][A-Za-z0-9._-]*\.js")


# A value that is an address encoded as a whole ("http%3A%2F%2F…"), as links and other programs
# send one; the program's own navigation sends the typed text, which has its scheme's ":" as is.
_ENCODED_WHOLE = re.compile(r"[A-Za-z][A-Za-z0-9+.-]*%3A", re.IGNORECASE)
_ASCII = "".join(map(chr, range(0x80)))


def address_from_query(raw_query):
    """The address after "url=", taken whole: the program appends the user's text unencoded, so
    an "&" in it belongs to the address, not to a new parameter. A web address comes in the form
    a browser sends (addresses.resolve): its own escapes (%2F, %26) as they are, spaces and
    characters beyond ASCII escaped. "" for an empty address, None for no url= at all."""
    if not raw_query.startswith("url="):
        match = re.search(r"(?:^|&)url=", raw_query)
        if not match:
            return None
        raw_query = raw_query[match.end() - 4:]
    value = raw_query[4:]
    if _ENCODED_WHOLE.match(value):
        typed = urllib.parse.unquote(value, errors="replace")
    else:
        # The request line is read as Latin-1. Bytes beyond ASCII are the typed text's own (an
        # engine may send them unescaped, in UTF-8 or in the system's code page): they go on as
        # escapes of those bytes, as a browser sends them.
        typed = urllib.parse.quote(value.encode("latin-1", "replace"), safe=_ASCII)
    if not urllib.parse.unquote(typed).strip():
        return ""
    try:
        return addresses.resolve(typed)
    except addresses.AddressRefused:
        return typed  # refused as the viewer typed it


class Handler(BaseHTTPRequestHandler):
    server_version = "QuorvelParseService/1.0"
    protocol_version = "HTTP/1.1"

    def log_request(self, code="-", size="-"):
        self.server.log.request(self.requestline)

    def log_error_line(self, text):
        self.server.log.error(text)

    def log_error(self, format, *args):  # noqa: A002 - the base class's name
        pass

    def log_message(self, format, *args):  # noqa: A002
        pass

    def do_HEAD(self):  # noqa: N802 - the base class's name
        self.handle_request(send_body=False)

    def do_GET(self):  # noqa: N802
        self.handle_request(send_body=True)

    def do_POST(self):  # noqa: N802
        """Reports only: a page that is being left sends its last one as a beacon (a POST)."""
        length = self.headers.get("Content-Length", "0")
        if not length.isdigit() or int(length) > 4096:
            self.close_connection = True
            self.answer_text(413, "text/plain; charset=utf-8", "too large\n", True)
            return
        self.rfile.read(int(length))
        parts = urllib.parse.urlsplit(self.path)
        if not self.is_addressed_to_us():
            self.refuse_other_host(True)
        elif parts.path in ("/progress", "/key"):
            self.answer_report(parts.query, True)
        else:
            self.answer_text(405, "text/plain; charset=utf-8", "reports only\n", True)

    # --- who may ask -----------------------------------------------------------------------

    def own_origin(self):
        return "http://" + (self.headers.get("Host") or "").strip().lower()

    def is_addressed_to_us(self):
        host = (self.headers.get("Host") or "").strip().lower()
        return host in self.server.host_names

    def foreign_origin(self):
        """Whether another web origin made this request (an Origin of its own, or a fetch
        metadata header saying so)."""
        origin = (self.headers.get("Origin") or "").strip().lower()
        if origin and origin != self.own_origin():
            return True
        return (self.headers.get("Sec-Fetch-Site") or "").strip().lower() in ("cross-site",
                                                                             "same-site")

    def is_the_users_own(self):
        """Whether the address in /?url= comes from the user (the program's navigation, a link
        of the service's own pages, a typed address in a browser) rather than from another
        web page, whose addresses may reach public addresses only."""
        if self.foreign_origin():
            return False
        referer = (self.headers.get("Referer") or "").strip()
        return not referer or origin_of(referer) == self.own_origin()

    def refuse_other_host(self, send_body):
        self.close_connection = True
        self.answer_text(421, "text/plain; charset=utf-8",
                         "this service answers only requests addressed to it\n", send_body)

    def refuse_other_origin(self, send_body):
        self.answer_text(403, "text/plain; charset=utf-8", "not for other origins\n", send_body)

    # --- routes ----------------------------------------------------------------------------

    def handle_request(self, send_body):
        if not self.is_addressed_to_us():
            self.refuse_other_host(send_body)
            return
        parts = urllib.parse.urlsplit(self.path)
        path = parts.path
        if path == "/":
            self.answer_parse(parts.query, send_body)
        elif path == "/find":
            self.answer_find(parts.query, send_body)
        elif path in ("/progress", "/key"):
            self.answer_report(parts.query, send_body)
        elif path.startswith("/relay/"):
            if self.foreign_origin():
                self.refuse_other_origin(send_body)
            else:
                self.server.relay.serve(self, path, parts.query, send_body)
        elif path.startswith("/media/"):
            self.answer_file(self.server.media_dir, path[len("/media/"):],
                             media_kind.MEDIA_TYPES, send_body)
        elif path.startswith("/samples/"):
            self.answer_sample(path[len("/samples/"):], send_body)
        elif path.startswith("/player/"):
            found = self.player_file(path[len("/player/"):])
            if found:
                folder, name = os.path.split(found)
                self.answer_file(folder, name, {".js": "text/javascript; charset=utf-8"},
                                 send_body)
            else:
                self.answer_text(404, "text/plain; charset=utf-8", "not found\n", send_body)
        else:
            self.answer_text(404, "text/plain; charset=utf-8", "not found\n", send_body)

    def player_file(self, name):
        """The file behind /player/NAME: the page's own scripts, then the streaming players
        (flat beside the service when installed, under node_modules in the build tree). Looked
        up once per name: the search through node_modules is no thing to do per request."""
        if not SCRIPT_NAME.fullmatch(name):
            return None
        found = self.server.player_files.get(name)
        if found is None or not os.path.isfile(found):
            found = self._find_player_file(name)
            if found:  # only what exists: names asked for in vain must not pile up
                self.server.player_files[name] = found
        return found

    def _find_player_file(self, name):
        for candidate in (os.path.join(PLAYER, name), os.path.join(self.server.web_parts, name)):
            if os.path.isfile(candidate):
                return candidate
        found = sorted(glob.glob(os.path.join(glob.escape(self.server.web_parts), "node_modules",
                                              "*", "dist", "**", name), recursive=True))
        return found[0] if found else None

    def answer_report(self, raw_query, send_body):
        if self.foreign_origin():
            self.refuse_other_origin(send_body)
            return
        report = urllib.parse.parse_qs(raw_query)
        token = (report.get("play") or [""])[0]
        if token:
            if report.get("gone"):
                self.server.relay.plays.end(token)
            else:
                self.server.relay.plays.get(token)  # keeps it alive
        self.send_response(204)
        self.send_header("Cache-Control", "no-store")
        self.send_header("Content-Length", "0")
        self.end_headers()

    def answer_text(self, status, content_type, text, send_body):
        body = text.encode("utf-8")
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Cache-Control", "no-store")
        if content_type.startswith("text/html"):
            self.send_header("X-UA-Compatible", "IE=edge")
        self.end_headers()
        if send_body:
            self.wfile.write(body)

    def answer_html(self, page, send_body):
        self.answer_text(200, "text/html; charset=utf-8", page, send_body)

    # --- /?url= ----------------------------------------------------------------------------

    def answer_parse(self, raw_query, send_body):
        """The player page at once, in its finding state: player.js asks /find for the rest."""
        address = address_from_query(raw_query)
        if not address or not address.strip():
            # An empty address box is no mistake: the viewer gets the home page.
            self.answer_html(pages.home_page(self.own_origin()), send_body)
            return
        if not media_kind.is_web_address(address):
            self.answer_refusal("<code>%s</code> is not a web address." % html.escape(address),
                                send_body)
            return
        self.answer_html(pages.player_page(titles.shown_address(address), self.example()),
                         send_body)

    def answer_find(self, raw_query, send_body):
        """/find?[mse=0&][list=TOKEN&item=N&]url=ADDRESS: the search for what ADDRESS plays, as
        lines of JSON sent as they are known: {"stage": NAME} while it looks, then one of
        {"play": ...}, {"refused": ...}, {"protected": ...}. A search whose asker leaves
        (the connection closes) stops, and nothing more is fetched for it."""
        match = re.search(r"(?:^|&)url=", raw_query)
        address = address_from_query(raw_query)
        options = urllib.parse.parse_qs(raw_query[:match.start()] if match else "")
        if not address or not media_kind.is_web_address(address):
            self.answer_text(400, "text/plain; charset=utf-8", "no web address\n", send_body)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Cache-Control", "no-store")
        self.send_header("X-Content-Type-Options", "nosniff")
        if not send_body:
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        trusted = self.is_the_users_own()
        token = (options.get("list") or [""])[0]
        item = (options.get("item") or ["0"])[0]
        item = int(item) if item.isdigit() and len(item) < 6 else 0
        listed = LISTS.get(token) if token else None
        if listed and (listed.page != address or item >= len(listed.entries)):
            listed = None
        # An entry is found within its page's reach, anew for each: an abandoned entry
        # leaves the others playable.
        reach = Reach(address, trusted=trusted and (listed.trusted if listed else True))
        search = Search(self, reach)
        try:
            outcome = search.outcome(address, listed, item,
                                     (options.get("mse") or ["1"])[0] != "0")
        except extraction.Abandoned:
            outcome = None
        finally:
            search.over()
        if outcome is None or reach.abandoned():
            if outcome and outcome.get("play", {}).get("token"):
                self.server.relay.plays.end(outcome["play"]["token"])
            self.close_connection = True
            return
        if not (search.send(outcome) and search.send(None)):
            self.close_connection = True

    def example(self):
        host = self.headers.get("Host") or self.server.listen_text
        return "http://%s/media/sample.webm" % host

    def answer_refusal(self, reason, send_body):
        self.answer_html(pages.refusal_page(reason, self.example()), send_body)

    # --- files -----------------------------------------------------------------------------

    @staticmethod
    def file_inside(folder, name):
        """The file `name` (as it came in the request) names inside `folder`, subfolders too,
        or None: nothing outside the folder, whatever the name's dots or links say."""
        folder = os.path.realpath(folder)
        path = os.path.realpath(os.path.join(folder, urllib.parse.unquote(name)))
        if os.path.commonpath([folder, path]) != folder or not os.path.isfile(path):
            return None
        return path

    def answer_sample(self, name, send_body):
        """A sample page, with this service's own address where it names the service."""
        path = self.file_inside(SAMPLES, name)
        if not path or not path.endswith(".html"):
            self.answer_text(404, "text/plain; charset=utf-8", "no such file\n", send_body)
            return
        with open(path, encoding="utf-8") as sample:
            page = sample.read().replace("@SERVICE@", self.own_origin())
        self.answer_html(page, send_body)

    def answer_file(self, folder, name, types, send_body):
        """Serves `name` from inside `folder` (subfolders too, nothing outside it), with ranges."""
        path = self.file_inside(folder, name)
        content_type = path and types.get(os.path.splitext(path)[1].lower())
        if not content_type:
            self.answer_text(404, "text/plain; charset=utf-8", "no such file\n", send_body)
            return
        stat = os.stat(path)
        size = stat.st_size
        # A validator lets the web view keep the players' scripts (hundreds of KiB to parse)
        # between plays, and ask again only whether they changed.
        etag = '"%x-%x"' % (stat.st_mtime_ns, size)
        if self.headers.get("If-None-Match") == etag:
            self.send_response(304)
            self.send_header("ETag", etag)
            self.send_header("Cache-Control", "no-cache")
            self.end_headers()
            return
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
        self.send_header("ETag", etag)
        self.send_header("Cache-Control", "no-cache")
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
                chunk = clip.read(min(left, 256 * 1024))
                if not chunk:
                    break
                try:
                    self.wfile.write(chunk)
                except (BrokenPipeError, ConnectionResetError):
                    return  # the player stopped reading, as it does when it seeks
                left -= len(chunk)
