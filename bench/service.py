"""The parse service as the benchmark runs it, and the second origin its relayed plays come from.

- running(listen, media): the real service, a process of its own, started directly, with its
  request log on; socket_started(listen, media): the same command under systemd-socket-activate,
  so that the first request starts it, as the installed socket does.
- fixture_origins(files): a site and a media server on two more loopback ports (the tests' web
  fixtures, in a process of their own), the media server sending no CORS headers, serving the
  given files under the names the fixture pages give; sample_origins(media): the sample clip's.
"""
import contextlib
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import types

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SERVICE = os.path.join(ROOT, "service", "parse_service.py")
START_TIMEOUT_S = 15

# The fixture pages' media names (web_fixtures/origins.py) → the sample clip's files in build/media.
SAMPLE_AS_FIXTURE = {
    "clip.mp4": "sample.mp4",
    "hls/index.m3u8": "hls/sample.m3u8",
    "hls": "hls",
    "hls-audio": "hls-audio",
    "dash/manifest.mpd": "dash/sample.mpd",
    "dash": "dash",
}


class Service:
    """A started parse service: its process, the address it serves and its request log."""

    def __init__(self, process, listen, requests, said):
        self.process = process
        self.listen = listen
        self.requests = requests
        self.said = said

    @property
    def pid(self):
        return self.process.pid

    def url(self, path):
        return "http://%s%s" % (self.listen, path)

    def log_size(self):
        return os.path.getsize(self.requests)

    def what_it_said(self):
        with open(self.said, encoding="utf-8", errors="replace") as f:
            return f.read().strip()


def _command(listen, media, requests):
    return [SERVICE, listen, "--media", media, "--log", requests]


def _stop(process, ask=None):
    """Asks `process` to end (ask(), else SIGTERM); kills it if it has not after a while."""
    if process.poll() is None:
        (ask or process.terminate)()
        try:
            process.wait(10)
        except subprocess.TimeoutExpired:
            process.kill()
            process.wait()


def check_media(media):
    for name in ("sample.webm", "hls/sample.m3u8", "dash/sample.mpd", "hls-audio/master.m3u8"):
        if not os.path.isfile(os.path.join(media, name)):
            raise RuntimeError("%s is missing: run scripts/setup.sh" % os.path.join(media, name))


@contextlib.contextmanager
def _started(command, listen, media, ready):
    """Runs `command` (which ends in the service's own arguments) until the block ends, once
    ready(service) says so."""
    check_media(media)
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-service-") as folder:
        requests = os.path.join(folder, "requests.log")
        said = os.path.join(folder, "service.err")
        open(requests, "w").close()
        with open(said, "w") as err:
            process = subprocess.Popen(command + _command(listen, media, requests),
                                       stdin=subprocess.DEVNULL, stdout=err, stderr=err)
        service = Service(process, listen, requests, said)
        try:
            deadline = time.monotonic() + START_TIMEOUT_S
            while not ready(service):
                if process.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the parse service did not start at %s: %s"
                                       % (listen, service.what_it_said()))
                time.sleep(0.02)
            yield service
        finally:
            _stop(process)


def _listening(listen):
    """Whether something listens at `listen`, found without connecting (a connection would
    start a socket-activated service)."""
    host, _, port = listen.rpartition(":")
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, int(port)))
        except OSError:
            return True
    return False


def running(listen, media):
    """The service listening at `listen` itself, once it says so."""
    return _started([], listen, media, lambda service: "listening on" in service.what_it_said())


def socket_started(listen, media):
    """The socket at `listen`, held by systemd-socket-activate; the service starts on the first
    connection (its process is then the one the block's Service names)."""
    if not shutil.which("systemd-socket-activate"):
        raise RuntimeError("systemd-socket-activate is missing: run scripts/setup.sh")
    if _listening(listen):
        raise RuntimeError("%s is taken" % listen)
    return _started(["systemd-socket-activate", "--listen=" + listen, "--"], listen, media,
                    lambda service: _listening(listen))


def _link_or_copy(source, target):
    os.makedirs(os.path.dirname(target), exist_ok=True)
    try:
        os.link(source, target)
    except OSError:
        shutil.copyfile(source, target)


def _fill(folder, files):
    """Links (or copies) each source into `folder` under its name; a source folder whole."""
    for name, source in files.items():
        if os.path.isdir(source):
            for entry, _, names in os.walk(source):
                for file in names:
                    inner = os.path.relpath(os.path.join(entry, file), source)
                    _link_or_copy(os.path.join(entry, file), os.path.join(folder, name, inner))
        else:
            _link_or_copy(source, os.path.join(folder, name))


@contextlib.contextmanager
def fixture_origins(files):
    """The fixture site and its media server (no CORS) in a process of their own, the media
    server serving `files` ({name the fixture pages give: source file or folder}); gives their
    .site and .media addresses and the .pid serving them."""
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-origin-", dir=os.path.join(
            ROOT, "build")) as folder:
        served = os.path.join(folder, "media")
        _fill(served, files)
        said = os.path.join(folder, "origins.err")
        with open(said, "w") as err:
            process = subprocess.Popen([sys.executable, os.path.abspath(__file__), served],
                                       stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                       stderr=err, text=True)
        try:
            first = process.stdout.readline()
            if not first:
                with open(said) as f:
                    raise RuntimeError("the fixture origins did not start: " + f.read().strip())
            addresses = json.loads(first)
            yield types.SimpleNamespace(pid=process.pid, **addresses)
        finally:
            _stop(process, ask=process.stdin.close)


def sample_origins(media):
    """The fixture origins, their media the sample clip's, so that a relayed play shows the
    clip's red bar."""
    check_media(media)
    return fixture_origins({name: os.path.join(media, source)
                            for name, source in SAMPLE_AS_FIXTURE.items()})


def _serve_origins(folder):
    """Serves the fixture origins over `folder` until standard input closes; their addresses
    go out as one line of JSON."""
    sys.path.insert(0, os.path.join(ROOT, "tests"))
    from web_fixtures import origins as web_origins  # noqa: PLC0415 - the child's alone
    with web_origins.Origins(folder) as web:
        print(json.dumps({"site": web.site, "media": web.media}), flush=True)
        sys.stdin.read()


if __name__ == "__main__":
    _serve_origins(sys.argv[1])
