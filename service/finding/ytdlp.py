"""yt-dlp, imported once, in the background, when the service starts.

Site extractors age quickly, so the newest copy on the machine wins without any setting: one the
user installed for their own account (their user site comes before Debian's packages on the
path anyway), or the single-file release (a zip archive) on their PATH, over Debian's package.
"""

import importlib.util
import os
import re
import sys
import threading
import zipfile

_loaded = threading.Event()
_module = None
_problem = None
_origin = ""


def _version_tuple(text):
    return tuple(int(n) for n in re.findall(r"\d+", text or ""))


def _version_in(text):
    match = re.search(r"""__version__\s*=\s*['"]([^'"]+)['"]""", text)
    return match.group(1) if match else ""


def _installed_version():
    found = importlib.util.find_spec("yt_dlp")
    if found is None or not found.submodule_search_locations:
        return None, ""
    folder = list(found.submodule_search_locations)[0]
    try:
        with open(os.path.join(folder, "version.py"), encoding="utf-8") as version:
            return folder, _version_in(version.read())
    except OSError:
        return folder, ""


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
    global _module, _problem, _origin
    try:
        folder, version = _installed_version()
        newest = max(_releases_on_path(), key=lambda r: _version_tuple(r[1]), default=None)
        if newest and _version_tuple(newest[1]) > _version_tuple(version):
            sys.path.insert(0, newest[0])
            folder = newest[0]
        import yt_dlp  # noqa: PLC0415 - imported here, once, off the request path
        _module = yt_dlp
        _origin = folder or os.path.dirname(yt_dlp.__file__)
    except Exception as error:  # noqa: BLE001 - any failure only means: no yt-dlp
        _problem = "yt-dlp cannot be loaded (%s)" % error
    finally:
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
