"""The real streaming players (the pinned hls.js and dash.js bundles) start in an engine shaped
like the Windows program's web view: IE11's built-ins only (ie11_engine.js, under Node.js).
Each plays a relayed fixture stream from a real service: the page's scripts load without an
error, the player attaches to the media source, asks the relay for the playlist or manifest
and then the first segment, and appends it. The same run in a modern engine is the control."""

import io
import json
import os
import subprocess
import unittest
import urllib.parse
import urllib.request

from service_case import HERE, serve
from web_fixtures import media as fixture_media
from web_fixtures import origins as fixture_origins
import parse_service  # noqa: E402 - service_case puts the service on the path

ROOT = os.path.join(HERE, "..", "..")
WEB = os.path.join(ROOT, "build", "web")
CACHE = os.environ.get("QUORVEL_FIXTURE_CACHE") or os.path.join(ROOT, "build", "fixtures")
POLYFILL = "/player/core-js-bundle.min.js"

# What the stand-in must really lack for the run to mean anything.
IE11_MISSING = {"Promise", "Symbol", "fetch", "TextDecoder", "Array.from", "Object.assign",
                "Number.isFinite", "Uint8Array.from", "Uint8Array.of",
                "Uint8Array.prototype.slice", "URL constructor", "chained Map.set",
                "Map iterators"}


