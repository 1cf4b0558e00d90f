"""HTTP(S) requests within a play's reach: each connection goes to an IP address the reach has
just checked (no second resolution), redirects are followed here, one hop at a time, to http and
https only, and every upstream request has a time limit."""

import http.client
import os
import socket
import ssl
import time
import urllib.parse

from fetching import addresses
from fetching.reach import Refused

TIME_LIMIT = 10.0  # seconds to connect, and between any two receives
MAX_REDIRECTS = 5
# What a browser playing the page would send; sites serve bots other pages, or none.
BROWSER_HEADERS = {
    "User-Agent": "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko) "
                  "Version/17.0 Safari/605.1.15",
    "Accept": "*/*",
    "Accept-Language": "en-US,en;q=0.9",
}
REDIRECTS = (301, 302, 303, 307, 308)
_tls_contexts = {}


def _tls():
    """The system's trust, made once per trust setting (loading it costs more than a request)."""
    key = (os.environ.get("SSL_CERT_FILE"), os.environ.get("SSL_CERT_DIR"))
    if key not in _tls_contexts:
        _tls_contexts[key] = ssl.create_default_context()
    return _tls_contexts[key]


class _Pinned:
    """Connects to the checked IP address while naming the host in Host and TLS."""

    def connect(self):
        sock = socket.socket(self.pinned_family, socket.SOCK_STREAM)
        try:
            sock.settimeout(self.timeout)
            sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
            sock.connect(self.pinned_sockaddr)
            if isinstance(self, http.client.HTTPSConnection):
                sock = self._context.wrap_socket(sock, server_hostname=self.host)
        except BaseException:
            sock.close()
            raise
        self.sock = sock


class _PinnedHTTP(_Pinned, http.client.HTTPConnection):
    pass


class _PinnedHTTPS(_Pinned, http.client.HTTPSConnection):
    pass


class Response:
    """An upstream answer: `status`, `headers` (an email.message.Message), `address` (where it
    came from after redirects) and `body`, a file-like object to read. close() when done."""

    def __init__(self, connection, answer, address):
        self._connection = connection
        self.status = answer.status
        self.reason = answer.reason
        self.headers = answer.headers
        self.body = answer
        self.address = address

    def close(self):
        self.body.close()
        self._connection.close()

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()


def _connect(address, reach, timeout):
    parts = urllib.parse.urlsplit(address)
    scheme = parts.scheme.lower()
    if scheme not in ("http", "https"):
        raise Refused("%s is not a web address" % address)
    try:
        port = parts.port or (443 if scheme == "https" else 80)
    except ValueError:
        raise Refused("%s has no valid port" % address) from None
    last_error = None
    for family, sockaddr in reach.connectable(address, port):
        kind = _PinnedHTTPS if scheme == "https" else _PinnedHTTP
        extra = {"context": _tls()} if scheme == "https" else {}
        connection = kind(parts.hostname, port, timeout=timeout, **extra)
        connection.pinned_family, connection.pinned_sockaddr = family, sockaddr
        try:
            connection.connect()
            reach.opened(connection.sock)
            return connection
        except (OSError, ssl.SSLError) as error:
            connection.close()
            last_error = error
    raise Refused("cannot connect to %s (%s)" % (parts.hostname, last_error))


def open_url(address, reach, headers=None, method="GET", timeout=None, max_redirects=None):
    """Requests `address` within `reach`, following redirects; returns a Response of any status
    but a redirect. Raises Refused when it cannot be had."""
    timeout = timeout or TIME_LIMIT
    max_redirects = MAX_REDIRECTS if max_redirects is None else max_redirects
    sent = dict(BROWSER_HEADERS)
    sent.update(headers or {})
    sent["Accept-Encoding"] = "identity"  # bodies pass through as they come
    for _hop in range(max_redirects + 1):
        connection = _connect(address, reach, timeout)
        parts = urllib.parse.urlsplit(address)
        target = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
        try:
            connection.request(method, target, headers=sent)
            answer = connection.getresponse()
        except (OSError, http.client.HTTPException, ssl.SSLError) as error:
            connection.close()
            if isinstance(error, (socket.timeout, TimeoutError)):
                raise Refused("%s did not answer within %g s" % (parts.hostname, timeout)) \
                    from None
            raise Refused("the connection to %s failed (%s)" % (parts.hostname, error)) from None
        location = answer.headers.get("Location")
        if answer.status not in REDIRECTS or not location:
            return Response(connection, answer, address)
        connection.close()
        # As a browser follows it: a Location read as UTF-8, in the form a request carries.
        location = location.encode("latin-1", "replace").decode("utf-8", "replace")
        try:
            address = addresses.resolve(location, address)
        except addresses.AddressRefused:
            raise Refused("it redirects to %s, which is not a web address"
                          % urllib.parse.urljoin(address, location.strip())) from None
        if answer.status == 303:
            method = "GET" if method != "HEAD" else method
    raise Refused("it redirects too often (more than %d times, or in a loop)" % max_redirects)


def read_bounded(response, max_bytes, what="it", time_limit=None):
    """The whole body of `response`, refusing more than `max_bytes` or a body that takes longer
    than `time_limit` seconds in all (one that trickles in never trips a receive's timeout)."""
    time_limit = time_limit or TIME_LIMIT
    deadline = time.monotonic() + time_limit
    length = response.headers.get("Content-Length", "")
    if length.isdigit() and int(length) > max_bytes:
        raise Refused("%s is larger than %d KiB" % (what, max_bytes // 1024))
    body = bytearray()
    try:
        while True:
            chunk = response.body.read1(64 * 1024)
            if not chunk:
                return bytes(body)
            body += chunk
            if len(body) > max_bytes:
                raise Refused("%s is larger than %d KiB" % (what, max_bytes // 1024))
            if time.monotonic() > deadline:
                raise Refused("%s did not arrive within %g s" % (what, time_limit))
    except (OSError, http.client.HTTPException) as error:
        raise Refused("%s broke off (%s)" % (what, error)) from None
