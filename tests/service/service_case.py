"""What the service suites share: the service started in this process on a free port, asked over
HTTP as the program asks it, and a reading of the pages it answers."""

import html.parser
import http.client
import io
import json
import os
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "..", "service"))
sys.path.insert(0, os.path.join(HERE, ".."))
import parse_service  # noqa: E402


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

    def get(self, target, headers=None):
        status, headers, body = self.request(target, headers)
        return status, headers.get("Content-Type"), body

    def ask(self, address, headers=None):
        status, _, body = self.get("/?url=" + address, headers)
        self.assertEqual(status, 200)
        return Answer(body.decode("utf-8"))
