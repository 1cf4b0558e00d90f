#!/usr/bin/python3
"""The reference parse service: the local companion of Quorvel.

For /?url=ADDRESS it answers a player page that plays what ADDRESS is or names: a media file, an
HLS playlist or DASH manifest, or the video of a web page (found by yt-dlp and the service's own
page finder), relayed where the player page cannot fetch it itself; or a page that says plainly
why it cannot. See front.py for what each path serves.

By default it writes no address anyone watched: its log says that it started, where it listens,
and errors without the path and query of any address. `--log FILE` (or QUORVEL_PARSE_LOG=FILE)
writes every request line, exactly as it arrived, to FILE, so a test can see what was sent.

Listens on loopback unless told otherwise, or on the socket a service manager hands it
(LISTEN_FDS). Runs from its folder, or as one file (a zip archive made by scripts/package.sh)
on any CPython from 3.9, on Linux, Windows or macOS.
"""

import argparse
import os
import re
import shutil
import signal
import socket
import sys
import tempfile
import threading
import time
import zipfile
import zipimport
from http.server import ThreadingHTTPServer

import front
from fetching.guard_proxy import GuardProxy
from finding import ytdlp
from front import Handler
from player import pages
from relaying.relay import Relay

DEFAULT_LISTEN = "127.0.0.1:47810"
HERE = os.path.dirname(os.path.realpath(__file__))
SOURCE_ROOT = os.path.normpath(os.path.join(HERE, ".."))
# The one-file service: the zip archive its modules are imported from, else None.
ARCHIVE = (__loader__.archive if isinstance(globals().get("__loader__"), zipimport.zipimporter)
           else None)
# In the source tree setup makes the clips and the streaming players in build/; installed, they
# sit beside the service.
IN_SOURCE_TREE = not ARCHIVE and os.path.isfile(os.path.join(SOURCE_ROOT, "service",
                                                             "parse_service.py"))
DEFAULT_MEDIA = (os.path.join(SOURCE_ROOT, "build", "media") if IN_SOURCE_TREE
                 else os.path.join(HERE, "media"))
DEFAULT_WEB_PARTS = os.path.join(SOURCE_ROOT, "build", "web") if IN_SOURCE_TREE else HERE
LOG_VARIABLE = "QUORVEL_PARSE_LOG"
# The first descriptor a service manager hands over (sd_listen_fds).
LISTEN_FDS_START = 3
_ADDRESS_TAIL = re.compile(r"\b([a-zA-Z][a-zA-Z0-9+.-]*://[^/\s?#]*)[^\s]*")


class Log:
    """The service's log: what it does on standard error, never a watched address; the full
    request log only in the file it was given."""

    def __init__(self, requests=None):
        self._requests = requests
        self._lock = threading.Lock()

    def request(self, line):
        if self._requests:
            with self._lock:
                self._requests.write(line + "\n")
                self._requests.flush()

    @staticmethod
    def note(text):
        print("parse service: " + text, file=sys.stderr, flush=True)

    def error(self, text):
        """Logs `text` with every address cut down to its scheme and host."""
        self.note(_ADDRESS_TAIL.sub(lambda m: m.group(1) + "/...", text))


class Service(ThreadingHTTPServer):
    daemon_threads = True
    # On Windows the same option lets a second process take a port already in use; there the
    # socket is made exclusive instead (server_bind).
    allow_reuse_address = os.name != "nt"

    def __init__(self, address, media_dir, web_parts, log, handed=None, host_names=()):
        """Listens on `address`, or serves on `handed`, a listening socket already bound."""
        # Before the socket: a failed bind closes the server, and with it the proxy.
        self.relay = Relay()
        self.guard_proxy = GuardProxy()
        if handed is None:
            if ":" in address[0]:
                self.address_family = socket.AF_INET6
            super().__init__(address, Handler)
        else:
            self.address_family = handed.family
            super().__init__(handed.getsockname()[:2], Handler, bind_and_activate=False)
            self.socket.close()
            self.socket = handed
            self.server_address = handed.getsockname()
        self.media_dir = media_dir
        self.web_parts = web_parts
        self.player_files = {}  # /player/NAME -> the file found for it
        self.log = log
        host, port = self.server_address[:2]
        self.listen_text = ("[%s]:%d" if ":" in host else "%s:%d") % (host, port)
        # What a request's Host may say: the address it listens on, by number or by name, and
        # the names it was given for a service deliberately run for other machines.
        self.host_names = {"127.0.0.1:%d" % port, "localhost:%d" % port, "[::1]:%d" % port,
                           self.listen_text.lower()}
        self.host_names |= {("%s:%d" % (n, port)).lower() for n in host_names}
        if port == 80:
            self.host_names |= {n.rsplit(":", 1)[0] for n in self.host_names}

    def server_bind(self):
        if hasattr(socket, "SO_EXCLUSIVEADDRUSE"):
            self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_EXCLUSIVEADDRUSE, 1)
        super().server_bind()

    def server_close(self):
        super().server_close()
        self.guard_proxy.close()


