"""yt-dlp, imported once, in the background, when the service starts.

Site extractors age quickly, so the newest copy on the machine wins without any setting: one the
user installed for their own account, Debian's package, the copy inside the one-file service, or
the single-file release (a zip archive) on their PATH.
"""

import datetime
import importlib.machinery
import os
import re
import sys
import threading
import zipfile

_loaded = threading.Event()
_chosen = threading.Event()  # the copy to load is known: its version can be told already
_chosen_version = ""
_chosen_place = ""
_module = None
_problem = None
_origin = ""


def _version_tuple(text):
    return tuple(int(n) for n in re.findall(r"\d+", text or ""))


def _version_in(text):
    match = re.search(r"""__version__\s*=\s*['"]([^'"]+)['"]""", text)
    return match.group(1) if match else ""


def _copies_on_sys_path():
    """(path entry, version) of each yt_dlp package on sys.path, first found first; an entry may
    be a folder or a place inside a zip archive (the one-file service's own copy)."""
    found = []
    for entry in list(sys.path):
        try:
            found_at = importlib.machinery.PathFinder.find_spec("yt_dlp", [entry])
            if found_at is None or not found_at.submodule_search_locations:
                continue
            folder = list(found_at.submodule_search_locations)[0]
            text = found_at.loader.get_data(os.path.join(folder, "version.py")).decode("utf-8")
            found.append((entry, _version_in(text)))
        except (OSError, ImportError, AttributeError, UnicodeDecodeError):
            continue
    return found


def _releases_on_path():
    """(path, version) of each single-file release on PATH."""
    found = []
    for folder in os.environ.get("PATH", "").split(os.pathsep):
        path = os.path.join(folder or ".", "yt-dlp")
        try:
            if not zipfile.is_zipfile(path):
                continue
            with zipfile.ZipFile(path) as archive:
                found.append((path, _version_in(archive.read("yt_dlp/version.py").decode())))
        except (OSError, KeyError, zipfile.BadZipFile, UnicodeDecodeError):
            continue
    return found


def _load():
    global _module, _problem, _origin, _chosen_version, _chosen_place
    try:
        copies = _copies_on_sys_path()
        # max() keeps the first of equals: the copy the path would import anyway.
        newest = max(copies + _releases_on_path(), key=lambda c: _version_tuple(c[1]),
                     default=None)
        release = None
        if newest and not (copies and newest[0] == copies[0][0]):
            sys.path.insert(0, newest[0])
            release = newest[0] if newest not in copies else None
        _chosen_place, _chosen_version = newest or ("", "")
        _chosen.set()
        import yt_dlp  # noqa: PLC0415 - imported here, once, off the request path
        _module = yt_dlp
        _origin = release or os.path.dirname(yt_dlp.__file__)
    except Exception as error:  # noqa: BLE001 - any failure only means: no yt-dlp
        _problem = "yt-dlp cannot be loaded (%s)" % error
    finally:
        _chosen.set()
        _loaded.set()
    if _module:
        _warm_up(_module)


def _warm_up(yt_dlp):
    """Asks every site extractor once and loads its module, so that their address patterns are
    compiled and their modules imported here, in the background, rather than on the first page
    a user plays (about 2.5 s; the generic extractor loads them all to look for embeds)."""
    try:
        for extractor in yt_dlp.extractor.gen_extractor_classes():
            extractor.suitable("http://warm-up.invalid/")
            getattr(extractor, "real_class", extractor)
    except Exception:  # noqa: BLE001 - a pattern that fails now fails again when asked
        pass


_start_lock = threading.Lock()
_started = False


def start():
    """Starts loading yt-dlp in the background (once); the first request waits only for the
    rest."""
    global _started
    with _start_lock:
        if not _started:
            _started = True
            threading.Thread(target=_load, name="load-yt-dlp", daemon=True).start()


def module(timeout=30.0):
    """The yt_dlp module, or None when it cannot be had (problem() says why)."""
    start()
    if not _loaded.wait(timeout):
        return None
    return _module


def problem():
    return _problem or ("yt-dlp is still loading" if not _loaded.is_set() else "")


def version():
    return _module.version.__version__ if _module else ""


def origin():
    """Where the yt-dlp in use was loaded from."""
    return _origin


# Debian's own copy, updated with apt; any other is the Python's own, updated with pip.
_DEBIAN_PACKAGES = "/usr/lib/python3/dist-packages"
STALE_AFTER = datetime.timedelta(days=365)


def _release_date(version_text):
    """yt-dlp's versions are their release dates: 2025.04.30 (a nightly adds a time)."""
    match = re.match(r"(\d{4})\.(\d{1,2})\.(\d{1,2})\b", version_text or "")
    try:
        return datetime.date(*(int(n) for n in match.groups())) if match else None
    except ValueError:
        return None


def freshness(today=None):
    """What the service's pages and log say about its yt-dlp: (text, advice). text names the
    version in use ("yt-dlp 2025.04.30") or why there is none; advice says how to update it when
    that version is more than a year older than `today`, else None."""
    start()
    _chosen.wait(5.0)  # choosing is quick; the import after it is what takes seconds
    number = version() or _chosen_version
    if not number:
        return (problem() or "yt-dlp cannot be loaded"), None
    text = "yt-dlp " + number
    released = _release_date(number)
    if released is None or (today or datetime.date.today()) - released <= STALE_AFTER:
        return text, None
    if _chosen_place == _DEBIAN_PACKAGES:
        how = ("upgrade it with apt where Debian has a newer one (on Debian 12 from "
               "bookworm-backports), or save yt-dlp's single-file release as ~/.local/bin/yt-dlp")
    else:
        how = "run: %s -m pip install --user -U yt-dlp" % _quoted(sys.executable or "python3")
    return text, ("%s is more than a year old, and sites change often: %s, then restart the "
                  "parse service." % (text, how))


def _quoted(path):
    return '"%s"' % path if " " in path else path


# The best the web view decodes up to 1080 lines, video and audio together: separate streams
# where the site offers them, else one with both.
FORMAT = "bv*[height<=?1080]+ba/b[height<=?1080]/bv*+ba/b"
# An engine without Media Source Extensions plays whole files only: a progressive MP4 with H.264
# and AAC in it where the site offers one, then one whose codecs are not named ("=?none" with
# "b": unknown), else what every engine gets, and the page says it cannot play streams there.
_WHOLE_MP4 = "b[protocol~='^https?$'][ext=mp4]"
_H264_AAC = "[vcodec~='^(avc|h264)'][acodec~='^(mp4a|aac)']"
WHOLE_FILE_FORMAT = "/".join([_WHOLE_MP4 + _H264_AAC + "[height<=?1080]", _WHOLE_MP4 + _H264_AAC,
                              _WHOLE_MP4 + "[vcodec=?none][height<=?1080]", FORMAT])


def format_choice(media_source=True):
    """yt-dlp's format selection for an engine with, or without, Media Source Extensions."""
    return FORMAT if media_source else WHOLE_FILE_FORMAT
