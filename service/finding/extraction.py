"""What a typed address plays, in one order:

1. an address that is media by its name (a file, an HLS playlist, a DASH manifest) plays itself;
2. an address one of yt-dlp's site extractors knows goes to yt-dlp;
3. otherwise the page is read, and the media its markup names plays (Open Graph and Twitter
   meta, <video> and <source>: the finder reads markup that yt-dlp's patterns miss);
4. then yt-dlp's generic extractor (JSON-LD, embeds it knows, manifests and their formats);
5. then an address written in the page's text;
6. then the pages of its frames, by the same finder.
"""

from finding import media_finder, media_kind, page_fetcher, ytdlp
from fetching import guarded_http

# The best the web view decodes up to 1080 lines, video and audio together: separate streams
# where the site offers them, else one with both.
FORMAT = "bv*[height<=?1080]+ba/b[height<=?1080]/bv*+ba/b"
MAX_FRAMES = 3


class Media:
    """What to play: `kind` ("file", "hls" or "dash"), `address`, a separate `audio` stream
    (progressive files only), the `headers` upstream wants (Referer, User-Agent, cookies), `live`,
    the `title`, and `page`: the page it came from (None for a typed media address)."""

    def __init__(self, kind, address, page=None, headers=None, title="", audio=None, live=False):
        self.kind = kind
        self.address = address
        self.page = page
        self.headers = dict(headers or {})
        self.title = title
        self.audio = audio
        self.live = live


class NothingFound(Exception):
    """No media; str() says why in words, `address` names what was asked."""


class Protected(Exception):
    """The media is DRM-protected: nothing is tried."""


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


def _via_ytdlp(address, reach, proxy, ie_key=None):
    yt_dlp = ytdlp.module()
    if yt_dlp is None:
        raise YtDlpFailed(ytdlp.problem())
    proxy_url = proxy.url_for(reach)
    headers = dict(guarded_http.BROWSER_HEADERS, Referer=address)
    options = {
        "quiet": True, "no_warnings": True, "noprogress": True, "logger": _QuietLogger(),
        "skip_download": True, "noplaylist": True, "playlist_items": "1", "cachedir": False,
        "format": FORMAT, "proxy": proxy_url, "socket_timeout": guarded_http.TIME_LIMIT,
        "http_headers": headers, "extractor_retries": 0, "geo_bypass": False,
    }
    try:
        with yt_dlp.YoutubeDL(options) as ydl:
            info = ydl.extract_info(address, download=False, ie_key=ie_key)
    except Exception as error:  # noqa: BLE001 - yt-dlp's failures take many forms
        if "DRM protected" in str(error):
            raise Protected() from None
        raise YtDlpFailed("yt-dlp %s: %s" % (ytdlp.version(), _one_line(error))) from None
    finally:
        proxy.forget(proxy_url)
    while info and info.get("_type") in ("playlist", "multi_video"):
        entries = [e for e in (info.get("entries") or []) if e]
        info = entries[0] if entries else None
    if not info:
        raise YtDlpFailed("yt-dlp %s: the address lists no video" % ytdlp.version())
    return _media_of(info, address)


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
        return Media("file", first["url"], page, headers, title, audio=audio, live=live)
    raise YtDlpFailed("yt-dlp %s: the video comes over %s, which the player cannot play"
                      % (ytdlp.version(), ", ".join(sorted(set(protocols)))))


def _from_finder(found, first, last, page, referer, title):
    """The first of the finder's candidates [first:last] as Media, or None."""
    named = list(zip(found.candidates, found.types))[first:last]
    if not named:
        return None
    address, declared = named[0]
    kind = media_kind.of_address(address, declared) or "file"
    return Media(kind, address, page, {"Referer": referer}, title or found.title)


def find(address, reach, proxy):
    """The Media the typed `address` plays. Raises NothingFound, Protected, or
    page_fetcher.PageError when the page itself cannot be read."""
    kind = media_kind.of_address(address)
    if kind:
        return Media(kind, address)
    yt_dlp = ytdlp.module()
    if yt_dlp is not None:
        ie_key = _dedicated_extractor(yt_dlp, address)
        if ie_key:
            try:
                return _via_ytdlp(address, reach, proxy, ie_key)
            except YtDlpFailed as error:
                raise NothingFound(str(error)) from None
    page = page_fetcher.fetch(address, reach)
    if page.text is None:  # the address serves media itself
        return Media(media_kind.of_type(page.content_type) or "file", page.address)
    found = media_finder.find_media(page.text, page.address)
    media = _from_finder(found, 0, found.in_markup, address, page.address, found.title)
    if media:
        return media
    try:
        media = _via_ytdlp(address, reach, proxy, "Generic")
        media.title = media.title or found.title
        return media
    except YtDlpFailed as error:
        reasons = [str(error)]
    media = _from_finder(found, found.in_markup, None, address, page.address, found.title)
    if media:
        return media
    for frame in found.frames[:MAX_FRAMES]:
        try:
            inner = page_fetcher.fetch(frame, reach, referer=page.address)
        except page_fetcher.PageError as error:
            reasons.append("its frame %s cannot be read: %s." % (frame, error))
            continue
        if inner.text is None:
            return Media(media_kind.of_type(inner.content_type) or "file", inner.address,
                         address, {"Referer": page.address}, found.title)
        framed = media_finder.find_media(inner.text, inner.address)
        media = _from_finder(framed, 0, None, address, inner.address, found.title)
        if media:
            return media
    # What the reach refused explains more than yt-dlp's word for it ("HTTP Error 403").
    refused = ["%s." % r for r in dict.fromkeys(reach.refusals)]
    raise NothingFound(" ".join(refused + reasons))
