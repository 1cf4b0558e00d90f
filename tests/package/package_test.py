#!/usr/bin/env python3
"""The Debian packages as a user gets them: built from this tree, installed with apt, the
installed program started under Xvfb with the parse service started by its socket, the sample
clip played by its address and a page on a loopback site whose HLS stream only the service's
relay can fetch, then both packages purged without a trace.

Run by ctest as root (apt); it leaves a machine where Quorvel is already installed alone.
The installed program's parse service host is 127.0.0.1:47810, whatever this build's is.

    package_test.py --probe X11PROBE --splash SPLASH --media DIR --fixture-cache DIR --state DIR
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
import urllib.parse
import urllib.request

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
sys.path.insert(0, os.path.join(HERE, "..", "gtk"))
sys.path.insert(0, os.path.join(HERE, ".."))
import e2e  # noqa: E402  (tests/gtk: Xvfb, the window manager, Program, pixels and input)
from e2e import Failure, check, wait_for  # noqa: E402
from web_fixtures import media as fixture_media, origins as fixture_origins  # noqa: E402

PACKAGES = ("quorvel", "quorvel-parse-service")
UNITS = "/usr/lib/systemd/user/quorvel-parse-service"
SERVICE_DIR = "/usr/share/quorvel-parse-service"
# systemd-analyze's overall exposure, in tenths: the sandboxed unit rates 2.2, an unsandboxed
# one 9.6.
EXPOSURE_LIMIT = 25
ENABLED = "/etc/systemd/user/sockets.target.wants/quorvel-parse-service.socket"
SKIP = 77
FRESH_YT_DLP = (2025, 4, 30)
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
        "/usr/bin/quorvel-parse-service", SERVICE_DIR + "/parse_service.py",
        SERVICE_DIR + "/hls.min.js",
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


def check_installed_files(args):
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
    # The tree as the packages were built from it (the working tree may have moved on).
    check_service_tree(os.path.join(args.state, "work", "source", "service"))
    check_unit()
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


def check_service_tree(source_tree):
    """Every module and script of the service's tree is installed as it is in the tree, and
    the service runs on Debian's own interpreter, where its Python dependencies are."""
    differing = []
    for folder, dirs, files in os.walk(source_tree):
        dirs[:] = [d for d in dirs if d not in ("samples", "__pycache__", "node_modules")]
        for name in files:
            if name.endswith((".py", ".js")):
                source = os.path.join(folder, name)
                installed_file = os.path.join(SERVICE_DIR, os.path.relpath(source, source_tree))
                if not (os.path.isfile(installed_file) and same_bytes(source, installed_file)):
                    differing.append(installed_file)
    check(not differing, "not installed as in the tree: %r" % differing)
    with open(SERVICE_DIR + "/parse_service.py", encoding="utf-8") as f:
        shebang = f.readline().rstrip()
    check(shebang == "#!/usr/bin/python3", "the service runs on %r" % shebang)


def same_bytes(a, b):
    with open(a, "rb") as fa, open(b, "rb") as fb:
        return fa.read() == fb.read()


def check_unit():
    """The installed units as systemd reads them, and the service's sandbox."""
    done = subprocess.run(["systemd-analyze", "verify", "--man=no", UNITS + ".socket",
                           UNITS + ".service"], capture_output=True, text=True)
    check(done.returncode == 0 and not done.stderr.strip(),
          "systemd-analyze verify: %s" % done.stderr.strip())
    done = subprocess.run(["systemd-analyze", "security", "--offline=true",
                           "--threshold=%d" % EXPOSURE_LIMIT, UNITS + ".service"],
                          capture_output=True, text=True)
    check(done.returncode == 0, "the service's exposure is over %.1f:\n%s"
          % (EXPOSURE_LIMIT / 10, done.stdout[-600:]))


def unit_environment(root=""):
    """The service unit's Environment= assignments, with the one specifier it uses (%h, the
    user's home) expanded as the user's service manager would."""
    env = {}
    with open(root + UNITS + ".service", encoding="utf-8") as f:
        for line in f:
            if line.startswith("Environment="):
                for assignment in shlex.split(line[len("Environment="):]):
                    name, _, value = assignment.partition("=")
                    value = value.replace("%h", os.path.expanduser("~"))
                    check("%" not in value.replace("%%", ""),
                          "a specifier this test does not expand: " + assignment)
                    env[name] = value.replace("%%", "%")
    return env


def start_socket(args, root=""):
    """The installed service as the user's service manager starts it: its socket's address, its
    own command, environment and umask, handed the listening socket on the first connection,
    with the request log turned on by the setting a user would use. systemd-socket-activate
    applies none of the unit's sandboxing (namespaces, system call filter, limits). With a
    `root`, all of it is the system installed there (run through chroot)."""
    listen = unit_value(root + UNITS + ".socket", "Socket", "ListenStream")
    command = shlex.split(unit_value(root + UNITS + ".service", "Service", "ExecStart"))
    umask = int(unit_value(root + UNITS + ".service", "Service", "UMask"), 8)
    host, _, port = listen.rpartition(":")
    check(port_free(host, int(port)), "%s is taken; stop what listens there (the run command, "
          "an installed service) and run again" % listen)
    log = os.path.join(args.state, "requests.log")
    open(log, "w").close()
    # What a user manager passes on besides the unit's own settings.
    env = {name: os.environ[name] for name in ("HOME", "LANG") if name in os.environ}
    env.update(unit_environment(root), QUORVEL_PARSE_LOG=log)
    activator = subprocess.Popen(
        (["chroot", root] if root else []) + ["systemd-socket-activate", "--listen=" + listen]
        + ["--setenv=%s=%s" % item for item in sorted(env.items())] + ["--"] + command,
        stdin=subprocess.DEVNULL, stdout=open(os.path.join(args.state, "service.log"), "w"),
        stderr=subprocess.STDOUT, start_new_session=True, preexec_fn=lambda: os.umask(umask))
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


