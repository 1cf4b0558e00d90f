"""Subtitles as the player page's text tracks take them: WebVTT. SRT and TTML (DFXP) files that
an extraction names are converted here; a WebVTT file passes through with its byte order mark
and line ends made plain. Input comes from strangers: its size and cue count are bounded, and
XML is parsed without DTDs or entities."""

import re

import defusedxml
import defusedxml.ElementTree

MAX_BYTES = 4 * 1024 * 1024
MAX_CUES = 20000
MAX_DEPTH = 64
# A cue runs to at most this (in ms): a timestamp of a million hours is a fault, not a film.
MAX_TIME = 1000 * 3600 * 1000

FORMATS = ("vtt", "srt", "ttml")
_FORMAT_NAMES = {"vtt": "vtt", "webvtt": "vtt", "srt": "srt", "ttml": "ttml", "dfxp": "ttml",
                 "xml": "ttml", "ttml2": "ttml"}


class SubtitlesRefused(Exception):
    """The file cannot be made into WebVTT; str() says why."""


def format_of(name):
    """"vtt", "srt" or "ttml" for a format name or file extension ("dfxp", ".srt"), else None."""
    return _FORMAT_NAMES.get((name or "").lower().lstrip("."))


def to_webvtt(data, fmt):
    """The WebVTT text for `data` (bytes) in format `fmt` ("vtt", "srt" or "ttml")."""
    if len(data) > MAX_BYTES:
        raise SubtitlesRefused("the subtitles are larger than %d bytes" % MAX_BYTES)
    if fmt == "ttml":
        cues = _ttml_cues(data)
    else:
        text = _decoded(data).replace("\r\n", "\n").replace("\r", "\n")
        if fmt == "vtt":
            if not re.match(r"WEBVTT(?:[ \t\n]|$)", text):
                raise SubtitlesRefused("the file is not WebVTT")
            return text if text.endswith("\n") else text + "\n"
        if fmt != "srt":
            raise SubtitlesRefused("subtitles in %r are not supported" % fmt)
        cues = _srt_cues(text)
    return "WEBVTT\n\n" + "".join("%s --> %s\n%s\n\n" % (_stamp(begin), _stamp(end), text)
                                   for begin, end, text in cues)


def _decoded(data):
    # Old SRT files are often in a Windows code page; UTF-8 first, with or without its mark.
    try:
        return data.decode("utf-8-sig")
    except UnicodeDecodeError:
        return data.decode("cp1252", errors="replace")


def _stamp(ms):
    hours, ms = divmod(ms, 3600000)
    minutes, ms = divmod(ms, 60000)
    seconds, ms = divmod(ms, 1000)
    return "%02d:%02d:%02d.%03d" % (hours, minutes, seconds, ms)


def _add(cues, begin, end, text):
    text = "\n".join(line for line in (l.strip() for l in text.split("\n")) if line)
    if not text or begin is None or end is None or end <= begin or end > MAX_TIME:
        return
    if len(cues) >= MAX_CUES:
        raise SubtitlesRefused("the subtitles have more than %d cues" % MAX_CUES)
    cues.append((begin, end, text))


# --- SRT ---------------------------------------------------------------------------------------

_SRT_TIME = r"(\d{1,9}):(\d{1,2}):(\d{1,2})(?:[,.](\d{1,3}))?"
_SRT_TIMING = re.compile(r"\s*%s\s*-->\s*%s" % (_SRT_TIME, _SRT_TIME))
# What WebVTT shows of an SRT file's markup: italics, bold and underline, without attributes.
_KEPT_TAGS = {"i", "b", "u"}
_TAG = re.compile(r"<(/?)([a-zA-Z]+)\b[^<>]*>|\{\\[^}]*\}")


def _srt_ms(hours, minutes, seconds, fraction):
    # A fraction is a fraction: ",5" is half a second, not five milliseconds.
    millis = int((fraction or "0").ljust(3, "0"))
    return ((int(hours) * 60 + int(minutes)) * 60 + int(seconds)) * 1000 + millis


def _srt_text(raw):
    """SRT cue text as WebVTT cue text: the kept tags, everything else as text."""
    out, position = [], 0
    for match in _TAG.finditer(raw):
        out.append(_escaped(raw[position:match.start()]))
        position = match.end()
        closing, name = match.group(1), (match.group(2) or "").lower()
        if name in _KEPT_TAGS:
            out.append("<%s%s>" % (closing, name))
    out.append(_escaped(raw[position:]))
    return "".join(out)


def _escaped(text):
    return text.replace("&", "&amp;").replace("<", "&lt;").replace(">", "&gt;")


def _srt_cues(text):
    lines = text.split("\n")
    cues = []
    begin = end = None
    body = []
    for line in lines:
        timing = _SRT_TIMING.match(line)
        if timing:
            # A number just before the timing is the next cue's index, not this cue's text.
            if body and body[-1].strip().isdigit():
                body.pop()
            if begin is not None:
                _add(cues, begin, end, _srt_text("\n".join(body)))
            groups = timing.groups()
            begin, end, body = _srt_ms(*groups[:4]), _srt_ms(*groups[4:]), []
        elif begin is not None:
            if not line.strip():
                # The cue ends at a blank line; whatever follows until the next timing is not
                # shown unless it is another cue.
                _add(cues, begin, end, _srt_text("\n".join(body)))
                begin, body = None, []
            else:
                body.append(line)
    if begin is not None:
        _add(cues, begin, end, _srt_text("\n".join(body)))
    return cues


