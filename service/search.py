"""A search for what an address plays, as the player page asks for it (/find): its stages go
out to the page as they come, the outcome (the play, relayed where the page cannot fetch it
itself, a refusal or the DRM notice) last; a search whose asker leaves stops fetching.
"""

import select
import socket
import threading
import urllib.parse

from finding import extraction, lists, page_fetcher, titles
from player import pages
from relaying import manifests, relay

LISTS = lists.Lists()
WATCH_INTERVAL = 0.05  # seconds between looks at a searching client's connection


def origin_of(address):
    parts = urllib.parse.urlsplit(address)
    return "%s://%s" % (parts.scheme.lower(), parts.netloc.lower())


def refused(reason, address):
    return {"refused": {"reason": reason, "address": address}}


def needs_relay(media, own_origin):
    """Media on this service's own origin, and a typed progressive file, play directly;
    everything a page named goes as that page would send it, and playlists and manifests
    elsewhere need CORS headers that most media servers do not send."""
    if origin_of(media.address) == own_origin:
        return False
    return bool(media.page or media.headers) or media.kind in ("hls", "dash")


class Search:
    """One /find answer while it is searched: its stages go out as they come, and a watcher
    abandons the reach as soon as the asker's connection closes (a web view that navigates
    away, or is closed, drops it)."""

    def __init__(self, handler, reach):
        self.handler = handler
        self.reach = reach
        self._done = threading.Event()
        self._lock = threading.Lock()
        threading.Thread(target=self._watch, name="search-watch", daemon=True).start()

    def _watch(self):
        sock = self.handler.connection
        while not self._done.is_set():
            try:
                readable, _, _ = select.select([sock], [], [], WATCH_INTERVAL)
                if not readable or self._done.is_set():
                    continue
                # Windows has no MSG_DONTWAIT; after select a peek does not block there either.
                if sock.recv(1, socket.MSG_PEEK | getattr(socket, "MSG_DONTWAIT", 0)):
                    return  # a next request, sent early: whoever sent it is still there
            except BlockingIOError:
                continue
            except (OSError, ValueError):
                pass
            self.abandon()
            return

    def abandon(self):
        """Only while the search runs: the play it found has the same reach, and is the
        relay's to end."""
        with self._lock:
            if not self._done.is_set():
                self.reach.abandon()

    def stage(self, name):
        self.send({"stage": name})

    def send(self, outcome):
        """One line of the answer (None: its end); False when it could not be sent."""
        data = pages.find_line(outcome) if outcome is not None else b""
        try:
            self.handler.wfile.write(b"%x\r\n%s\r\n" % (len(data), data))
            self.handler.wfile.flush()
            return True
        except OSError:
            self.abandon()
            return False

    def over(self):
        with self._lock:
            self._done.set()

    def outcome(self, address, listed, item, media_source):
        """The outcome of the search for `address` (or of `listed`'s entry `item`); None when
        nobody waits for it any more."""
        server = self.handler.server
        reach, proxy = self.reach, server.guard_proxy
        page_address = titles.shown_address(address)
        token = ""
        try:
            if listed:
                entries, token = listed.entries, listed.token
                media = extraction.find_entry(entries[item], address, reach, proxy,
                                              self.stage, media_source)
            else:
                media = extraction.find(address, reach, proxy, self.stage, media_source)
                entries = media.entries
                if 0 < item < len(entries):
                    media = extraction.find_entry(entries[item], address, reach, proxy,
                                                  self.stage, media_source)
                else:
                    item = media.index
                if len(entries) > 1:
                    token = LISTS.keep(address, reach.trusted, entries)
        except page_fetcher.PageError as error:
            return refused("Could not read the page %s: %s." % (page_address, error),
                           page_address)
        except extraction.Protected:
            return {"protected": {"address": page_address}}
        except extraction.NothingFound as error:
            return refused("No video was found in the page %s. %s" % (page_address, error),
                           page_address)
        shown = extraction.shown(media)
        play = {"kind": media.kind, "address": media.address, "audio": media.audio,
                "live": media.live, "token": None, "title": shown["title"],
                "page": shown["page"], "media": shown["media"],
                # What names this video for remembering: the address the user gave, or the
                # entry of its page's list.
                "key": (titles.shown_address(entries[item].address) if token and item
                        else page_address)}
        if token:
            play["list"] = [{"title": titles.shown_title(entry.title),
                             "address": titles.shown_address(entry.address)}
                            for entry in entries]
            play["item"], play["listToken"] = item, token
        if needs_relay(media, self.handler.own_origin()):
            self.stage("media")
            relayed = server.relay.plays.mint(reach, media.headers)
            play["token"] = relayed.token
            play["address"] = relayed.path_for(media.address)
            if media.audio:
                play["audio"] = relayed.path_for(media.audio)
            try:
                play["kind"] = relay.probe(relayed, media.address, media.kind)
                if media.audio:
                    relay.probe(relayed, media.audio, "file")
            except manifests.Protected:
                server.relay.plays.end(relayed.token)
                return {"protected": {"address": page_address}}
            except relay.MediaRefused as error:
                server.relay.plays.end(relayed.token)
                if reach.abandoned():
                    return None
                named = (" (named by the page %s)." % shown["page"]) if media.page else "."
                return refused("%s%s" % (error, named), page_address)
        relay.offer(server.relay.plays, play, media, reach)
        play["scripts"] = pages.STREAMING_SCRIPTS[play["kind"]]
        return {"play": play}
