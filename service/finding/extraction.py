"""What a typed address plays, in one order:

1. an address that is media by its name (a file, an HLS playlist, a DASH manifest) plays itself;
2. an address one of yt-dlp's site extractors knows goes to yt-dlp;
3. otherwise the page is read, and the media its markup names plays (Open Graph and Twitter
   meta, <video> and <source>: the finder reads markup that yt-dlp's patterns miss);
4. then yt-dlp's generic extractor (JSON-LD, embeds it knows, manifests and their formats);
5. then an address written in the page's text;
6. then the pages of its frames, by the same finder.

A page that offers several videos (several <video>s, a playlist, several frames) gives a list:
the first that plays is found now, each of the others only when it is about to play
(find_entry).
"""

from finding import media_finder, media_kind, page_fetcher, titles, ytdlp
from fetching import guarded_http

MAX_FRAMES = 3
MAX_ENTRIES = 200


class Media:
    """What to play: `kind` ("file", "hls" or "dash"), `address`, a separate `audio` stream
    (progressive files only), the `headers` upstream wants (Referer, User-Agent, cookies), `live`,
    the `title`, and `page`: the page it came from (None for a typed media address). A page
    with several videos also gives `entries` (Entry, at most MAX_ENTRIES) and `index`, the
    entry this media is."""

    def __init__(self, kind, address, page=None, headers=None, title="", audio=None, live=False):
        self.kind = kind
        self.address = address
        self.page = page
        self.headers = dict(headers or {})
        self.title = title
        self.audio = audio
        self.live = live
        self.entries = []
        self.index = 0
        # What an extraction offers besides: subtitles [{lang, label, address, format}], and
        # the progressive files of other sizes [{address, height, bitrate}].
        self.subtitles = []
        self.formats = []


class Entry:
    """One video of a page's several: how it is found (`way`: "media" an address the markup
    names, "frame" a frame's page, "info" a playlist entry yt-dlp resolved, "ytdlp" one it
    only named), `address`, `title`, and what finding it needs (`declared` media type,
    `referer`, yt-dlp's `info` or `ie_key`)."""

    def __init__(self, way, address, title="", declared="", referer=None, info=None,
                 ie_key=None):
        self.way = way
        self.address = address
        self.title = title
        self.declared = declared
        self.referer = referer
        self.info = info
        self.ie_key = ie_key


class NothingFound(Exception):
    """No media; str() says why in words, `address` names what was asked."""


class Protected(Exception):
    """The media is DRM-protected: nothing is tried."""


class Abandoned(Exception):
    """Nobody waits for the search any more; it stopped."""


class _QuietLogger:
    """yt-dlp writes nothing of its own; its errors come back as exceptions."""

    def debug(self, message):
        pass

    info = warning = debug

    def error(self, message):
        pass


def _one_line(error):
    text = str(error).strip().splitlines()[0] if str(error).strip() else type(error).__name__
    if text.startswith("ERROR: "):
        text = text[len("ERROR: "):]
    return text.split("; please report this issue")[0]


def _dedicated_extractor(yt_dlp, address):
    """The key of a site extractor (not the generic one) that claims `address`, or None."""
    for extractor in yt_dlp.extractor.gen_extractor_classes():
        if extractor.ie_key() != "Generic" and extractor.suitable(address):
            return extractor.ie_key()
    return None


class YtDlpFailed(Exception):
    """yt-dlp could not give media; str() is its own one-line reason with its version."""


def _check(reach):
    if reach.abandoned():
        raise Abandoned()


