"""The reach of one play: which IP addresses its fetches may connect to."""

import socket
import threading
import urllib.parse
import weakref

from fetching import address_class


class Refused(Exception):
    """A fetch that may not or cannot be made; str() says why, in words for the user."""


def without_fragment(address):
    return urllib.parse.urlsplit(address)._replace(fragment="").geturl()


class Reach:
    """Where the fetches made for one typed address may go.

    `trusted` is false when the typed address did not come from the user but from another web
    page (a request the service's own pages did not make): then it is treated like any address
    a page names, and the play may reach public addresses only.
    """

    def __init__(self, typed_address, trusted=True):
        self.typed_address = without_fragment(typed_address)
        self.trusted = trusted
        self._typed_class = None
        self._lock = threading.Lock()
        self.refusals = []  # what was refused, for the page that explains a failed play
        self._abandoned = threading.Event()
        self._sockets = weakref.WeakSet()

    def abandon(self):
        """Nobody waits for this play any more: no new connection is made, and those open are
        shut down, so a fetch blocked on a slow server ends now rather than at its time limit."""
        self._abandoned.set()
        with self._lock:
            sockets = list(self._sockets)
        for sock in sockets:
            try:
                sock.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass

    def abandoned(self):
        return self._abandoned.is_set()

    def opened(self, sock):
        """A connection made for this play, shut down if the play is abandoned."""
        with self._lock:
            self._sockets.add(sock)
        if self._abandoned.is_set():
            self.abandon()

    def typed_class(self):
        """The class the typed address resolves to (public when it is not trusted)."""
        if not self.trusted:
            return address_class.PUBLIC
        with self._lock:
            if self._typed_class is None:
                host = urllib.parse.urlsplit(self.typed_address).hostname or ""
                try:
                    infos = socket.getaddrinfo(host, None, proto=socket.IPPROTO_TCP)
                    self._typed_class = address_class.classify(infos[0][4][0])
                except (OSError, ValueError, IndexError):
                    self._typed_class = ""  # unresolvable: grants nothing
            return self._typed_class or None

    def is_typed(self, address):
        return self.trusted and without_fragment(address) == self.typed_address

    def is_typed_host(self, host, port):
        """Whether host:port is the typed address's (a tunnel shows no more than that)."""
        parts = urllib.parse.urlsplit(self.typed_address)
        try:
            typed_port = parts.port or (443 if parts.scheme == "https" else 80)
        except ValueError:
            return False
        return self.trusted and (parts.hostname or "") == host.lower() and typed_port == port

    def connectable(self, address, port, typed=None):
        """The resolved (family, sockaddr) pairs of `address`'s host that this play may connect
        to, in the resolver's order. Raises Refused when there are none. `typed` overrides
        whether `address` counts as the typed address."""
        if self._abandoned.is_set():
            raise Refused("nobody waits for it any more")
        host = urllib.parse.urlsplit(address).hostname
        if not host:
            raise Refused("it names no host")
        try:
            infos = socket.getaddrinfo(host, port, type=socket.SOCK_STREAM)
        except (OSError, UnicodeError) as error:
            raise Refused("its host %s cannot be found (%s)" % (host, error)) from None
        if typed is None:
            typed = self.is_typed(address)
        allowed, refused = [], []
        for family, _type, _proto, _name, sockaddr in infos:
            target = address_class.classify(sockaddr[0])
            if address_class.may_reach(None if typed else self.typed_class(), target, typed):
                allowed.append((family, sockaddr))
            else:
                refused.append((target, sockaddr[0]))
        if not allowed:
            target, ip = refused[0]
            if target == address_class.UNUSABLE:
                raise Refused("its host %s resolves to %s, which is no address to fetch from"
                              % (host, ip))
            error = Refused("a public page may not lead to a %s address (%s resolves to %s)"
                            % (target, host, ip))
            self.refusals.append(str(error))
            raise error
        return allowed