def play(args, activator, log, listen, clip, web):
    """Starts the installed program as its menu entry does, launches the clip by its address,
    then a page of the loopback site, and sees both play."""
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
            launched = p.launch(clip)
            check(p.wait_requests(1) == ["/?url=" + clip], "requests: %r" % p.requests())
            check(command_of(activator.pid) != "systemd-socket-activate"
                  and "quorvel-parse-service" in open("/proc/%d/cmdline" % activator.pid).read(),
                  "the socket's first request did not start the service")
            p.wait_playing(clip, 1.0, launched)
            p.back_to_splash()
            play_relayed(p, web)
            p.keys("Escape")
            check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
        finally:
            p.close()


def play_relayed(p, web, timeout=40):
    """A page on the site names an HLS stream on the media server, which sends no CORS headers:
    it plays only through the relay, which must fetch as the page would, with it as Referer."""
    page = web.site + "/og-hls.html"
    launched = p.launch(page)
    check(p.wait_requests(1) == ["/?url=" + page], "requests: %r" % p.requests())
    p.wait_playing(page, 2.0, launched, timeout=timeout)
    relayed = {m.group(1) for m in (re.match(r"GET /relay/([^/]+)/", line)
                                     for line in p.run.log_lines()[p.log_mark:]) if m}
    reported = {r["play"] for r in p.reports() if r.get("play")}
    check(len(relayed) == 1 and reported == relayed,
          "relayed under %r; the player reported for %r" % (relayed, reported))
    segments = [r for r in web.requests("media") if re.search(r"/seg-\d+\.ts$", r["path"])]
    check(segments, "the media server was asked %r" % [r["path"] for r in web.requests("media")])
    astray = [(r["path"], r["referer"]) for r in web.requests("media") if r["referer"] != page]
    check(not astray, "media fetched without the page as Referer (not by the relay): %r" % astray)
    p.back_to_splash()


def check_players_served(listen, web):
    """Every script the player pages load, for HLS and DASH alike, is served, and is the one
    the package installed."""
    for media in ("/hls/index.m3u8", "/dash/manifest.mpd"):
        with urllib.request.urlopen("http://%s/?url=%s%s" % (listen, web.media, media),
                                    timeout=30) as r:
            scripts = re.findall(r'<script src="/player/([^"]+)"', r.read().decode())
        check(scripts, "the player page for %s loads no script" % media)
        # The streaming player comes with the search's outcome, its last line.
        with urllib.request.urlopen("http://%s/find?url=%s%s" % (listen, web.media, media),
                                    timeout=30) as r:
            play = json.loads(r.read().decode().splitlines()[-1]).get("play") or {}
        check(play.get("scripts"), "the search for %s names no streaming player" % media)
        scripts += [source[len("/player/"):] for source in play.get("scripts", [])]
        for name in scripts:
            with urllib.request.urlopen("http://%s/player/%s" % (listen, name), timeout=10) as r:
                served = r.read()
            installed_files = [os.path.join(SERVICE_DIR, name),
                               os.path.join(SERVICE_DIR, "player", name)]
            check(any(os.path.isfile(f) and open(f, "rb").read() == served
                      for f in installed_files),
                  "/player/%s is not the packaged file" % name)


def check_quiet(args, log, watched):
    """The service's own output (the journal, installed) names no watched address, and says
    which yt-dlp the package's dependency gave it; the request log has them."""
    with open(os.path.join(args.state, "service.log"), encoding="utf-8") as f:
        said = f.read()
    named = [w for w in watched if urllib.parse.urlsplit(w).path in said]
    check(not named, "the service's output names %r:\n%s" % (named, said))
    found = re.search(r"yt-dlp (\d+)\.(\d+)\.(\d+)\S* from /", said)
    check(found, "the service found no yt-dlp:\n" + said)
    # Debian 13's, and Debian 12's from backports (setup and the README take it from there).
    check(tuple(int(n) for n in found.groups()) >= FRESH_YT_DLP,
          "the service runs yt-dlp %s.%s.%s, older than Debian 13's" % found.groups())
    with open(log, encoding="utf-8") as f:
        logged = f.read()
    check(all("GET /?url=%s " % w in logged for w in watched), "the request log: " + logged)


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
    parser.add_argument("--fixture-cache", required=True,
                        help="folder for the web fixtures' media (shared with the GTK suite)")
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
        fixtures = fixture_media.make(args.fixture_cache)
        sh(*APT, "install", "--no-install-recommends", *debs, env=APT_ENV)
        installed_here = True
        owned = check_installed_files(args)

        xvfb, args.display = e2e.start_xvfb(args.state, ["1920x1080x24"])
        processes.append(xvfb)
        activator, log, listen = start_socket(args)
        processes.append(activator)
        media, media_address = start_media_host(args)
        processes.append(media)
        clip = media_address + "media/sample.webm"
        with fixture_origins.Origins(fixtures) as web:
            play(args, activator, log, listen, clip, web)
            check_players_served(listen, web)
        wait_for("the service to say which yt-dlp it uses", lambda: "yt-dlp" in open(
            os.path.join(args.state, "service.log"), encoding="utf-8").read(), timeout=30)
        check_quiet(args, log, [clip, web.site + "/og-hls.html"])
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
