#!/usr/bin/env python3
"""The Debian packages built here, on Debian 12, as a Debian 13 user gets them: a Debian 13
system made with mmdebstrap from the Debian mirror this machine's apt sources name (kept in the
build tree between runs), the packages installed there with its apt, which must resolve their
dependencies from Debian 13's archive; there the installed program plays a page's HLS stream
that only the installed service's relay can fetch, the service started by its socket; then
both are purged.

Run by ctest as root; the system is entered with chroot in a mount namespace of this test's own,
so nothing it mounts outlives the test. Where the archive cannot be reached it reports skipped.

    debian13.py --probe X11PROBE --splash SPLASH --fixture-cache DIR --state DIR --system DIR
"""

import argparse
import fcntl
import json
import os
import shutil
import subprocess
import sys
import time
import urllib.error
import urllib.request

import package_test
from package_test import PACKAGES, EXPECTED, SKIP, sh, e2e, Failure, check, fixture_media, \
    fixture_origins

SUITE = "trixie"
# What the test itself uses in there (systemd-socket-activate); the packages bring the rest.
BASE = ["systemd"]
KEYRING = "/usr/share/keyrings/debian-archive-keyring.gpg"
IN_NAMESPACE = "QUORVEL_DEBIAN13_NAMESPACE"
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")


def mirror():
    """The Debian archive this machine takes its own release from (its apt sources), or None."""
    codename = ""
    with open("/etc/os-release", encoding="utf-8") as f:
        for line in f:
            if line.startswith("VERSION_CODENAME="):
                codename = line.split("=", 1)[1].strip().strip('"')
    for options in ([], ["--no-release-info"]):
        done = subprocess.run(["apt-get", "indextargets", *options, "--format",
                               "$(RELEASE) $(ORIGIN) $(REPO_URI)", "Created-By: Packages"],
                              capture_output=True, text=True)
        for line in done.stdout.splitlines():
            release, origin, uri = (line.split() + ["", "", ""])[:3]
            if release == codename and uri.startswith("http") and origin in ("Debian", "$(ORIGIN)"):
                return uri if uri.endswith("/") else uri + "/"
    return None


def reachable(uri):
    try:
        with urllib.request.urlopen(uri + "dists/%s/InRelease" % SUITE, timeout=20) as answer:
            return answer.status == 200 and b"Suite:" in answer.read(4096)
    except (OSError, urllib.error.URLError):
        return False


def system(folder, uri):
    """The Debian 13 system in `folder`/root, made once for this mirror and base, kept with its
    package lists and downloads so later runs fetch only what changed."""
    root = os.path.join(folder, "root")
    recipe = {"suite": SUITE, "mirror": uri, "base": BASE}
    stamp = os.path.join(folder, "made.json")
    try:
        with open(stamp, encoding="utf-8") as f:
            if json.load(f) == recipe and os.path.isfile(root + "/etc/os-release"):
                return root
    except (OSError, ValueError):
        pass
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    started = time.monotonic()
    sh("mmdebstrap", "--mode=root", "--variant=apt", "--skip=cleanup/apt/lists",
       "--skip=cleanup/apt/cache", "--include=" + ",".join(BASE), SUITE, root,
       "deb [signed-by=%s] %s %s main" % (KEYRING, uri, SUITE))
    with open(stamp, "w", encoding="utf-8") as f:
        json.dump(recipe, f)
    print("debian13: made the %s system in %.0f s" % (SUITE, time.monotonic() - started))
    return root


def enter(root, paths):
    """Mounts what the system needs to run programs for this machine's display: /proc, /dev,
    /sys, /tmp (the X server's socket) and the given folders at their own paths."""
    sh("mount", "-t", "proc", "proc", root + "/proc")
    for path in ("/dev", "/sys"):
        sh("mount", "--rbind", path, root + path)
    for path in ["/tmp"] + sorted(set(paths), key=len):  # a folder before those inside it
        os.makedirs(root + path, exist_ok=True)
        sh("mount", "--bind", path, root + path)
    # The mirror by its name, for this run's apt.
    if not os.path.exists(root + "/etc/resolv.conf"):
        open(root + "/etc/resolv.conf", "w").close()
    sh("mount", "--bind", "/etc/resolv.conf", root + "/etc/resolv.conf")


def chroot_apt(root, *args):
    return sh("chroot", root, "apt-get", "-y", "-q", *args, env=APT_ENV)


def installed_in(root, package):
    done = subprocess.run(["chroot", root, "dpkg-query", "-W", "-f=${db:Status-Status}",
                           package], capture_output=True, text=True)
    return done.returncode == 0 and done.stdout == "installed"


