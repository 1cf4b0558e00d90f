"""Rewriting HLS playlists and DASH manifests so that every address in them goes through the
relay, and telling DRM-protected media apart from ordinary (AES-128) encryption.

Pure functions: the relay fetches the text and hands over callbacks that register an upstream
address for the play and return the local path serving it. Input may come from a hostile server;
whatever it holds, these functions end in a rewritten text, ManifestRefused or Protected."""

from __future__ import annotations  # `str | None` on Python 3.9 too (the one-file service)

import io
import re
import sys
import threading
import urllib.parse
import xml.etree.ElementTree as ElementTree
from typing import Callable

import defusedxml
import defusedxml.ElementTree

from fetching import addresses

MAX_ADDRESSES = 20000


class ManifestRefused(Exception):
    """The playlist or manifest cannot be played through the relay; str() says why, in words."""


class Protected(Exception):
    """The media is DRM-protected; str() says what gave it away."""


# --- Addresses -----------------------------------------------------------------------------------

_PATH = re.compile(r"[^?#]*")
_DRM_KEY_SCHEMES = {"skd"}
_SCHEME = re.compile(r"([A-Za-z][A-Za-z0-9+.-]*):")


def _absolute(reference: str, base: str, what: str) -> str:
    """`reference` resolved against `base` as a player would (addresses.resolve)."""
    try:
        return addresses.resolve(reference, base)
    except addresses.AddressRefused as refused:
        raise ManifestRefused(f"the {what} names {refused}") from None


class _Registrations:
    """Calls the relay's callbacks once per distinct address, after everything was checked, so a
    refused manifest registers nothing."""

    def __init__(self, what: str):
        self.what = what
        self.pending = []

    def add(self, address: str, apply: Callable[[str], None], as_base: bool = False) -> None:
        if len(self.pending) >= MAX_ADDRESSES:
            raise ManifestRefused(f"the {self.what} names more than {MAX_ADDRESSES} addresses")
        self.pending.append((address, as_base, apply))

    def apply(self, relay: Callable[[str], str], relay_base: Callable[[str], str] = None) -> None:
        local = {}
        for address, as_base, apply in self.pending:
            key = (address, as_base)
            if key not in local:
                local[key] = relay_base(address) if as_base else relay(address)
            apply(local[key])


# --- HLS -----------------------------------------------------------------------------------------

# Players end a line at CR, LF or CR LF.
_HLS_LINE = re.compile(r"[^\r\n]*")
_HLS_URI_TAGS = (
    "EXT-X-KEY", "EXT-X-SESSION-KEY", "EXT-X-MAP", "EXT-X-MEDIA", "EXT-X-I-FRAME-STREAM-INF",
    "EXT-X-IMAGE-STREAM-INF", "EXT-X-PART", "EXT-X-PRELOAD-HINT", "EXT-X-RENDITION-REPORT",
    "EXT-X-SESSION-DATA")
_HLS_TAGS_READ = _HLS_URI_TAGS + ("EXT-X-DATERANGE", "EXT-X-CONTENT-STEERING", "EXT-X-DEFINE")


def _possessive(pattern):
    """`pattern` with its possessive quantifiers where the engine has them (Python 3.11 on);
    an older one (the one-file service runs on 3.9 too) gets the plain ones, which match the
    same here, and as fast: no shorter repetition is followed by what comes after it."""
    return pattern if sys.version_info >= (3, 11) else re.sub(r"(?<=[*+?}])\+", "", pattern)


# The lines that matter: URI lines (anything not a comment or tag) and the tags above. Found by
# the regular expression engine so that a million uninteresting lines cost little.
_HLS_LINE_OF_INTEREST = re.compile(_possessive(
    r"(?<![^\r\n])(?:#(" + "|".join(map(re.escape, _HLS_TAGS_READ)) + r")(?::|(?=[\r\n])|\Z)"
    r"|[^\S\r\n]*+(?=[^#\s]))"))
_HLS_LINE_BREAK = re.compile(r"\r\n|\r|\n")
_HLS_KEY_LINE = re.compile(r"(?<![^\r\n])#(EXT-X-KEY|EXT-X-SESSION-KEY):")
# Possessive throughout: a hostile line of megabytes must not make the matching quadratic.
_ATTRIBUTE = re.compile(_possessive(
    r'[ \t]*+([A-Za-z0-9_-]++)[ \t]*+=[ \t]*+("[^"\r\n]*+"[ \t]*+|[^",\r\n]*+)(?:,|\Z)'))
_VARIABLE = re.compile(r"\{\$([A-Za-z0-9_-]+)\}")