class EngineCase(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        if not os.path.isdir(os.path.join(WEB, "node_modules", "hls.js")):
            raise AssertionError("no players in build/web: run scripts/install-web-parts.sh")
        cls.web = fixture_origins.Origins(fixture_media.make(CACHE))
        cls.log = io.StringIO()
        cls.service = serve(parse_service.Service(("127.0.0.1", 0), cls.web.media_dir, WEB,
                                                  parse_service.Log(cls.log)))
        cls.root = "http://127.0.0.1:%d" % cls.service.server_address[1]

    @classmethod
    def tearDownClass(cls):
        cls.service.shutdown()
        cls.service.server_close()
        cls.web.close()

    def page_for(self, address):
        """The path of the player page for `address`, and the page the service answers there."""
        path = "/?url=" + urllib.parse.quote(address, safe=":/")
        with urllib.request.urlopen(self.root + path, timeout=60) as answer:
            return path, answer.read().decode("utf-8")

    def run_engine(self, page, engine, media_source=True, appends=0, leave_out=(), seconds=20):
        """What the page (path, markup) did in the stand-in `engine`, run until `appends` source
        buffers have media in them or `seconds` have passed."""
        scenario = {"base": self.root, "path": page[0], "html": page[1], "engine": engine,
                    "mediaSource": media_source, "wait": {"appends": appends},
                    "seconds": seconds, "leaveOut": list(leave_out)}
        done = subprocess.run(["node", os.path.join(HERE, "ie11_engine.js")],
                              input=json.dumps(scenario), capture_output=True, text=True,
                              timeout=90)
        self.assertEqual(done.returncode, 0, done.stderr)
        return json.loads(done.stdout)


class RealPlayersTest(EngineCase):
    def test_each_player_plays_its_first_segment_in_both_engines(self):
        web = self.web
        # page, kind, the relayed addresses asked first (by their ends), media buffers awaited
        table = [
            ("/og-hls.html", "hls", ["/index.m3u8", "/seg-0.ts"], 1),
            ("/dash.html", "dash", ["/manifest.mpd", "/init-0.m4s", "/chunk-0-00001.m4s"], 2),
        ]
        for path, kind, asked, appends in table:
            page = self.page_for(web.site + path)
            for engine in ("ie11", "modern"):
                with self.subTest(page=path, engine=engine):
                    seen = self.run_engine(page, engine, appends=appends)
                    if engine == "ie11":
                        self.assertEqual(IE11_MISSING - set(seen["missing"]), set())
                        self.assertIn(POLYFILL, seen["scripts"])
                    else:
                        self.assertEqual(seen["missing"], [])
                        self.assertNotIn(POLYFILL, seen["scripts"])
                    self.assertEqual(seen["errors"], [])
                    # the player's parts (menus, keys, memory) took the play too
                    self.assertGreater(seen["parts"]["registered"], 0)
                    self.assertEqual(seen["parts"]["ran"], seen["parts"]["registered"])
                    self.assertEqual(seen["attached"], ["video"])
                    self.assertTrue(seen["src"].startswith("blob:"), seen["src"])
                    relayed = [r for r in seen["requests"] if r.startswith("/relay/")]
                    self.assertEqual(self.first_of(relayed, asked), asked, relayed)
                    media = [b for b in seen["sourceBuffers"]
                             if any("moof" in a["boxes"] for a in b["appends"])]
                    self.assertEqual(len(media), appends, seen["sourceBuffers"])
                    for buffer in media:
                        self.assertTrue(buffer["type"].startswith(("video/mp4", "audio/mp4")))
                        self.assertIn("moov", buffer["appends"][0]["boxes"])
                    if kind == "hls":
                        config = seen["hlsConfig"]
                        self.assertTrue(config["capLevelToPlayerSize"])
                        if engine == "ie11":
                            self.assertIs(config["enableWorker"], False)
                            self.assertIs(config["lowLatencyMode"], False)
                            self.assertTrue(config["loader"].startswith("function"), config)
                        else:
                            self.assertNotIn("enableWorker", config)

    def test_without_the_bundle_the_hls_player_fails_to_load_there(self):
        # What the stand-in is for: the pinned hls.js needs built-ins that engine lacks.
        page = self.page_for(self.web.media + "/hls/index.m3u8")
        seen = self.run_engine(page, "ie11", leave_out=[POLYFILL], seconds=3)
        self.assertTrue(any(e.startswith("TypeError: Array.from is not a function")
                            for e in seen["errors"]), seen["errors"])
        self.assertIn("HLS player did not load", seen["state"])
        self.assertEqual([r for r in seen["requests"] if r.startswith("/relay/")], [])

    def test_without_media_source_extensions_the_page_says_so_plainly(self):
        for path, kind in [("/og-hls.html", "HLS"), ("/dash.html", "DASH")]:
            with self.subTest(kind=kind):
                page = self.page_for(self.web.site + path)
                seen = self.run_engine(page, "ie11", media_source=False, seconds=3)
                self.assertEqual(seen["errors"], [])
                # the search was told, so a site's choice of formats could go to a whole file
                self.assertTrue(seen["requests"][0].startswith("/find?mse=0&"), seen["requests"])
                self.assertIn("no Media Source Extensions", seen["state"])
                self.assertEqual([r for r in seen["requests"] if r.startswith("/relay/")], [])
                self.assertEqual(seen["sourceBuffers"], [])

    @staticmethod
    def first_of(requested, ends):
        """`ends`, in the order the first request ending in each was made."""
        first = {}
        for at, request in enumerate(requested):
            for end in ends:
                if request.split("?")[0].endswith(end):
                    first.setdefault(end, at)
        return sorted(first, key=first.get)


def fmt(format_id, protocol, ext, vcodec, acodec, height, tbr):
    described = {"format_id": format_id, "url": "http://media.test/" + format_id,
                 "protocol": protocol, "ext": ext, "vcodec": vcodec, "acodec": acodec,
                 "height": height, "tbr": tbr}
    return {key: value for key, value in described.items() if value is not None}


HLS_720 = fmt("hls-720", "m3u8_native", "mp4", "avc1.4d401f", "mp4a.40.2", 720, 2000)
DASH_VIDEO = fmt("dash-v", "http_dash_segments", "mp4", "avc1.64001f", "none", 1080, 3000)
DASH_AUDIO = fmt("dash-a", "http_dash_segments", "m4a", "none", "mp4a.40.2", None, 128)
MP4_360 = fmt("mp4-360", "https", "mp4", "avc1.42001e", "mp4a.40.2", 360, 600)
MP4_720 = fmt("mp4-720", "https", "mp4", "avc1.4d401f", "mp4a.40.2", 720, 1500)
MP4_1440 = fmt("mp4-1440", "https", "mp4", "avc1.640032", "mp4a.40.2", 1440, 8000)
MP4_UNKNOWN = fmt("mp4-unknown", "http", "mp4", None, None, None, None)
WEBM_480 = fmt("webm-480", "https", "webm", "vp9", "opus", 480, 800)
VIDEO_ONLY = fmt("v-only", "https", "mp4", "avc1.64001f", "none", 1080, 4000)
AUDIO_ONLY = fmt("a-only", "https", "m4a", "none", "mp4a.40.2", None, 128)


class FormatChoiceTest(unittest.TestCase):
    """An engine without Media Source Extensions plays whole files only: where the site offers
    a progressive H.264/AAC MP4, that is chosen; otherwise the choice is what it always was."""

    def test_which_format_each_engine_gets(self):
        from finding import ytdlp  # noqa: PLC0415 - the service's path is set by service_case
        yt_dlp = ytdlp.module()
        self.assertIsNotNone(yt_dlp, ytdlp.problem())
        # offered -> chosen with Media Source Extensions, chosen without
        table = [
            ([HLS_720, DASH_VIDEO, DASH_AUDIO, MP4_360], "dash-v+dash-a", "mp4-360"),
            ([MP4_360, MP4_720, MP4_1440, VIDEO_ONLY, AUDIO_ONLY], "v-only+a-only", "mp4-720"),
            ([MP4_1440, HLS_720], "hls-720", "mp4-1440"),
            ([MP4_UNKNOWN, WEBM_480, HLS_720], "hls-720", "mp4-unknown"),
            # nothing progressive the engine decodes: the page then says it cannot play streams
            ([HLS_720, WEBM_480], "hls-720", "hls-720"),
            ([DASH_VIDEO, DASH_AUDIO], "dash-v+dash-a", "dash-v+dash-a"),
        ]
        for offered, with_mse, without in table:
            for media_source, expected in ((True, with_mse), (False, without)):
                with self.subTest(offered=[f["format_id"] for f in offered],
                                  media_source=media_source):
                    options = {"format": ytdlp.format_choice(media_source), "quiet": True,
                               "simulate": True, "logger": None}
                    with yt_dlp.YoutubeDL(options) as ydl:
                        chosen = ydl.process_ie_result(
                            {"id": "x", "title": "t", "formats": [dict(f) for f in offered],
                             "extractor": "generic", "extractor_key": "Generic",
                             "webpage_url": "http://site.test/"}, download=False)
                    self.assertEqual(chosen["format_id"], expected)
