"""The relay: fetches for the player page what it cannot fetch itself (media on an origin that
sends no CORS headers, or that wants the page's Referer and cookies), as a browser playing that
page would. Playlists and manifests come back rewritten so that everything they name comes
through here too; progressive media streams through as it arrives, with Range passed on, so
seeking works."""

import http.client
import time
import urllib.parse

from fetching import guarded_http
from fetching.reach import Refused
from finding import media_kind
from relaying import manifests, plays, subtitles

MAX_MANIFEST_BYTES = 4 * 1024 * 1024
CHUNK = 1024 * 1024
# A body that brings less than this in a whole window is given up: a trickle holds a thread.
STALL_WINDOW = 30.0
STALL_BYTES = 16 * 1024
PASSED_HEADERS = ("Content-Type", "Content-Length", "Content-Range", "Accept-Ranges",
                  "Last-Modified", "ETag")


class MediaRefused(Exception):
    """The media cannot be relayed; str() says why, in words for the user."""


def _manifest_kind(response, address):
    """"hls" or "dash" when the answer is a playlist or manifest, else None."""
    kind = media_kind.of_type(response.headers.get("Content-Type", ""))
    if kind in ("hls", "dash"):
        return kind
    if kind is None and media_kind.of_address(address) in ("hls", "dash"):
        return media_kind.of_address(address)
    return None


def _rewritten(play, response, kind):
    """The body of the manifest `response`, rewritten for `play`."""
    body = guarded_http.read_bounded(response, MAX_MANIFEST_BYTES, "the manifest")
    try:
        if kind == "hls":
            text = body.decode("utf-8-sig", errors="replace")
            return manifests.rewrite_hls(text, response.address, play.path_for).encode("utf-8")
        return manifests.rewrite_dash(body, response.address, play.path_for, play.prefix_for)
    except plays.TooMany as error:
        raise manifests.ManifestRefused(str(error)) from None


def _headers_for(play, range_header=None):
    headers = dict(play.headers)
    if range_header:
        headers["Range"] = range_header
    return headers


def probe(play, address, kind):
    """Checks before the player page is answered that `address` can be played through `play`:
    the media server answers, and a playlist or manifest is no DRM. Returns the kind the answer
    turned out to be. Raises manifests.Protected or MediaRefused."""
    headers = _headers_for(play, None if kind in ("hls", "dash") else "bytes=0-0")
    try:
        with guarded_http.open_url(address, play.reach, headers) as response:
            if response.status >= 400:
                raise MediaRefused("the media server refused %s: HTTP %d %s"
                                   % (address, response.status, response.reason))
            found = _manifest_kind(response, address)
            if found:
                _rewritten(play, response, found)
                return found
            return "file" if kind in ("hls", "dash") else kind
    except Refused as error:
        raise MediaRefused("%s cannot be fetched: %s" % (address, error)) from None
    except manifests.ManifestRefused as error:
        raise MediaRefused("%s cannot be played: %s" % (address, error)) from None


