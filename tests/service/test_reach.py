"""Where a play's fetches may go: the address classes as a table, and end to end, in a network
namespace of the test's own where loopback also carries an address of the public class, a
public page that names a loopback address, and the rest."""

import json
import os
import shutil
import subprocess
import sys
import threading
import unittest
import urllib.error
import urllib.parse
import urllib.request
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

from service_case import HERE
from fetching import address_class as ac  # noqa: E402 - service_case puts the service on the path
from fetching.guard_proxy import GuardProxy  # noqa: E402
from fetching.reach import Reach, Refused  # noqa: E402


class AddressClasses(unittest.TestCase):
    def test_classes_come_from_the_address(self):
        table = [
            ("127.0.0.1", ac.LOOPBACK), ("127.8.9.10", ac.LOOPBACK), ("::1", ac.LOOPBACK),
            ("0.0.0.0", ac.LOOPBACK),  # reaches this machine on Linux
            ("::ffff:127.0.0.1", ac.LOOPBACK), ("64:ff9b::7f00:1", ac.LOOPBACK),
            ("169.254.169.254", ac.LINK_LOCAL), ("fe80::1%eth0", ac.LINK_LOCAL),
            ("10.1.2.3", ac.PRIVATE), ("172.16.0.1", ac.PRIVATE), ("172.31.255.255", ac.PRIVATE),
            ("192.168.1.1", ac.PRIVATE), ("100.64.0.1", ac.PRIVATE), ("fd12::1", ac.PRIVATE),
            ("::ffff:192.168.0.1", ac.PRIVATE),
            ("172.32.0.1", ac.PUBLIC), ("8.8.8.8", ac.PUBLIC), ("203.0.113.7", ac.PUBLIC),
            ("2001:db8::1", ac.PUBLIC), ("100.128.0.1", ac.PUBLIC), ("::ffff:8.8.8.8", ac.PUBLIC),
            ("::", ac.UNUSABLE), ("224.0.0.1", ac.UNUSABLE), ("255.255.255.255", ac.UNUSABLE),
            ("ff02::1", ac.UNUSABLE),
        ]
        for ip, expected in table:
            with self.subTest(ip=ip):
                self.assertEqual(ac.classify(ip), expected)

    def test_what_a_play_may_reach(self):
        P, L, K, V = ac.PUBLIC, ac.LOOPBACK, ac.LINK_LOCAL, ac.PRIVATE
        # (class of the typed address, class of the target, the target is the typed address)
        table = [
            (P, L, True, True), (P, V, True, True),  # the user asked for it
            (P, P, False, True), (P, L, False, False), (P, K, False, False),
            (P, V, False, False), (None, L, False, False), (None, P, False, True),
            (L, L, False, True), (L, V, False, True), (V, K, False, True), (V, P, False, True),
            (L, ac.UNUSABLE, False, False), (L, ac.UNUSABLE, True, False),
        ]
        for typed_class, target, typed, allowed in table:
            with self.subTest(typed_class=typed_class, target=target, typed=typed):
                self.assertEqual(ac.may_reach(typed_class, target, typed), allowed)

    def test_an_untrusted_typed_address_is_a_named_one(self):
        reach = Reach("http://127.0.0.1:9/page.html", trusted=False)
        with self.assertRaisesRegex(Refused, "may not lead to a loopback address"):
            reach.connectable("http://127.0.0.1:9/page.html", 9)
        trusted = Reach("http://127.0.0.1:9/page.html")
        self.assertTrue(trusted.connectable("http://127.0.0.1:9/page.html", 9))
        self.assertTrue(trusted.connectable("http://localhost:9/other.html", 9))


class Site(BaseHTTPRequestHandler):
    def log_message(self, *args):
        pass

    def do_GET(self):  # noqa: N802 - the base class's name
        self.send_response(200)
        self.send_header("Content-Length", "2")
        self.end_headers()
        self.wfile.write(b"ok")


class ThroughTheGuardProxy(unittest.TestCase):
    """yt-dlp's fetches go through the proxy; a plain urllib client stands in for it here."""

    def setUp(self):
        self.site = ThreadingHTTPServer(("127.0.0.1", 0), Site)
        threading.Thread(target=self.site.serve_forever, daemon=True).start()
        self.addCleanup(self.site.server_close)
        self.addCleanup(self.site.shutdown)
        self.proxy = GuardProxy()
        self.addCleanup(self.proxy.close)
        self.page = "http://127.0.0.1:%d/page.html" % self.site.server_address[1]

    def fetch(self, proxy_url, address):
        opener = urllib.request.build_opener(urllib.request.ProxyHandler({"http": proxy_url}))
        try:
            with opener.open(address, timeout=10) as answer:
                return answer.status, answer.read().decode()
        except urllib.error.HTTPError as error:
            return error.code, error.read().decode()

    def test_the_proxy_keeps_each_play_to_its_reach(self):
        own = self.proxy.url_for(Reach(self.page))
        foreign = self.proxy.url_for(Reach(self.page, trusted=False))
        stranger = "http://127.0.0.1:%d" % urllib.parse.urlsplit(own).port
        table = [
            (own, self.page, 200, "ok"),
            (own, self.page.replace("page", "other"), 200, "ok"),  # a loopback page's own
            (foreign, self.page, 403, "may not lead to a loopback address"),
            (stranger, self.page, 407, "no play of this service"),
        ]
        for proxy_url, address, status, words in table:
            with self.subTest(proxy=proxy_url.split("@")[0][:12], address=address):
                got, text = self.fetch(proxy_url, address)
                self.assertEqual(got, status)
                self.assertIn(words, text)
        self.proxy.forget(own)
        self.assertEqual(self.fetch(own, self.page)[0], 407)


def namespace_command():
    """A command prefix that runs a program in a new network namespace, or None."""
    unshare = shutil.which("unshare")
    if not unshare:
        return None
    for prefix in ([unshare, "-rn"], [unshare, "-n"]):
        try:
            if subprocess.run(prefix + ["true"], capture_output=True, timeout=10).returncode == 0:
                return prefix
        except (OSError, subprocess.TimeoutExpired):
            pass
    return None


class InANamespace(unittest.TestCase):
    def test_public_pages_do_not_lead_to_loopback(self):
        prefix = namespace_command()
        if prefix is None:
            self.skipTest("no network namespace can be made here")
        done = subprocess.run(prefix + [sys.executable, os.path.join(HERE, "reach_scenes.py")],
                              capture_output=True, text=True, timeout=120)
        self.assertEqual(done.returncode, 0, done.stderr[-3000:])
        seen = json.loads(done.stdout)
        # scene -> played (True) or refused with these words
        table = {
            "loopback page names loopback media": True,
            "public page names public media": True,
            "public page names loopback media": "may not lead to a loopback address",
            "public page names loopback media by name": "may not lead to a loopback address",
            "public page frames a loopback page": "may not lead to a loopback address",
            "public page redirects to loopback": "may not lead to a loopback address",
            "public playlist names a loopback segment": True,  # the page plays ...
            "the relay refuses that segment": "may not lead to a loopback address",
            "public JSON-LD names a loopback playlist": "may not lead to a loopback address",
            "another site asks for a loopback page": "may not lead to a loopback address",
            "typed loopback media plays directly": True,
        }
        for scene, expected in table.items():
            with self.subTest(scene=scene):
                played, text = seen[scene]
                if expected is True:
                    self.assertTrue(played, text)
                else:
                    self.assertFalse(played, text)
                    self.assertIn(expected, text)


if __name__ == "__main__":
    unittest.main()
