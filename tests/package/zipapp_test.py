"""The parse service as one file: built from this tree by scripts/build-service-pyz.py, run by
Debian's Python in isolated mode without site packages, so that everything it needs comes from
the archive, and asked from outside as the program and its player page ask it.

    /usr/bin/python3 -m unittest -v zipapp_test      (from tests/package)
"""

import ast
import http.client
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import unittest
import zipfile

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(ROOT, "tests"))
sys.path.insert(0, os.path.join(ROOT, "tests", "service"))
from service_case import Answer, Outcome  # noqa: E402
from player import pages  # noqa: E402 - service_case puts the tree's service on the path
from web_fixtures import media as fixture_media, origins as fixture_origins  # noqa: E402

PYTHON = "/usr/bin/python3"
CACHE = os.environ.get("QUORVEL_FIXTURE_CACHE") or os.path.join(ROOT, "build", "fixtures")
WEB_PARTS = os.environ.get("QUORVEL_WEB_PARTS") or os.path.join(ROOT, "build", "web")
SERVICE_PACKAGES = ("fetching", "finding", "relaying", "player")

# Run before the service: what Windows lacks, gone. Modules that exist only on POSIX
# cannot be imported; POSIX-only names in the modules every system has are removed.
WITHOUT_POSIX = r'''
import importlib.abc, os, select, signal, socket, sys
class Absent(importlib.abc.MetaPathFinder):
    def find_spec(self, name, path=None, target=None):
        if name.split(".")[0] in {"fcntl", "termios", "pwd", "grp", "resource", "posix",
                                  "syslog", "pty", "tty", "crypt"}:
            raise ImportError("no module named %r on this system" % name)
sys.meta_path.insert(0, Absent())
for module, names in ((os, ["fork", "forkpty", "setsid", "getuid", "geteuid", "killpg",
                            "setuid", "setgid"]),
                      (socket, ["AF_UNIX", "SO_REUSEPORT", "MSG_DONTWAIT"]),
                      (select, ["poll", "epoll", "devpoll", "kqueue"]),
                      (signal, ["SIGHUP", "SIGKILL", "SIGUSR1", "SIGALRM", "SIGCHLD"])):
    for name in names:
        if hasattr(module, name):
            delattr(module, name)
'''


def build(folder):
    archive = os.path.join(folder, "quorvel-parse-service-test.pyz")
    subprocess.run([os.path.join(ROOT, "scripts", "build-service-pyz.py"), archive,
                    "--web-parts", WEB_PARTS], check=True, stdout=subprocess.DEVNULL)
    return archive


def service_modules(archive):
    """The service's own module names inside the archive (not the packages it brings)."""
    with zipfile.ZipFile(archive) as packed:
        names = [n for n in packed.namelist() if n.endswith(".py") and n != "__main__.py"]
    modules = []
    for name in names:
        parts = name[:-3].split("/")
        if len(parts) == 1 or parts[0] in SERVICE_PACKAGES:
            modules.append(".".join(p for p in parts if p != "__init__"))
    return sorted(set(modules))


