"""What the parse service plays for page, playlist and media addresses, asked over HTTP like the
program asks. The pages live on a loopback site this test serves itself; the service runs in
this process."""

import os
import shutil
import ssl
import subprocess
import threading
import time
import unittest
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from service_case import Answer, Outcome, ServiceCase, serve
from finding import page_fetcher, ytdlp  # noqa: E402 - service_case puts the service on the path

# Path on the test site -> page. Addresses in them are relative to the site unless absolute.
PAGES = {
    "/property-first.html": '<meta property="og:video" content="/clips/a.mp4">',
    "/content-first.html": '<meta content="/clips/b.m3u8" property="og:video:url">',
    "/twitter.html": '<meta content="/cdn/c.mp4" name="twitter:player:stream">',
    "/several.html": """<title>Several</title>
        <meta name="twitter:player:stream" content="/clips/twitter.mp4">
        <meta property="og:video" content="/clips/og.mp4">
        <meta property="og:video:secure_url" content="/clips/secure.mp4">
        <video src="/clips/element.mp4"></video>
        <script>var f = "/clips/text.mp4";</script>""",
    "/elements.html": """<video controls><source src="sources/d.webm" type="video/webm">
        </video><video src="e.mp4"></video>""",
    "/base.html": '<base href="/other/"><video><source src="f.mp4"></video>',
    "/text-json.html": '<script>player({"file":"\\/cdn\\/g.m3u8?t=9"})</script>',
    "/pages/text-relative.html": "<script>var stream = 'streams/h.m3u8';</script>",
    "/player-page-og.html": """<meta property="og:video" content="/cdn/embed/1">
        <meta property="og:video:type" content="text/html"><video src="/clips/i.mp4"></video>""",
    "/declared-hls.html": """<video><source src="/live?id=7" type="application/x-mpegURL">
        </video>""",
    "/entities.html": """<title>  A   &amp; B
        </title><meta property="og:video" content="/clips/j.mp4?a=1&amp;b=2">""",
    "/og-title.html": """<meta property="og:title" content="Only og">
        <video src="/clips/k.mp4">""",
    "/none.html": """<title>Nothing</title><p>No clip here, and no address worth playing:
        <video src="javascript:alert(1)"></video><video src="data:video/mp4;base64,AAAA">
        </video>""",
    "/empty.html": "<title>Empty</title><p>Only words.</p>",
    "/refused.html": '<video src="/forbidden.mp4"></video>',
    "/stream-and-file.html": """<meta property="og:video" content="/clips/s.m3u8">
        <video src="/clips/s.mp4"></video>""",
    "/framed.html": '<title>Framed</title><iframe src="/pages/text-relative.html"></iframe>',
}
PLAYLIST = b"#EXTM3U\n#EXT-X-TARGETDURATION:2\n#EXTINF:2,\nseg-0.ts\n#EXT-X-ENDLIST\n"


class Site(BaseHTTPRequestHandler):
    """The loopback web site the pages come from; some paths misbehave on purpose."""
    protocol_version = "HTTP/1.1"

    def log_message(self, *args):
        pass

    def send(self, status, content_type, body, headers=()):
        self.send_response(status)
        self.send_header("Content-Type", content_type)
        self.send_header("Content-Length", str(len(body)))
        for name, value in headers:
            self.send_header(name, value)
        self.end_headers()
        self.wfile.write(body)

    def do_GET(self):  # noqa: N802 - the base class's name
        self.server.asked.append(self.path)
        path = urllib.parse.urlsplit(self.path).path
        if path in PAGES:
            self.send(200, "text/html; charset=utf-8",
                      ("<!DOCTYPE html><html><head>%s</html>" % PAGES[path]).encode())
        elif path == "/huge.html":  # no length given: only counting tells
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Connection", "close")
            self.end_headers()
            chunk = b"<p>" + b"x" * 65533
            try:
                for _ in range(64):  # 4 MiB
                    self.wfile.write(chunk)
            except OSError:
                pass
        elif path == "/huge-declared.html":
            self.send_response(200)
            self.send_header("Content-Type", "text/html")
            self.send_header("Content-Length", str(3 * 1024 * 1024))
            self.end_headers()
        elif path == "/silent.html":
            self.server.release.wait(30)  # set at the end, so that the answer ends
        elif path == "/loop-a":
            self.send(302, "text/plain", b"", [("Location", "/loop-b")])
        elif path == "/loop-b":
            self.send(302, "text/plain", b"", [("Location", "/loop-a")])
        elif path == "/hop1":
            self.send(301, "text/plain", b"", [("Location", "/hop2")])
        elif path == "/hop2":
            self.send(302, "text/plain", b"", [("Location", "/pages/text-relative.html")])
        elif path == "/to-own-script":  # a Location in UTF-8, as some servers send one
            self.send(302, "text/plain", b"",
                      [("Location", "/视频.html".encode("utf-8").decode("latin-1"))])
        elif path == "/to-file":
            self.send(302, "text/plain", b"", [("Location", "file:///etc/passwd")])
        elif path == "/stream":
            self.send(200, "video/mp4", b"\0\0\0\x18ftypmp42")
        elif path == "/forbidden.mp4":
            self.send(403, "text/plain", b"not for you")
        elif path.endswith(".m3u8") or path == "/live":
            self.send(200, "application/vnd.apple.mpegurl", PLAYLIST)
        elif path.endswith((".mp4", ".webm", ".ts")):
            self.send(200, "video/mp4", b"\0\0\0\x18ftypmp42")
        elif path == "/doc.pdf":
            self.send(200, "application/pdf", b"%PDF-1.4")
        else:
            self.send(404, "text/plain", b"no such page")


