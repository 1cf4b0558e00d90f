"""The player page's menus and keys (choices.js, keys.js) in a stand-in engine under Node.js
(parts_engine.js): what each menu offers for HLS, DASH and files, what choosing does to the
streaming player and the video, what each key does, and what stays untouched."""

import json
import os
import subprocess
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))

FILE = {"kind": "file", "address": "/relay/T/0/a.mp4", "audio": None, "live": False,
        "token": "T", "title": "", "page": "http://site.test/p", "media": "http://m.test/a.mp4"}
HLS = {"hls": {
    "levels": [{"height": 180, "bitrate": 300000}, {"height": 540, "bitrate": 1500000},
               {"height": 360, "bitrate": 800000}],
    "audioTracks": [{"name": "English", "lang": "en", "default": False},
                    {"name": "Français", "lang": "fr", "default": True}],
    "audioTrack": 1,
    "subtitleTracks": [{"name": "English", "lang": "en"}], "subtitleTrack": -1}}
DASH = {"dash": {
    "video": [{"id": "v1", "height": 360, "bandwidth": 800000},
              {"id": "v0", "height": 180, "bandwidth": 250000}],
    "audio": [{"lang": "en", "labels": [{"text": "English"}]}, {"lang": "de", "labels": []}],
    "text": [{"lang": "en", "labels": [], "roles": [{"value": "subtitle"}]}]}}


def run(play=FILE, stream=None, steps=(), engine=None, video=None):
    scenario = {"play": play, "stream": stream or {}, "steps": list(steps),
                "engine": engine or {}, "video": video or {}}
    done = subprocess.run(["node", os.path.join(HERE, "parts_engine.js")],
                          input=json.dumps(scenario), capture_output=True, text=True, timeout=60)
    if done.returncode != 0:
        raise AssertionError("parts_engine.js failed: %s" % done.stderr)
    return json.loads(done.stdout)


def shown(result):
    return {name: m["options"] for name, m in result["menus"].items() if m["shown"]}


