#!/usr/bin/env python3
"""The Windows figures under Wine: start-up against two floors, private bytes, clicks. Writes
rows for bench.py's table to --result. The bare floor is a window of Quorvel's size and style;
the engine floor adds Quorvel's standard controls and the WebBrowser control, the least any
program with this window and this engine pays; the picture floor adds the splash picture to it,
decoded with WIC and drawn by a static control: the same job done the toolkit's way. Programs start through Wine's own 64-bit loader,
which starts 32-bit ones too where the kernel runs 32-bit code: the x86 rows are measured
wherever a 32-bit helper starts."""
import argparse
import os
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "wine",
                                "driver"))
import common  # noqa: E402  (the shared helpers)
import session  # noqa: E402  (the Wine prefix and environment, shared with the tests)

WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver64"
SCREEN = (1920, 1080)
FRAME = (1507, 728)  # the main window's outer size; the program centres it
FLOOR_POINT = (700, 300)
PICTURE_FLOOR_TARGET = 1.0

# Per architecture: the MinGW-w64 target prefix and the manifest's processorArchitecture.
ARCHES = {"x64": ("x86_64-w64-mingw32", "amd64"), "x86": ("i686-w64-mingw32", "x86")}


def build_helpers(out, arch):
    """The floors and the helper for one architecture; the engine and picture floors carry
    Quorvel's manifest, made from the same template, and the picture floor the splash picture
    as Quorvel has it, a resource of its own."""
    target, manifest_arch = ARCHES[arch]
    folder = os.path.join(out, arch)
    os.makedirs(folder, exist_ok=True)
    manifest = os.path.join(folder, "floor.manifest")
    with open(os.path.join(common.ROOT, "resources", "quorvel.manifest.in")) as f:
        text = f.read().replace("@QUORVEL_MANIFEST_ARCH@", manifest_arch)
    if not os.path.exists(manifest) or open(manifest).read() != text:
        with open(manifest, "w") as f:
            f.write(text)
    splash = os.path.join(common.ROOT, "resources", "splash.png")
    compiled = {}
    for name, text in (("floor", '1 24 "floor.manifest"\n'),
                       ("picture_floor", '1 24 "floor.manifest"\nSplashPicture RCDATA "%s"\n'
                        % splash.replace("\\", "/"))):
        rc = os.path.join(folder, name + ".rc")
        with open(rc, "w") as f:
            f.write(text)
        compiled[name] = os.path.join(folder, name + "_rc.o")
        if not os.path.exists(compiled[name]) or any(
                os.path.getmtime(compiled[name]) < os.path.getmtime(i) for i in (manifest, splash)):
            subprocess.run([target + "-windres", name + ".rc", "-O", "coff", "-o", compiled[name]],
                           cwd=folder, check=True)
    made = {}
    engine = ["-mwindows", "-lole32", "-luuid", "-lcomctl32"]
    for name, source, extra in (
            ("floor.exe", "floor_win32.cpp", ["-mwindows"]),
            ("engine_floor.exe", "floor_engine_win32.cpp", [compiled["floor"], *engine]),
            ("picture_floor.exe", "floor_picture_win32.cpp",
             [compiled["picture_floor"], *engine, "-lwindowscodecs"]),
            ("winhelper.exe", "winhelper_win32.cpp", ["-lpsapi"])):
        made_file = os.path.join(folder, name)
        src = os.path.join(common.ROOT, "bench", source)
        # The picture floor is the engine floor's source with the picture added.
        inputs = [src, os.path.join(common.ROOT, "bench", "floor_engine_win32.cpp")] + [
            e for e in extra if e.endswith(".o")]
        if not os.path.exists(made_file) or any(
                os.path.getmtime(made_file) < os.path.getmtime(i) for i in inputs):
            subprocess.run([target + "-g++", "-std=c++20", "-O2", "-static", "-municode", "-Wall",
                            "-Wextra", "-Werror", src, "-o", made_file, *extra], check=True)
        made[name] = made_file
    return made


WHITE = (255, 255, 255)


def starts(env, program, log):
    """Whether `program` starts and ends well here."""
    try:
        done = subprocess.run([WINE, program, "offset"], env=env, stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=log, timeout=120)
    except subprocess.TimeoutExpired:
        return False
    return done.returncode == 0


