"""The player page and the service's other plain pages: what each loads, that the play
description survives any address, that the page's own scripts are plain ES5 (the Windows
program's engine runs them), and what those scripts do in engines with and without fetch,
beacons and Media Source Extensions (a stand-in engine under Node.js, player_engine.js)."""

import json
import os
import subprocess
import tempfile
import unittest

from service_case import HERE, Answer
from finding import titles  # noqa: E402 - service_case puts the service on the path
from player import pages  # noqa: E402

PLAYER = os.path.join(HERE, "..", "..", "service", "player")
# Every script of the page's own: the parts (menus, keys, memory, the home page) too.
OWN_SCRIPTS = sorted(name for name in os.listdir(PLAYER) if name.endswith(".js"))
# The test command installs the web parts (scripts/install-web-parts.sh) into build/web.
ACORN = os.path.join(HERE, "..", "..", "build", "web", "node_modules", "acorn")

PLAY = {"kind": "file", "address": "/relay/T0k3n/0/a.mp4", "audio": None, "live": False,
        "token": "T0k3n", "title": "", "page": None, "media": "http://127.0.0.1:9/a.mp4",
        "scripts": []}


def play(**changes):
    described = dict(PLAY, **changes)
    if "scripts" not in changes:
        described["scripts"] = pages.STREAMING_SCRIPTS[described["kind"]]
    return described


