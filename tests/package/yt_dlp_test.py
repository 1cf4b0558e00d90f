"""Which yt-dlp the service loads when the machine has several, and what it says of its age.

    /usr/bin/python3 -m unittest -v yt_dlp_test      (from tests/package)
"""

import datetime
import os
import re
import subprocess
import sys
import tempfile
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
SERVICE = os.path.normpath(os.path.join(HERE, "..", "..", "service"))
sys.path.insert(0, SERVICE)
from finding import ytdlp  # noqa: E402

def fake_copy(where, place, version, archive=False):
    """A stand-in yt_dlp package that says which copy it is: in a folder, or inside a zip
    archive as the one-file service and the single-file release carry it."""
    files = {"yt_dlp/__init__.py": "from . import extractor, version\nplace = %r\n" % place,
             "yt_dlp/version.py": "__version__ = %r\n" % version,
             "yt_dlp/extractor/__init__.py": "def gen_extractor_classes():\n    return []\n"}
    if archive:
        with zipfile.ZipFile(where, "w") as packed:
            for name, text in files.items():
                packed.writestr(name, text)
        return
    for name, text in files.items():
        os.makedirs(os.path.dirname(os.path.join(where, name)), exist_ok=True)
        with open(os.path.join(where, name), "w") as f:
            f.write(text)


class TheNewestCopyWins(unittest.TestCase):
    def loaded(self, on_sys_path, on_path=()):
        """The copy the loader imports, given (place, version) copies on sys.path in order
        (a place ending in .pyz is an archive) and single-file releases on PATH."""
        with tempfile.TemporaryDirectory() as folder:
            entries, path = [], []
            for place, version in on_sys_path:
                where = os.path.join(folder, place)
                fake_copy(where, place, version, archive=place.endswith(".pyz"))
                entries.append(where)
            for place, version in on_path:
                os.makedirs(os.path.join(folder, place))
                fake_copy(os.path.join(folder, place, "yt-dlp"), place, version, archive=True)
                path.append(os.path.join(folder, place))
            program = ("import sys\nsys.path[:0] = %r + [%r]\nfrom finding import ytdlp\n"
                       "print(ytdlp.module().place, ytdlp.version())" % (entries, SERVICE))
            done = subprocess.run([sys.executable, "-I", "-S", "-c", program], text=True,
                                  capture_output=True, env={"PATH": os.pathsep.join(path)},
                                  timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done.stdout.split()

    def test_choices(self):
        table = [
            # copies on sys.path, first first; releases on PATH; the one loaded
            ([("user", "2025.06.01"), ("debian", "2025.04.30")], [], "user"),
            ([("user", "2023.01.02"), ("debian", "2025.04.30")], [], "debian"),
            ([("user", "2025.04.30"), ("debian", "2025.04.30")], [], "user"),
            ([("service.pyz", "2025.04.30")], [], "service.pyz"),
            ([("service.pyz", "2025.04.30"), ("user", "2025.09.26")], [], "user"),
            ([("service.pyz", "2025.04.30")], [("bin", "2025.10.22")], "bin"),
            ([("debian", "2025.04.30")], [("bin", "2024.12.13")], "debian"),
        ]
        for on_sys_path, on_path, expected in table:
            with self.subTest(on_sys_path=on_sys_path, on_path=on_path):
                self.assertEqual(self.loaded(on_sys_path, on_path)[0], expected)


class ItsAge(unittest.TestCase):
    def test_advice_only_past_a_year(self):
        today = datetime.date(2026, 6, 1)
        table = [
            ("2025.06.01", None),             # a year to the day: still fresh
            ("2025.05.31", "stale"),
            ("2026.05.20.232839", None),      # a nightly's time after the date
            ("2023.03.04", "stale"),
            ("not-a-date", None),
            ("2025.02.30", None),             # no such day: no claim about its age
        ]
        for version, expected in table:
            with self.subTest(version=version):
                ytdlp._chosen_version, ytdlp._chosen_place = version, "/somewhere"
                self.addCleanup(setattr, ytdlp, "_chosen_version", "")
                ytdlp._chosen.set()
                text, advice = ytdlp.freshness(today)
                self.assertEqual(text, "yt-dlp " + version)
                self.assertEqual(advice and "stale", expected)
                if advice:
                    self.assertIn(version, advice)
                    self.assertIn("pip install --user -U yt-dlp", advice)

    def test_refusals_say_it(self):
        from player import pages  # noqa: PLC0415
        today = datetime.date.today().strftime("%Y.%m.%d")
        for chosen, said in (("2023.03.04", "yt-dlp 2023.03.04 is more than a year old"),
                             (today, "searched with yt-dlp %s." % today)):
            ytdlp._chosen_version, ytdlp._chosen_place = chosen, "/somewhere"
            self.addCleanup(setattr, ytdlp, "_chosen_version", "")
            ytdlp._chosen.set()
            for page in (pages.refusal_page("No video.", "http://x/a.webm"),
                         pages.player_page("http://x/page", "http://x/a.webm")):
                with self.subTest(version=chosen):
                    self.assertRegex(page, '<p id="yt-dlp">[^<]*' + re.escape(said))

    def test_debian_copy_is_updated_with_apt(self):
        ytdlp._chosen_version, ytdlp._chosen_place = "2023.03.04", "/usr/lib/python3/dist-packages"
        self.addCleanup(setattr, ytdlp, "_chosen_place", "")
        ytdlp._chosen.set()
        advice = ytdlp.freshness(datetime.date(2026, 1, 1))[1]
        self.assertIn("bookworm-backports", advice)
        self.assertNotIn("pip", advice)


if __name__ == "__main__":
    unittest.main()
