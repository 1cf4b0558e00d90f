#!/usr/bin/env python3
"""The Debian packages as a user gets them: built from this tree, installed with apt, the
installed program started under Xvfb with the parse service started by its socket, the sample
clip played by its address, then both packages purged without a trace.

Run by ctest as root (apt); it leaves a machine where Quorvel is already installed alone.
The installed program's parse service host is 127.0.0.1:47810, whatever this build's is.

    package_test.py --probe X11PROBE --splash SPLASH --media DIR --state DIR
"""

import argparse
import configparser
import fcntl
import gzip
import json
import os
import re
import shlex
import shutil
import socket
import subprocess
import sys
import time
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "gtk"))
import e2e  # noqa: E402  (tests/gtk: Xvfb, the window manager, Program, pixels and input)
from e2e import EDIT_LINE, LAUNCH, Failure, check, wait_for  # noqa: E402

PACKAGES = ("quorvel", "quorvel-parse-service")
UNITS = "/usr/lib/systemd/user/quorvel-parse-service"
ENABLED = "/etc/systemd/user/sockets.target.wants/quorvel-parse-service.socket"
SKIP = 77
# apt as a script runs it: no questions, and a wait for another apt holding the lock.
APT = ["apt-get", "-y", "-q", "-o", "DPkg::Lock::Timeout=300"]
APT_ENV = dict(os.environ, DEBIAN_FRONTEND="noninteractive")

# What each package must put where a user, the menu and the service manager look for it.
EXPECTED = {
    "quorvel": ["/usr/bin/quorvel", "/usr/share/applications/org.quorvel.quorvel.desktop",
                "/usr/share/metainfo/org.quorvel.quorvel.metainfo.xml",
                "/usr/share/man/man1/quorvel.1.gz"]
    + ["/usr/share/icons/hicolor/%dx%d/apps/quorvel.png" % (n, n) for n in (16, 32, 48, 128, 256)],
    "quorvel-parse-service": [
        "/usr/bin/quorvel-parse-service", "/usr/share/quorvel-parse-service/parse_service.py",
        "/usr/share/quorvel-parse-service/hls.min.js",
        "/usr/share/man/man1/quorvel-parse-service.1.gz", UNITS + ".socket", UNITS + ".service"],
}


def sh(*command, **kwargs):
    done = subprocess.run(command, capture_output=True, text=True, **kwargs)
    if done.returncode != 0:
        raise Failure("%s failed (%d): %s%s" % (" ".join(command), done.returncode,
                                                done.stdout[-2000:], done.stderr[-2000:]))
    return done.stdout


def installed(package):
    done = subprocess.run(["dpkg-query", "-W", "-f=${db:Status-Status}", package],
                          capture_output=True, text=True)
    return done.returncode == 0 and done.stdout == "installed"


def port_free(host, port):
    with socket.socket() as s:
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        try:
            s.bind((host, port))
        except OSError:
            return False
    return True


def unit_value(path, section, key):
    unit = configparser.ConfigParser(interpolation=None, strict=False)
    unit.optionxform = str
    unit.read(path)
    return unit[section][key]


# --- steps ---------------------------------------------------------------------------------

def build(args):
    debs = os.path.join(args.state, "debs")
    sh(os.path.join(ROOT, "scripts", "build-debs.sh"), debs, os.path.join(args.state, "work"))
    files = sorted(os.path.join(debs, f) for f in os.listdir(debs) if f.endswith(".deb"))
    check(sorted(os.path.basename(f).split("_")[0] for f in files) == sorted(PACKAGES),
          "built: %r" % files)
    # Errors fail; warnings and notes are the maintainers' to judge.
    sh("lintian", "--fail-on", "error", *files)
    return files