class OneFileService(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.archive = build(cls.folder.name)
        cls.web = fixture_origins.Origins(fixture_media.make(CACHE))
        # A temporary folder of its own, to see what the service leaves in it.
        cls.tmp = os.path.join(cls.folder.name, "tmp")
        os.makedirs(cls.tmp)
        cls.stderr = open(os.path.join(cls.folder.name, "stderr"), "w+", encoding="utf-8")
        env = {"PATH": "/usr/bin:/bin", "TMPDIR": cls.tmp, "HOME": cls.folder.name}
        # Started from elsewhere, with no path to the tree: all it uses is in the archive. It
        # runs as `python3 -I -S ARCHIVE` would, without what Windows lacks.
        program = WITHOUT_POSIX + (
            "import runpy\nsys.argv = [%r, '127.0.0.1:0']\nrunpy.run_path(%r, run_name='__main__')"
            % (cls.archive, cls.archive))
        cls.process = subprocess.Popen(
            [PYTHON, "-I", "-S", "-c", program], cwd=cls.tmp, env=env,
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=cls.stderr)
        cls.port = int(cls.wait_said(r"listening on http://127\.0\.0\.1:(\d+)/").group(1))

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
            cls.process.wait()
        cls.web.close()
        cls.stderr.close()
        cls.folder.cleanup()

    @classmethod
    def said(cls):
        cls.stderr.seek(0)
        return cls.stderr.read()

    @classmethod
    def wait_said(cls, pattern, timeout=30):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = re.search(pattern, cls.said())
            if found:
                return found
            if cls.process.poll() is not None:
                break
            time.sleep(0.05)
        raise AssertionError("the service did not say %r:\n%s" % (pattern, cls.said()))

    def get(self, target, headers=None):
        connection = http.client.HTTPConnection("127.0.0.1", self.port, timeout=60)
        try:
            connection.request("GET", target, headers=headers or {})
            response = connection.getresponse()
            return response.status, response.read()
        finally:
            connection.close()

    def test_1_relayed_fixtures_play_from_the_archive_alone(self):
        web = self.web
        # page -> what the first relayed fetch must bring: a playlist, a manifest, or media
        table = [
            ("/og-hls.html", "hls", rb"^#EXTM3U"),
            ("/dash.html", "dash", rb"<MPD\b"),
            ("/jsonld.html", "file", rb"^\x00\x00\x00.ftyp"),  # found by yt-dlp
        ]
        for page, kind, first in table:
            with self.subTest(page=page):
                status, body = self.get("/?url=" + web.site + page)
                self.assertEqual(status, 200)
                scripts = Answer(body.decode("utf-8")).scripts
                # All the parts the tree's page loads, though the archive's files are no files.
                self.assertEqual(scripts, pages.script_sources())
                status, body = self.get("/find?url=" + web.site + page)
                self.assertEqual(status, 200)
                answer = Outcome(body.decode("utf-8"))
                self.assertIsNotNone(answer.play, answer.text)
                self.assertEqual(answer.play["kind"], kind)
                self.assertTrue(answer.play["address"].startswith("/relay/"))
                status, body = self.get(answer.play["address"], {"Range": "bytes=0-"})
                self.assertIn(status, (200, 206))
                self.assertRegex(body[:4096], re.compile(first, re.DOTALL))
                if kind == "hls":
                    segment = [line for line in body.decode().splitlines()
                               if line and not line.startswith("#")][0]
                    status, media = self.get(segment)
                    self.assertEqual(status, 200)
                    self.assertEqual(media[:1], b"G")  # an MPEG-TS packet's sync byte
                for script in scripts + answer.scripts:
                    self.assert_served_from_archive(script)
        fetched = web.requests("media")
        self.assertTrue(fetched)
        self.assertEqual({r["referer"] for r in fetched} - {web.site + p for p, _, _ in table},
                         set(), "the media server was asked without the page as Referer")
        said = self.said()
        self.assertRegex(said, r"yt-dlp \d{4}\.\d\d\.\d\d from %s[/\\]yt_dlp"
                         % re.escape(self.archive))
        self.assertNotIn("Traceback", said)

    def assert_served_from_archive(self, script):
        status, served = self.get(script)
        self.assertEqual(status, 200, script)
        with zipfile.ZipFile(self.archive) as packed:
            self.assertEqual(served, packed.read(script.lstrip("/")), script)

    def test_1_other_hosts_and_origins_are_refused_as_installed(self):
        for headers, status in (({"Host": "evil.example:%d" % self.port}, 421),
                                ({"Origin": "http://evil.example"}, 403)):
            with self.subTest(headers=headers):
                target = "/?url=x" if "Host" in headers else "/progress?play=x"
                self.assertEqual(self.get(target, headers)[0], status)

    def test_1_a_search_its_asker_leaves_is_given_up(self):
        """The watch on the asker's connection works with what every system has."""
        page = self.web.site + "/slow.html?s=8"
        with socket.create_connection(("127.0.0.1", self.port), timeout=10) as asker:
            asker.sendall(b"GET /find?url=%s HTTP/1.1\r\nHost: 127.0.0.1:%d\r\n\r\n"
                          % (page.encode(), self.port))
            # The search waits for yt-dlp's first import, which from a zip compiles it from
            # source: seconds on a loaded machine.
            deadline = time.monotonic() + 30
            while not any("/slow.html" in r["path"] for r in self.web.requests("site")):
                self.assertLess(time.monotonic(), deadline, "the page was never asked for")
                time.sleep(0.05)
        deadline = time.monotonic() + 5
        while time.monotonic() < deadline:
            if any(r.get("left") for r in self.web.requests("site") if "/slow.html" in r["path"]):
                return
            time.sleep(0.1)
        self.fail("the service kept the page's connection after its asker left:\n" + self.said())

    def test_2_stopped_it_leaves_nothing_behind(self):
        self.assertTrue(os.listdir(self.tmp), "the player scripts were not unpacked")
        self.process.send_signal(signal.SIGTERM)
        self.assertEqual(self.process.wait(10), 0)
        self.assertEqual(os.listdir(self.tmp), [])


class WhereLinuxIsNot(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory()
        cls.archive = build(cls.folder.name)

    @classmethod
    def tearDownClass(cls):
        cls.folder.cleanup()

    def test_every_module_imports_without_posix(self):
        modules = service_modules(self.archive)
        self.assertIn("parse_service", modules)
        self.assertIn("relaying.relay", modules)
        program = WITHOUT_POSIX + (
            "sys.path.insert(0, %r)\nimport importlib\n"
            "for name in %r:\n    importlib.import_module(name)\n"
            "import parse_service\nassert parse_service.ARCHIVE == %r\n") % (
            self.archive, modules, self.archive)
        done = subprocess.run([PYTHON, "-I", "-S", "-c", program], capture_output=True,
                              text=True, timeout=60, cwd=self.folder.name,
                              env={})
        self.assertEqual(done.returncode, 0, done.stderr)

    def test_the_service_reads_as_python_3_9(self):
        """Its grammar, and annotations, which 3.9 evaluates as it defines them: `str | None`
        there is an error unless the module defers its annotations."""
        with zipfile.ZipFile(self.archive) as packed:
            for module in service_modules(self.archive):
                name = module.replace(".", "/")
                name = name + ".py" if name + ".py" in packed.namelist() else name + "/__init__.py"
                with self.subTest(module=module):
                    tree = ast.parse(packed.read(name), name, feature_version=(3, 9))
                    deferred = any(isinstance(n, ast.ImportFrom) and n.module == "__future__"
                                   and any(a.name == "annotations" for a in n.names)
                                   for n in tree.body)
                    unions = [a.lineno for a in annotations(tree)
                              if any(isinstance(n, ast.BinOp) and isinstance(n.op, ast.BitOr)
                                     for n in ast.walk(a))]
                    self.assertTrue(deferred or not unions,
                                    "X | Y annotations on lines %r" % unions)


def annotations(tree):
    """The annotations Python evaluates when it runs the module: of functions' arguments and
    returns, and of names outside functions."""
    for node in ast.walk(tree):
        if isinstance(node, (ast.FunctionDef, ast.AsyncFunctionDef)):
            arguments = node.args.posonlyargs + node.args.args + node.args.kwonlyargs + [
                node.args.vararg, node.args.kwarg]
            yield from (a.annotation for a in arguments if a is not None and a.annotation)
            if node.returns:
                yield node.returns
    for node in tree.body:
        for inner in [node] + (node.body if isinstance(node, ast.ClassDef) else []):
            if isinstance(inner, ast.AnnAssign):
                yield inner.annotation


if __name__ == "__main__":
    unittest.main()