def _say_which_ytdlp():
    if ytdlp.module() is None:
        Log.note("%s: only media addresses and pages that name their video play" % ytdlp.problem())
    else:
        Log.note("yt-dlp %s from %s" % (ytdlp.version(), ytdlp.origin()))
        advice = ytdlp.freshness()[1]
        if advice:
            Log.note(advice)


def unpack_players(archive, into):
    """The one-file service's player scripts (its own and the streaming players), written into
    the folder `into` to be served like files beside an installed service. Each keeps its time
    from the archive, so the scripts' validators hold from one start to the next."""
    prefix = __loader__.prefix.replace("\\", "/")
    with zipfile.ZipFile(archive) as packed:
        for entry in packed.infolist():
            folder, _, name = entry.filename.rpartition("/")
            if folder != prefix + "player" or not name.endswith(".js"):
                continue
            path = os.path.join(into, name)
            with open(path, "wb") as out:
                out.write(packed.read(entry))
            stamp = time.mktime(entry.date_time + (0, 0, -1))
            os.utime(path, (stamp, stamp))


def handed_socket():
    """The listening socket a service manager handed this process (socket activation), or None.
    The variables are for this process only: they are taken out of the environment."""
    pid = os.environ.pop("LISTEN_PID", "")
    count = os.environ.pop("LISTEN_FDS", "")
    os.environ.pop("LISTEN_FDNAMES", None)
    if pid != str(os.getpid()) or not count.isdigit() or int(count) < 1:
        return None
    handed = socket.socket(fileno=LISTEN_FDS_START)
    handed.setblocking(True)
    if handed.type != socket.SOCK_STREAM:
        raise OSError("the handed socket is not a stream socket")
    return handed


def parse_listen(text):
    host, sep, port = text.rpartition(":")
    if not sep or not host or not port.isdigit():
        raise argparse.ArgumentTypeError("expected HOST:PORT, got %r" % text)
    return host.strip("[]"), int(port)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("listen", nargs="?", default=DEFAULT_LISTEN, type=parse_listen,
                        help="HOST:PORT to listen on (default %s); a socket handed over by a "
                             "service manager takes its place" % DEFAULT_LISTEN)
    parser.add_argument("--media", default=DEFAULT_MEDIA,
                        help="folder of the clips served under /media/ (default: media/ "
                             "beside this program, else the source tree's build/media)")
    parser.add_argument("--web-parts", default=DEFAULT_WEB_PARTS,
                        help="folder of the streaming players served under /player/: the files "
                             "themselves, or an npm install's node_modules (default: the source "
                             "tree's build/web, else this program's folder)")
    parser.add_argument("--host-name", action="append", default=[], metavar="NAME",
                        help="a further name this service answers to (for a service run for "
                             "other machines); requests for other hosts get 421")
    parser.add_argument("--log", default=os.environ.get(LOG_VARIABLE) or None,
                        help="write every request line to this file (default: none; also "
                             "set by %s)" % LOG_VARIABLE)
    args = parser.parse_args(argv)
    # A console that cannot show a character (Windows' code pages) gets an escape, not an error.
    if hasattr(sys.stderr, "reconfigure"):
        sys.stderr.reconfigure(errors="backslashreplace")

    ytdlp.start()
    unpacked = None
    if ARCHIVE and args.web_parts == DEFAULT_WEB_PARTS:
        unpacked = tempfile.mkdtemp(prefix="quorvel-parse-service-")
        try:
            unpack_players(ARCHIVE, unpacked)
        except (OSError, zipfile.BadZipFile) as error:
            Log.note("cannot unpack the player scripts from %s: %s" % (ARCHIVE, error))
            shutil.rmtree(unpacked, ignore_errors=True)
            return 1
        args.web_parts = unpacked
        # What looks for the player's files beside its own module looks there.
        front.PLAYER = pages.HERE = unpacked
        # Stopped by a service manager or `kill`: the unpacked scripts go too.
        signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    try:
        return serve(args)
    finally:
        if unpacked:
            shutil.rmtree(unpacked, ignore_errors=True)


def serve(args):
    log = Log(open(args.log, "a", encoding="utf-8") if args.log else None)
    handed = None
    try:
        handed = handed_socket()
        service = Service(args.listen, args.media, args.web_parts, log, handed, args.host_name)
    except OSError as error:
        where = "the handed socket" if handed else "%s:%d" % args.listen
        Log.note("cannot listen on %s: %s" % (where, error))
        return 1
    Log.note("listening on http://%s/ (%smedia from %s)"
             % (service.listen_text, "socket handed over, " if handed else "", args.media))
    threading.Thread(target=_say_which_ytdlp, daemon=True).start()
    try:
        service.serve_forever()
    except KeyboardInterrupt:
        pass
    finally:
        service.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main())