def program_in(root, state):
    """A command that starts the installed program of the system, as its menu entry does."""
    entry = os.path.join(state, "quorvel-in-debian13")
    with open(entry, "w", encoding="utf-8") as f:
        f.write('#!/bin/sh\nexec chroot "%s" /usr/bin/quorvel "$@"\n' % root)
    os.chmod(entry, 0o755)
    return entry


def run(args):
    uri = mirror()
    if not uri:
        print("debian13: skipped: this machine's apt sources name no Debian mirror")
        return SKIP
    if not reachable(uri):
        print("debian13: skipped: the Debian archive cannot be reached")
        return SKIP
    root = system(args.system, uri)

    # Built anew from this tree (a minute): packages left by another run may be older.
    debs = package_test.build(args)
    enter(root, [args.state, package_test.ROOT])  # the packages are in the state folder
    already = [p for p in PACKAGES if installed_in(root, p)]
    if already:  # left by a run that was stopped: this run starts from a system without them
        chroot_apt(root, "purge", *already)

    chroot_apt(root, "update")
    started = time.monotonic()
    chroot_apt(root, "install", "--no-install-recommends", *debs)
    chroot_apt(root, "autoclean")  # downloads Debian no longer has stay no longer
    print("debian13: installed with their dependencies in %.0f s" % (time.monotonic() - started))
    for package in PACKAGES:
        owned = sh("chroot", root, "dpkg", "-L", package).split("\n")
        missing = [f for f in EXPECTED[package] if f not in owned]
        check(not missing, "%s lacks %r in Debian 13" % (package, missing))

    xvfb, args.display = e2e.start_xvfb(args.state, ["1920x1080x24"])
    processes = [xvfb]
    try:
        activator, log, listen = package_test.start_socket(args, root)
        processes.append(activator)
        args.program = program_in(root, args.state)
        with open(os.path.join(args.state, "state.json"), "w", encoding="utf-8") as f:
            json.dump({"display": args.display, "log": log}, f)
        fixtures = fixture_media.make(args.fixture_cache)
        with fixture_origins.Origins(fixtures) as web:
            e2e_run = e2e.Run(args)
            with e2e.window_manager(e2e_run):
                p = e2e.Program(e2e_run)
                try:
                    # The first media in a new system waits for the media framework to
                    # scan its plugins there: tens of seconds on a loaded machine.
                    package_test.play_relayed(p, web, timeout=120)
                    p.keys("Escape")
                    check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
                finally:
                    p.close()
        e2e.wait_for("the service to say which yt-dlp it uses", lambda: "yt-dlp" in open(
            os.path.join(args.state, "service.log"), encoding="utf-8").read(), timeout=30)
        package_test.check_quiet(args, log, [web.site + "/og-hls.html"])
    finally:
        for process in processes:
            process.terminate()
            try:
                process.wait(10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
    chroot_apt(root, "purge", *PACKAGES)
    left = [p for p in PACKAGES if installed_in(root, p)]
    check(not left, "still installed in Debian 13: %r" % left)
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--splash", required=True)
    parser.add_argument("--fixture-cache", required=True)
    parser.add_argument("--state", required=True)
    parser.add_argument("--system", required=True,
                        help="folder for the Debian 13 system, kept between runs")
    args = parser.parse_args()
    for name in ("state", "system", "fixture_cache"):  # the same paths inside
        setattr(args, name, os.path.abspath(getattr(args, name)))

    if os.geteuid() != 0:
        print("debian13: skipped: making a Debian system and installing in it needs root")
        return SKIP
    for tool in ("mmdebstrap", "unshare", "chroot"):
        if not shutil.which(tool):
            print("debian13: skipped: %s is not installed (scripts/setup.sh installs it)" % tool)
            return SKIP
    if os.environ.get(IN_NAMESPACE) != "1":
        # Everything from here on in a mount namespace of its own: what it mounts goes with it.
        return subprocess.run(["unshare", "--mount", "--propagation", "private", "--",
                               sys.executable, os.path.abspath(__file__)] + sys.argv[1:],
                              env=dict(os.environ, **{IN_NAMESPACE: "1"})).returncode

    lock = open("/run/lock/quorvel-package-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    shutil.rmtree(args.state, ignore_errors=True)
    os.makedirs(args.state)
    started = time.monotonic()
    try:
        code = run(args)
    except Failure as failure:
        print("debian13: FAILED: %s" % failure)
        return 1
    if code == 0:
        print("debian13: passed in %.1f s" % (time.monotonic() - started))
    return code


if __name__ == "__main__":
    sys.exit(main())
