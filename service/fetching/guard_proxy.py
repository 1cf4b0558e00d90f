"""A forward proxy on loopback through which yt-dlp makes its fetches, so that they keep to a
play's reach like every other fetch of the service, whichever yt-dlp version is in use.

Each play gets a secret; yt-dlp is handed http://SECRET:@127.0.0.1:PORT as its proxy and sends
the secret as proxy credentials. Requests without a known secret are refused, so the proxy is
of no use to anyone else on the machine.
"""

import base64
import secrets
import select
import socket
import socketserver
import threading
import time
import urllib.parse

from fetching.reach import Refused

HEAD_LIMIT = 64 * 1024
IDLE_LIMIT = 30.0  # seconds a tunnel or an answer may stay silent


class _Handler(socketserver.BaseRequestHandler):
    def handle(self):
        client = self.request
        client.settimeout(IDLE_LIMIT)
        try:
            head, rest = self._read_head(client)
        except (OSError, ValueError):
            return
        lines = head.decode("latin-1").split("\r\n")
        try:
            method, target, _version = lines[0].split(" ", 2)
        except ValueError:
            self._answer(client, 400, "malformed request")
            return
        headers = [line.split(":", 1) for line in lines[1:] if ":" in line]
        reach = self.server.owner.reach_for(dict((k.strip().lower(), v.strip())
                                                 for k, v in headers))
        if reach is None:
            self._answer(client, 407, "no play of this service", extra="Proxy-Authenticate: "
                         "Basic realm=\"quorvel\"\r\n")
            return
        try:
            if method == "CONNECT":
                self._tunnel(client, reach, target)
            else:
                self._forward(client, reach, method, target, headers, rest)
        except Refused as error:
            self._answer(client, 403, str(error))
        except OSError:
            pass

    @staticmethod
    def _read_head(client):
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = client.recv(8192)
            if not chunk:
                raise ValueError("closed before the request's head ended")
            data += chunk
            if len(data) > HEAD_LIMIT:
                raise ValueError("request head too large")
        head, _, rest = data.partition(b"\r\n\r\n")
        return head, rest

    @staticmethod
    def _answer(client, status, text, extra=""):
        body = (text + "\n").encode("utf-8")
        client.sendall(("HTTP/1.1 %d %s\r\n%sContent-Type: text/plain; charset=utf-8\r\n"
                        "Content-Length: %d\r\nConnection: close\r\n\r\n"
                        % (status, "Refused", extra, len(body))).encode("latin-1") + body)

    @staticmethod
    def _connect(reach, address, port, typed=None):
        last = None
        for family, sockaddr in reach.connectable(address, port, typed=typed):
            upstream = socket.socket(family, socket.SOCK_STREAM)
            upstream.settimeout(IDLE_LIMIT)
            try:
                upstream.connect(sockaddr)
                reach.opened(upstream)
                return upstream
            except OSError as error:
                upstream.close()
                last = error
        raise Refused("cannot connect to %s (%s)" % (address, last))

    def _tunnel(self, client, reach, target):
        host, _, port = target.rpartition(":")
        host = host.strip("[]").lower()
        if not host or not port.isdigit():
            raise Refused("malformed tunnel target")
        port = int(port)
        upstream = self._connect(reach, "https://%s:%d/" % (host, port), port,
                                 typed=reach.is_typed_host(host, port))
        with upstream:
            client.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
            _pump(client, upstream)

    def _forward(self, client, reach, method, target, headers, rest):
        parts = urllib.parse.urlsplit(target)
        if parts.scheme.lower() != "http" or not parts.hostname:
            raise Refused("only http addresses go through without a tunnel")
        port = parts.port or 80
        upstream = self._connect(reach, target, port)
        with upstream:
            path = urllib.parse.urlunsplit(("", "", parts.path or "/", parts.query, ""))
            kept = "".join("%s:%s\r\n" % (k, v) for k, v in headers
                           if not k.strip().lower().startswith("proxy-")
                           and k.strip().lower() != "connection")
            upstream.sendall(("%s %s HTTP/1.1\r\n%sConnection: close\r\n\r\n"
                              % (method, path, kept)).encode("latin-1") + rest)
            _pump(client, upstream)


def _pump(a, b):
    """Copies both ways until either side closes or both stay silent for IDLE_LIMIT."""
    sockets = [a, b]
    while True:
        readable, _, _ = select.select(sockets, [], [], IDLE_LIMIT)
        if not readable:
            return
        for source in readable:
            data = source.recv(256 * 1024)
            if not data:
                return
            (b if source is a else a).sendall(data)


class _Server(socketserver.ThreadingTCPServer):
    daemon_threads = True
    allow_reuse_address = True


class GuardProxy:
    """The proxy: started once with the service, a secret per play."""

    def __init__(self):
        self._server = _Server(("127.0.0.1", 0), _Handler)
        self._server.owner = self
        self._reaches = {}
        self._lock = threading.Lock()
        threading.Thread(target=self._server.serve_forever, name="guard-proxy",
                         daemon=True).start()

    def url_for(self, reach):
        """The proxy address that carries `reach`; forget() it when the extraction is over."""
        secret = secrets.token_hex(16)
        with self._lock:
            self._reaches[secret] = (reach, time.monotonic())
        return "http://%s:x@127.0.0.1:%d" % (secret, self._server.server_address[1])

    def forget(self, proxy_url):
        secret = urllib.parse.urlsplit(proxy_url).username
        with self._lock:
            self._reaches.pop(secret, None)

    def reach_for(self, headers):
        credentials = headers.get("proxy-authorization", "")
        scheme, _, value = credentials.partition(" ")
        if scheme.lower() != "basic":
            return None
        try:
            secret = base64.b64decode(value.strip(), validate=True).decode("latin-1")
        except ValueError:
            return None
        with self._lock:
            found = self._reaches.get(secret.partition(":")[0])
        return found and found[0]

    def close(self):
        self._server.shutdown()
        self._server.server_close()
