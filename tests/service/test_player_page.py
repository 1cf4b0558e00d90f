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
from player import pages  # noqa: E402 - service_case puts the service on the path

PLAYER = os.path.join(HERE, "..", "..", "service", "player")
OWN_SCRIPTS = ("reports.js", "player.js")
# The test command installs the web parts (scripts/install-web-parts.sh) into build/web.
ACORN = os.path.join(HERE, "..", "..", "build", "web", "node_modules", "acorn")

PLAY = {"kind": "file", "address": "/relay/T0k3n/0/a.mp4", "audio": None, "live": False,
        "token": "T0k3n", "title": "", "page": None, "media": "http://127.0.0.1:9/a.mp4"}
DRM_TEXT = "This video is protected by DRM; Quorvel does not play protected video."


def play(**changes):
    return dict(PLAY, **changes)


def run_node(*args, stdin=None):
    done = subprocess.run(["node", *args], input=stdin, capture_output=True, text=True,
                          timeout=60)
    if done.returncode != 0:
        raise AssertionError("node %s failed: %s" % (" ".join(args[:1]), done.stderr))
    return done.stdout


class PagesTest(unittest.TestCase):
    def test_each_kind_loads_its_streaming_player_between_the_reports_and_the_player(self):
        table = [
            ("file", ["/player/reports.js", "/player/player.js"]),
            ("hls", ["/player/reports.js", "/player/hls.min.js", "/player/player.js"]),
            ("dash", ["/player/reports.js", "/player/dash.mediaplayer.min.js",
                      "/player/player.js"]),
        ]
        for kind, scripts in table:
            with self.subTest(kind=kind):
                answer = Answer(pages.player_page(play(kind=kind)))
                self.assertEqual(answer.scripts, scripts)
                self.assertEqual(answer.play, play(kind=kind))

    def test_the_play_description_survives_any_address(self):
        hostile = "http://127.0.0.1:9/a.mp4?q=</script><script>alert(1)</script>&'\"<!--é中"
        described = play(address=hostile, media=hostile, audio=hostile + "&audio",
                         title="</title><b>電影</b> & \"quotes\"", page=hostile + "#page")
        page = pages.player_page(described)
        answer = Answer(page)
        self.assertEqual(answer.play, described)
        self.assertEqual(answer.scripts, ["/player/reports.js", "/player/player.js"])
        self.assertEqual(answer.title, described["title"])
        self.assertTrue(answer.says("playing " + hostile), answer.text)
        self.assertEqual(page.lower().count("<script"), 3)
        self.assertNotIn("<!--", page)

    def test_titles_and_headings_by_where_the_media_came_from(self):
        table = [
            (play(), "Quorvel parse service: playing", "Playing http://127.0.0.1:9/a.mp4"),
            (play(title="Clip", page="http://site.test/p"), "Clip",
             "Clip (http://site.test/p): playing http://127.0.0.1:9/a.mp4"),
            (play(page="http://site.test/p"), "Quorvel parse service: playing",
             "untitled page (http://site.test/p): playing http://127.0.0.1:9/a.mp4"),
        ]
        for described, title, heading in table:
            with self.subTest(title=title, heading=heading):
                answer = Answer(pages.player_page(described))
                self.assertEqual(answer.title, title)
                self.assertTrue(answer.says(heading), answer.text)

    def test_the_drm_page_says_so_names_the_address_and_runs_nothing(self):
        address = "https://site.test/v.mpd?a=1&b=<2>"
        page = pages.drm_page(address)
        answer = Answer(page)
        self.assertTrue(answer.says(DRM_TEXT), answer.text)
        self.assertTrue(answer.says(address), answer.text)
        self.assertNotIn("<script", page.lower())
        self.assertNotIn("<video", page.lower())
        self.assertNotIn("<2>", page)

    def test_the_refusal_page_keeps_the_reason_and_reports_keys_only(self):
        page = pages.refusal_page("No video was found in <code>x&amp;y</code>.",
                                  "http://127.0.0.1:47810/media/sample.webm?a=<b>")
        answer = Answer(page)
        self.assertTrue(answer.says("No video was found in x&y."), answer.text)
        self.assertIn("<code>x&amp;y</code>", page)
        self.assertIn("sample.webm?a=&lt;b&gt;", page)
        self.assertEqual(answer.scripts, ["/player/reports.js"])

    def test_every_page_asks_for_the_newest_document_mode_first(self):
        for name, page in [("player", pages.player_page(PLAY)), ("drm", pages.drm_page("x")),
                           ("refusal", pages.refusal_page("why", "http://h/a.webm"))]:
            with self.subTest(page=name):
                head = page.split("<head>", 1)[1].lstrip()
                self.assertTrue(head.startswith(
                    '<meta http-equiv="X-UA-Compatible" content="IE=edge">'), head[:80])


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
        for kind in ("file", "hls", "dash"):
            page = pages.player_page(play(kind=kind))
            for chunk in page.split("<script")[1:]:
                self.assertTrue(chunk.startswith((' src="', ' type="application/json"')),
                                chunk[:60])


OLD_ENGINE = {"fetch": False, "beacon": False, "mediaSource": False,
              "hls": "supported", "dash": "supported"}
NEW_ENGINE = {"fetch": True, "beacon": True, "mediaSource": True,
              "hls": "supported", "dash": "supported"}


def run_page(described, engine, steps=()):
    scenario = {"play": described, "engine": engine, "steps": list(steps)}
    return json.loads(run_node(os.path.join(HERE, "player_engine.js"),
                               stdin=json.dumps(scenario)))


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