def _ytdlp_info(address, reach, proxy, ie_key, media_source):
    """yt-dlp's answer for `address`, formats chosen; a playlist's entries (the first
    MAX_ENTRIES) are resolved only where yt-dlp had them at hand."""
    yt_dlp = ytdlp.module()
    if yt_dlp is None:
        raise YtDlpFailed(ytdlp.problem())
    proxy_url = proxy.url_for(reach)
    headers = dict(guarded_http.BROWSER_HEADERS, Referer=address)
    options = {
        "quiet": True, "no_warnings": True, "noprogress": True, "logger": _QuietLogger(),
        "skip_download": True, "noplaylist": True, "extract_flat": "in_playlist",
        "playlist_items": "1:%d" % MAX_ENTRIES, "cachedir": False,
        "format": ytdlp.format_choice(media_source), "proxy": proxy_url,
        "socket_timeout": guarded_http.TIME_LIMIT,
        "http_headers": headers, "extractor_retries": 0, "geo_bypass": False,
    }
    try:
        with yt_dlp.YoutubeDL(options) as ydl:
            return ydl.extract_info(address, download=False, ie_key=ie_key)
    except Exception as error:  # noqa: BLE001 - yt-dlp's failures take many forms
        _check(reach)
        if "DRM protected" in str(error):
            raise Protected() from None
        raise YtDlpFailed("yt-dlp %s: %s" % (ytdlp.version(), _one_line(error))) from None
    finally:
        proxy.forget(proxy_url)


def _via_ytdlp(address, reach, proxy, ie_key=None, media_source=True):
    info = _ytdlp_info(address, reach, proxy, ie_key, media_source)
    _check(reach)
    if info and info.get("_type") in ("playlist", "multi_video"):
        entries = _playlist_entries(info, address)
        if not entries:
            raise YtDlpFailed("yt-dlp %s: the address lists no video" % ytdlp.version())
        media = find_entry(entries[0], address, reach, proxy, media_source=media_source)
        media.entries = entries
        return media
    if not info:
        raise YtDlpFailed("yt-dlp %s: the address lists no video" % ytdlp.version())
    return _media_of(info, address)


def _playlist_entries(info, page):
    """A playlist's entries as Entry, nested playlists flattened, at most MAX_ENTRIES."""
    found = []

    def walk(entries):
        for entry in entries or []:
            if len(found) >= MAX_ENTRIES:
                return
            if not entry:
                continue
            if entry.get("_type") in ("playlist", "multi_video"):
                walk(entry.get("entries"))
            elif entry.get("_type") in ("url", "url_transparent"):
                if entry.get("url"):
                    found.append(Entry("ytdlp", entry["url"], entry.get("title") or "",
                                       ie_key=entry.get("ie_key")))
            else:
                # Named by its media where it has its own (a page's entries share the page).
                try:
                    address = _media_of(entry, page).address
                except (Protected, YtDlpFailed):
                    address = entry.get("webpage_url") or page
                found.append(Entry("info", address,
                                   entry.get("fulltitle") or entry.get("title") or "",
                                   info=entry))
    walk(info.get("entries"))
    return found


def _media_of(info, page):
    if info.get("_has_drm") or info.get("has_drm"):
        raise Protected()
    chosen = info.get("requested_formats") or [info]
    if any(f.get("has_drm") for f in chosen):
        raise Protected()
    protocols = [str(f.get("protocol") or "") for f in chosen]
    first = chosen[0]
    headers = first.get("http_headers") or info.get("http_headers") or {}
    title = info.get("fulltitle") or info.get("title") or ""
    live = bool(info.get("is_live"))
    if any(p.startswith("m3u8") for p in protocols):
        manifest = first.get("manifest_url") or first.get("url")
        return Media("hls", manifest, page, headers, title, live=live)
    if any(p == "http_dash_segments" for p in protocols):
        manifest = first.get("manifest_url") or first.get("url")
        return Media("dash", manifest, page, headers, title, live=live)
    if all(p in ("http", "https") for p in protocols) and first.get("url"):
        audio = chosen[1].get("url") if len(chosen) > 1 else None
        media = Media("file", first["url"], page, headers, title, audio=audio, live=live)
        # A stream carries its own subtitles and renditions; a file's come from the extraction.
        media.subtitles = _subtitles_of(info)
        media.formats = [] if audio else _progressive_formats(info)
        return media
    raise YtDlpFailed("yt-dlp %s: the video comes over %s, which the player cannot play"
                      % (ytdlp.version(), ", ".join(sorted(set(protocols)))))