class Relay:
    def __init__(self):
        self.plays = plays.Plays()

    def serve(self, handler, path, query, send_body):
        """Answers /relay/TOKEN/NUMBER/REST for `handler` (a BaseHTTPRequestHandler)."""
        token, _, rest = path[len("/relay/"):].partition("/")
        number, _, rest = rest.partition("/")
        play = self.plays.get(token)
        upstream = play and number.isdigit() and play.upstream(int(number), rest, query)
        if not upstream:
            handler.answer_text(403, "text/plain; charset=utf-8",
                                "not an address of a play of this service\n", send_body)
            return
        wanted = urllib.parse.parse_qs(query)
        if wanted.get("as") == ["vtt"]:
            self._answer_subtitles(handler, play, upstream, (wanted.get("from") or [""])[0],
                                   send_body)
            return
        method = "GET" if send_body else "HEAD"
        try:
            response = guarded_http.open_url(upstream, play.reach,
                                             _headers_for(play, handler.headers.get("Range")),
                                             method=method)
        except Refused as error:
            handler.log_error_line("relay: %s" % error)
            handler.answer_text(502, "text/plain; charset=utf-8", "%s\n" % error, send_body)
            return
        with response:
            kind = _manifest_kind(response, upstream) if response.status < 300 else None
            if kind and send_body:
                self._answer_manifest(handler, play, response, kind)
            else:
                self._stream(handler, response, send_body)

    @staticmethod
    def _answer_subtitles(handler, play, upstream, fmt, send_body):
        """Subtitles the play's extraction named, as WebVTT whatever they came as."""
        try:
            with guarded_http.open_url(upstream, play.reach, _headers_for(play)) as response:
                if response.status >= 400:
                    raise subtitles.SubtitlesRefused("the server answered HTTP %d"
                                                     % response.status)
                data = guarded_http.read_bounded(response, subtitles.MAX_BYTES, "the subtitles")
            body = subtitles.to_webvtt(data, subtitles.format_of(fmt) or "vtt").encode("utf-8")
        except (Refused, subtitles.SubtitlesRefused) as error:
            handler.log_error_line("relay: subtitles: %s" % error)
            handler.answer_text(502, "text/plain; charset=utf-8", "%s\n" % error, send_body)
            return
        handler.send_response(200)
        handler.send_header("Content-Type", "text/vtt; charset=utf-8")
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        if send_body:
            handler.wfile.write(body)

    @staticmethod
    def _answer_manifest(handler, play, response, kind):
        try:
            body = _rewritten(play, response, kind)
        except (Refused, manifests.ManifestRefused, manifests.Protected) as error:
            status = 403 if isinstance(error, manifests.Protected) else 502
            handler.answer_text(status, "text/plain; charset=utf-8", "%s\n" % error, True)
            return
        handler.send_response(200)
        handler.send_header("Content-Type", media_kind.HLS_TYPE if kind == "hls"
                            else media_kind.DASH_TYPE)
        handler.send_header("Content-Length", str(len(body)))
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        handler.wfile.write(body)

    @staticmethod
    def _stream(handler, response, send_body):
        handler.send_response(response.status)
        for name in PASSED_HEADERS:
            value = response.headers.get(name)
            if value:
                handler.send_header(name, value)
        if not response.headers.get("Content-Length") and send_body:
            handler.close_connection = True  # the end of the body is the end of the connection
            handler.send_header("Connection", "close")
        handler.send_header("Cache-Control", "no-store")
        handler.end_headers()
        if not send_body:
            return
        window_start, window_bytes = time.monotonic(), 0
        try:
            while True:
                chunk = response.body.read1(CHUNK)
                if not chunk:
                    # Short of its length: upstream broke off, and so must the answer.
                    if response.body.length:
                        handler.close_connection = True
                    return
                handler.wfile.write(chunk)
                window_bytes += len(chunk)
                now = time.monotonic()
                if now - window_start >= STALL_WINDOW:
                    if window_bytes < STALL_BYTES:
                        handler.close_connection = True
                        return
                    window_start, window_bytes = now, 0
        except (OSError, http.client.HTTPException):
            # The player went away (as it does when it seeks), or upstream broke off: either
            # way the connection cannot carry on.
            handler.close_connection = True



def offer(all_plays, play, media, reach):
    """Adds to the play description `play` what the extraction `media` offers besides its
    media: its subtitles, as WebVTT under the play's token (minted for them if the media itself
    needs none), and its progressive files of other sizes, relayed as the media is."""
    relayed = all_plays.get(play["token"]) if play.get("token") else None
    if media.formats:
        play["formats"] = [dict(f, address=relayed.path_for(f["address"]) if relayed
                                else f["address"]) for f in media.formats]
    if media.subtitles:
        if relayed is None:
            relayed = all_plays.mint(reach, media.headers)
            play["token"] = relayed.token
        play["subtitles"] = [dict(s, address="%s?as=vtt&from=%s" % (
            relayed.path_for(s["address"]), urllib.parse.quote(s["format"])))
            for s in media.subtitles]
