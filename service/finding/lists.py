"""The lists of pages that offer several videos, kept while their viewer may still move through
them: each entry is found only when it is about to play, within the reach of the page that
listed it, so the list remembers the page and whether its address was the user's own."""

import collections
import secrets
import threading
import time

IDLE_LIMIT = 30 * 60  # seconds a list is kept after its last use
MAX_LISTS = 64


class Listed:
    def __init__(self, token, page, trusted, entries):
        self.token = token
        self.page = page
        self.trusted = trusted
        self.entries = entries
        self.used = time.monotonic()


class Lists:
    """Lists by token, the least recently used dropped beyond MAX_LISTS or after IDLE_LIMIT."""

    def __init__(self, clock=time.monotonic):
        self._lists = collections.OrderedDict()
        self._lock = threading.Lock()
        self._clock = clock

    def keep(self, page, trusted, entries):
        token = secrets.token_urlsafe(12)
        with self._lock:
            self._drop_old()
            self._lists[token] = Listed(token, page, trusted, entries)
            self._lists[token].used = self._clock()
            while len(self._lists) > MAX_LISTS:
                self._lists.popitem(last=False)
        return token

    def get(self, token):
        with self._lock:
            self._drop_old()
            listed = self._lists.get(token)
            if listed:
                listed.used = self._clock()
                self._lists.move_to_end(token)
            return listed

    def _drop_old(self):
        now = self._clock()
        for token in [t for t, listed in self._lists.items() if now - listed.used > IDLE_LIMIT]:
            del self._lists[token]
