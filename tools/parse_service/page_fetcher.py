"""Fetches a web page for the parse service, within bounds: http and https only, a size limit, a
time limit and a few redirects at most. Failures come back as PageError with a plain reason."""

import socket
import time
import urllib.error
import urllib.parse
import urllib.request

MAX_BYTES = 2 * 1024 * 1024
TIME_LIMIT = 10.0  # seconds for the whole fetch, redirects included
MAX_REDIRECTS = 5
PAGE_TYPES = ("text/html", "application/xhtml+xml")
USER_AGENT = "QuorvelParseService/1.0"


class PageError(Exception):
    """The page could not be had; str() says why, in words for the user."""


class Page:
    """A fetched address: where it ended up (`address`, after redirects), its media type, and
    its text when it is a web page (None when the address turned out to be media itself)."""

    def __init__(self, address, content_type, text):
        self.address = address
        self.content_type = content_type
        self.text = text


class _Redirects(urllib.request.HTTPRedirectHandler):
    max_redirections = MAX_REDIRECTS

    def http_error_302(self, req, fp, code, msg, headers):
        # Never to file:, ftp: and the like, whatever the page says.
        target = urllib.parse.urljoin(req.full_url, headers.get("Location", ""))
        if urllib.parse.urlsplit(target).scheme.lower() not in ("http", "https"):
            raise PageError("it redirects to %s, which is not a web address" % target)
        return super().http_error_302(req, fp, code, msg, headers)

    http_error_301 = http_error_303 = http_error_307 = http_error_308 = http_error_302


def _opener():
    return urllib.request.build_opener(_Redirects())


def is_media_type(content_type):
    return content_type.startswith(("video/", "audio/")) or "mpegurl" in content_type


def fetch(address, max_bytes=None, time_limit=None):
    """The page at `address`. Raises PageError when it cannot be had within the bounds (by
    default MAX_BYTES and TIME_LIMIT)."""
    max_bytes = max_bytes or MAX_BYTES
    time_limit = time_limit or TIME_LIMIT
    if urllib.parse.urlsplit(address).scheme.lower() not in ("http", "https"):
        raise PageError("only http and https addresses can be fetched")
    deadline = time.monotonic() + time_limit
    request = urllib.request.Request(address, headers={
        "User-Agent": USER_AGENT, "Accept": "text/html,application/xhtml+xml,*/*;q=0.5"})
    try:
        with _opener().open(request, timeout=time_limit) as response:
            content_type = response.headers.get_content_type()
            final = response.geturl()
            if is_media_type(content_type):
                return Page(final, content_type, None)
            if content_type not in PAGE_TYPES:
                raise PageError("it is not a web page (%s)" % content_type)
            length = response.headers.get("Content-Length", "")
            if length.isdigit() and int(length) > max_bytes:
                raise PageError("it is larger than %d KiB" % (max_bytes // 1024))
            body = bytearray()
            while True:
                # read1: one receive at a time, so the deadline is checked as data trickles in.
                chunk = response.read1(64 * 1024)
                if not chunk:
                    break
                body += chunk
                if len(body) > max_bytes:
                    raise PageError("it is larger than %d KiB" % (max_bytes // 1024))
                if time.monotonic() > deadline:
                    raise PageError("it did not arrive within %g s" % time_limit)
            charset = response.headers.get_content_charset() or "utf-8"
            try:
                text = body.decode(charset, errors="replace")
            except LookupError:
                text = body.decode("utf-8", errors="replace")
            return Page(final, content_type, text)
    except urllib.error.HTTPError as error:
        if 300 <= error.code < 400:
            raise PageError("it redirects too often (more than %d times, or in a loop)"
                            % MAX_REDIRECTS) from None
        raise PageError("it answered HTTP %d %s" % (error.code, error.reason)) from None
    except urllib.error.URLError as error:
        if isinstance(error.reason, (socket.timeout, TimeoutError)):
            raise PageError("it did not answer within %g s" % time_limit) from None
        raise PageError("the connection failed (%s)" % error.reason) from None
    except (socket.timeout, TimeoutError):
        raise PageError("it did not answer within %g s" % time_limit) from None
    except (OSError, ValueError) as error:
        raise PageError("the connection failed (%s)" % error) from None