def looks_like_hls(text_start: str) -> bool:
    return text_start.lstrip("\ufeff").startswith("#EXTM3U")


def _attributes(text: str, start: int, end: int):
    """(name, value, value_start, value_end) of the attribute list text[start:end]; the value
    without its quotes. A list that does not parse is refused: a player might read an address
    in it that this reading missed."""
    attributes = []
    position = start
    while position < end:
        match = _ATTRIBUTE.match(text, position, end)
        if not match or match.end() == position:
            raise ManifestRefused("the playlist has a tag whose attributes cannot be read")
        value = match.group(2).rstrip(" \t")
        value_start = match.start(2)
        value_end = value_start + len(value)
        if value.startswith('"'):
            value = value[1:-1]
        attributes.append((match.group(1), value, value_start, value_end))
        position = match.end()
    return attributes


def _key_drm(attributes) -> str | None:
    """What makes an EXT-X-KEY or EXT-X-SESSION-KEY a DRM key, or None for ordinary keys."""
    values = {name: value for name, value, _, _ in attributes}
    method = values.get("METHOD", "")
    key_format = values.get("KEYFORMAT", "identity")
    if method == "NONE":
        return None
    if key_format != "identity":
        return f"an HLS key in the {key_format} format"
    if method.startswith("SAMPLE-AES") or method == "ISO-23001-7":
        return f"an HLS key with the {method} method"
    scheme = _SCHEME.match(values.get("URI", "").strip())
    if scheme and scheme.group(1).lower() in _DRM_KEY_SCHEMES:
        return f"an HLS key at a {scheme.group(1).lower()}: address"
    return None


def _check_hls_drm(text: str) -> None:
    for match in _HLS_KEY_LINE.finditer(text):
        end = _HLS_LINE.match(text, match.end()).end()
        try:
            attributes = _attributes(text, match.end(), end)
        except ManifestRefused:
            continue  # refused when the playlist is read for its addresses
        reason = _key_drm(attributes)
        if reason:
            raise Protected(reason)


def _query_parameter(playlist_url: str, name: str) -> str | None:
    for key, value in urllib.parse.parse_qsl(urllib.parse.urlsplit(playlist_url).query,
                                             keep_blank_values=True):
        if key == name:
            return value
    return None


def rewrite_hls(text: str, playlist_url: str, relay: Callable[[str], str]) -> str:
    """`text` with every address in it replaced by relay(absolute address)."""
    text = text.removeprefix("\ufeff")  # some players stop at a byte order mark
    first_line = _HLS_LINE.match(text).group()
    if first_line.rstrip(" \t") != "#EXTM3U":
        raise ManifestRefused("the address did not give an HLS playlist")
    _check_hls_drm(text)

    registrations = _Registrations("playlist")
    edits = []  # (start, end, replacement or None for the relay's local path)
    # Variables (EXT-X-DEFINE) are substituted here, since the player only sees the relay's
    # addresses; None marks an imported variable, whose value only the master playlist knows.
    variables = {}

    def substitute(reference: str) -> str:
        if not variables:
            return reference

        def value(match):
            name = match.group(1)
            if variables.get(name) is None:
                raise ManifestRefused(
                    f"the playlist uses the variable {name}, whose value it does not give")
            return variables[name]
        return _VARIABLE.sub(value, reference)

    def relay_address(reference: str, start: int, end: int, quote: bool) -> None:
        address = _absolute(substitute(reference), playlist_url, "playlist")
        index = len(edits)
        edits.append([start, end, None])
        wrap = '"{}"' if quote else "{}"
        registrations.add(address, lambda local: edits[index].__setitem__(2, wrap.format(local)))

    for match in _HLS_LINE_OF_INTEREST.finditer(text, len(first_line)):
        line_end = _HLS_LINE.match(text, match.end()).end()
        tag = match.group(1)
        if tag is None:
            relay_address(text[match.end():line_end], match.start(), line_end, quote=False)
            continue
        attributes = _attributes(text, match.end(), line_end)
        names = {name: value for name, value, _, _ in attributes}
        if tag == "EXT-X-CONTENT-STEERING" or (tag == "EXT-X-DATERANGE"
                                               and "X-ASSET-LIST" in names):
            # Their answers are JSON naming upstream addresses the relay cannot rewrite; without
            # them the player keeps to the playlist's own renditions.
            after = _HLS_LINE_BREAK.match(text, line_end)
            edits.append([match.start(), after.end() if after else line_end, ""])
            continue
        if tag == "EXT-X-DEFINE":
            if "NAME" in names:
                variables[names["NAME"]] = names.get("VALUE", "")
            elif "IMPORT" in names:
                variables.setdefault(names["IMPORT"], None)
            elif "QUERYPARAM" in names:
                name = names["QUERYPARAM"]
                value = variables[name] = _query_parameter(playlist_url, name)
                if value is None:
                    raise ManifestRefused(
                        f"the playlist takes the variable {name} from its address, which lacks it")
                if re.search(r'["\r\n]', value):
                    raise ManifestRefused(f"the playlist's variable {name} cannot be passed on")
                # The player reads the relay's address, which lacks the parameter.
                edits.append([match.end(), line_end, f'NAME="{name}",VALUE="{value}"'])
            continue
        if tag in ("EXT-X-KEY", "EXT-X-SESSION-KEY"):
            method = names.get("METHOD")
            if method not in ("NONE", "AES-128"):
                raise ManifestRefused(f"the playlist has a key with an unknown method ({method})")
        uri_names = ("X-ASSET-URI",) if tag == "EXT-X-DATERANGE" else ("URI",)
        for name, value, start, end in attributes:
            if name in uri_names:
                relay_address(value, start, end, quote=True)

    registrations.apply(relay)
    pieces = []
    position = 0
    for start, end, replacement in edits:
        pieces.append(text[position:start])
        pieces.append(replacement)
        position = end
    pieces.append(text[position:])
    return "".join(pieces)


