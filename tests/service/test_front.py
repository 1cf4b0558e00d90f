"""Who may ask the service, and what it writes down: requests for other hosts get 421, other
origins are granted nothing, and by default no watched address reaches its log."""

import os
import re
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import urllib.request

from service_case import HERE, ServiceCase

SERVICE = os.path.join(HERE, "..", "..", "service", "parse_service.py")


class HostCheck(ServiceCase):
    def test_only_requests_addressed_to_the_service_are_served(self):
        port = self.port
        table = [
            ("127.0.0.1:%d" % port, True),
            ("localhost:%d" % port, True),
            ("LOCALHOST:%d" % port, True),
            ("[::1]:%d" % port, True),
            ("rebind.example:%d" % port, False),
            ("127.0.0.1", False),
            ("127.0.0.1:%d" % (port + 1), False),
            ("127.0.0.1:%d.evil.example" % port, False),
            ("", False),
        ]
        for host, served in table:
            for target in ("/media/sample.mp4", "/?url=http://127.0.0.1:9/a.mp4",
                           "/progress?t=1", "/player/hls.min.js"):
                with self.subTest(host=host, target=target):
                    status, headers, body = self.request(target, {"Host": host})
                    self.assertEqual(status == 421, not served, body[:200])
                    if not served:
                        self.assertNotIn(b"sample", body)
                    self.assertIsNone(headers.get("Access-Control-Allow-Origin"))


class OtherOrigins(ServiceCase):
    def test_other_origins_change_nothing_and_get_no_grant(self):
        foreign = [{"Origin": "http://evil.example"},
                   {"Origin": "null"},
                   {"Sec-Fetch-Site": "cross-site"}]
        for headers in foreign:
            with self.subTest(headers=headers):
                for target in ("/progress?t=1&play=x&gone=1", "/key?k=a", "/relay/x/0/y"):
                    status, answer, _ = self.request(target, headers)
                    self.assertEqual(status, 403, target)
                    self.assertIsNone(answer.get("Access-Control-Allow-Origin"))
        own = {"Origin": "http://127.0.0.1:%d" % self.port}
        self.assertEqual(self.request("/progress?t=1", own)[0], 204)
        # A beacon, as a page being left sends its last report.
        self.assertEqual(self.request("/progress?gone=1", own, method="POST")[0], 204)
        self.assertEqual(self.request("/progress?gone=1", {"Origin": "http://evil.example"},
                                      method="POST")[0], 403)
        self.assertEqual(self.request("/?url=http://127.0.0.1:9/a.mp4", own,
                                      method="POST")[0], 405)
        self.assertEqual(self.request("/progress?t=1", {"Sec-Fetch-Site": "same-origin"})[0], 204)

    def test_the_player_page_declares_the_newest_document_mode(self):
        status, headers, _ = self.request("/?url=http://127.0.0.1:9/a.mp4")
        self.assertEqual((status, headers.get("X-UA-Compatible")), (200, "IE=edge"))


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class QuietLog(unittest.TestCase):
    """The service as it runs installed: a process of its own, its output read from outside."""

    def run_service(self, *extra, env=None):
        port = free_port()
        out = tempfile.TemporaryFile()
        self.addCleanup(out.close)
        service = subprocess.Popen([SERVICE, "127.0.0.1:%d" % port, *extra], stdout=out,
                                   stderr=subprocess.STDOUT, env=env)
        self.addCleanup(service.wait)
        self.addCleanup(service.terminate)
        deadline = time.monotonic() + 20
        while True:
            try:
                socket.create_connection(("127.0.0.1", port), timeout=1).close()
                break
            except OSError:
                self.assertLess(time.monotonic(), deadline, "the service did not listen")
                time.sleep(0.05)
        watched = [
            "/?url=http://127.0.0.1:9/secret-show/episode.mp4?token=hush",
            "/?url=http://127.0.0.1:9/secret-page.html?who=me",  # fails: an error is logged
            "/progress?t=1.5",
        ]
        for target in watched:
            with urllib.request.urlopen("http://127.0.0.1:%d%s" % (port, target), timeout=30):
                pass
        service.terminate()
        service.wait(10)
        out.seek(0)
        return port, out.read().decode()

    def test_by_default_no_watched_address_is_written(self):
        port, said = self.run_service()
        self.assertIn("listening on http://127.0.0.1:%d/" % port, said)
        self.assertNotRegex(said, re.compile("secret|hush|episode|who=me|progress"))

    def test_the_request_log_is_written_where_asked(self):
        for how in ("option", "environment"):
            with self.subTest(how=how), tempfile.TemporaryDirectory() as folder:
                log = os.path.join(folder, "requests.log")
                if how == "option":
                    _, said = self.run_service("--log", log)
                else:
                    _, said = self.run_service(env=dict(os.environ, QUORVEL_PARSE_LOG=log))
                self.assertNotIn("secret", said)
                with open(log, encoding="utf-8") as f:
                    lines = f.read().splitlines()
                self.assertIn("GET /?url=http://127.0.0.1:9/secret-show/episode.mp4?token=hush "
                              "HTTP/1.1", lines)
                self.assertIn("GET /progress?t=1.5 HTTP/1.1", lines)


if __name__ == "__main__":
    sys.exit(unittest.main())
