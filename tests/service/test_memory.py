"""Resume and recent plays: the home page the service answers for an empty address, and what
memory.js and home.js do with the web view's storage, in a stand-in engine under Node.js
(memory_engine.js) whose storage outlives each page, works, is missing, refuses or fills up."""

import json
import os
import subprocess
import unittest

from service_case import HERE, Answer, ServiceCase
from player import pages  # noqa: E402 - service_case puts the service on the path

HISTORY = "quorvel.history"
OFF = "quorvel.remember-off"
PAGE = "http://site.test/watch?v=1&list=2"
PLAY = {"kind": "file", "address": "/relay/T0k3n/0/a.mp4", "audio": None, "live": False,
        "token": "T0k3n", "title": "Episode 1", "page": PAGE, "media": "http://cdn.test/a.mp4"}


def run_pages(page_list, storage="works", stored=None):
    scenario = {"storage": storage, "stored": stored or {}, "pages": page_list}
    done = subprocess.run(["node", os.path.join(HERE, "memory_engine.js")],
                          input=json.dumps(scenario), capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("memory_engine.js failed: " + done.stderr)
    return json.loads(done.stdout)


def player(steps, key=PAGE, video=None, bar=False, **play):
    return {"kind": "player", "ctx": {"key": key, "play": dict(PLAY, **play), "bar": bar},
            "video": video or {}, "steps": steps}


def home(steps=()):
    return {"kind": "home", "steps": list(steps)}


def watched(until, duration=1000.0, then=("fire", "window", "pagehide")):
    """A play from 0 to `until` seconds, a timeupdate a second, then `then`."""
    steps = [["start"], ["fire", "video", "loadedmetadata", {"readyState": 1,
                                                             "duration": duration}],
             ["fire", "video", "playing", {"paused": False}]]
    for second in range(1, int(until) + 1):
        steps += [["advance", 1000], ["fire", "video", "timeupdate", {"currentTime": second}]]
    return steps + [list(then)]


def entry(key, position=300, duration=1000, **fields):
    return dict({"key": key, "title": "T " + key, "page": key, "when": 0, "position": position,
                 "duration": duration, "ended": False, "live": False}, **fields)


def history(*entries):
    return {HISTORY: json.dumps(list(entries), separators=(",", ":"))}


COMING_BACK = [["start"], ["fire", "video", "loadedmetadata", {"readyState": 1,
                                                               "duration": 1000.0}]]


class HomePageTest(ServiceCase):
    def test_an_empty_address_gets_the_home_page_with_the_samples(self):
        for target in ("/", "/?url=", "/?url=%20%20", "/?other=1"):
            with self.subTest(target=target):
                status, kind, body = self.get(target)
                self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
                answer = Answer(body.decode("utf-8"))
                self.assertEqual(answer.scripts, ["/player/reports.js", "/player/memory.js",
                                                  "/player/home.js"])
                self.assertIsNone(answer.play)
                self.assertFalse(answer.says("Cannot play"), answer.text)
                self.assertTrue(answer.says("What Quorvel plays"), answer.text)
                self.assertTrue(answer.says("yt-dlp "), answer.text)  # which one searches
                sample = "%s/media/hls/sample.m3u8" % self.root
                self.assertTrue(answer.says(sample), answer.text)
                self.assertIn('href="/?url=%s"' % sample, body.decode())

    def test_the_home_page_has_what_its_script_draws_into(self):
        page = pages.home_page("http://127.0.0.1:47810")
        for name in ('id="history"', 'id="empty"', 'id="remember"', 'id="forget-all"'):
            self.assertIn(name, page)


class ResumeTest(unittest.TestCase):
    def test_when_a_play_resumes(self):
        # stored entry, what the player says of this play -> where it starts, what is offered
        resumes = "Resume from 5:00 \u00b7 Start over"
        table = [
            ("well in", entry(PAGE), {}, {}, 300.0, resumes),
            ("hours in", entry(PAGE, 3723.0, 7200.0), {}, {"duration": 7200.0}, 3723.0,
             "Resume from 1:02:03 \u00b7 Start over"),
            ("under 5 %", entry(PAGE, 49.0), {}, {}, None, None),
            ("ended", entry(PAGE, ended=True), {}, {}, None, None),
            ("in its last second", entry(PAGE, 999.5), {}, {}, None, None),
            ("recorded live", entry(PAGE, live=True), {}, {}, None, None),
            ("live now", entry(PAGE), {"live": True}, {}, None, None),
            ("endless media", entry(PAGE), {}, {"duration": "Infinity"}, None, None),
            ("shorter media now", entry(PAGE), {}, {"duration": 200.0}, None, None),
            ("another video", entry("http://site.test/other"), {}, {}, None, None),
        ]
        for name, saved, play, metadata, start, offered in table:
            with self.subTest(name):
                steps = [["start"], ["fire", "video", "loadedmetadata",
                                     dict({"readyState": 1, "duration": 1000.0}, **metadata)]]
                seen = run_pages([player(steps, **play)], stored=history(saved))["pages"][0]
                self.assertEqual(seen["seeks"], [start] if start is not None else [])
                self.assertEqual(seen["resume"], offered)

    def test_played_left_and_come_back_to(self):
        seen = run_pages([player(watched(300)), player(COMING_BACK, bar=True)])
        kept = json.loads(seen["stored"][HISTORY])
        self.assertEqual(len(kept), 1)
        self.assertEqual((kept[0]["key"], kept[0]["title"], kept[0]["page"]),
                         (PAGE, "Episode 1", PAGE))
        self.assertEqual(seen["pages"][1]["seeks"], [300])
        self.assertTrue(seen["pages"][1]["resumeInBar"])

    def test_positions_are_written_sparingly_and_at_once_on_pause_end_and_leaving(self):
        def stored_position(then, until=11):
            stored = run_pages([player(watched(until, then=then))])["stored"]
            return json.loads(stored[HISTORY])[0]
        # Written every 3 s while playing (at 1, 4, 7, 10): the 11th second is not.
        self.assertEqual(stored_position(["advance", 0])["position"], 10)
        for event in [("window", "pagehide"), ("video", "pause")]:
            with self.subTest(event=event):
                self.assertEqual(stored_position(["fire", *event])["position"], 11)
        ended = stored_position(["fire", "video", "ended", {"currentTime": 1000.0}])
        self.assertTrue(ended["ended"])

    def test_nothing_is_written_before_the_resume_is_settled_or_anything_played(self):
        table = [
            ("left while loading", [["start"], ["fire", "video", "timeupdate"],
                                    ["fire", "window", "pagehide"]], {"readyState": 0}),
            ("left before playing", [["start"], ["fire", "window", "pagehide"]],
             {"readyState": 4, "duration": 1000.0}),
        ]
        for name, steps, video in table:
            with self.subTest(name):
                before = history(entry(PAGE))
                seen = run_pages([player(steps, video=video)], stored=before)
                self.assertEqual(seen["stored"], before)

    def test_resume_is_the_default_and_start_over_starts_over(self):
        offer = "Resume from 5:00 \u00b7 Start over"
        table = [
            ("left alone", [["advance", 5000]], [300], offer),
            ("offer gone in time", [["advance", 10000]], [300], None),
            ("resume taken", [["click", "resume-keep"]], [300], None),
            ("start over", [["click", "resume-over"]], [300, 0], None),
        ]
        for name, steps, seeks, shown in table:
            with self.subTest(name):
                seen = run_pages([player(COMING_BACK + steps)], stored=history(entry(PAGE)))
                self.assertEqual(seen["pages"][0]["seeks"], seeks)
                self.assertEqual(seen["pages"][0]["resume"], shown)
        # Started over and left at once: not offered again.
        seen = run_pages([player(COMING_BACK + [["fire", "video", "playing"],
                                                ["click", "resume-over"],
                                                ["fire", "window", "pagehide"]]),
                          player(COMING_BACK)], stored=history(entry(PAGE)))
        self.assertEqual(seen["pages"][1]["seeks"], [])


HOSTILE_TITLE = ("<img src=x onerror=alert(1)><script>alert(2)</script>\u202eevil\u202c"
                 "\u0000\u0007\u001b[31m\u0085\u2066x\u2069 \t\n" + "\u4e2d" * 10000)
HOSTILE_PAGE = "http://site.test/<b>?q=\"'&x=\u202e\u0000" + "a" * 300


class HistoryTest(unittest.TestCase):
    def test_the_home_page_lists_recent_plays_newest_first(self):
        seen = run_pages([
            player(watched(120), key="http://site.test/a", title="First", page="http://site.test/a"),
            player(watched(4, then=["fire", "video", "ended", {"currentTime": 4.0}]),
                   key="http://cdn.test/b.mp4", title="", page=None, media="http://cdn.test/b.mp4"),
            player(watched(2), key="http://site.test/live", title="Live", live=True,
                   page="http://site.test/live"),
            home()])
        listed = seen["pages"][3]["history"]
        self.assertEqual([(e["title"], e["href"], e["page"]) for e in listed], [
            ("Live", "/?url=http%3A%2F%2Fsite.test%2Flive", "http://site.test/live"),
            ("http://cdn.test/b.mp4", "/?url=http%3A%2F%2Fcdn.test%2Fb.mp4",
             "http://cdn.test/b.mp4"),
            ("First", "/?url=http%3A%2F%2Fsite.test%2Fa", "http://site.test/a")])
        self.assertEqual([e["far"] for e in listed], [
            "just now \u00b7 live", "just now \u00b7 watched to the end",
            "just now \u00b7 2:00 of 16:40"])
        self.assertTrue(seen["pages"][3]["shown"])
        self.assertIsNone(seen["pages"][3]["empty"])

    def test_forget_this_forget_all_and_the_switch(self):
        three = history(entry("http://a.test/1"), entry("http://a.test/2"), entry("http://a.test/3"))
        keys = lambda stored: [e["key"] for e in json.loads(stored.get(HISTORY, "[]"))]
        table = [
            ("forget this", [["forget", 1]], ["http://a.test/1", "http://a.test/3"], True),
            ("forget all", [["click", "forget-all"]], [], True),
            ("switched off", [["click", "remember"]], [], False),
            ("off and on again", [["click", "remember"], ["click", "remember"]], [], True),
        ]
        for name, steps, left, remembering in table:
            with self.subTest(name):
                seen = run_pages([home(steps), player(watched(100)), home()], stored=three)
                drawn = seen["pages"][0]
                self.assertEqual([e["address"] for e in drawn["history"]], left)
                self.assertEqual(drawn["remember"], remembering)
                # What is played next is remembered only while the switch is on.
                expected = [PAGE] + left if remembering else []
                self.assertEqual(keys(seen["stored"]), expected)
                self.assertEqual([e["address"] for e in seen["pages"][2]["history"]], expected)
                self.assertEqual(OFF in seen["stored"], not remembering)
                if not remembering:
                    self.assertEqual(seen["pages"][2]["empty"],
                                     "Remembering is off: nothing you play is kept.")

    def test_history_keeps_the_newest_hundred(self):
        old = history(*[entry("http://a.test/%d" % n) for n in range(100)])
        seen = run_pages([player(watched(100)), home()], stored=old)
        listed = [e["address"] for e in seen["pages"][1]["history"]]
        self.assertEqual(listed, [PAGE] + ["http://a.test/%d" % n for n in range(99)])

    def test_strangers_titles_and_addresses_are_shown_as_plain_short_text(self):
        seen = run_pages([player(watched(100), key=HOSTILE_PAGE, title=HOSTILE_TITLE,
                                 page=HOSTILE_PAGE), home()])
        shown = seen["pages"][1]["history"][0]
        title = shown["title"]
        self.assertTrue(title.startswith(
            "<img src=x onerror=alert(1)><script>alert(2)</script> evil [31m x \u4e2d"), title)
        self.assertEqual(len(title), 160)
        self.assertTrue(title.endswith("\u2026"))
        for text in (title, shown["page"], shown["address"]):
            self.assertFalse([c for c in text if ord(c) < 32 or 0x7f <= ord(c) <= 0x9f
                              or c in "\u202a\u202b\u202c\u202d\u202e\u2066\u2067\u2068\u2069"],
                             text)
        self.assertEqual(len(shown["page"]), 200)
        self.assertEqual(shown["href"], "/?url=http%3A%2F%2Fsite.test%2F%3Cb%3E%3Fq%3D%22'%26x%3D"
                                        "%E2%80%AE%00" + "a" * 300)
        # The page comes back to exactly the address it was played from.
        self.assertEqual(run_pages([player(COMING_BACK, key=HOSTILE_PAGE)],
                                   stored=seen["stored"])["pages"][0]["seeks"], [100])

    def test_whatever_storage_holds_is_never_trusted(self):
        table = [
            ("not json", []),
            ('{"key": "x"}', []),
            ('[{"key": 5}, null, 7, {"key": "x", "position": "300", "duration": {}}]',
             [("x", "1970-01-01 \u00b7 0:00")]),
        ]
        for junk, listed in table:
            with self.subTest(junk=junk):
                seen = run_pages([home(), player(COMING_BACK, key="x"), player(watched(100)),
                                  home()], stored={HISTORY: junk})
                self.assertEqual([(e["address"], e["far"]) for e in seen["pages"][0]["history"]],
                                 listed)
                self.assertEqual(seen["pages"][1]["seeks"], [])
                self.assertEqual(seen["pages"][3]["history"][0]["address"], PAGE)


class WithoutStorageTest(unittest.TestCase):
    def test_without_storage_resume_and_history_are_absent_not_broken(self):
        for storage in ("absent", "throws", 10):
            with self.subTest(storage=storage):
                seen = run_pages([player(watched(100)), player(COMING_BACK), home()],
                                 storage=storage)
                self.assertEqual(seen["pages"][1]["seeks"], [])
                self.assertFalse(seen["pages"][2]["shown"])
                self.assertEqual(seen["stored"], {})

    def test_a_full_quota_drops_the_older_half(self):
        old = history(*[entry("http://a.test/%d" % n) for n in range(100)])
        quota = len(HISTORY) + len(old[HISTORY]) + 20
        seen = run_pages([player(watched(100)), home()], storage=quota, stored=old)
        listed = [e["address"] for e in seen["pages"][1]["history"]]
        self.assertEqual(listed, [PAGE] + ["http://a.test/%d" % n for n in range(49)])


if __name__ == "__main__":
    unittest.main()