def check_installed_files():
    """The expected files, valid desktop data, and one version in package, metainfo and man
    page. Returns every path the packages own, for the check after the purge."""
    owned = {}
    for package in PACKAGES:
        owned[package] = sh("dpkg", "-L", package).split("\n")
        missing = [f for f in EXPECTED[package] if f not in owned[package]]
        check(not missing, "%s lacks %r" % (package, missing))
    check(os.path.realpath("/usr/bin/quorvel-parse-service")
          == "/usr/share/quorvel-parse-service/parse_service.py"
          and os.access("/usr/bin/quorvel-parse-service", os.X_OK),
          "/usr/bin/quorvel-parse-service is no runnable link to the service")
    check(os.path.islink(ENABLED), "the socket is not enabled for users (%s)" % ENABLED)
    sh("desktop-file-validate", EXPECTED["quorvel"][1])
    sh("appstreamcli", "validate", "--no-net", "--pedantic", EXPECTED["quorvel"][2])

    version = sh("dpkg-query", "-W", "-f=${Version}", "quorvel")
    with open(EXPECTED["quorvel"][2], encoding="utf-8") as f:
        releases = re.findall(r'<release version="([^"]+)"', f.read())
    with gzip.open(EXPECTED["quorvel"][3], "rt", encoding="utf-8") as f:
        title = f.readline()
    service_version = sh("dpkg-query", "-W", "-f=${Version}", "quorvel-parse-service")
    check(service_version == version and releases[:1] == [version]
          and title.rstrip().endswith('"Quorvel %s" "User Commands"' % version),
          "versions: packages %s and %s, metainfo %r, man page %r"
          % (version, service_version, releases, title))
    return owned


def start_socket(args):
    """The installed service as the user's service manager starts it: its socket's address, its
    own command, handed the listening socket on the first connection."""
    listen = unit_value(UNITS + ".socket", "Socket", "ListenStream")
    command = shlex.split(unit_value(UNITS + ".service", "Service", "ExecStart"))
    host, _, port = listen.rpartition(":")
    check(port_free(host, int(port)), "%s is taken; stop what listens there (the run command, "
          "an installed service) and run again" % listen)
    log = os.path.join(args.state, "requests.log")
    activator = subprocess.Popen(
        ["systemd-socket-activate", "--listen=" + listen, "--"] + command,
        stdin=subprocess.DEVNULL, stdout=open(log, "w"),
        stderr=open(os.path.join(args.state, "service.log"), "w"), start_new_session=True)
    wait_for("the socket at " + listen, lambda: not port_free(host, int(port)))
    return activator, log, listen


def start_media_host(args):
    """The clips' own web server: the installed service again, started by hand on a free port."""
    err = os.path.join(args.state, "media-host.log")
    media = subprocess.Popen(
        ["/usr/bin/quorvel-parse-service", "127.0.0.1:0", "--media", args.media,
         "--log", os.devnull], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
        stderr=open(err, "w"), start_new_session=True)

    def address():
        if media.poll() is not None:
            raise Failure("the service started by hand ended: " + open(err).read())
        match = re.search(r"listening on (http://127\.0\.0\.1:\d+/)", open(err).read())
        return match and match.group(1)
    return media, wait_for("the service started by hand to listen", address)


def command_of(pid):
    with open("/proc/%d/cmdline" % pid, "rb") as f:
        return f.read().split(b"\0")[0].decode()


def menu_entry():
    """The installed desktop entry's command, as the menu runs it, and its window class."""
    entry = configparser.ConfigParser(interpolation=None, strict=False)
    entry.optionxform = str
    entry.read(EXPECTED["quorvel"][1], encoding="utf-8")
    section = entry["Desktop Entry"]
    command = shlex.split(section["Exec"])
    program = shutil.which(command[0])
    check(len(command) == 1 and program == "/usr/bin/quorvel",
          "the menu entry runs %r (%s)" % (command, program))
    return program, section["StartupWMClass"]


