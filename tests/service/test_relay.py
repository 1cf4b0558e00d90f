"""What extraction and the relay give for real-shaped pages on a loopback site whose media server
sends no CORS headers, and the relay's bounds against addresses no extraction yielded and
against a hostile media server."""

import http.client
import os
import re
import threading
import time
import unittest

from service_case import SiteCase
from fetching import guarded_http  # noqa: E402 - service_case puts the service on the path
from fetching.reach import Reach  # noqa: E402
from finding import ytdlp  # noqa: E402
from player.pages import DRM_MESSAGE  # noqa: E402
from relaying import relay  # noqa: E402



def resident_bytes():
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE")


class FixtureCase(SiteCase):
    @classmethod
    def setUpClass(cls):
        super().setUpClass()
        cls.media_dir = cls.web.media_dir

    def relayed(self, target):
        """Status and body of a relay path, as the player would ask for it."""
        status, _, body = self.get(target)
        return status, body

    def addresses_in(self, body, kind):
        """The addresses a rewritten playlist or manifest names."""
        text = body.decode("utf-8")
        if kind == "hls":
            found = [line for line in text.splitlines() if line and not line.startswith("#")]
            found += re.findall(r'URI="([^"]+)"', text)
            return found
        return re.findall(r'(?:media|initialization|sourceURL)="([^"]+)"', text)


class WhatEachPagePlays(FixtureCase):
    def test_each_kind_plays_through_the_relay_as_its_page_would_fetch_it(self):
        web = self.web
        # page -> kind, the media address it names
        table = [
            ("/jsonld.html", "file", web.media + "/stream/42"),
            ("/og-hls.html", "hls", web.media + "/hls/index.m3u8"),
            ("/dash.html", "dash", web.media + "/dash/manifest.mpd"),
            ("/hls-audio.html", "hls", web.media + "/hls-audio/master.m3u8"),
            ("/referer.html", "file", web.media + "/protected/clip.mp4"),
            ("/live.html", "hls", web.media + "/live/index.m3u8"),
            ("/aes.html", "hls", web.media + "/hls-aes/index.m3u8"),
            ("/iframe.html", "file", web.media + "/clip.mp4"),
        ]
        for path, kind, named in table:
            with self.subTest(page=path):
                answer = self.ask(web.site + path)
                self.assertIsNotNone(answer.play, answer.text)
                self.assertEqual((answer.play["kind"], answer.play["media"]), (kind, named))
                self.assertTrue(answer.play["address"].startswith("/relay/"))
                status, body = self.relayed(answer.play["address"])
                self.assertIn(status, (200, 206))
                if kind != "file":
                    self.assertNotIn(web.media.encode(), body)
                    self.assertNotIn(b"127.0.0.1", body)
                    self.assert_all_relayed(self.addresses_in(body, kind), kind)

    def assert_all_relayed(self, addresses, kind, depth=0):
        """Every address a playlist names (and theirs in turn) comes through the relay."""
        self.assertTrue(addresses)
        for address in addresses[:6]:
            self.assertTrue(address.startswith("/relay/"), address)
            if "$" in address:  # a DASH template: ask for its first segment
                address = address.replace("$RepresentationID$", "0")
                address = re.sub(r"\$Number(?:%0(\d+)d)?\$",
                                 lambda m: "1".zfill(int(m.group(1) or 1)), address)
            status, body = self.relayed(address)
            self.assertEqual(status, 200, address)
            if address.endswith(".m3u8") and depth < 2:
                self.assert_all_relayed(self.addresses_in(body, kind), kind, depth + 1)

    def test_the_media_server_sees_the_page_as_referer(self):
        page = self.web.site + "/referer.html"
        answer = self.ask(page)
        before = len(self.web.requests("media"))
        status, body = self.relayed(answer.play["address"])
        self.assertEqual(status, 200)
        with open(os.path.join(self.media_dir, "clip.mp4"), "rb") as clip:
            self.assertEqual(body, clip.read())
        asked = self.web.requests("media")[before:]
        self.assertEqual([(r["path"], r["referer"]) for r in asked],
                         [("/protected/clip.mp4", page)])

    def test_ranges_pass_through_so_seeking_works(self):
        answer = self.ask(self.web.site + "/video.html")
        status, headers, body = self.request(answer.play["address"],
                                             {"Range": "bytes=1000-1999"})
        with open(os.path.join(self.media_dir, "clip.mp4"), "rb") as clip:
            clip.seek(1000)
            self.assertEqual((status, body), (206, clip.read(1000)))
        self.assertTrue(headers["Content-Range"].startswith("bytes 1000-1999/"))

    def test_protected_and_empty_pages_say_so_and_name_the_address(self):
        web = self.web
        table = [
            ("/drm-dash.html", DRM_MESSAGE),
            ("/drm-hls.html", DRM_MESSAGE),
            ("/nothing.html", "No video was found in the page %s/nothing.html. yt-dlp %s:"
             % (web.site, ytdlp.version())),
            ("/error.html", "Could not read the page %s/error.html: it answered HTTP 500"
             % web.site),
            ("/no-such-page.html", "it answered HTTP 404"),
        ]
        for path, words in table:
            with self.subTest(page=path):
                before = len(self.web.requests("media"))
                answer = self.ask(web.site + path)
                self.assertIsNone(answer.play)
                self.assertTrue(answer.says(words), answer.text)
                self.assertIn(web.site + path, answer.text)
                if words == DRM_MESSAGE:
                    # Only the manifest was read: not a segment, not a key.
                    asked = [r["path"] for r in self.web.requests("media")[before:]]
                    self.assertTrue(all(p.startswith("/drm/") and p.endswith((".mpd", ".m3u8"))
                                        for p in asked), asked)