# --- TTML --------------------------------------------------------------------------------------

_CLOCK = re.compile(r"(\d+):(\d{2}):(\d{2}(?:\.\d+)?)(?::(\d+(?:\.\d+)?))?")
_OFFSET = re.compile(r"(\d+(?:\.\d+)?)(h|ms|m|s|f|t)")


def _local(name):
    return name.rsplit("}", 1)[-1]


def _attribute(element, name):
    """The attribute `name` in whatever namespace the file puts it (TTML's own, or none)."""
    for key, value in element.attrib.items():
        if _local(key) == name:
            return value
    return None


class _Rates:
    def __init__(self, root):
        def number(name, default):
            try:
                value = float((_attribute(root, name) or "").split()[0])
                return value if value > 0 else default
            except (ValueError, IndexError):
                return default
        self.frame = number("frameRate", 30.0)
        multiplier = (_attribute(root, "frameRateMultiplier") or "").split()
        try:
            if len(multiplier) == 2 and float(multiplier[1]) > 0:
                self.frame *= float(multiplier[0]) / float(multiplier[1])
        except ValueError:
            pass
        self.sub_frame = number("subFrameRate", 1.0)
        given = _attribute(root, "frameRate") is not None
        self.tick = number("tickRate", self.frame * self.sub_frame if given else 1.0)


def _ttml_ms(value, rates):
    """Milliseconds for a TTML time expression, or None when it is not one."""
    value = (value or "").strip()
    clock = _CLOCK.fullmatch(value)
    if clock:
        hours, minutes, seconds, frames = clock.groups()
        total = int(hours) * 3600 + int(minutes) * 60 + float(seconds)
        if frames:
            total += float(frames) / rates.frame
        return int(round(total * 1000))
    offset = _OFFSET.fullmatch(value)
    if offset:
        count, unit = float(offset.group(1)), offset.group(2)
        seconds = {"h": 3600.0, "m": 60.0, "s": 1.0, "ms": 0.001}.get(unit)
        if seconds is None:
            seconds = 1.0 / (rates.frame if unit == "f" else rates.tick)
        return int(round(count * seconds * 1000))
    return None


def _ttml_cues(data):
    try:
        root = defusedxml.ElementTree.fromstring(data)
    except defusedxml.DefusedXmlException as error:
        raise SubtitlesRefused("the subtitles declare what XML may not: %s" % type(error).__name__)
    except Exception as error:  # noqa: BLE001 - ParseError and its kin
        raise SubtitlesRefused("the subtitles are not well-formed XML (%s)" % error) from None
    if _local(root.tag) != "tt":
        raise SubtitlesRefused("the file is not TTML")
    rates = _Rates(root)
    cues = []
    body = next((child for child in root if _local(child.tag) == "body"), None)
    if body is not None:
        _timed(body, 0, None, rates, cues, 0)
    cues.sort(key=lambda cue: cue[0])
    return cues


def _interval(element, parent_begin, parent_end, rates):
    """(begin, end) of `element` in ms from the document's start; end None when open."""
    begin = parent_begin + (_ttml_ms(_attribute(element, "begin"), rates) or 0)
    end = _ttml_ms(_attribute(element, "end"), rates)
    duration = _ttml_ms(_attribute(element, "dur"), rates)
    end = parent_begin + end if end is not None else None
    if duration is not None:
        end = min(end, begin + duration) if end is not None else begin + duration
    if parent_end is not None:
        end = min(end, parent_end) if end is not None else parent_end
    return begin, end


def _timed(element, parent_begin, parent_end, rates, cues, depth):
    if depth > MAX_DEPTH:
        raise SubtitlesRefused("the subtitles nest deeper than %d elements" % MAX_DEPTH)
    begin, end = _interval(element, parent_begin, parent_end, rates)
    for child in element:
        name = _local(child.tag)
        if name == "p":
            cue_begin, cue_end = _interval(child, begin, end, rates)
            _add(cues, cue_begin, cue_end, _ttml_text(child, depth + 1))
        elif name == "div":
            _timed(child, begin, end, rates, cues, depth + 1)


def _collapsed(text):
    return re.sub(r"\s+", " ", text or "")


def _ttml_text(element, depth):
    """A <p>'s text as WebVTT cue text: <br/> a line break, italic and bold spans kept."""
    if depth > MAX_DEPTH:
        raise SubtitlesRefused("the subtitles nest deeper than %d elements" % MAX_DEPTH)
    parts = [_escaped(_collapsed(element.text))]
    for child in element:
        name = _local(child.tag)
        if name == "br":
            parts.append("\n")
        elif name == "span":
            inner = _ttml_text(child, depth + 1)
            for tag, attribute, value in (("i", "fontStyle", "italic"),
                                          ("b", "fontWeight", "bold")):
                if (_attribute(child, attribute) or "").strip() == value and inner.strip():
                    inner = "<%s>%s</%s>" % (tag, inner, tag)
            parts.append(inner)
        parts.append(_escaped(_collapsed(child.tail)))
    return "\n".join(" ".join(line.split()) for line in "".join(parts).split("\n"))