def play(args, activator, log, listen, clip):
    """Starts the installed program as its menu entry does, launches the clip by its address
    and sees it play."""
    args.program, wm_class = menu_entry()
    with open(os.path.join(args.state, "state.json"), "w", encoding="utf-8") as f:
        json.dump({"display": args.display, "log": log}, f)
    run = e2e.Run(args)
    with e2e.window_manager(run):
        # No request yet: the socket listens, the service has not started.
        check(command_of(activator.pid).endswith("systemd-socket-activate"),
              "the service started before any request: %s" % command_of(activator.pid))
        p = e2e.Program(run)
        try:
            # The desktop ties the window to its menu entry (icon, task bar) by this class.
            check('"%s"' % wm_class in p.prop("WM_CLASS"), "WM_CLASS: " + p.prop("WM_CLASS"))
            p.click(*EDIT_LINE)
            p.type(clip)
            p.click(*LAUNCH)
            check(p.wait_requests(1) == ["/?url=" + clip], "requests: %r" % p.requests())
            check(command_of(activator.pid) != "systemd-socket-activate"
                  and "quorvel-parse-service" in open("/proc/%d/cmdline" % activator.pid).read(),
                  "the socket's first request did not start the service")
            wait_for("the clip to play past 1 s at %s (reported %.2f s)" % (listen, p.progress()),
                     lambda: p.progress() > 1.0, timeout=40, interval=0.2)
            p.keys("Escape")
            check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
            # The player pages' hls.js is the packaged one, found beside the linked program.
            with urllib.request.urlopen("http://%s/player/hls.min.js" % listen, timeout=10) as r:
                served = r.read()
            with open("/usr/share/quorvel-parse-service/hls.min.js", "rb") as f:
                check(served == f.read(), "the service serves another hls.js")
        finally:
            p.close()


def purge_and_check(owned):
    sh(*APT, "purge", *PACKAGES, env=APT_ENV)
    left = [p for p in PACKAGES if installed(p)]
    check(not left, "still installed: %r" % left)
    paths = sorted({f for files in owned.values() for f in files if f and f != "/."})
    files_left = [f for f in paths if os.path.lexists(f) and not os.path.isdir(f)]
    check(not files_left, "files left after the purge: %r" % files_left)
    # A folder may stay only where another package owns it too (the icon theme's, /usr/bin).
    dirs_left = [f for f in paths if os.path.isdir(f)]
    if dirs_left:
        done = subprocess.run(["dpkg", "-S"] + dirs_left, capture_output=True, text=True)
        owned_elsewhere = {line.split(": ", 1)[1] for line in done.stdout.splitlines()}
        orphans = [d for d in dirs_left if d not in owned_elsewhere]
        check(not orphans, "folders left that no package owns: %r" % orphans)
    check(not os.path.lexists(ENABLED), "the socket is still enabled: " + ENABLED)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--probe", required=True)
    parser.add_argument("--splash", required=True)
    parser.add_argument("--media", required=True)
    parser.add_argument("--state", required=True)
    args = parser.parse_args()

    if os.geteuid() != 0:
        print("package: skipped: installing packages needs root")
        return SKIP
    # One run at a time on this machine, whichever build folder it comes from: they would
    # install and purge the same packages under each other.
    lock = open("/run/lock/quorvel-package-test.lock", "w")
    fcntl.flock(lock, fcntl.LOCK_EX)
    already = [p for p in PACKAGES if installed(p)]
    if already:
        print("package: skipped: %s already installed here; the test would remove it" % already)
        return SKIP

    shutil.rmtree(args.state, ignore_errors=True)
    os.makedirs(args.state)
    started = time.monotonic()
    processes = []
    installed_here = False
    try:
        debs = build(args)
        e2e.ensure_clip(args)
        sh(*APT, "install", "--no-install-recommends", *debs, env=APT_ENV)
        installed_here = True
        owned = check_installed_files()

        xvfb, args.display = e2e.start_xvfb(args.state, ["1920x1080x24"])
        processes.append(xvfb)
        activator, log, listen = start_socket(args)
        processes.append(activator)
        media, media_address = start_media_host(args)
        processes.append(media)
        play(args, activator, log, listen, media_address + "media/sample.webm")
        for process in processes:
            process.terminate()
            process.wait(10)
        processes.clear()

        purge_and_check(owned)
        installed_here = False
    except Failure as failure:
        print("package: FAILED: %s" % failure)
        return 1
    finally:
        for process in processes:
            process.kill()
            process.wait()
        left = [p for p in PACKAGES if installed_here and installed(p)]
        if left:
            subprocess.run(APT + ["purge", *left], env=APT_ENV, stdout=subprocess.DEVNULL)
    print("package: passed in %.1f s" % (time.monotonic() - started))
    return 0


if __name__ == "__main__":
    sys.exit(main())