class SiteCase(ServiceCase):
    """The service with the loopback site beside it."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.site = serve(ThreadingHTTPServer(("127.0.0.1", 0), Site))
        cls.site.daemon_threads = True
        cls.site.release = threading.Event()
        cls.site.asked = []
        cls.site_root = "http://127.0.0.1:%d" % cls.site.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.site.release.set()
        cls.site.shutdown()
        cls.site.server_close()
        super().tearDownClass()

    def assertPlays(self, answer, media, kind):
        """`answer` is a player for `media` of `kind`, relayed under a token of its own."""
        self.assertIsNotNone(answer.play, answer.text)
        self.assertEqual((answer.play["media"], answer.play["kind"]), (media, kind))
        self.assertTrue(answer.play["token"])
        self.assertTrue(answer.play["address"].startswith("/relay/%s/" % answer.play["token"]))


class PageTable(SiteCase):
    def test_pages_give_the_first_media_they_name(self):
        site = self.site_root
        # page -> the address played, its kind, the title shown (None: the service's own)
        table = [
            ("/property-first.html", site + "/clips/a.mp4", "file", None),
            ("/content-first.html", site + "/clips/b.m3u8", "hls", None),
            ("/twitter.html", site + "/cdn/c.mp4", "file", None),
            ("/several.html", site + "/clips/secure.mp4", "file", "Several"),
            ("/elements.html", site + "/e.mp4", "file", None),
            ("/base.html", site + "/other/f.mp4", "file", None),
            ("/text-json.html", site + "/cdn/g.m3u8?t=9", "hls", None),
            ("/pages/text-relative.html", site + "/pages/streams/h.m3u8", "hls", None),
            ("/player-page-og.html", site + "/clips/i.mp4", "file", None),
            ("/declared-hls.html", site + "/live?id=7", "hls", None),
            ("/entities.html", site + "/clips/j.mp4?a=1&b=2", "file", "A & B"),
            ("/og-title.html", site + "/clips/k.mp4", "file", "Only og"),
            # Redirects: the final page's address resolves the relative one.
            ("/hop1", site + "/pages/streams/h.m3u8", "hls", None),
            # A page whose only video is in a frame of another page.
            ("/framed.html", site + "/pages/streams/h.m3u8", "hls", "Framed"),
        ]
        for path, media, kind, title in table:
            with self.subTest(page=path):
                answer = self.ask(site + path)
                self.assertPlays(answer, media, kind)
                self.assertEqual(answer.play["page"], site + path)
                if title:
                    self.assertEqual(answer.play["title"], title)
                self.assertIn(site + path, answer.text)
                self.assertEqual("/player/hls.min.js" in answer.scripts, kind == "hls")

    def test_an_engine_without_media_source_gets_the_pages_file(self):
        # whether the engine has Media Source Extensions -> what the page plays
        page = self.site_root + "/stream-and-file.html"
        table = [("", "/clips/s.m3u8", "hls"), ("mse=0&", "/clips/s.mp4", "file")]
        for query, media, kind in table:
            with self.subTest(query=query):
                _, _, body = self.get("/find?%surl=%s" % (query, page))
                self.assertPlays(Outcome(body.decode()), self.site_root + media, kind)

    def test_an_address_that_serves_media_itself_plays_directly(self):
        address = self.site_root + "/stream?id=1"
        answer = self.ask(address)
        self.assertEqual((answer.play["media"], answer.play["address"], answer.play["token"]),
                         (address, address, None))

    def test_pages_that_give_nothing_say_why_and_name_the_address(self):
        site = self.site_root
        ytdlp.module()
        page_fetcher.TIME_LIMIT, kept = 2.0, page_fetcher.TIME_LIMIT
        try:
            table = [
                ("/none.html", "No video was found in the page"),
                # yt-dlp's own reason, with its version
                ("/empty.html", "yt-dlp %s: Unsupported URL" % ytdlp.version()),
                ("/refused.html", "the media server refused %s/forbidden.mp4: HTTP 403"
                 % site),
                ("/huge.html", "larger than 2048 KiB"),
                ("/huge-declared.html", "larger than 2048 KiB"),
                ("/silent.html", "did not answer within 2 s"),
                ("/loop-a", "redirects too often"),
                ("/to-file", "file:///etc/passwd, which is not a web address"),
                ("/missing.html", "HTTP 404"),
                ("/doc.pdf", "not a web page (application/pdf)"),
            ]
            for path, reason in table:
                with self.subTest(page=path):
                    started = time.monotonic()
                    answer = self.ask(site + path)
                    self.assertIsNone(answer.play)
                    self.assertTrue(answer.says(reason), answer.text)
                    self.assertIn(site + path, answer.text)
                    self.assertLess(time.monotonic() - started, 6)
        finally:
            page_fetcher.TIME_LIMIT = kept

    def test_a_refused_connection_is_named(self):
        answer = self.ask("http://127.0.0.1:9/watch?v=42&t=1s")
        self.assertIsNone(answer.play)
        self.assertTrue(answer.says("Could not read the page http://127.0.0.1:9/watch?v=42&t=1s"))


@unittest.skipUnless(shutil.which("openssl"), "no openssl to make a certificate")
class SecurePages(SiteCase):
    """The same site over https, with a certificate for 127.0.0.1 made here."""

    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.cert = os.path.join(cls.folder.name, "site.pem")
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1",
                        "-keyout", cls.cert, "-out", cls.cert],
                       check=True, capture_output=True)
        cls.secure = serve(ThreadingHTTPServer(("127.0.0.1", 0), Site))
        cls.secure.daemon_threads = True
        cls.secure.asked = []
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(cls.cert)
        cls.secure.socket = context.wrap_socket(cls.secure.socket, server_side=True)
        cls.secure_root = "https://127.0.0.1:%d" % cls.secure.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.secure.shutdown()
        cls.secure.server_close()
        super().tearDownClass()

    def test_a_trusted_page_plays_and_an_untrusted_one_is_refused(self):
        page = self.secure_root + "/base.html"
        answer = self.ask(page)
        self.assertIsNone(answer.play)
        self.assertIn("certificate verify failed", answer.text)
        kept = os.environ.get("SSL_CERT_FILE")
        os.environ["SSL_CERT_FILE"] = self.cert  # the system's trust, with this one in it
        try:
            answer = self.ask(page)
        finally:
            if kept is None:
                del os.environ["SSL_CERT_FILE"]
            else:
                os.environ["SSL_CERT_FILE"] = kept
        self.assertPlays(answer, self.secure_root + "/other/f.mp4", "file")


class DirectAddresses(SiteCase):
    def test_direct_files_play_without_fetching(self):
        for address in ("http://127.0.0.1:9/clip.webm",
                        "https://cdn.test/path/clip.MP4?token=1&x=2",
                        "http://127.0.0.1:%d/media/hls/sample.m3u8" % self.port):
            with self.subTest(address=address):
                answer = self.ask(address)
                self.assertEqual((answer.play["address"], answer.play["token"]), (address, None))

    def test_playlists_elsewhere_are_relayed(self):
        address = self.site_root + "/live/index.m3u8"
        self.assertPlays(self.ask(address), address, "hls")
        answer = self.ask("http://127.0.0.1:9/live/index.m3u8")
        self.assertIsNone(answer.play)
        self.assertTrue(answer.says("http://127.0.0.1:9/live/index.m3u8 cannot be fetched"))

    def test_what_is_not_a_web_address_is_refused(self):
        for text, reason in [("abc", "abc is not a web address."),
                             ("file:///etc/passwd", "file:///etc/passwd is not a web address.")]:
            with self.subTest(text=text):
                status, _, body = self.get("/?url=" + text)
                answer = Answer(body.decode("utf-8"))
                self.assertEqual((status, answer.title),
                                 (200, "Quorvel parse service: cannot play"))
                self.assertTrue(answer.says(reason), answer.text)
                self.assertEqual(self.get("/find?url=" + text)[0], 400)

    def test_an_address_cannot_break_out_of_the_page_or_the_search(self):
        address = "http://127.0.0.1:9/a.mp4?</script><script>alert(1)</script>"
        sent = "http://127.0.0.1:9/a.mp4?%3C/script%3E%3Cscript%3Ealert(1)%3C/script%3E"
        status, _, body = self.get("/?url=" + address)
        self.assertNotIn(b"<script>alert", body)
        self.assertIn(sent, Answer(body.decode()).text)
        self.assertEqual(self.ask(address).play["address"], sent)

    def test_a_typed_address_is_asked_for_as_a_browser_sends_it(self):
        # what follows url= (as the web view sends the typed text) -> what the site is asked for
        encoded = urllib.parse.quote(self.site_root + "/watch?next=a%2Fb", safe="")
        table = [
            ("/pages/%E8%A7%86%E9%A2%91.html", ["/pages/%E8%A7%86%E9%A2%91.html"]),
            ("/my%20clip.html", ["/my%20clip.html"]),
            ("/watch?next=https%3A%2F%2Fx.test%2F%3Fa%3D1%26b%3D2&t=1",
             ["/watch?next=https%3A%2F%2Fx.test%2F%3Fa%3D1%26b%3D2&t=1"]),
            ('/q?a="<x>"', ["/q?a=%22%3Cx%3E%22"]),
            ("/a/./b/../c.html", ["/a/c.html"]),
            ("/to-own-script", ["/to-own-script", "/%E8%A7%86%E9%A2%91.html"]),
        ]
        for typed, asked in table:
            with self.subTest(typed=typed):
                del self.site.asked[:]
                self.ask(self.site_root + typed)
                self.assertEqual(self.site.asked[:len(asked)], asked)
        # Bytes beyond ASCII sent unescaped, in UTF-8 or in another code page (GBK here).
        for raw, asked in ((b"/\xe8\xa7\x86.html", "/%E8%A7%86.html"),
                           (b"/\xca\xd3.html", "/%CA%D3.html")):
            with self.subTest(raw=raw):
                del self.site.asked[:]
                self.raw_get(b"/find?url=" + self.site_root.encode() + raw)
                self.assertEqual(self.site.asked[:1], [asked])
        with self.subTest("shown with its own script"):
            typed = "/%E8%A7%86%E9%A2%91.html?a=%E2%80%AE"  # the second a direction override
            _, _, body = self.get("/?url=" + self.site_root + typed)
            self.assertIn(self.site_root + "/视频.html?a=%E2%80%AE",
                          Answer(body.decode()).text)
        with self.subTest("a link's address, encoded as a whole"):
            del self.site.asked[:]
            self.ask(encoded)
            self.assertEqual(self.site.asked[:1], ["/watch?next=a%2Fb"])

    def test_files_are_served_from_inside_their_folders_only(self):
        table = [
            ("/media/sample.mp4", 200, "video/mp4"),
            ("/media/hls/sample.m3u8", 200, "application/vnd.apple.mpegurl"),
            ("/media/hls/sample-0.ts", 200, "video/mp2t"),
            ("/media/../secret.mp4", 404, None),
            ("/media/%2e%2e/secret.mp4", 404, None),
            ("/media/hls/../../secret.mp4", 404, None),
            ("/samples/video-page.html", 200, "text/html; charset=utf-8"),
            ("/samples/og-page.html", 200, "text/html; charset=utf-8"),
            ("/samples/../parse_service.py", 404, None),
            ("/player/hls.min.js", 200, "text/javascript; charset=utf-8"),
        ]
        for target, status, content_type in table:
            with self.subTest(target=target):
                got_status, got_type, _ = self.get(target)
                self.assertEqual(got_status, status)
                if content_type:
                    self.assertEqual(got_type, content_type)

    def test_files_carry_a_validator_so_they_are_asked_for_only_when_changed(self):
        status, headers, body = self.request("/player/hls.min.js")
        self.assertEqual((status, headers["Cache-Control"]), (200, "no-cache"))
        again = self.request("/player/hls.min.js", {"If-None-Match": headers["ETag"]})
        self.assertEqual((again[0], again[2]), (304, b""))
        other = self.request("/player/hls.min.js", {"If-None-Match": '"0-0"'})
        self.assertEqual((other[0], other[2]), (200, body))

    def test_reports_are_logged_as_they_arrived(self):
        self.assertEqual(self.get("/progress?t=1.250")[0], 204)
        self.assertEqual(self.get("/key?k=Escape")[0], 204)
        lines = self.log.getvalue().splitlines()
        self.assertIn("GET /progress?t=1.250 HTTP/1.1", lines)
        self.assertIn("GET /key?k=Escape HTTP/1.1", lines)


if __name__ == "__main__":
    unittest.main()
