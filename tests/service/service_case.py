"""What the service suites share: the service started in this process on a free port, asked over
HTTP as the program asks it, and a reading of the pages it answers."""

import html.parser
import http.client
import io
import json
import os
import socket
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service"))
sys.path.insert(0, os.path.join(HERE, ".."))
import parse_service  # noqa: E402
from player.pages import DRM_MESSAGE  # noqa: E402
from web_fixtures import media as fixture_media  # noqa: E402
from web_fixtures import origins as fixture_origins  # noqa: E402

FIXTURE_CACHE = (os.environ.get("QUORVEL_FIXTURE_CACHE")
                 or os.path.join(HERE, "..", "..", "build", "fixtures"))


def serve(server):
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


class Answer(html.parser.HTMLParser):
    """What a service page says: its title, its text, its scripts, and for a player the play
    description it carries (None on other pages)."""

    def __init__(self, page):
        super().__init__()
        self.title, self.text, self.scripts, self.play = "", "", [], None
        self._in = None
        self._json = False
        self.feed(page)

    def handle_starttag(self, tag, attrs):
        self._in = tag
        attrs = dict(attrs)
        if tag == "script":
            self._json = attrs.get("type") == "application/json" and attrs.get("id") == "play"
            if attrs.get("src"):
                self.scripts.append(attrs["src"])

    def handle_endtag(self, tag):
        self._in = None

    def handle_data(self, data):
        if self._in == "title":
            self.title += data
        elif self._in == "script":
            if self._json:
                self.play = json.loads(data)
        else:
            self.text += data

    def says(self, words):
        return words in " ".join(self.text.split())


class Outcome:
    """What /find answered: its `stages` and its outcome, a `play` (None when there is none),
    the refusal's or the DRM notice's words in `text`, and the streaming `scripts` the play
    needs."""

    def __init__(self, answer):
        lines = [json.loads(line) for line in answer.splitlines()]
        self.stages = [line["stage"] for line in lines if "stage" in line]
        last = lines[-1] if lines else {}
        self.play = last.get("play")
        self.protected = last.get("protected")
        self.scripts = self.play["scripts"] if self.play else []
        if self.play:
            self.text = " ".join(str(self.play.get(k) or "") for k in ("title", "page", "media"))
        elif self.protected:
            self.text = DRM_MESSAGE + " " + self.protected["address"]
        else:
            self.text = "Cannot play this address " + last.get("refused", {}).get("reason", "")

    def says(self, words):
        return words in " ".join(self.text.split())


class ServiceCase(unittest.TestCase):
    """A service of its own for each test class, with a small media folder and a request log."""

    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        media = os.path.join(cls.folder.name, "media")
        os.makedirs(os.path.join(media, "hls"))
        for name in ("sample.mp4", "hls/sample.m3u8", "hls/sample-0.ts"):
            with open(os.path.join(media, name), "wb") as f:
                f.write(b"0123456789")
        with open(os.path.join(cls.folder.name, "secret.mp4"), "wb") as f:
            f.write(b"secret")
        web = os.path.join(cls.folder.name, "web")
        os.makedirs(web)
        with open(os.path.join(web, "hls.min.js"), "w") as f:
            f.write("var Hls;")
        cls.log = io.StringIO()
        cls.service = serve(parse_service.Service(("127.0.0.1", 0), media, web,
                                                  parse_service.Log(cls.log)))
        cls.port = cls.service.server_address[1]
        cls.root = "http://127.0.0.1:%d" % cls.port

    @classmethod
    def tearDownClass(cls):
        cls.service.shutdown()
        cls.service.server_close()
        cls.folder.cleanup()

    def request(self, target, headers=None, method="GET"):
        """Status, headers and body for a raw request target (sent as it is)."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request(method, target, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.headers, response.read()
        finally:
            connection.close()

    def raw_get(self, target):
        """The whole answer to GET `target`, bytes sent as they are (beyond ASCII too, which
        http.client would refuse)."""
        with socket.create_connection(("127.0.0.1", self.port), timeout=60) as connection:
            connection.sendall(b"GET %s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n"
                               b"Connection: close\r\n\r\n" % (target, self.port))
            answer = b""
            while True:
                chunk = connection.recv(65536)
                if not chunk:
                    return answer
                answer += chunk

    def get(self, target, headers=None):
        status, headers, body = self.request(target, headers)
        return status, headers.get("Content-Type"), body

    def ask(self, address, headers=None):
        """What the player page for `address` turns into: the search's outcome."""
        status, _, body = self.get("/find?url=" + address, headers)
        self.assertEqual(status, 200)
        return Outcome(body.decode("utf-8"))


class SiteCase(ServiceCase):
    """A ServiceCase beside the loopback site and media server the web fixtures make."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.web = fixture_origins.Origins(fixture_media.make(FIXTURE_CACHE))

    @classmethod
    def tearDownClass(cls):
        cls.web.close()
        super().tearDownClass()