# Subtitle files the service makes into WebVTT, the best first; one per language.
SUBTITLE_FORMATS = {"vtt": "vtt", "srt": "srt", "ttml": "ttml", "dfxp": "ttml", "xml": "ttml"}
MAX_SUBTITLES = 20
MAX_FORMATS = 12


def _plain_http(entry):
    return (isinstance(entry, dict) and media_kind.is_web_address(str(entry.get("url") or ""))
            and str(entry.get("protocol") or "https") in ("http", "https"))


def _subtitles_of(info):
    found = []
    for lang, files in (info.get("subtitles") or {}).items():
        usable = [f for f in files or [] if _plain_http(f)
                  and str(f.get("ext") or "").lower() in SUBTITLE_FORMATS]
        if usable:
            best = min(usable, key=lambda f: list(SUBTITLE_FORMATS).index(f["ext"].lower()))
            found.append({"lang": str(lang), "label": str(best.get("name") or lang),
                          "address": best["url"], "format": SUBTITLE_FORMATS[best["ext"].lower()]})
    return found[:MAX_SUBTITLES]


def _progressive_formats(info):
    """The files with both picture and sound, of known heights, when there are several."""
    formats, seen = [], set()
    for f in info.get("formats") or []:
        if (_plain_http(f) and f.get("vcodec") != "none" and f.get("acodec") != "none"
                and isinstance(f.get("height"), int) and f["url"] not in seen):
            seen.add(f["url"])
            formats.append({"address": f["url"], "height": f["height"],
                            "bitrate": int((f.get("tbr") or 0) * 1000)})
    return formats[-MAX_FORMATS:] if len(formats) > 1 else []


def _from_finder(found, first, last, page, referer, title, media_source=True):
    """The first of the finder's candidates [first:last] as Media, or None; without Media
    Source Extensions (`media_source`), the first file among them where there is one."""
    named = list(zip(found.candidates, found.types))[first:last]
    if not named:
        return None
    if not media_source:
        named = [n for n in named if (media_kind.of_address(*n) or "file") == "file"] or named
    address, declared = named[0]
    kind = media_kind.of_address(address, declared) or "file"
    return Media(kind, address, page, {"Referer": referer}, title or found.title)


def _with_videos(media, found, referer):
    """`media`, with the page's <video>s as its list when there are several."""
    if len(found.videos) < 2:
        return media
    entries = [Entry("media", address, declared=declared, referer=referer)
               for address, declared in found.videos[:MAX_ENTRIES]]
    addresses = [entry.address for entry in entries]
    if media.address in addresses:
        media.index = addresses.index(media.address)
    else:  # named in the page's meta: it comes first
        entries = [Entry("media", media.address, referer=referer)] + entries[:MAX_ENTRIES - 1]
    media.entries = entries
    return media


def _framed(frame, reach, page, referer, title, media_source=True):
    """The media of the frame at `frame`, or None; raises PageError when it cannot be read."""
    inner = page_fetcher.fetch(frame, reach, referer=referer)
    if inner.text is None:
        return Media(media_kind.of_type(inner.content_type) or "file", inner.address,
                     page, {"Referer": referer}, title)
    framed = media_finder.find_media(inner.text, inner.address)
    return _from_finder(framed, 0, None, page, inner.address, title or framed.title,
                        media_source)


def _stage(report, name):
    if report:
        report(name)