# --- DASH ----------------------------------------------------------------------------------------

MPD_NAMESPACE = "urn:mpeg:dash:schema:mpd:2011"
_XLINK_HREF = "{http://www.w3.org/1999/xlink}href"
_XLINK_RESOLVE_TO_ZERO = "urn:mpeg:dash:resolve-to-zero:2013"
# Beyond any real manifest; they keep a hostile one from costing much memory, or recursion in the
# serialiser.
_MAX_ELEMENTS = 200000
_MAX_DEPTH = 64
_LEVELS = ("MPD", "Period", "AdaptationSet", "Representation")
_SEGMENT_KINDS = ("SegmentBase", "SegmentList", "SegmentTemplate")
_TEMPLATE_ADDRESSES = ("media", "initialization", "index", "bitstreamSwitching")
_SOURCE_ELEMENTS = ("Initialization", "RepresentationIndex", "BitstreamSwitching")
_TIME_SERVER_SCHEME = re.compile(r"urn:mpeg:dash:utc:http-[a-z]+:20\d\d")
# ElementTree's namespace prefixes are process-wide; one manifest at a time sets and uses them.
_serialising = threading.Lock()


def looks_like_dash(data_start: bytes) -> bool:
    return re.search(rb"<(?:[A-Za-z_][\w.-]*:)?MPD[\s>/]", data_start[:4096]) is not None


def _local(tag) -> str:
    return tag.rpartition("}")[2]


def _children(element, local: str):
    # By local name: players do not look at namespaces, so neither may what hides addresses.
    return [child for child in element if _local(child.tag) == local]


def _child(element, local: str):
    return next((child for child in element if _local(child.tag) == local), None)


def _parse_mpd(data: bytes):
    """The manifest's root element and the namespace declarations it makes, in order."""
    declarations = []
    elements = 0
    try:
        events = defusedxml.ElementTree.iterparse(io.BytesIO(data), ("start", "start-ns"),
                                                  forbid_dtd=True)
        for event, item in events:
            if event == "start-ns":
                declarations.append(item)
                continue
            elements += 1
            if elements > _MAX_ELEMENTS:
                raise ManifestRefused(f"the manifest has more than {_MAX_ELEMENTS} elements")
        root = events.root
    except defusedxml.DTDForbidden:
        raise ManifestRefused("the manifest carries a document type declaration") from None
    except defusedxml.EntitiesForbidden:
        raise ManifestRefused("the manifest declares entities") from None
    except defusedxml.ExternalReferenceForbidden:
        raise ManifestRefused("the manifest refers to external entities") from None
    except (ElementTree.ParseError, LookupError, ValueError, UnicodeError):
        raise ManifestRefused("the manifest is not well-formed XML") from None
    return root, declarations


