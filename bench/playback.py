"""The watching figures: from the press of TV弹发射 to the clip's first frame painted in the web
view, for each kind of address the parse service plays, and from the player's fullscreen request
to the video filling the screen. Each run starts the program afresh, so a first frame includes
starting the page's processes, as a user's first play after start does. Measured from outside on
bench.py's display with a window manager (which fullscreen needs), against the reference parse
service on the benchmark's port."""
import contextlib
import os
import subprocess
import sys
import tempfile
import time

import bench
import xsession

SERVICE = os.path.join(bench.ROOT, "tools", "parse_service", "parse_service.py")
HOST = "127.0.0.1:%d" % bench.PORT
# What a user pastes, by kind; the direct file's runs also go fullscreen.
ADDRESSES = (
    ("direct file", "/media/sample.webm"),
    ("HLS (hls.js)", "/media/hls/sample.m3u8"),
    ("page with <video>", "/samples/video-page.html"),
    ("page naming HLS in og:video", "/samples/og-page.html"),
)
FULLSCREEN_KIND = "direct file"
EDIT_LINE = (100, 668)         # on the address box's text line, in the window
FULLSCREEN_CONTROL = (30, 51)  # the player's own fullscreen button, top left over the video
# The clip's left sixth is a red bar and its right sixth a cyan one, top to bottom; neither the
# splash, the page's dark background nor the video's black box has any such red. Pixels are read
# in thin strips, so that watching costs the machine little while the program starts its video.
RED, CYAN = (255, 0, 0), (0, 255, 255)
STRIP = 8
# Across the middle of the web view (1504 x 640): the red bar is ~180 pixels of each row there;
# half of that, as the clip's moving line may cross the strip.
VIEW_STRIP = (0, 316, 1504, STRIP)
VIEW_RED = 90 * STRIP
# The fullscreen clip on the 1920 x 1080 screen: its outer bars down the screen's left and right
# edges, where the desktop shows beside the window, and nothing of the window (its background,
# its address box) across the band where the window's controls were.
LEFT_EDGE, RIGHT_EDGE = (96, 400, STRIP, 680), (1824, 400, STRIP, 680)
EDGE_BAR = STRIP * 680 * 3 // 4
CONTROLS_BAND = (0, 860, 1920, STRIP)
NOT_VIDEO = (bench.TEAL, (255, 168, 255))
STRAY = 100  # the clip's noise may hit one of those colours here and there
RUN_TIMEOUT_S = 20
ATTEMPTS = 3


def area(rect, colour, relation, count):
    return "%d,%d,%d,%d,%d,%d,%d%s%d" % (rect + colour + (relation, count))


@contextlib.contextmanager
def parse_service(media, hls_js):
    """The reference parse service at HOST, serving the sample clip, its pages and hls.js;
    gives the file its request lines go to."""
    for path in (os.path.join(media, "sample.webm"), os.path.join(media, "hls", "sample.m3u8"),
                 hls_js):
        if not os.path.isfile(path):
            raise RuntimeError("%s is missing: run scripts/setup.sh" % path)
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-") as folder:
        said = os.path.join(folder, "service.err")
        requests = os.path.join(folder, "requests.log")
        with open(said, "w") as err:
            service = subprocess.Popen(
                [SERVICE, HOST, "--media", media, "--log", requests], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                stderr=err)
        try:
            deadline = time.monotonic() + 15
            while True:
                with open(said) as f:
                    text = f.read()
                if "listening on" in text:
                    break
                if service.poll() is not None or time.monotonic() > deadline:
                    raise RuntimeError("the parse service did not start: " + text.strip())
                time.sleep(0.05)
            yield requests
        finally:
            service.terminate()
            service.wait(5)


def heard(requests, mark):
    """The parse request and the player's last report in the service's log after `mark`."""
    with open(requests, encoding="utf-8", errors="replace") as f:
        f.seek(mark)
        lines = [line.strip() for line in f]
    asked = [line for line in lines if line.startswith("GET /?")]
    reports = [line for line in lines if line.startswith("GET /progress?")]
    return " | ".join(asked[:1] + reports[-1:]) or "nothing"