def find(address, reach, proxy, stage=None, media_source=True):
    """The Media the typed `address` plays. `stage(name)` is told where the search is: "page"
    (reading the page), "extractor" (asking yt-dlp), "frames" (reading the page's frames).
    `media_source`: whether the player's engine has Media Source Extensions.
    Raises NothingFound, Protected, Abandoned (the reach was abandoned), or
    page_fetcher.PageError when the page itself cannot be read."""
    kind = media_kind.of_address(address)
    if kind:
        return Media(kind, address)
    yt_dlp = ytdlp.module()
    if yt_dlp is not None:
        ie_key = _dedicated_extractor(yt_dlp, address)
        if ie_key:
            _stage(stage, "extractor")
            try:
                return _via_ytdlp(address, reach, proxy, ie_key, media_source)
            except YtDlpFailed as error:
                raise NothingFound(str(error)) from None
    _stage(stage, "page")
    try:
        page = page_fetcher.fetch(address, reach)
    except page_fetcher.PageError:
        _check(reach)
        raise
    _check(reach)
    if page.text is None:  # the address serves media itself
        return Media(media_kind.of_type(page.content_type) or "file", page.address)
    found = media_finder.find_media(page.text, page.address)
    media = _from_finder(found, 0, found.in_markup, address, page.address, found.title,
                         media_source)
    if media:
        return _with_videos(media, found, page.address)
    _stage(stage, "extractor")
    try:
        media = _via_ytdlp(address, reach, proxy, "Generic", media_source)
        # The page's own title says more than the extractor's ("generic video", "… (1)").
        media.title = found.title or media.title
        return media
    except YtDlpFailed as error:
        reasons = [str(error)]
    _check(reach)
    media = _from_finder(found, found.in_markup, None, address, page.address, found.title,
                         media_source)
    if media:
        return media
    if found.frames:
        _stage(stage, "frames")
    entries = [Entry("frame", frame, referer=page.address) for frame in found.frames]
    for index, entry in enumerate(entries[:MAX_FRAMES]):
        try:
            media = _framed(entry.address, reach, address, page.address, found.title,
                            media_source)
        except page_fetcher.PageError as error:
            _check(reach)
            reasons.append("its frame %s cannot be read: %s." % (entry.address, error))
            continue
        if media:
            if len(entries) > 1:
                media.entries, media.index = entries[:MAX_ENTRIES], index
            return media
    # What the reach refused explains more than yt-dlp's word for it ("HTTP Error 403").
    refused = ["%s." % r for r in dict.fromkeys(reach.refusals)]
    raise NothingFound(" ".join(refused + reasons))


def find_entry(entry, page, reach, proxy, stage=None, media_source=True):
    """The Media of one `entry` of the list the page at `page` gave, found within the page's
    own `reach`. Raises as find() does."""
    _check(reach)
    if entry.way == "media":
        kind = media_kind.of_address(entry.address, entry.declared) or "file"
        return Media(kind, entry.address, page, {"Referer": entry.referer or page}, entry.title)
    if entry.way == "info":
        return _media_of(entry.info, page)
    if entry.way == "ytdlp":
        _stage(stage, "extractor")
        try:
            media = _media_of_entry(entry, reach, proxy, media_source)
        except YtDlpFailed as error:
            raise NothingFound(str(error)) from None
        media.page = page
        media.title = media.title or entry.title
        return media
    _stage(stage, "frames")
    media = _framed(entry.address, reach, page, entry.referer or page, entry.title,
                    media_source)
    _check(reach)
    if not media:
        raise NothingFound("No video was found in its frame %s." % entry.address)
    return media


def _media_of_entry(entry, reach, proxy, media_source):
    info = _ytdlp_info(entry.address, reach, proxy, entry.ie_key, media_source)
    _check(reach)
    while info and info.get("_type") in ("playlist", "multi_video"):
        entries = [e for e in (info.get("entries") or []) if e]
        info = entries[0] if entries else None
    if not info or info.get("_type") in ("url", "url_transparent"):
        raise YtDlpFailed("yt-dlp %s: the address lists no video" % ytdlp.version())
    return _media_of(info, entry.address)


def shown(media):
    """The title and addresses of `media` as the player page may show them."""
    return {"title": titles.shown_title(media.title),
            "media": titles.shown_address(media.address),
            "page": titles.shown_address(media.page) if media.page else None}