class _Mpd:
    """A parsed manifest with each element's parent and the base address in effect there."""

    def __init__(self, root, manifest_url: str):
        self.root = root
        self.namespace = root.tag[1:].partition("}")[0] if root.tag.startswith("{") else ""
        self.manifest_url = manifest_url
        self.walk()

    def tag(self, local: str) -> str:
        return f"{{{self.namespace}}}{local}" if self.namespace else local

    def walk(self) -> None:
        # Iterative: the depth comes from upstream.
        self.parent, self.base, self.named_children = {}, {}, {}
        stack = [(self.root, None, self.manifest_url, 1)]
        while stack:
            element, parent, base, depth = stack.pop()
            if depth > _MAX_DEPTH:
                raise ManifestRefused(f"the manifest nests elements over {_MAX_DEPTH} deep")
            self.parent[element] = parent
            if _local(element.tag) in _LEVELS:
                base_url = _child(element, "BaseURL")
                if base_url is not None and (base_url.text or "").strip():
                    base = _absolute(base_url.text, base, "manifest")
            self.base[element] = base
            stack.extend((child, element, base, depth + 1) for child in reversed(element))

    def child(self, element, local: str):
        """The first child of that local name, looked up once per element: an AdaptationSet may
        hold a great many Representations."""
        children = self.named_children.get(element)
        if children is None:
            children = self.named_children[element] = {}
            for child in element:
                children.setdefault(_local(child.tag), child)
        return children.get(local)

    def elements(self, local: str):
        return [element for element in self.parent if _local(element.tag) == local]

    def levels_above(self, representation):
        """The AdaptationSet and Period above a Representation, nearest first."""
        levels = []
        element = self.parent[representation]
        while element is not None:
            if _local(element.tag) in ("Period", "AdaptationSet"):
                levels.append(element)
            element = self.parent[element]
        return levels


def _address_pieces(segment_description):
    """The address-bearing attributes and child elements of a SegmentBase, SegmentList or
    SegmentTemplate, keyed by attribute name or child element's local name."""
    pieces = {}
    if _local(segment_description.tag) == "SegmentTemplate":
        pieces.update((name, segment_description.get(name)) for name in _TEMPLATE_ADDRESSES
                      if name in segment_description.attrib)
    for child in segment_description:
        if _local(child.tag) in _SOURCE_ELEMENTS + ("SegmentURL",):
            pieces.setdefault(_local(child.tag), []).append(child)
    return pieces


def _copy_inherited_addresses(mpd: _Mpd) -> None:
    """Segment addresses are relative to the Representation's own base. Where a segment
    description comes from an AdaptationSet or Period whose base differs, its addresses are
    copied into the Representation (players merge a description with the ones above it piece by
    piece), so that each resolves against the base the player would have used."""
    copied = 0
    for representation in mpd.elements("Representation"):
        here = mpd.base[representation]
        for kind in _SEGMENT_KINDS:
            nearest = {}
            for level in mpd.levels_above(representation):
                description = mpd.child(level, kind)
                if description is not None:
                    for key, piece in _address_pieces(description).items():
                        nearest.setdefault(key, (level, piece))
            own = _child(representation, kind)
            own_keys = _address_pieces(own).keys() if own is not None else set()
            copies = {key: piece for key, (level, piece) in nearest.items()
                      if key not in own_keys and mpd.base[level] != here}
            if not copies:
                continue
            if own is None:
                own = ElementTree.SubElement(representation, mpd.tag(kind))
            for key, piece in copies.items():
                if isinstance(piece, str):
                    own.set(key, piece)
                    continue
                for child in piece:
                    own.append(ElementTree.Element(child.tag, child.attrib))
                copied += len(piece)
                if copied > MAX_ADDRESSES:
                    raise ManifestRefused(
                        f"the manifest names more than {MAX_ADDRESSES} addresses")
    mpd.walk()


def _fetches_own_base(mpd: _Mpd, representation) -> bool:
    """Whether the player fetches the Representation's base address itself: a single-segment
    Representation, or a segment or index given by its byte range alone."""
    chain = [representation] + mpd.levels_above(representation)
    descriptions = [description for level in chain for kind in _SEGMENT_KINDS
                    if (description := mpd.child(level, kind)) is not None]
    if any(_local(description.tag) == "SegmentTemplate" and "media" in description.attrib
           for description in descriptions):
        return False
    if not any(_local(description.tag) == "SegmentList" and _child(description, "SegmentURL")
               is not None for description in descriptions):
        return True
    return any(
        (_local(child.tag) == "SegmentURL" and "media" not in child.attrib)
        or (_local(child.tag) in _SOURCE_ELEMENTS and "sourceURL" not in child.attrib)
        for description in descriptions for child in description)


def _split_template(address: str) -> tuple[str, str]:
    """An absolute template address split into a folder without "$" and the remainder a player
    fills in and resolves below that folder."""
    parts = urllib.parse.urlsplit(address)
    authority_end = len(parts.scheme) + 3 + len(parts.netloc)
    dollar = address.find("$")
    if dollar < authority_end:
        raise ManifestRefused("the manifest has a segment template in an address's host")
    cut = _PATH.match(address[:dollar]).group().rfind("/")  # the path is never empty
    # Dot segments after the "$" were resolved with the rest (the values filled in are single
    # segments), so the remainder never climbs out of the folder.
    return address[:cut + 1], address[cut + 1:]


