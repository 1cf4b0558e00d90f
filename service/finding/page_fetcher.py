"""Fetches a web page for the parse service, within bounds: http and https only, within the
play's reach, a size limit, a time limit and a few redirects at most. Failures come back as
PageError with a plain reason."""

from fetching import guarded_http
from fetching.reach import Reach, Refused

MAX_BYTES = 2 * 1024 * 1024
TIME_LIMIT = 10.0  # seconds for the whole body
PAGE_TYPES = ("text/html", "application/xhtml+xml")


class PageError(Exception):
    """The page could not be had; str() says why, in words for the user."""


class Page:
    """A fetched address: where it ended up (`address`, after redirects), its media type, and
    its text when it is a web page (None when the address turned out to be media itself)."""

    def __init__(self, address, content_type, text):
        self.address = address
        self.content_type = content_type
        self.text = text


def is_media_type(content_type):
    return (content_type.startswith(("video/", "audio/")) or "mpegurl" in content_type
            or content_type == "application/dash+xml")


def fetch(address, reach=None, referer=None, max_bytes=None, time_limit=None):
    """The page at `address`, fetched within `reach` (by default, as the typed address), with
    `referer` as a browser following a link or frame would send it."""
    reach = reach or Reach(address)
    max_bytes = max_bytes or MAX_BYTES
    time_limit = time_limit or TIME_LIMIT
    headers = {"Accept": "text/html,application/xhtml+xml,*/*;q=0.5"}
    if referer:
        headers["Referer"] = referer
    try:
        with guarded_http.open_url(address, reach, headers, timeout=time_limit) as response:
            if response.status >= 400:
                raise PageError("it answered HTTP %d %s" % (response.status, response.reason))
            content_type = response.headers.get_content_type()
            if is_media_type(content_type):
                return Page(response.address, content_type, None)
            if content_type not in PAGE_TYPES:
                raise PageError("it is not a web page (%s)" % content_type)
            body = guarded_http.read_bounded(response, max_bytes, "it", time_limit)
            charset = response.headers.get_content_charset() or "utf-8"
            try:
                text = body.decode(charset, errors="replace")
            except LookupError:
                text = body.decode("utf-8", errors="replace")
            return Page(response.address, content_type, text)
    except Refused as error:
        raise PageError(str(error)) from None
