"""Finds the media a web page itself names, and the page's title.

The order of preference: Open Graph video meta (og:video:secure_url, og:video:url, og:video),
then twitter:player:stream, then <video src>, then <source src> inside a <video>, then an .m3u8
or .mp4 address written in the page's text (its scripts included). Addresses are resolved
against the page's own address (or its <base href>). Only http(s) addresses count. The pages of
its <iframe>s are listed apart: a player embedded from elsewhere is where many pages keep their
video.
"""

import re
import urllib.parse
from html.parser import HTMLParser

# Meta properties in their order of preference.
META_ORDER = ("og:video:secure_url", "og:video:url", "og:video", "twitter:player:stream")
META_RANK = {name: rank for rank, name in enumerate(META_ORDER)}
VIDEO_SRC_RANK = len(META_ORDER)
SOURCE_SRC_RANK = VIDEO_SRC_RANK + 1
TEXT_RANK = SOURCE_SRC_RANK + 1

# An address in plain text (never in markup: the parser hands over text only). Absolute or
# protocol-relative anywhere in the text; relative only when quoted, as scripts write them.
ABSOLUTE_IN_TEXT = re.compile(
    r"""(?:https?:)?//[^\s"'<>`\\]+?\.(?:m3u8|mp4)(?:\?[^\s"'<>`\\]*)?(?=[\s"'<>`\\),;]|$)""",
    re.IGNORECASE)
QUOTED_IN_TEXT = re.compile(r"""["']([^\s"'<>`\\]+?\.(?:m3u8|mp4)(?:\?[^\s"'<>`\\]*)?)["']""",
                            re.IGNORECASE)

# og:video:type values that say the og:video is a player page, not media.
MEDIA_TYPE_PREFIXES = ("video/", "audio/", "application/vnd.apple.mpegurl",
                       "application/x-mpegurl")


class Found:
    """What a page names: `media` (the first address found, or None) and the media type the page
    declares for it ("" when none), every candidate in order of preference, how many of them the
    markup names (`in_markup`; the rest were found in the text), the addresses of its frames
    (`frames`), `videos` ((address, declared type) of each <video> element, in document order),
and `title` (the page's og:title, else its <title>, else "")."""

    def __init__(self, media, media_type, candidates, title, types=(), in_markup=0, frames=(),
                 videos=()):
        self.media = media
        self.media_type = media_type
        self.candidates = candidates
        self.types = list(types)
        self.in_markup = in_markup
        self.frames = list(frames)
        self.videos = list(videos)
        self.title = title


class _PageReader(HTMLParser):
    def __init__(self):
        super().__init__(convert_charrefs=True)
        self.base = None
        # [rank, order, address, declared type]; order keeps document order within a rank
        self.candidates = []
        self.title_parts = []
        self.og_title = ""
        self.text_parts = []
        self._in_title = False
        self._video_depth = 0
        self._last_og_video = None  # index into candidates, for a following og:video:type
        self.frames = []
        self.videos = []  # [address or None, declared type] per <video>

    def _add(self, rank, address, declared=""):
        address = (address or "").strip()
        if address:
            self.candidates.append([rank, len(self.candidates), address, declared.strip().lower()])
            return len(self.candidates) - 1
        return None

    def handle_starttag(self, tag, attrs):
        values = {name: (value or "") for name, value in attrs}
        if tag == "base" and self.base is None and values.get("href"):
            self.base = values["href"].strip()
        elif tag == "meta":
            self._meta(values)
        elif tag == "title":
            self._in_title = True
        elif tag == "video":
            self._video_depth += 1
            self._add(VIDEO_SRC_RANK, values.get("src"))
            self.videos.append([values.get("src", "").strip() or None, ""])
        elif tag == "source" and self._video_depth > 0:
            self._add(SOURCE_SRC_RANK, values.get("src"), values.get("type", ""))
            if self.videos and self.videos[-1][0] is None and values.get("src", "").strip():
                self.videos[-1] = [values["src"].strip(), values.get("type", "").strip().lower()]
        elif tag == "iframe" and values.get("src", "").strip():
            self.frames.append(values["src"].strip())

    def handle_startendtag(self, tag, attrs):
        self.handle_starttag(tag, attrs)
        if tag == "video":
            self._video_depth -= 1

    def handle_endtag(self, tag):
        if tag == "title":
            self._in_title = False
        elif tag == "video" and self._video_depth > 0:
            self._video_depth -= 1

    def handle_data(self, data):
        if self._in_title:
            self.title_parts.append(data)
        else:
            self.text_parts.append(data)

    def _meta(self, values):
        # Open Graph uses property=, Twitter cards name=; pages mix them up.
        key = (values.get("property") or values.get("name") or "").strip().lower()
        content = values.get("content")
        if key in META_RANK:
            index = self._add(META_RANK[key], content)
            if key.startswith("og:video") and index is not None:
                self._last_og_video = index
        elif key == "og:video:type" and self._last_og_video is not None:
            kind = (content or "").strip().lower()
            self.candidates[self._last_og_video][3] = kind
            if kind and not kind.startswith(MEDIA_TYPE_PREFIXES):
                # The og:video before it is a player page (text/html and the like).
                self.candidates[self._last_og_video][2] = None
        elif key == "og:title" and not self.og_title:
            self.og_title = (content or "").strip()


def _http_address(page_address, base, address):
    resolved = urllib.parse.urljoin(urllib.parse.urljoin(page_address, base or ""), address)
    parts = urllib.parse.urlsplit(resolved)
    if parts.scheme.lower() not in ("http", "https") or not parts.hostname:
        return None
    return urllib.parse.urlunsplit(parts._replace(fragment=""))


def find_media(page_text, page_address):
    """What the HTML `page_text`, fetched from `page_address`, names. Never raises on bad markup."""
    reader = _PageReader()
    try:
        reader.feed(page_text)
        reader.close()
    except AssertionError:  # html.parser's reaction to some malformed declarations
        pass
    text = "".join(reader.text_parts).replace("\\/", "/")
    in_text = [(m.start(), m.group(0)) for m in ABSOLUTE_IN_TEXT.finditer(text)]
    # Quoted absolute ones are already among those above.
    in_text += [(m.start(1), m.group(1)) for m in QUOTED_IN_TEXT.finditer(text)
                if "//" not in m.group(1)]
    for _start, address in sorted(in_text):
        reader._add(TEXT_RANK, address)

    candidates, types, in_markup = [], [], 0
    for rank, _order, address, declared in sorted(reader.candidates, key=lambda c: c[:2]):
        if address is None:
            continue
        resolved = _http_address(page_address, reader.base, address)
        if resolved and resolved not in candidates:
            candidates.append(resolved)
            types.append(declared)
            in_markup += rank < TEXT_RANK
    frames = []
    for frame in reader.frames:
        resolved = _http_address(page_address, reader.base, frame)
        if resolved and resolved not in frames:
            frames.append(resolved)
    videos = []
    for address, declared in reader.videos:
        resolved = address and _http_address(page_address, reader.base, address)
        if resolved and resolved not in [v[0] for v in videos]:
            videos.append((resolved, declared))
    title = reader.og_title or " ".join("".join(reader.title_parts).split())
    if not candidates:
        return Found(None, "", [], title, frames=frames, videos=videos)
    return Found(candidates[0], types[0], candidates, title, types, in_markup, frames, videos)
