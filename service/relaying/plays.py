"""Plays the relay serves: each under a token this service minted for an extraction it made,
holding the addresses that extraction yielded and those their manifests named, the headers
upstream wants, and the play's reach. A token ends when its page says the play is over, or after
an idle spell; nothing else is relayed."""

import secrets
import threading
import time
import urllib.parse

IDLE_LIMIT = 300.0  # seconds without a relayed request or a report from the page
MAX_PLAYS = 32      # the oldest idle play goes first
MAX_ADDRESSES = 100000  # per play: a live stream adds its segments as it goes


class TooMany(Exception):
    """A play named more addresses than it may."""


class Play:
    def __init__(self, token, reach, headers):
        self.token = token
        self.reach = reach
        self.headers = dict(headers)
        self.used = time.monotonic()
        self._lock = threading.Lock()
        self._entries = []   # (address, is_base)
        self._index = {}     # (address, is_base) -> position

    def touch(self):
        self.used = time.monotonic()

    def _register(self, address, is_base):
        key = (address, is_base)
        with self._lock:
            found = self._index.get(key)
            if found is None:
                if len(self._entries) >= MAX_ADDRESSES:
                    raise TooMany("the play names more than %d addresses" % MAX_ADDRESSES)
                found = self._index[key] = len(self._entries)
                self._entries.append(key)
            return found

    def path_for(self, address):
        """The local path that relays exactly `address`."""
        number = self._register(address, False)
        name = urllib.parse.urlsplit(address).path.rsplit("/", 1)[-1] or "media"
        return "/relay/%s/%d/%s" % (self.token, number, urllib.parse.quote(name, safe=""))

    def prefix_for(self, base):
        """The local prefix under which everything below the folder `base` is relayed."""
        return "/relay/%s/%d/" % (self.token, self._register(base, True))

    def upstream(self, number, rest, query):
        """The upstream address behind /relay/TOKEN/NUMBER/REST?QUERY, or None when the play
        names no such address."""
        with self._lock:
            if not 0 <= number < len(self._entries):
                return None
            address, is_base = self._entries[number]
        if not is_base:
            return address
        segments = rest.split("/")
        if any(s in ("", ".", "..") for s in segments[:-1]) or segments[-1] in (".", ".."):
            return None
        unquoted = urllib.parse.unquote(rest)
        if "\\" in unquoted or "/../" in "/" + unquoted + "/" or "/./" in "/" + unquoted + "/":
            return None
        return base_join(address, rest, query)


def base_join(base, rest, query):
    """base (a folder address ending in "/") + rest, with the request's query; a template's own
    query in the base stays when the request brings none."""
    parts = urllib.parse.urlsplit(base)
    path = parts.path + rest
    return urllib.parse.urlunsplit((parts.scheme, parts.netloc, path,
                                    query if query else parts.query, ""))


class Plays:
    def __init__(self):
        self._plays = {}
        self._lock = threading.Lock()

    def mint(self, reach, headers):
        token = secrets.token_urlsafe(18)
        play = Play(token, reach, headers)
        with self._lock:
            self._sweep()
            if len(self._plays) >= MAX_PLAYS:
                oldest = min(self._plays.values(), key=lambda p: p.used)
                del self._plays[oldest.token]
            self._plays[token] = play
        return play

    def get(self, token):
        """The live play under `token` (touched), or None."""
        with self._lock:
            self._sweep()
            play = self._plays.get(token)
        if play:
            play.touch()
        return play

    def end(self, token):
        with self._lock:
            return self._plays.pop(token, None) is not None

    def count(self):
        with self._lock:
            self._sweep()
            return len(self._plays)

    def _sweep(self):
        now = time.monotonic()
        for token in [t for t, p in self._plays.items() if now - p.used > IDLE_LIMIT]:
            del self._plays[token]