def start_rows(arch, quorvel, picture, engine, floor):
    """Start-up and private bytes of one architecture, beside the three floors."""
    rows = []
    paint = lambda runs: common.Stats([common.number(v, "painted_ms") / 1e3 for v in runs])
    q, p, e, f = paint(quorvel), paint(picture), paint(engine), paint(floor)
    ratio = q.median / p.median
    rows.append(["Windows %s start-up, Wine: exec → splash painted (s)" % arch, q.show(),
                 p.show() + " picture floor", "%s engine; %s bare" % (e.show(), f.show()),
                 "%.2f × picture floor, %.2f × engine floor, %.2f × bare floor"
                 % (ratio, q.median / e.median, q.median / f.median),
                 "≤ %.1f × picture floor" % PICTURE_FLOOR_TARGET,
                 common.met(ratio <= PICTURE_FLOOR_TARGET)])
    private = lambda runs: common.Stats([common.number(v, "committed_private_kb") / 1024
                                         for v in runs])
    q, p, e, f = private(quorvel), private(picture), private(engine), private(floor)
    rows.append(["Windows %s memory: private bytes after start (MB)" % arch, q.show(digits=1),
                 p.show(digits=1) + " picture floor",
                 "%s engine; %s bare" % (e.show(digits=1), f.show(digits=1)),
                 "%.2f × picture floor, %.2f × engine floor" % (q.median / p.median,
                                                                q.median / e.median), "-", "-"])
    working = lambda runs: common.Stats([common.number(v, "working_set_kb") / 1024
                                         for v in runs]).show(digits=0)
    rows.append(["note", "Windows %s working set: Quorvel %s MB, picture floor %s MB, engine floor "
                 "%s MB, bare floor %s MB" % (arch, working(quorvel), working(picture),
                                              working(engine), working(floor))])
    return rows


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--out", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--exe", required=True, help="quorvel.exe, x64")
    parser.add_argument("--exe32", help="quorvel.exe, x86")
    parser.add_argument("--result", required=True)
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--clicks", type=int, default=50)
    args = parser.parse_args()
    args.out = os.path.abspath(args.out)
    out = os.path.join(args.out, "wine")
    os.makedirs(out, exist_ok=True)
    helpers = {arch: build_helpers(out, arch) for arch in ARCHES if arch == "x64" or args.exe32}
    prefix = os.path.join(args.out, "wineprefix")
    os.makedirs(prefix, exist_ok=True)  # wineserver starts only in an existing prefix folder

    display = common.Display()
    env = session.wine_env(display.env, prefix, WINESERVER)
    wine_log = open(os.path.join(out, "wine.log"), "ab")
    hold = None
    rows = []
    try:
        # The prefix is the benchmark's own; made once (about 10-40 s), kept for later runs.
        stamp = os.path.join(prefix, ".bench-ready")
        def fresh_server():
            # A server left running would keep a desktop on a display that is gone, or one
            # started before the prefix's settings were in.
            subprocess.run([WINESERVER, "-k"], env=env, stdout=wine_log, stderr=wine_log)
            subprocess.run([WINESERVER, "-w"], env=env, stdout=wine_log, stderr=wine_log,
                           timeout=60)
            subprocess.run([WINESERVER, "-p"], env=env, check=True, stdout=wine_log,
                           stderr=wine_log)

        fresh_server()
        if not os.path.exists(stamp):
            common.log("making the Wine prefix %s" % prefix)
            session.make_prefix(WINE, env, out, {"Default": "%dx%d" % SCREEN}, "Default",
                                wine_log)
            open(stamp, "w").close()
            fresh_server()
        # Wine's desktop process, kept running for the whole run as a session has it.
        hold = subprocess.Popen([WINE, helpers["x64"]["winhelper.exe"], "hold"], env=env,
                                stdin=subprocess.DEVNULL, stdout=wine_log, stderr=wine_log)
        time.sleep(2)
        offset = subprocess.run([WINE, helpers["x64"]["winhelper.exe"], "offset"], env=env,
                                capture_output=True, text=True, check=True).stdout
        dx, dy = (int(v) for v in common.parse(offset)["offset"][0].split(","))
        client = ((SCREEN[0] - FRAME[0]) // 2 + dx, (SCREEN[1] - FRAME[1]) // 2 + dy)
        exes = {"x64": args.exe}
        unmeasured = "quorvel.exe (x86) did not build"
        # Whether 32-bit programs run here is asked of one: the kernel may run no 32-bit
        # code, whatever Wine and its prefix hold.
        if "x86" in helpers:
            if starts(env, helpers["x86"]["winhelper.exe"], wine_log):
                exes["x86"] = args.exe32
            else:
                unmeasured = "no 32-bit program starts here"

        expect = []
        for point in common.splash_points(argparse.Namespace(corebench=os.path.join(
                args.out, "tools", "corebench"))):
            x, y, r, g, b = (int(v) for v in point.split(","))
            expect += ["--expect", "%d,%d,%d,%d,%d" % (x + client[0], y + client[1], r, g, b)]
        at = lambda point, colour: ["--expect", "%d,%d,%d,%d,%d" % (
            client[0] + point[0], client[1] + point[1], *colour)]
        programs = {}
        for arch, exe in exes.items():
            made = helpers[arch]
            memory = lambda name: "%s %s memory %s" % (WINE, made["winhelper.exe"], name)
            programs[arch, "quorvel"] = (
                ["--root", *expect, "--settle", "1000", "--then", memory("quorvel.exe")],
                [WINE, exe])
            programs[arch, "floor"] = (
                ["--root", *at(FLOOR_POINT, common.TEAL), "--settle", "0", "--then",
                 memory("floor.exe")], [WINE, made["floor.exe"]])
            # The window's own background beside the address box, and the engine's area.
            programs[arch, "engine"] = (
                ["--root", *at(common.FLOOR_POINT, common.TEAL), *at(FLOOR_POINT, WHITE),
                 "--settle", "0", "--then", memory("engine_floor.exe")],
                [WINE, made["engine_floor.exe"]])
            # The splash's pixels where Quorvel shows them, and the background.
            programs[arch, "picture"] = (
                ["--root", *expect, *at(common.FLOOR_POINT, common.TEAL), "--settle", "0",
                 "--then", memory("picture_floor.exe")], [WINE, made["picture_floor.exe"]])
        results = {key: [] for key in programs}
        common.log("Windows start-up under Wine (%s), %d runs after a warm-up"
                  % (", ".join(exes), args.runs))
        # Interleaved, so that the machine's drift reaches all alike; round 0 warms up.
        for round_ in range(args.runs + 1):
            for key, (options, program) in programs.items():
                values = common.probe(argparse.Namespace(probe=args.probe), env, options, program)
                if round_ > 0:
                    results[key].append(values)
        for arch in exes:
            rows += start_rows(arch, results[arch, "quorvel"], results[arch, "picture"],
                               results[arch, "engine"], results[arch, "floor"])
        rows.append(["note", "Wine reports no PrivateUsage for other processes: private bytes "
                     "are the committed private regions (VirtualQueryEx)"])
        if "x86" not in exes:
            rows.append(["Windows x86 start-up, Wine (s)", "not measured: " + unmeasured, "-",
                         "-", "-", "≤ %.1f × picture floor" % PICTURE_FLOOR_TARGET, "-"])

        common.log("Windows clicks: 1 + %d" % args.clicks)
        click = ["--root", *expect, "--click", "%d,%d" % (client[0] + common.LAUNCH[0],
                                                           client[1] + common.LAUNCH[1]),
                 "--back", "%d,%d" % (client[0] + common.RETURN[0], client[1] + common.RETURN[1]),
                 "--clicks", str(args.clicks + 1), "--port", str(common.PORT)]
        values = common.probe(argparse.Namespace(probe=args.probe), env, click, [WINE, args.exe],
                             timeout=300)
        clicks = [float(v) for v in values["click_ms"]]
        stats = common.Stats(clicks[1:])
        rows.append(["Windows x64 click: press → request at the service (ms, %d)" % len(stats.values),
                     stats.show(digits=1), "-", "-", "-", "< 100 ms",
                     common.met(stats.median < 100)])
        rows.append(["note", "Windows first click: %.1f ms; request: %s"
                     % (clicks[0], values.get("request", ["?"])[0])])
    finally:
        if hold is not None:
            hold.send_signal(signal.SIGTERM)
        subprocess.run([WINESERVER, "-k"], env=env, stdout=wine_log, stderr=wine_log)
        display.close()
    with open(args.result, "w") as f:
        for row in rows:
            f.write("\t".join(row) + "\n")


if __name__ == "__main__":
    main()
