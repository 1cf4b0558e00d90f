#!/usr/bin/python3
"""Builds the parse service as one file, a zip application for any CPython from 3.9:

    scripts/build-service-pyz.py OUT.pyz [--web-parts DIR]
    scripts/build-service-pyz.py --players-into DIR [--web-parts DIR]

The second form copies only the streaming players the pages name, flat, for the Debian package
(scripts/build-debs.sh; their licences are in debian/copyright).

Inside: the service's modules and player scripts, the streaming players its pages name (from
the npm install in DIR, default build/web), and the pure-Python packages it imports, yt-dlp and
defusedxml, taken from Debian's installed packages, with every part's licence under licences/.
The sample pages and clips stay out, as they do in the Debian package: they belong to the
source tree's setup. A newer yt-dlp installed for the Python that runs the file still wins
(finding/ytdlp.py).
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time
import types
import zipapp

ROOT = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), ".."))
SERVICE = os.path.join(ROOT, "service")
# Debian package -> the Python package it ships.
BUNDLED = {"yt-dlp": "yt_dlp", "python3-defusedxml": "defusedxml"}
# One fixed time for every entry: the same tree gives the same archive, and the players'
# validators (their times) change only with their contents' release.
STAMP = (2020, 1, 1, 0, 0, 0)

# The packages it brings sit at the top, as in yt-dlp's own one-file release: yt-dlp looks for
# its plugins beside the archive that holds it. The newest yt-dlp on the path is the one used.
MAIN = '''"""Quorvel's parse service as one file: python %(name)s [HOST:PORT] [--log FILE] ..."""
import sys

import parse_service

sys.exit(parse_service.main())
'''


def debian_package_folder(package, module):
    """The folder of `module` as the Debian package `package` installed it."""
    listed = subprocess.run(["dpkg", "-L", package], capture_output=True, text=True)
    if listed.returncode != 0:
        sys.exit("build-service-pyz: Debian's %s is not installed" % package)
    folders = [line[:-len("/__init__.py")] for line in listed.stdout.splitlines()
               if line.endswith("/%s/__init__.py" % module) and "/dist-packages/" in line]
    if not folders:
        sys.exit("build-service-pyz: %s installs no %s package" % (package, module))
    return sorted(folders, key=len)[0]


def service_files():
    """(path, name in the archive) for the service's modules and own scripts."""
    for folder, dirs, files in os.walk(SERVICE):
        dirs[:] = sorted(d for d in dirs if d not in ("samples", "node_modules", "__pycache__"))
        for name in sorted(files):
            if name.endswith((".py", ".js")):
                path = os.path.join(folder, name)
                yield path, os.path.relpath(path, SERVICE).replace(os.sep, "/")


def streaming_players(web_parts):
    """(path, name in the archive, npm package) for each script under /player/ that the
    service's pages name and the service does not carry itself, found where the service itself
    finds it in the build tree."""
    sys.path.insert(0, SERVICE)
    import front  # noqa: PLC0415 - the service's own lookup, not a copy of it
    named = set()
    for path, _ in service_files():
        with open(path, encoding="utf-8") as f:
            named |= set(re.findall(r"/player/([A-Za-z0-9][A-Za-z0-9._-]*\.js)\b", f.read()))
    lookup = types.SimpleNamespace(server=types.SimpleNamespace(web_parts=web_parts))
    for name in sorted(named):
        if os.path.isfile(os.path.join(SERVICE, "player", name)):
            continue
        found = front.Handler._find_player_file(lookup, name)  # noqa: SLF001
        if not found:
            sys.exit("build-service-pyz: the pages name /player/%s, which %s lacks: run "
                     "scripts/install-web-parts.sh" % (name, web_parts))
        yield found, "player/" + name, npm_package_of(found)


def npm_package_of(path):
    """The folder of the npm package a file belongs to: the nearest above it with a
    package.json (the file's own folder where it is a link into node_modules)."""
    folder = os.path.dirname(os.path.realpath(path))
    while not os.path.isfile(os.path.join(folder, "package.json")):
        if os.path.dirname(folder) == folder:
            sys.exit("build-service-pyz: %s is in no npm package" % path)
        folder = os.path.dirname(folder)
    return folder


def licence_of(folder):
    for name in sorted(os.listdir(folder)):
        if re.match(r"(LICEN[CS]E|COPYING)", name, re.IGNORECASE):
            return os.path.join(folder, name)
    return None


def build(out, web_parts):
    entries = []  # (name in the archive, bytes)

    def add_file(path, name):
        with open(path, "rb") as f:
            entries.append((name, f.read()))

    for path, name in service_files():
        add_file(path, name)
    add_file(os.path.join(ROOT, "LICENSE"), "licences/quorvel.txt")
    for path, name, package in streaming_players(web_parts):
        add_file(path, name)
        licence = licence_of(package)
        if not licence:
            sys.exit("build-service-pyz: npm's %s brings no licence file" % package)
        if "licences/%s.txt" % os.path.basename(package) not in (n for n, _ in entries):
            add_file(licence, "licences/%s.txt" % os.path.basename(package))
    for package, module in sorted(BUNDLED.items()):
        folder = debian_package_folder(package, module)
        for base, dirs, files in os.walk(folder):
            dirs[:] = sorted(d for d in dirs if d != "__pycache__")
            for name in sorted(files):
                if not name.endswith((".pyc", ".pyo")):
                    path = os.path.join(base, name)
                    add_file(path, "%s/%s" % (module, os.path.relpath(path, folder)
                                              .replace(os.sep, "/")))
        add_file("/usr/share/doc/%s/copyright" % package, "licences/%s.txt" % package)
    entries.append(("__main__.py", (MAIN % {"name": os.path.basename(out)})
                    .encode("utf-8")))

    with tempfile.TemporaryDirectory() as staging:
        stamp = time.mktime(STAMP + (0, 0, -1))
        for name, data in entries:
            path = os.path.join(staging, *name.split("/"))
            os.makedirs(os.path.dirname(path), exist_ok=True)
            with open(path, "wb") as f:
                f.write(data)
            os.utime(path, (stamp, stamp))
        zipapp.create_archive(staging, out + ".part", interpreter="/usr/bin/env python3",
                              compressed=True)
    os.replace(out + ".part", out)


def copy_players(into, web_parts):
    os.makedirs(into, exist_ok=True)
    for path, name, _ in streaming_players(web_parts):
        shutil.copyfile(path, os.path.join(into, os.path.basename(name)))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("out", nargs="?")
    parser.add_argument("--web-parts", default=os.path.join(ROOT, "build", "web"))
    parser.add_argument("--players-into", metavar="DIR")
    args = parser.parse_args()
    if args.players_into:
        copy_players(args.players_into, os.path.abspath(args.web_parts))
        return
    if not args.out:
        parser.error("the archive to write, or --players-into DIR")
    os.makedirs(os.path.dirname(os.path.abspath(args.out)), exist_ok=True)
    build(os.path.abspath(args.out), os.path.abspath(args.web_parts))
    print("build-service-pyz: %s (%d KiB)" % (args.out, os.path.getsize(args.out) // 1024))


if __name__ == "__main__":
    main()