class MenusTest(unittest.TestCase):
    def test_what_each_kind_of_stream_offers(self):
        speeds = ["0.5×", "0.75×", "1×", "1.25×", "1.5×", "1.75×", "2×"]
        subtitled = dict(FILE, subtitles=[
            {"lang": "en", "label": "English", "address": "/relay/T/1/en.vtt", "format": "vtt"},
            {"lang": "fr", "label": "", "address": "/relay/T/2/fr.srt?as=vtt", "format": "srt"}])
        formats = dict(FILE, formats=[{"address": "/relay/T/0/a.mp4", "height": 360},
                                      {"address": "/relay/T/3/b.mp4", "height": 720,
                                       "bitrate": 2500000}])
        table = [
            ("HLS: levels by height, the default audio first, subtitles",
             dict(FILE, kind="hls"), HLS,
             {"quality": ["Auto", "540p · 1.5 Mb/s", "360p · 800 kb/s", "180p · 300 kb/s"],
              "audio": ["Français", "English"], "subtitles": ["Off", "English"],
              "speed": speeds}),
            ("DASH once its stream is known", dict(FILE, kind="dash"), DASH,
             {"quality": ["Auto", "360p · 800 kb/s", "180p · 250 kb/s"],
              "audio": ["English", "de"], "subtitles": ["Off", "en"], "speed": speeds}),
            ("a file with the extraction's subtitles", subtitled, None,
             {"subtitles": ["Off", "English", "fr"], "speed": speeds}),
            ("a file in two formats", formats, None,
             {"quality": ["Auto", "720p · 2.5 Mb/s", "360p"], "speed": speeds}),
            ("an engine without text tracks", subtitled, None, {"speed": speeds}),
            ("a plain file", FILE, None, {"speed": speeds}),
        ]
        for name, play, stream, menus in table:
            with self.subTest(name):
                steps = [["dash", "streamInitialized"]] if stream is DASH else []
                engine = {"tracks": False} if "without" in name else {}
                result = run(play, stream, steps, engine)
                self.assertEqual(shown(result), menus)
                # Subtitles are off unless the stream says otherwise; nothing is fetched yet.
                self.assertTrue(all(t["mode"] == "disabled" for t in result["tracks"]))
                if stream is DASH:
                    self.assertEqual(result["dash"]["text"], -1)

    def test_choosing_reaches_the_player(self):
        subtitled = dict(FILE, subtitles=[
            {"lang": "en", "label": "English", "address": "/relay/T/1/en.vtt", "format": "vtt"}])
        formats = dict(FILE, formats=[{"address": "/relay/T/0/a.mp4", "height": 360},
                                      {"address": "/relay/T/3/b.mp4", "height": 720}])
        table = [
            ("HLS level", dict(FILE, kind="hls"), HLS, [["choose", "quality", "1"]],
             lambda r: r["hls"]["currentLevel"] == 1, "Quality: 540p · 1.5 Mb/s"),
            ("HLS back to auto", dict(FILE, kind="hls"), HLS,
             [["choose", "quality", "2"], ["choose", "quality", "auto"]],
             lambda r: r["hls"]["currentLevel"] == -1, "Quality: Auto"),
            ("HLS audio", dict(FILE, kind="hls"), HLS, [["choose", "audio", "0"]],
             lambda r: r["hls"]["audioTrack"] == 0, "Audio: English"),
            ("HLS subtitles", dict(FILE, kind="hls"), HLS, [["choose", "subtitles", "0"]],
             lambda r: r["hls"]["subtitleTrack"] == 0 and r["hls"]["subtitleDisplay"],
             "Subtitles: English"),
            ("DASH representation", dict(FILE, kind="dash"), DASH,
             [["dash", "streamInitialized"], ["choose", "quality", "v0"]],
             lambda r: r["dash"]["representation"] == "v0" and r["dash"]["settings"][-1] == {
                 "streaming": {"abr": {"autoSwitchBitrate": {"video": False}}}},
             "Quality: 180p · 250 kb/s"),
            ("DASH audio", dict(FILE, kind="dash"), DASH,
             [["dash", "streamInitialized"], ["choose", "audio", "1"]],
             lambda r: r["dash"]["audio"] == 1, "Audio: de"),
            ("DASH text", dict(FILE, kind="dash"), DASH,
             [["dash", "streamInitialized"], ["choose", "subtitles", "0"]],
             lambda r: r["dash"]["text"] == 0 and r["dash"]["textEnabled"], "Subtitles: en"),
            ("extracted subtitles", subtitled, None, [["choose", "subtitles", "0"]],
             lambda r: r["tracks"] == [{"src": "/relay/T/1/en.vtt", "label": "English",
                                        "srclang": "en", "mode": "showing"}],
             "Subtitles: English"),
            ("another format, at the same place, still playing, after a hasty switch",
             formats, None,
             [["video", "timeupdate", {"currentTime": 12.5}], ["choose", "quality", "0"],
              ["video", "emptied", {"currentTime": 0, "paused": True}],
              ["choose", "quality", "1"], ["video", "loadedmetadata", {}]],
             lambda r: r["video"]["src"] == "/relay/T/3/b.mp4"
             and r["video"]["currentTime"] == 12.5 and not r["video"]["paused"],
             "Quality: 720p"),
            ("speed, pitch kept", FILE, None, [["choose", "speed", "1.5"]],
             lambda r: r["video"]["playbackRate"] == 1.5 and r["video"]["preservesPitch"],
             "Speed 1.5×"),
        ]
        for name, play, stream, steps, effect, note in table:
            with self.subTest(name):
                result = run(play, stream, steps)
                self.assertTrue(effect(result), result)
                self.assertEqual(result["notes"][-1], note)

    def test_a_new_play_replaces_the_menus_and_their_tracks(self):
        subtitled = dict(FILE, subtitles=[
            {"lang": "en", "label": "English", "address": "/relay/T/1/en.vtt", "format": "vtt"}])
        result = run(subtitled, None, [["again"], ["key", "]"]])
        self.assertEqual(result["bars"], 1)
        self.assertEqual(len(result["tracks"]), 1)
        self.assertEqual(result["notes"], ["Speed 1.25×"])


