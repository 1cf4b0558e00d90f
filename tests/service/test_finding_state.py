"""The player page's search: the page comes before any fetch, the search says where it is, a
search nobody waits for stops fetching, titles are the page's own and plain, and a page's
several videos are listed (at most 200) and each found only when it is about to play."""

import http.client
import json
import time
import urllib.parse

from service_case import Answer, SiteCase



def quoted(text):
    return urllib.parse.quote(text, safe="")


class FindingCase(SiteCase):

    def site_seen(self, path):
        """(status, entry) of each record the site made for `path`, oldest first."""
        return [(r["status"], r) for r in self.web.requests("site") if r["path"] == path]

    def wait_for(self, what, condition, timeout=10.0):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if condition():
                return
            time.sleep(0.02)
        self.fail("waited %g s for %s" % (timeout, what))

    def searching(self, address, query=""):
        """A /find for `address` under way: its connection and a reader of its lines."""
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        connection.request("GET", "/find?%surl=%s" % (query, address))
        response = connection.getresponse()
        self.assertEqual((response.status, response.getheader("Transfer-Encoding")),
                         (200, "chunked"))
        return connection, lambda: json.loads(response.readline())

    def find(self, address, query=""):
        """The outcome of a whole search (the last line)."""
        connection, line = self.searching(address, query)
        try:
            said = line()
            while "stage" in said:
                said = line()
            return said
        finally:
            connection.close()


class SearchTest(FindingCase):
    def test_the_page_comes_before_any_fetch_then_the_search_says_where_it_is(self):
        path = "/slow.html?s=1.5&k=first"
        address = self.web.site + path
        status, _, body = self.get("/?url=" + address)
        self.assertEqual(status, 200)
        self.assertTrue(Answer(body.decode()).says("Looking for the video " + address))
        time.sleep(0.2)
        self.assertEqual(self.site_seen(path), [], "the page itself fetched something")
        connection, line = self.searching(address)
        try:
            self.assertEqual(line(), {"stage": "page"})
            self.wait_for("the page to be asked for", lambda: self.site_seen(path))
            # Said while the page still holds its answer.
            self.assertEqual([s for s, _ in self.site_seen(path)], [102])
            # Then the media is checked (through the relay, as the page's media server has no
            # CORS) before the play.
            self.assertEqual(line(), {"stage": "media"})
            said = line()
            self.assertEqual(said["play"]["media"], self.web.media + "/three/1.mp4")
            self.assertEqual(said["play"]["title"], "A page that took its time")
            self.assertEqual([s for s, _ in self.site_seen(path)], [102, 200])
        finally:
            connection.close()

    def test_a_search_nobody_waits_for_stops_fetching(self):
        # the page, the stage the search is in when its asker leaves
        table = [
            ("/slow.html?s=20&k=page", "page"),
            # yt-dlp's own reading of the page (the first reading found nothing)
            ("/slow-twice.html?s=20&k=extractor", "extractor"),
        ]
        for path, stage in table:
            with self.subTest(stage=stage):
                connection, line = self.searching(self.web.site + path)
                said = line()
                while said.get("stage") != stage:
                    said = line()
                self.wait_for("the slow answer to be asked for",
                              lambda: 102 in [s for s, _ in self.site_seen(path)])
                connection.close()
                left = time.monotonic()
                self.wait_for("the service to leave the slow page",
                              lambda: 499 in [s for s, _ in self.site_seen(path)], timeout=3)
                self.assertLess(time.monotonic() - left, 2)
                before = len(self.web.requests())
                time.sleep(1.0)
                self.assertEqual(self.web.requests()[before:], [])
        # It serves on.
        self.assertIn("play", self.find(self.web.site + "/three.html"))

    def test_titles_are_the_pages_own_as_one_plain_line(self):
        # <title>, og:title -> the title shown
        table = [
            ("A page", None, "A page"),
            ("A page", "Its og:title", "Its og:title"),
            ("<b>Bold</b> &amp; <i>slanted</i>", None, "Bold & slanted"),
            ("<script>alert(1)</script>", None, "alert(1)"),
            ("x" * 10000, None, "x" * 299 + "\u2026"),
            ("a\x01b\x1bc\u0085d", None, "a b c d"),
            ("\u202egnp.exe\u202c \u2067left\u2069", None, "gnp.exe left"),
            ("", "<img src=x onerror=alert(1)>", "<img src=x onerror=alert(1)>"),
        ]
        for title, og, shown in table:
            with self.subTest(title=title[:40], og=og):
                # The address's own escapes reach the site as they are.
                query = "t=" + quoted(title)
                if og:
                    query += "&og=" + quoted(og)
                said = self.find(self.web.site + "/titled.html?" + query)
                self.assertEqual(said["play"]["title"], shown)

    def test_the_extractors_address_is_shown_without_its_smuggled_data(self):
        play = self.find(self.web.site + "/jsonld.html")["play"]
        self.assertEqual((play["media"], play["title"]),
                         (self.web.media + "/stream/42", "A clip named in JSON-LD"))
        self.assertNotIn("#", play["media"])


