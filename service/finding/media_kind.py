"""What kind of media an address or a declared media type is: a progressive file ("file"), an HLS
playlist ("hls") or a DASH manifest ("dash")."""

import os
import urllib.parse

HLS_TYPE = "application/vnd.apple.mpegurl"
DASH_TYPE = "application/dash+xml"

MEDIA_TYPES = {
    ".webm": "video/webm",
    ".mp4": "video/mp4",
    ".m4v": "video/mp4",
    ".m4a": "audio/mp4",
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
    ".m4s": "video/iso.segment",
    ".mpd": DASH_TYPE,
    ".key": "application/octet-stream",
}


def is_web_address(address):
    parts = urllib.parse.urlsplit(address)
    return parts.scheme.lower() in ("http", "https") and bool(parts.netloc)


def extension(address):
    return os.path.splitext(urllib.parse.unquote(urllib.parse.urlsplit(address).path))[1].lower()


def of_type(content_type):
    """The kind a media type names, or None."""
    kind = (content_type or "").split(";")[0].strip().lower()
    if "mpegurl" in kind:
        return "hls"
    if kind == DASH_TYPE:
        return "dash"
    if kind.startswith(("video/", "audio/")):
        return "file"
    return None


def of_address(address, declared=""):
    """The kind of `address` by the type a page declares for it, else by its extension; None when
    neither tells (or it is no web address)."""
    if not is_web_address(address):
        return None
    kind = of_type(declared)
    if kind:
        return kind
    ext = extension(address)
    if ext in (".m3u8", ".m3u"):
        return "hls"
    if ext == ".mpd":
        return "dash"
    if ext in MEDIA_TYPES and ext != ".key":
        return "file"
    return None