class Bounds(FixtureCase):
    def play_of(self, page):
        answer = self.ask(self.web.site + page)
        return answer.play["token"], answer.play["address"]

    def test_only_what_a_play_named_is_relayed(self):
        token, address = self.play_of("/og-hls.html")
        number = int(address.split("/")[3])
        dash_token, dash_address = self.play_of("/dash.html")
        _, _, manifest = self.get(dash_address)
        prefix = re.search(r'media="(/relay/[^/]+/\d+/)', manifest.decode()).group(1)
        table = [
            (address, 200),
            ("/relay/%s/%d/anything-else.m3u8" % (token, number), 200),  # the name is cosmetic
            ("/relay/%s/99999/x" % token, 403),
            ("/relay/%s/-1/x" % token, 403),
            ("/relay/not-a-token/0/x", 403),
            ("/relay/%s/0/x" % token[:-1], 403),
            (prefix + "..%2f..%2fclip.mp4", 403),
            (prefix + "../../clip.mp4", 403),
            (prefix + "%2e%2e/clip.mp4", 403),
            (prefix + "a//b.m4s", 403),
        ]
        for target, status in table:
            with self.subTest(target=target):
                self.assertEqual(self.get(target)[0], status)
        self.assertEqual(self.get("/progress?play=%s&gone=1" % token)[0], 204)
        self.assertEqual(self.get(address)[0], 403)  # the play is over
        self.assertEqual(self.get(dash_address)[0], 200)  # the other one is not

    def test_an_idle_play_expires(self):
        token, address = self.play_of("/og-hls.html")
        play = self.service.relay.plays.get(token)
        play.used -= 301
        self.assertEqual(self.get(address)[0], 403)

    def test_hostile_media_servers_get_bounded_refusals(self):
        media = self.web.media
        guarded_http.TIME_LIMIT, kept = 3.0, guarded_http.TIME_LIMIT
        self.addCleanup(setattr, guarded_http, "TIME_LIMIT", kept)
        table = [
            ("/hostile/endless.m3u8", ("larger than 4096 KiB", "did not arrive within")),
            ("/hostile/million.m3u8", ("larger than 4096 KiB", "more than")),
            ("/hostile/malformed.mpd", ("cannot be played",)),
            ("/hostile/entities.mpd", ("cannot be played",)),
            ("/hostile/loop", ("redirects too often",)),
            ("/hostile/to-file", ("which is not a web address",)),
        ]
        threads, memory = threading.active_count(), resident_bytes()
        for path, reasons in table:
            with self.subTest(path=path):
                started = time.monotonic()
                answer = self.ask(media + path)
                self.assertIsNone(answer.play)
                self.assertTrue(any(answer.says(r) for r in reasons), answer.text)
                self.assertIn(media + path, answer.text)
                self.assertLess(time.monotonic() - started, 30)
        time.sleep(0.5)
        self.assertLessEqual(threading.active_count(), threads + 2)
        # Nothing of a refused manifest is kept: what grew is the allocator's slack, no more.
        self.assertLess(resident_bytes() - memory, 48 * 1024 * 1024)

    def test_a_trickle_or_a_reset_holds_nothing_and_the_service_serves_on(self):
        relay.STALL_WINDOW, kept = 2.0, relay.STALL_WINDOW
        self.addCleanup(setattr, relay, "STALL_WINDOW", kept)
        play = self.service.relay.plays.mint(Reach(self.web.site + "/x.html"),
                                             {"Referer": self.web.site + "/x.html"})
        results = {}

        def fetch(name):
            started = time.monotonic()
            try:
                status, _, body = self.get(play.path_for(self.web.media + "/hostile/" + name))
            except http.client.IncompleteRead as broken:
                status, body = 200, broken.partial
            results[name] = (status, len(body), time.monotonic() - started)

        workers = [threading.Thread(target=fetch, args=(n,)) for n in ("trickle.ts", "reset.ts")]
        for worker in workers:
            worker.start()
        time.sleep(0.5)
        started = time.monotonic()
        self.assertEqual(self.get("/media/sample.mp4")[0], 200)  # served meanwhile
        self.assertLess(time.monotonic() - started, 2)
        for worker in workers:
            worker.join(30)
        self.assertLess(results["trickle.ts"][1], 4096)  # given up before the body ended
        self.assertLess(results["trickle.ts"][2], 10)
        self.assertIn("reset.ts", results)


if __name__ == "__main__":
    unittest.main()