class ListTest(FindingCase):
    def test_several_videos_are_listed_at_most_200(self):
        site, media = self.web.site, self.web.media
        play = self.find(site + "/three.html")["play"]
        self.assertEqual((play["item"], play["key"], play["media"]),
                         (0, site + "/three.html", media + "/three/1.mp4"))
        self.assertEqual(play["list"], [{"title": "", "address": media + "/three/%d.mp4" % n}
                                        for n in (1, 2, 3)])
        many = self.find(site + "/many.html")["play"]
        self.assertEqual(len(many["list"]), 200)
        # table: the list named, the item asked for -> the media, the item played
        table = [
            (many["listToken"], 199, media + "/three/200.mp4", 199),
            (many["listToken"], 1, media + "/three/2.mp4", 1),
            # out of the list's bounds: the page's first
            (many["listToken"], 250, media + "/three/1.mp4", 0),
            # a list the service no longer knows (a restart): the page is searched again
            ("gone", 2, media + "/three/3.mp4", 2),
        ]
        for token, item, address, played in table:
            with self.subTest(token=token, item=item):
                said = self.find(site + "/many.html", "list=%s&item=%d&" % (token, item))
                self.assertEqual((said["play"]["media"], said["play"]["item"]),
                                 (address, played))
                self.assertEqual(said["play"]["key"],
                                 address if played else site + "/many.html")

    def test_an_extractors_playlist_is_a_list(self):
        site, media = self.web.site, self.web.media
        play = self.find(site + "/playlist.html")["play"]
        self.assertEqual((play["item"], play["media"], play["title"]),
                         (0, media + "/three/1.mp4", "Three videos in a script player"))
        self.assertEqual(play["list"], [{"title": "Listed %d" % n,
                                         "address": media + "/three/%d.mp4" % n}
                                        for n in (1, 2, 3)])
        said = self.find(site + "/playlist.html", "list=%s&item=2&" % play["listToken"])
        self.assertEqual((said["play"]["media"], said["play"]["key"]),
                         (media + "/three/3.mp4", media + "/three/3.mp4"))

    def test_each_frame_of_a_list_is_read_only_when_it_is_about_to_play(self):
        site = self.web.site

        def frames_read(since):
            return [r["path"] for r in self.web.requests("site")[since:]
                    if r["path"].startswith("/framed/")]
        since = len(self.web.requests("site"))
        play = self.find(site + "/frames.html")["play"]
        self.assertEqual((len(play["list"]), play["media"]), (5, self.web.media + "/three/1.mp4"))
        self.assertEqual(frames_read(since), ["/framed/1.html"])
        since = len(self.web.requests("site"))
        said = self.find(site + "/frames.html", "list=%s&item=3&" % play["listToken"])
        self.assertEqual(said["play"]["media"], self.web.media + "/three/4.mp4")
        self.assertEqual(frames_read(since), ["/framed/4.html"])

    def test_a_list_cannot_be_used_for_another_page(self):
        token = self.find(self.web.site + "/three.html")["play"]["listToken"]
        said = self.find(self.web.site + "/frames.html", "list=%s&item=2&" % token)
        self.assertEqual(said["play"]["media"], self.web.media + "/three/3.mp4")
        self.assertEqual(said["play"]["page"], self.web.site + "/frames.html")
        self.assertNotEqual(said["play"]["listToken"], token)


if __name__ == "__main__":
    import unittest
    unittest.main()
