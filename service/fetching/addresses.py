"""Addresses as a browser resolves and sends them: a typed address, or one a playlist or
manifest names. The same form everywhere keeps what the service fetches the one a player (or
the viewer's browser) would have fetched."""

from __future__ import annotations  # `re.Match` in annotations on Python 3.9 too

import re
import urllib.parse


class AddressRefused(ValueError):
    """Not an http or https address a request can be made to; str() says what it is."""


# What browsers drop or fold before resolving an address.
_EDGE_CONTROLS = "".join(map(chr, range(0x21)))
_TAB_AND_NEWLINES = re.compile(r"[\t\n\r]")
# Percent-encoded dot segments count as dot segments for browsers, not for urljoin.
_ENCODED_DOT_SEGMENT = re.compile(r"(?i)(?<![^/])(?:\.|%2e){1,2}(?![^/])")
_PATH = re.compile(r"[^?#]*")
# "http:///host/x" and "///host/x" name the host for browsers, the base's host for urljoin.
_EXTRA_SLASHES = re.compile(r"(?i)^((?:https?:)?)/{3,}")
# Characters browsers percent-encode in a path and in a query, beyond controls, spaces and
# non-ASCII; an existing escape stays as it is.
_PRINTABLE = "".join(map(chr, range(0x21, 0x7F)))
_PATH_SAFE = "".join(c for c in _PRINTABLE if c not in '"<>`{}')
_QUERY_SAFE = "".join(c for c in _PRINTABLE if c not in "\"<>'")


def _dots(segment: re.Match) -> str:
    return "." * (len(segment.group()) - 2 * segment.group().lower().count("%2e"))


def resolve(reference: str, base: str = "") -> str:
    """`reference` resolved against `base`, without its fragment, in the percent-encoded ASCII
    form browsers send. Raises AddressRefused unless it is an http or https address."""
    reference = _TAB_AND_NEWLINES.sub("", reference.strip(_EDGE_CONTROLS))
    path_end = len(_PATH.match(reference).group())
    path = _ENCODED_DOT_SEGMENT.sub(_dots, reference[:path_end].replace("\\", "/"))
    reference = _EXTRA_SLASHES.sub(r"\1//", path + reference[path_end:])
    try:
        parts = urllib.parse.urlsplit(urllib.parse.urljoin(base, reference))
        host, port = parts.hostname, parts.port
    except ValueError:
        raise AddressRefused("an address that cannot be read") from None
    if parts.scheme not in ("http", "https"):
        raise AddressRefused("a %s: address; only http and https play"
                             % (parts.scheme or "relative"))
    if not host:
        raise AddressRefused("an address without a host")
    netloc = parts.netloc
    # A host in its own script, written out or percent-encoded (as an engine sends a typed
    # one), goes in IDNA.
    if not netloc.isascii() or "%" in host:
        try:
            host = urllib.parse.unquote(host, errors="strict").encode("idna").decode("ascii")
        except UnicodeError:
            raise AddressRefused("a host that cannot be read") from None
        netloc = (parts.netloc.rpartition("@")[0] + "@" if "@" in parts.netloc else "") \
            + (host if ":" not in host else f"[{host}]") + ("" if port is None else f":{port}")
    return urllib.parse.urlunsplit((
        parts.scheme, urllib.parse.quote(netloc, safe=_PRINTABLE),
        urllib.parse.quote(_without_dot_segments(parts.path or "/"), safe=_PATH_SAFE),
        urllib.parse.quote(parts.query, safe=_QUERY_SAFE), ""))


def _without_dot_segments(path: str) -> str:
    # urljoin leaves the dot segments of an absolute reference alone; browsers do not.
    if "." not in path:
        return path
    names = path.split("/")
    kept = []
    for position, name in enumerate(names):
        if name == ".." and len(kept) > 1:
            kept.pop()
        if name not in (".", ".."):
            kept.append(name)
        elif position == len(names) - 1:
            kept.append("")  # "a/.." names the folder a is in
    return "/".join(kept)