def run_node(*args, stdin=None):
    done = subprocess.run(["node", *args], input=stdin, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError("node %s failed: %s" % (" ".join(args[:1]), done.stderr))
    return done.stdout


class PagesTest(unittest.TestCase):
    def test_the_player_page_names_the_address_and_loads_the_parts_then_the_player(self):
        hostile = "http://127.0.0.1:9/a.mp4?q=</script><script>alert(1)</script>&'\"<!--é中"
        page = pages.player_page(hostile, "http://127.0.0.1:47810/media/sample.webm")
        answer = Answer(page)
        self.assertTrue(answer.says("Looking for the video " + hostile), answer.text)
        self.assertEqual(answer.scripts, pages.script_sources())
        self.assertEqual((answer.scripts[0], answer.scripts[1], answer.scripts[-1]),
                         ("/player/engine.js", "/player/reports.js", "/player/player.js"))
        self.assertNotIn("<!--", page)
        self.assertEqual(page.lower().count("<script"), len(answer.scripts))
        # Nothing is fetched before the search says what: no media, no streaming player.
        self.assertNotIn(" src=", page.split("<video", 1)[1].split(">", 1)[0])
        self.assertNotIn("hls.min.js", page)

    def test_the_refusal_page_keeps_the_reason_and_reports_keys_only(self):
        page = pages.refusal_page("No video was found in <code>x&amp;y</code>.",
                                  "http://127.0.0.1:47810/media/sample.webm?a=<b>")
        answer = Answer(page)
        self.assertTrue(answer.says("No video was found in x&y."), answer.text)
        self.assertIn("<code>x&amp;y</code>", page)
        self.assertIn("sample.webm?a=&lt;b&gt;", page)
        self.assertEqual(answer.scripts, ["/player/reports.js"])

    def test_every_page_asks_for_the_newest_document_mode_first(self):
        for name, page in [("player", pages.player_page("x", "http://h/a.webm")),
                           ("refusal", pages.refusal_page("why", "http://h/a.webm"))]:
            with self.subTest(page=name):
                head = page.split("<head>", 1)[1].lstrip()
                self.assertTrue(head.startswith(
                    '<meta http-equiv="X-UA-Compatible" content="IE=edge">'), head[:80])


class TitlesTest(unittest.TestCase):
    def test_shown_titles_are_one_plain_bounded_line(self):
        table = [
            ("<b>Bold</b> <script>alert(1)</script>", "<b>Bold</b> <script>alert(1)</script>"),
            ("x" * 10000, "x" * 299 + "\u2026"),
            ("Tab\there\r\nnew line\x00nul\x1bescape\x85next",
             "Tab here new line nul escape next"),
            ("\u202eevil\u202c.mp4 \u2066isolated\u2069 \u200fmark", "evil.mp4 isolated mark"),
            ("  電影  \u00e9t\u00e9  ", "電影 \u00e9t\u00e9"),
            (None, ""),
        ]
        for raw, shown in table:
            with self.subTest(raw=(raw or "")[:40]):
                self.assertEqual(titles.shown_title(raw), shown)

    def test_shown_addresses_keep_no_smuggled_data(self):
        smuggled = ("http://m.test/v.mp4#__youtubedl_smuggle=%7B%22http_headers%22%3A%7B%22"
                    "Referer%22%3A%20%22http%3A//p.test/%22%7D%7D")
        self.assertEqual(titles.shown_address(smuggled), "http://m.test/v.mp4")
        self.assertEqual(titles.shown_address("http://m.test/v.mp4#t=10"),
                         "http://m.test/v.mp4#t=10")


class ScriptSyntaxTest(unittest.TestCase):
    def test_the_pages_own_scripts_are_plain_es5(self):
        self.assertTrue(os.path.isdir(ACORN),
                        "no acorn in build/web: run scripts/install-web-parts.sh")
        check = """
            const acorn = require(process.argv[1]), fs = require("fs");
            for (const file of process.argv.slice(2)) {
              try { acorn.parse(fs.readFileSync(file, "utf8"), {ecmaVersion: 5}); }
              catch (e) { console.log(require("path").basename(file) + ": " + e.message); }
            }"""
        with tempfile.TemporaryDirectory() as folder:
            # What the Windows program's engine rejects must be refused too.
            later = os.path.join(folder, "later.js")
            with open(later, "w") as f:
                f.write("var f = function () { let a = 1; return a; };")
            files = [os.path.join(PLAYER, name) for name in OWN_SCRIPTS] + [later]
            said = run_node("-e", check, os.path.abspath(ACORN), *files).splitlines()
        self.assertEqual(len(said), 1, said)
        self.assertTrue(said[0].startswith("later.js: "), said)

    def test_the_pages_carry_no_inline_code(self):
        # Inline code would escape the syntax check above.
        for page in (pages.player_page("http://a.test/", "http://h/a.webm"),
                     pages.refusal_page("why", "http://h/a.webm")):
            for chunk in page.split("<script")[1:]:
                self.assertTrue(chunk.startswith(' src="'), chunk[:60])


OLD_ENGINE = {"fetch": False, "beacon": False, "mediaSource": False,
              "hls": "supported", "dash": "supported"}
NEW_ENGINE = {"fetch": True, "beacon": True, "mediaSource": True,
              "hls": "supported", "dash": "supported"}


def run_page(described, engine, steps=(), **scenario):
    scenario.update({"play": described, "engine": engine, "steps": list(steps)})
    return json.loads(run_node(os.path.join(HERE, "player_engine.js"),
                               stdin=json.dumps(scenario)))


LISTED = play(page="http://site.test/three.html", title="Three", item=1, listToken="L1st",
              list=[{"title": "First <b>one</b>", "address": "http://m.test/1.mp4"},
                    {"title": "", "address": "http://m.test/clips/2.mp4"},
                    {"title": "Third", "address": "http://m.test/3.mp4"}])
QUERY = "?url=http://site.test/three.html?a=1&b=2"


class FindingTest(unittest.TestCase):
    def test_the_page_shows_each_stage_then_what_the_search_found(self):
        stages = [["find", {"stage": "page"}], ["find", {"stage": "extractor"}]]
        # outcome -> what the page shows, its title, and its words
        table = [
            ([], "finding", "", None),  # the title the page came with
            ([["find", {"play": play(title="Clip")}]], "playing", "Clip", None),
            ([["find", {"refused": {"reason": "No video was found in the page x.",
                                    "address": "x"}}]],
             "refused", "Quorvel parse service: cannot play", "No video was found in the page x."),
            ([["find-end", 502]], "refused", "Quorvel parse service: cannot play",
             "The parse service did not finish the search (HTTP 502)."),
            ([["find", {"protected": {"address": "http://site.test/drm.html"}}]],
             "protected", "Quorvel parse service: protected video", None),
        ]
        for outcome, shows, title, reason in table:
            with self.subTest(shows=shows, reason=reason):
                seen = run_page(None, NEW_ENGINE, stages + outcome, searching=True)
                self.assertEqual((seen["page"]["shows"], seen["page"]["title"]), (shows, title))
                self.assertEqual(seen["page"]["stages"], [
                    ["Reading the page", ""], ["Asking the extractor", "now"]])
                if reason:
                    self.assertEqual(seen["page"]["reason"], reason)
                if shows != "playing":
                    # Not a byte of media, no streaming player, no report.
                    self.assertEqual((seen["video"]["src"], seen["loaded"], seen["requests"]),
                                     ("", [], []))
        seen = run_page(None, NEW_ENGINE, [["find", {"protected": {"address": "http://d/"}}]],
                        searching=True)
        self.assertEqual(seen["page"]["protected"], "http://d/")

    def test_the_search_carries_the_query_and_the_engines_media_source_ability(self):
        table = [
            (NEW_ENGINE, "?url=http://a.test/p?x=1&y=2", "/find?url=http://a.test/p?x=1&y=2"),
            (OLD_ENGINE, "?url=http://a.test/p", "/find?mse=0&url=http://a.test/p"),
            (NEW_ENGINE, "?list=L&item=2&url=http://a.test/p",
             "/find?list=L&item=2&url=http://a.test/p"),
        ]
        for engine, query, asked in table:
            with self.subTest(query=query, mse=engine["mediaSource"]):
                self.assertEqual(run_page(play(), engine, query=query)["search"], [asked])

    def test_the_heading_shows_the_title_the_page_and_the_media_short(self):
        table = [
            (play(), "Quorvel parse service: playing", "  Playing 127.0.0.1:9/a.mp4"),
            (play(title="Clip", page="http://site.test/p", media="http://m.test/a/b/c.mp4?x=1"),
             "Clip", "Clip (http://site.test/p): playing m.test/\u2026/c.mp4"),
            (play(page="http://site.test/p", media="http://u:p@m.test/"),
             "Quorvel parse service: playing",
             "untitled page (http://site.test/p): playing m.test"),
            (play(title="<b>x</b>", media="http://m.test/x.m3u8"), "<b>x</b>",
             "<b>x</b>  Playing m.test/x.m3u8"),
        ]
        for described, title, heading in table:
            with self.subTest(heading=heading):
                seen = run_page(described, NEW_ENGINE)
                self.assertEqual(seen["page"]["title"], title)
                self.assertEqual(seen["page"]["heading"], heading)
                self.assertEqual(seen["page"]["media"], described["media"])

    def test_a_pages_list_is_shown_and_the_next_plays_when_one_ends(self):
        entry = "/?list=L1st&item=%d&url=http://site.test/three.html?a=1&b=2"
        seen = run_page(LISTED, NEW_ENGINE, [["fire", "video", "ended"]], query=QUERY)
        self.assertEqual(seen["page"]["list"], [
            ["1. First <b>one</b>", "http://127.0.0.1:47810" + entry % 0, ""],
            ["2. m.test/\u2026/2.mp4", "http://127.0.0.1:47810" + entry % 1, "now"],
            ["3. Third", "http://127.0.0.1:47810" + entry % 2, ""]])
        self.assertEqual(seen["navigations"], [entry % 2])
        # table: the query, the item playing -> where its end leads
        table = [
            ("?auto=0&list=L1st&item=1&url=http://site.test/three.html?a=1&b=2", 1, []),
            (QUERY, 2, []),
        ]
        for query, item, navigations in table:
            with self.subTest(query=query, item=item):
                seen = run_page(dict(LISTED, item=item), NEW_ENGINE,
                                [["fire", "video", "ended"]], query=query)
                self.assertEqual(seen["navigations"], navigations)
        self.assertIsNone(run_page(play(), NEW_ENGINE)["page"]["list"])

    def test_the_parts_get_the_play_and_a_broken_one_stops_nothing(self):
        with tempfile.TemporaryDirectory() as folder:
            broken, watching = os.path.join(folder, "broken.js"), os.path.join(folder, "part.js")
            with open(broken, "w") as f:
                f.write("(window.quorvelParts = window.quorvelParts || [])"
                        ".push(function (ctx) { throw new Error('broken'); });")
            with open(watching, "w") as f:
                f.write("""(window.quorvelParts = window.quorvelParts || []).push(function (ctx) {
                    window.partSaw = {key: ctx.key, video: ctx.video.tagName,
                      audio: ctx.audio && ctx.audio.src, hls: !!ctx.hls, dash: !!ctx.dash,
                      side: ctx.element("side").id, bar: ctx.element("bar").id,
                      next: typeof ctx.next, previous: typeof ctx.previous};
                    ctx.next();
                  });""")
            table = [
                (dict(LISTED, key="http://m.test/clips/2.mp4", audio="/relay/T0k3n/1/a.m4a"),
                 {"key": "http://m.test/clips/2.mp4", "video": "VIDEO",
                  "audio": "/relay/T0k3n/1/a.m4a", "hls": False, "dash": False,
                  "side": "side", "bar": "bar", "next": "function", "previous": "function"},
                 ["/?list=L1st&item=2&url=http://site.test/three.html?a=1&b=2"]),
                (play(kind="hls", key="http://site.test/p"),
                 {"key": "http://site.test/p", "video": "VIDEO", "audio": None, "hls": True,
                  "dash": False, "side": "side", "bar": "bar", "next": "object",
                  "previous": "object"}, []),
            ]
            for described, saw, navigations in table:
                with self.subTest(kind=described["kind"]):
                    seen = run_page(described, NEW_ENGINE, query=QUERY,
                                    parts=[broken, watching])
                    self.assertEqual(seen["partSaw"], saw)
                    self.assertEqual(seen["navigations"], navigations)
                    self.assertEqual(seen["video"]["paused"], described["kind"] == "hls")


class PlayerScriptTest(unittest.TestCase):
    def test_reports_carry_the_token_and_go_by_what_the_engine_has(self):
        steps = [["fire", "video", "timeupdate", {"currentTime": 1.25}],
                 ["advance", 60000],
                 ["fire", "window", "pagehide"], ["fire", "window", "unload"]]
        table = [
            (OLD_ENGINE, "T0k3n", [
                ["xhr GET", "/progress?t=1.250&play=T0k3n"],
                ["xhr GET", "/progress?alive=1&play=T0k3n"],
                ["xhr GET", "/progress?alive=1&play=T0k3n"],
                ["sync-xhr GET", "/progress?gone=1&play=T0k3n"]]),
            (NEW_ENGINE, "a&b", [
                ["fetch", "/progress?t=1.250&play=a%26b"],
                ["fetch", "/progress?alive=1&play=a%26b"],
                ["fetch", "/progress?alive=1&play=a%26b"],
                ["beacon", "/progress?gone=1&play=a%26b"]]),
            (NEW_ENGINE, None, [
                ["fetch", "/progress?t=1.250"], ["fetch", "/progress?alive=1"],
                ["fetch", "/progress?alive=1"], ["beacon", "/progress?gone=1"]]),
        ]
        for engine, token, requests in table:
            with self.subTest(fetch=engine["fetch"], token=token):
                seen = run_page(play(token=token), engine, steps)
                self.assertEqual(seen["requests"], requests)
                self.assertEqual(seen["video"]["src"], PLAY["address"])
                self.assertEqual(seen["state"], "1.3 s")

    def test_a_live_stream_says_so(self):
        for described, duration in [(play(live=True), 30.0), (play(), "Infinity")]:
            with self.subTest(live=described["live"]):
                seen = run_page(described, NEW_ENGINE, [
                    ["fire", "video", "timeupdate", {"currentTime": 1.25, "duration": duration}]])
                self.assertEqual(seen["state"], "live, 1.3 s")

    def test_streaming_kinds_say_plainly_when_the_engine_cannot_run_them(self):
        table = [
            ("hls", OLD_ENGINE, "Media Source Extensions", "hls"),
            ("dash", OLD_ENGINE, "Media Source Extensions", "dash"),
            ("hls", dict(NEW_ENGINE, hls="absent"), "HLS player did not load", "hls"),
            ("dash", dict(NEW_ENGINE, dash="absent"), "DASH player did not load", "dash"),
            ("dash", dict(NEW_ENGINE, dash="unsupported"), "Media Source Extensions", "dash"),
        ]
        for kind, engine, words, error in table:
            with self.subTest(kind=kind, engine=engine):
                seen = run_page(play(kind=kind), engine)
                self.assertTrue(seen["state"].startswith("cannot play ("), seen["state"])
                self.assertIn(words, seen["state"])
                self.assertIn(["fetch" if engine["fetch"] else "xhr GET",
                               "/progress?error=%s&details=unsupported&play=T0k3n" % error],
                              seen["requests"])
                self.assertEqual(seen["video"]["src"], "")

    def test_streaming_players_get_the_address_the_size_cap_and_report_their_errors(self):
        seen = run_page(play(kind="hls", address="/relay/T0k3n/0/m.m3u8"), NEW_ENGINE,
                        [["hls-error", {"fatal": False, "type": "mediaError",
                                        "details": "bufferStalledError"}],
                         ["hls-error", {"fatal": True, "type": "networkError",
                                        "details": "manifestLoadError"}]])
        self.assertEqual(seen["hls"]["source"], "http://127.0.0.1:47810/relay/T0k3n/0/m.m3u8")
        self.assertTrue(seen["hls"]["attached"])
        self.assertTrue(seen["hls"]["config"]["capLevelToPlayerSize"])
        self.assertTrue(seen["hls"]["destroyed"])
        self.assertEqual(seen["state"], "cannot play (networkError: manifestLoadError)")
        self.assertEqual(seen["requests"],
                         [["fetch", "/progress?error=hls&details=manifestLoadError&play=T0k3n"]])

        seen = run_page(play(kind="dash", address="/relay/T0k3n/0/m.mpd"), NEW_ENGINE,
                        [["dash-error", {"code": 25, "message": "manifest not loaded"}]])
        self.assertEqual(seen["dash"]["source"], "http://127.0.0.1:47810/relay/T0k3n/0/m.mpd")
        self.assertTrue(seen["dash"]["autoplay"])
        self.assertTrue(seen["dash"]["settings"]["streaming"]["abr"]["limitBitrateByPortal"])
        self.assertTrue(seen["dash"]["reset"])
        self.assertEqual(seen["state"], "cannot play (dash: manifest not loaded)")
        self.assertEqual(seen["requests"],
                         [["fetch", "/progress?error=dash&details=25&play=T0k3n"]])

    def test_separate_audio_follows_the_video(self):
        described = play(audio="/relay/T0k3n/1/a.m4a")
        # step, then what the audio is: (currentTime, paused, playbackRate, volume, muted)
        table = [
            (["fire", "video", "playing", {"currentTime": 2.0, "paused": False}],
             (2.0, False, 1, 1, False)),
            # in step; near: it catches up by playing faster, at most 10 % faster
            (["fire", "video", "timeupdate", {"currentTime": 2.08}], (2.0, False, 1, 1, False)),
            (["fire", "video", "timeupdate", {"currentTime": 2.15}], (2.0, False, 1.1, 1, False)),
            (["set", "audio", {"currentTime": 2.35}], (2.35, False, 1.1, 1, False)),
            (["fire", "video", "timeupdate", {"currentTime": 2.2}], (2.35, False, 0.9, 1, False)),
            # far: it jumps
            (["fire", "video", "timeupdate", {"currentTime": 2.9}], (2.9, False, 1, 1, False)),
            (["fire", "video", "timeupdate", {"currentTime": 2.92}], (2.9, False, 1, 1, False)),
            (["fire", "video", "ratechange", {"playbackRate": 1.5}], (2.9, False, 1.5, 1, False)),
            (["fire", "video", "volumechange", {"volume": 0.5, "muted": True}],
             (2.9, False, 1.5, 0.5, True)),
            (["fire", "video", "waiting"], (2.9, True, 1.5, 0.5, True)),
            (["fire", "video", "playing"], (2.9, False, 1.5, 0.5, True)),
            (["fire", "video", "seeking", {"currentTime": 40.0, "seeking": True}],
             (40.0, False, 1.5, 0.5, True)),
            (["fire", "video", "waiting"], (40.0, True, 1.5, 0.5, True)),
            (["fire", "video", "timeupdate", {"currentTime": 40.0, "seeking": False}],
             (40.0, True, 1.5, 0.5, True)),
            # the video plays on after the seek without a "playing" event
            (["fire", "video", "timeupdate", {"currentTime": 40.03}],
             (40.0, False, 1.5, 0.5, True)),
            (["fire", "video", "pause", {"paused": True}], (40.0, True, 1.5, 0.5, True)),
            (["fire", "video", "timeupdate", {"currentTime": 41.0}], (40.0, True, 1.5, 0.5, True)),
        ]
        steps = []
        for step, expected in table:
            steps.append(step)
            with self.subTest(step=step):
                audio = run_page(described, NEW_ENGINE, steps)["audio"]
                self.assertEqual(audio["src"], "/relay/T0k3n/1/a.m4a")
                self.assertEqual((audio["currentTime"], audio["paused"],
                                  round(audio["playbackRate"], 3), audio["volume"],
                                  audio["muted"]), expected)

    def test_a_failing_audio_stream_is_reported(self):
        seen = run_page(play(audio="/relay/T0k3n/1/a.m4a"), NEW_ENGINE,
                        [["fire", "audio", "error", {"error": {"code": 4}}]])
        self.assertEqual(seen["state"], "cannot play (audio error 4)")
        self.assertEqual(seen["requests"],
                         [["fetch", "/progress?error=audio&details=4&play=T0k3n"]])

    def test_a_start_stuck_with_its_data_buffered_is_seeked_again(self):
        stuck = {"paused": False, "readyState": 2, "currentTime": 0.04, "buffered": [[0, 4]]}
        moving = [["set", "video", stuck], ["advance", 500],
                  ["set", "video", {"currentTime": 0.5}], ["advance", 500],
                  ["set", "video", {"currentTime": 1.0}], ["advance", 600]]
        table = [
            ([["set", "video", stuck], ["advance", 2100]],
             [["fetch", "/progress?restarted=0.040&play=T0k3n"]]),
            ([["set", "video", dict(stuck, readyState=3)], ["advance", 2100]], []),
            ([["set", "video", dict(stuck, paused=True)], ["advance", 2100]], []),
            # really waiting for data
            ([["set", "video", dict(stuck, buffered=[[0, 0.3]])], ["advance", 2100]], []),
            (moving, []),  # playing, though its ready state says otherwise
        ]
        for steps, requests in table:
            with self.subTest(steps=steps):
                seen = run_page(play(), NEW_ENGINE, steps)
                self.assertEqual(seen["requests"], requests)