def rewrite_dash(data: bytes, manifest_url: str, relay: Callable[[str], str],
                 relay_base: Callable[[str], str]) -> bytes:
    """`data` with every address in it replaced by relay(absolute address), and each segment
    template by relay_base(absolute folder) + the rest of the template; the manifest's BaseURLs
    are folded into the addresses below them."""
    root, declarations = _parse_mpd(data)
    if root.tag not in ("MPD", f"{{{MPD_NAMESPACE}}}MPD"):
        raise ManifestRefused("the address did not give a DASH manifest")
    if any(_local(element.tag) == "ContentProtection" for element in root.iter()):
        raise Protected("a DASH ContentProtection element")
    if any(element.get(_XLINK_HREF, _XLINK_RESOLVE_TO_ZERO).strip() != _XLINK_RESOLVE_TO_ZERO
           for element in root.iter()):
        raise ManifestRefused("the manifest loads parts of itself from other addresses")
    mpd = _Mpd(root, manifest_url)
    _copy_inherited_addresses(mpd)
    registrations = _Registrations("manifest")

    def relay_attribute(element, name: str) -> None:
        address = _absolute(element.get(name), mpd.base[element], "manifest")
        registrations.add(address, lambda path: element.set(name, path))

    for element in mpd.parent:
        local = _local(element.tag)
        if local in ("Location", "PatchLocation"):
            address = _absolute(element.text or "", manifest_url, "manifest")
            registrations.add(address, lambda path, element=element: setattr(element, "text",
                                                                              path))
        elif local == "UTCTiming" and _TIME_SERVER_SCHEME.fullmatch(element.get("schemeIdUri",
                                                                                 "")):
            servers = element.get("value", "").split()
            for index, server in enumerate(servers):
                def set_server(path, element=element, servers=servers, index=index):
                    servers[index] = path
                    element.set("value", " ".join(servers))
                registrations.add(_absolute(server, manifest_url, "manifest"), set_server)
        elif local == "SegmentURL":
            for name in ("media", "index"):
                if name in element.attrib:
                    relay_attribute(element, name)
        elif local in _SOURCE_ELEMENTS and "sourceURL" in element.attrib:
            relay_attribute(element, "sourceURL")
        elif local == "SegmentTemplate":
            for name in _TEMPLATE_ADDRESSES:
                if "$" not in element.get(name, "$"):
                    relay_attribute(element, name)
                elif name in element.attrib:
                    folder, remainder = _split_template(
                        _absolute(element.get(name), mpd.base[element], "manifest"))
                    registrations.add(folder, lambda prefix, element=element, name=name,
                                      remainder=remainder: element.set(name, prefix + remainder),
                                      as_base=True)

    # Nothing upstream stays named: BaseURLs go, folded into the addresses below them; where the
    # player fetches a base address itself, its Representation gets the relayed one instead.
    own_bases = []
    for representation in mpd.elements("Representation"):
        if _fetches_own_base(mpd, representation):
            base_url = ElementTree.Element(mpd.tag("BaseURL"))
            registrations.add(mpd.base[representation],
                              lambda path, base_url=base_url: setattr(base_url, "text", path))
            own_bases.append((representation, base_url))
    for element in mpd.parent:
        for child in _children(element, "BaseURL") + _children(element, "ContentSteering"):
            element.remove(child)
    for representation, base_url in own_bases:
        representation.insert(next(
            (index for index, child in enumerate(representation)
             if _local(child.tag) in _SEGMENT_KINDS + ("SubRepresentation",)),
            len(representation)), base_url)

    registrations.apply(relay, relay_base)
    return _serialise(root, declarations)


def _serialise(root, declarations) -> bytes:
    """The manifest with the prefixes it declared itself, the default namespace undecorated."""
    defaults = [uri for prefix, uri in declarations if prefix == ""]
    with _serialising:
        for prefix, uri in declarations:
            if prefix and uri:
                try:
                    ElementTree.register_namespace(prefix, uri)
                except ValueError:
                    pass  # a prefix like ElementTree's own ns0; it names that namespace itself
        root_namespace = root.tag[1:].partition("}")[0] if root.tag.startswith("{") else ""
        if root_namespace in defaults:
            ElementTree.register_namespace("", root_namespace)
        return ElementTree.tostring(root, encoding="utf-8", xml_declaration=True)