class KeysTest(unittest.TestCase):
    def test_each_key_by_its_effect(self):
        subtitled = dict(FILE, subtitles=[
            {"lang": "en", "label": "English", "address": "/relay/T/1/en.vtt", "format": "vtt"}])
        at30 = {"currentTime": 30}
        table = [
            (" ", {}, lambda r: r["video"]["paused"], "Pause"),
            ("k", {"paused": True}, lambda r: not r["video"]["paused"], "Play"),
            ("ArrowLeft", at30, lambda r: r["video"]["currentTime"] == 25, "−5 s · 0:25"),
            ("ArrowRight", at30, lambda r: r["video"]["currentTime"] == 35, "+5 s · 0:35"),
            ("j", {"currentTime": 4}, lambda r: r["video"]["currentTime"] == 0, "−10 s · 0:00"),
            ("l", {"currentTime": 55}, lambda r: r["video"]["currentTime"] == 60,
             "+10 s · 1:00"),
            ("ArrowUp", {"volume": 0.5, "muted": True},
             lambda r: r["video"]["volume"] == 0.6 and not r["video"]["muted"], "Volume 60%"),
            ("ArrowDown", {"volume": 0.05}, lambda r: r["video"]["volume"] == 0, "Volume 0%"),
            ("m", {}, lambda r: r["video"]["muted"], "Muted"),
            ("7", {}, lambda r: r["video"]["currentTime"] == 42, "70% · 0:42"),
            ("]", {}, lambda r: r["video"]["playbackRate"] == 1.25, "Speed 1.25×"),
            ("[", {"playbackRate": 0.5}, lambda r: r["video"]["playbackRate"] == 0.5,
             "Speed 0.5×"),
            ("c", {}, lambda r: r["tracks"][0]["mode"] == "showing", "Subtitles: English"),
            ("f", {}, lambda r: r["fullscreen"] == ["div"], None),
            ("n", {}, lambda r: r["moved"] == ["next"], "Next"),
            ("p", {}, lambda r: r["moved"] == ["previous"], "Previous"),
        ]
        for engine in ({}, {"ieKeys": True}):
            for key, video, effect, note in table:
                with self.subTest(key=key, engine=engine):
                    result = run(subtitled, {"list": True}, [["key", key]], engine, video)
                    self.assertTrue(effect(result), result)
                    self.assertEqual(result["notes"][-1:], [note] if note else [])
                    self.assertEqual(result["prevented"], [key])

    def test_keys_left_alone(self):
        table = [
            ("Escape stays the program's", "Escape", {}),
            ("typed into a menu", "ArrowDown", {"target": "select"}),
            ("typed into a field", "k", {"target": "input"}),
            ("Space on a button", " ", {"target": "button"}),
            ("with Ctrl", "f", {"ctrlKey": True}),
            ("no list to move through", "n", {}),
            ("a live stream has no tenths", "5", {}),
        ]
        for name, key, options in table:
            with self.subTest(name):
                video = {"duration": "live"} if "live" in name else {}
                result = run(FILE, {}, [["key", key, options]], video=video)
                self.assertEqual(result["prevented"], [])
                self.assertEqual(result["notes"], [])
                self.assertFalse(result["video"]["paused"])

    def test_c_turns_the_last_subtitles_off_and_on_again(self):
        result = run(dict(FILE, kind="hls"), HLS, [["key", "c"], ["key", "c"], ["key", "c"]])
        self.assertEqual(result["notes"], ["Subtitles: English", "Subtitles off",
                                           "Subtitles: English"])
        self.assertEqual(result["hls"]["subtitleTrack"], 0)
        self.assertEqual(run(FILE, None, [["key", "c"]])["notes"], ["No subtitles"])


if __name__ == "__main__":
    unittest.main()