def play(args, display, options):
    """One run of the probe: its values, and why it failed or None."""
    done = subprocess.run([args.probe, *options, "--", args.quorvel], env=display.env,
                          capture_output=True, text=True, timeout=RUN_TIMEOUT_S + 20)
    values = bench.parse(done.stdout)
    return values, None if done.returncode == 0 else values.get("error", ["?"])[0]


def measure(args, display):
    """First-frame times (ms) by kind and the fullscreen times (ms), args.runs each after a
    warm-up round, and the plays that never got there: (kind or "fullscreen", why)."""
    splash = []
    for point in bench.splash_points(args):
        splash += ["--expect", point]
    frames = {kind: [] for kind, _ in ADDRESSES}
    fullscreen = []
    lost = []
    with xsession.window_manager(display.env), \
            parse_service(args.media, args.hls_js) as requests:
        # Interleaved, so that the machine's drift reaches every kind alike.
        for round_ in range(args.runs + 1):
            for kind, path in ADDRESSES:
                options = splash + [
                    "--timeout", str(RUN_TIMEOUT_S),
                    "--type", "%d,%d,http://%s%s" % (EDIT_LINE + (HOST, path)),
                    "--play", "%d,%d" % bench.LAUNCH,
                    "--frame", area(VIEW_STRIP, RED, ">=", VIEW_RED)]
                if kind == FULLSCREEN_KIND:
                    options += ["--fullscreen", "%d,%d" % FULLSCREEN_CONTROL,
                                "--full", area(LEFT_EDGE, RED, ">=", EDGE_BAR),
                                "--full", area(RIGHT_EDGE, CYAN, ">=", EDGE_BAR)]
                    for colour in NOT_VIDEO:
                        options += ["--full", area(CONTROLS_BAND, colour, "<=", STRAY)]
                # A play that never shows its video is counted and played again; one that
                # never does is a fault the figures cannot hide.
                for _ in range(ATTEMPTS):
                    mark = os.path.getsize(requests)
                    values, failed = play(args, display, options)
                    if not failed:
                        break
                    why = "%s; the service heard: %s" % (failed, heard(requests, mark))
                    bench.log("playback, %s: %s" % (kind, why))
                    if round_ > 0:
                        lost.append(("fullscreen" if "frame_ms" in values else kind, why))
                else:
                    raise RuntimeError("playback, %s: no play of %d showed the video"
                                       % (kind, ATTEMPTS))
                if round_ > 0:
                    frames[kind].append(bench.number(values, "frame_ms"))
                    if "fullscreen_ms" in values:
                        fullscreen.append(bench.number(values, "fullscreen_ms"))
            bench.log("playback: round %d of %d" % (round_, args.runs))
    return ({kind: bench.Stats(v) for kind, v in frames.items()}, bench.Stats(fullscreen), lost)


def add_rows(table, frames, fullscreen, lost):
    def row(figure, kind, stats):
        missed = [why for what, why in lost if what == kind]
        shown = stats.show(digits=0)
        if missed:
            shown += "; %d of %d plays never showed" % (len(missed),
                                                         len(missed) + len(stats.values))
            table.notes.append("  %s, a play that never showed: %s" % (kind, missed[0]))
        table.add(figure, shown, None, None, None, "≤ 1000 ms",
                  bench.met(not missed and stats.median <= 1000))
    for kind, _ in ADDRESSES:
        row("Linux play: press → first video frame, %s (ms)" % kind, kind, frames[kind])
    row("Linux fullscreen: player's request → video fills the screen (ms)", "fullscreen",
        fullscreen)
    table.notes.append("  first frames: a fresh program each run (its first play starts the page "
                       "processes), the sample clip from the parse service at %s; a play that "
                       "showed nothing %d s after the start never showed" % (HOST, RUN_TIMEOUT_S))
