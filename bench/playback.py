"""The watching figures: from the press of TV弹发射 to the clip's first frame painted in the web
view, for each kind of address the parse service plays, and from the player's fullscreen request
to the video filling the screen. Each run starts the program afresh and presses a second after
the splash shows, as a user who types an address does: by then the program has its page process
started, and the first frame is the page's and the video's own time. Measured from outside on
bench.py's display with a window manager (which fullscreen needs), against the reference parse
service on the benchmark's port, already running; and once more for the first play after the
service's socket starts it.

Kinds on "site" are pages of a loopback site whose media server, another origin, sends no CORS
headers (bench/service.py), so they play through the service's relay.

Alone: python3 bench/playback.py [--runs N] [--kinds WORD...] (after bench/run.sh has built
build/bench/)."""
import argparse
import os
import re
import statistics
import subprocess
import threading
import time
import urllib.request

import common
import service as services
import xsession

HOST = "127.0.0.1:%d" % common.PORT
FINDING_KIND = "finding state, a page that answers after 5 s"
# What a user pastes, by kind: (kind, where it is served, path). The direct file's runs also
# go fullscreen.
ADDRESSES = (
    ("direct file", "service", "/media/sample.webm"),
    ("HLS (hls.js)", "service", "/media/hls/sample.m3u8"),
    ("page with <video>", "service", "/samples/video-page.html"),
    ("page naming HLS in og:video", "service", "/samples/og-page.html"),
    ("HLS with an alternate audio rendition", "service", "/media/hls-audio/master.m3u8"),
    ("page with DASH, separate audio", "service", "/samples/dash-page.html"),
    ("page whose video is in an iframe", "service", "/samples/iframe-page.html"),
    # The service's own JSON-LD sample names its clip on the default port; the site's names its
    # media server.
    ("JSON-LD page (yt-dlp), media relayed", "site", "/jsonld.html"),
    ("page naming HLS on an origin without CORS, relayed", "site", "/og-hls.html"),
    # Not a video frame: the player page's finding state, while the page holds its answer.
    (FINDING_KIND, "site", "/slow.html?s=5"),
)
FULLSCREEN_KIND = "direct file"
# The first play after the socket started the service: the relayed page, which also waits for
# the service's yt-dlp.
SOCKET_KIND = "page naming HLS on an origin without CORS, relayed"
SOCKET_ROW = "socket-started service, first play"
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
# The player page's own background, all across the strip but for the odd pixel: the finding
# state shows nothing else there (its words are above), and neither does the splash.
PAGE_DARK = (16, 20, 24)
VIEW_DARK = 1400 * STRIP
# The fullscreen clip on the 1920 x 1080 screen: its outer bars down the screen's left and right
# edges, where the desktop shows beside the window, and nothing of the window (its background,
# its address box) across the band where the window's controls were.
LEFT_EDGE, RIGHT_EDGE = (96, 400, STRIP, 680), (1824, 400, STRIP, 680)
EDGE_BAR = STRIP * 680 * 3 // 4
CONTROLS_BAND = (0, 860, 1920, STRIP)
NOT_VIDEO = (common.TEAL, (255, 168, 255))
STRAY = 100  # the clip's noise may hit one of those colours here and there
RUN_TIMEOUT_S = 20
ATTEMPTS = 3
ANSWER_RUNS = 5
# The press comes this long after the splash shows.
PRESS_AFTER_MS = 1000
# Press → first frame: a file or a page's own <video> plays at once; a streaming player, a
# page's frame or the relay has a step more. The socket's first play also starts the service.
TARGET_MS = {"direct file": 400, "page with <video>": 400, SOCKET_ROW: 2000, "fullscreen": 1000,
             FINDING_KIND: 150}
OTHER_TARGET_MS = 600
# Where a play's time goes: the first request line of each step in the service's log.
STEPS = (
    ("page answered", re.compile(r"GET /\?")),
    ("search asked", re.compile(r"GET /find\?")),
    ("streaming player", re.compile(r"GET /player/(?:hls|dash)")),
    ("playlist/manifest", re.compile(r"GET /(?!\?|find\?)\S*\.(m3u8|mpd)[\s?]")),
    ("media", re.compile(r"GET /(media|relay)/(?!\S*\.(m3u8|mpd)[\s?])")),
)


def area(rect, colour, relation, count):
    return "%d,%d,%d,%d,%d,%d,%d%s%d" % (rect + colour + (relation, count))


class RequestTimes:
    """Stamps each line of the service's request log as it appears, so that a play's requests
    can be set against the press."""

    POLL_S = 0.003

    def __init__(self, path):
        self.path = path
        self.lines = []
        self._stop = threading.Event()
        self._lock = threading.Lock()
        self._thread = threading.Thread(target=self._follow, daemon=True)
        self._thread.start()

    def _follow(self):
        with open(self.path, "rb") as f:
            rest = b""
            while not self._stop.wait(self.POLL_S):
                data = f.read()
                if not data:
                    continue
                now = time.monotonic()
                *complete, rest = (rest + data).split(b"\n")
                with self._lock:
                    self.lines += [(now, line.decode("utf-8", "replace")) for line in complete]

    def since(self, moment):
        with self._lock:
            return [(t, line) for t, line in self.lines if t >= moment]

    def close(self):
        self._stop.set()
        self._thread.join()


def heard(lines):
    """What the service heard of a play: its parse request, how many requests followed, the
    last of them and the player's last report."""
    asked = [i for i, (_, line) in enumerate(lines) if line.startswith("GET /?")]
    if not asked:
        return "nothing"
    after = [line for _, line in lines[asked[0] + 1:]]
    reports = [line for line in after if line.startswith("GET /progress?")]
    said = [lines[asked[0]][1], "%d request(s) after it" % len(after)]
    if after:
        said.append("the last: " + after[-1])
    if reports and reports[-1] != after[-1]:
        said.append("the last report: " + reports[-1])
    return " | ".join(said)


def steps(lines, pressed):
    """ms from the press to each step's first request, for the steps the play took."""
    found = {}
    for name, pattern in STEPS:
        for t, line in lines:
            if pattern.match(line):
                found[name] = (t - pressed) * 1e3
                break
    return found


def play(args, display, options, requests):
    """One run of the probe: its values, why it failed or None, and the ms from the press to
    each step of the play, the first frame included."""
    started = time.monotonic()
    probe = subprocess.Popen([args.probe, *options, "--", args.quorvel], env=display.env,
                             stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True)
    timer = threading.Timer(RUN_TIMEOUT_S + 20, probe.kill)
    timer.start()
    output, shown = [], None
    try:
        # The probe says frame_ms the moment the frame shows: when it arrives dates the press.
        for line in probe.stdout:
            output.append(line)
            if line.startswith("frame_ms="):
                shown = time.monotonic()
        probe.wait()
    finally:
        timer.cancel()
    values = common.parse("".join(output))
    lines = requests.since(started)
    if probe.returncode != 0:
        why = values.get("error", ["ended with %d" % probe.returncode])[0]
        return values, "%s; the service heard: %s" % (why, heard(lines)), {}
    frame = common.number(values, "frame_ms")
    taken = steps(lines, shown - frame / 1e3) if shown else {}
    taken["first frame"] = frame
    return values, None, taken


class Results:
    """First-frame times and steps by row, and the plays that never showed."""

    def __init__(self):
        self.frames = {}
        self.steps = {}
        self.lost = []         # (row, why)
        self.unplayable = {}   # row: why, for a kind none of whose plays showed anything
        self.answers = {}      # row: the service's own time to answer its /?url= (ms)

    def keep(self, row, values, taken):
        self.frames.setdefault(row, []).append(common.number(values, "frame_ms"))
        self.steps.setdefault(row, []).append(taken)
        if "fullscreen_ms" in values:
            self.frames.setdefault("fullscreen", []).append(common.number(values,
                                                                         "fullscreen_ms"))


def play_counted(args, display, options, requests, results, row, counted):
    """Plays until the video shows, up to ATTEMPTS times; a play that never shows is counted in
    its row, and a kind that never shows at all is marked so and not played again. A run in
    which the probe never saw the program's splash never pressed anything: it is no play."""
    for _ in range(ATTEMPTS):
        values, failed, taken = play(args, display, options, requests)
        if not failed:
            if counted:
                results.keep(row, values, taken)
            return
        pressed = "painted_ms" in values
        common.log("playback, %s: %s%s" % (row, failed, "" if pressed else " (before the press)"))
        if counted and pressed:
            results.lost.append(("fullscreen" if "frame_ms" in values else row, failed))
    results.unplayable[row] = failed


def answer_ms(address):
    """The median time the running service takes to answer /?url=address, asked directly."""
    times = []
    for _ in range(ANSWER_RUNS):
        started = time.monotonic()
        with urllib.request.urlopen("http://%s/?url=%s" % (HOST, address), timeout=30) as answer:
            answer.read()
        times.append((time.monotonic() - started) * 1e3)
    return statistics.median(times)


def options_for(splash, address, fullscreen, finding=False):
    shown = area(VIEW_STRIP, PAGE_DARK, ">=", VIEW_DARK) if finding else area(
        VIEW_STRIP, RED, ">=", VIEW_RED)
    options = splash + [
        "--settle", str(PRESS_AFTER_MS),
        "--timeout", str(RUN_TIMEOUT_S),
        "--type", "%d,%d,%s" % (EDIT_LINE + (address,)),
        "--play", "%d,%d" % common.LAUNCH,
        "--frame", shown]
    if fullscreen:
        options += ["--fullscreen", "%d,%d" % FULLSCREEN_CONTROL,
                    "--full", area(LEFT_EDGE, RED, ">=", EDGE_BAR),
                    "--full", area(RIGHT_EDGE, CYAN, ">=", EDGE_BAR)]
        for colour in NOT_VIDEO:
            options += ["--full", area(CONTROLS_BAND, colour, "<=", STRAY)]
    return options


def measure(args, display, kinds=None):
    """args.runs first frames of each kind (or of `kinds`) after a warm-up round, the service
    already running, then as many first plays after its socket started it; as Results."""
    if not os.path.isfile(args.hls_js):
        raise RuntimeError("%s is missing: run scripts/setup.sh" % args.hls_js)
    splash = []
    for point in common.splash_points(args):
        splash += ["--expect", point]
    results = Results()
    chosen = [a for a in ADDRESSES if kinds is None or a[0] in kinds]

    def address(where, path, web):
        return ("http://" + HOST if where == "service" else web.site) + path

    with xsession.window_manager(display.env), services.sample_origins(args.media) as web:
        with services.running(HOST, args.media) as service:
            requests = RequestTimes(service.requests)
            try:
                # Interleaved, so that the machine's drift reaches every kind alike.
                for round_ in range(args.runs + 1):
                    for kind, where, path in chosen:
                        if kind in results.unplayable:
                            continue
                        options = options_for(splash, address(where, path, web),
                                              kind == FULLSCREEN_KIND, kind == FINDING_KIND)
                        play_counted(args, display, options, requests, results, kind,
                                     round_ > 0)
                    common.log("playback: round %d of %d" % (round_, args.runs))
            finally:
                requests.close()
            for kind, where, path in chosen:
                results.answers[kind] = answer_ms(address(where, path, web))
        if kinds is None or SOCKET_ROW in kinds:
            where, path = [(w, p) for k, w, p in ADDRESSES if k == SOCKET_KIND][0]
            options = options_for(splash, address(where, path, web), False)
            for round_ in range(args.runs + 1):
                if SOCKET_ROW in results.unplayable:
                    break
                with services.socket_started(HOST, args.media) as service:
                    requests = RequestTimes(service.requests)
                    try:
                        play_counted(args, display, options, requests, results, SOCKET_ROW,
                                     round_ > 0)
                    finally:
                        requests.close()
                common.log("playback, socket-started: round %d of %d" % (round_, args.runs))
    return (results,)


def add_rows(table, results):
    def row(figure, name):
        target_ms = TARGET_MS.get(name, OTHER_TARGET_MS)
        if name in results.unplayable:
            table.add(figure, "not measured: no play showed the video", None, None, None,
                      "≤ %d ms" % target_ms, "NO")
            table.notes.append("  %s: %s" % (name, results.unplayable[name]))
            return
        stats = common.Stats(results.frames.get(name, []))
        if not stats.values:
            return
        missed = [why for what, why in results.lost if what == name]
        shown = stats.show(digits=0)
        if missed:
            shown += "; %d of %d plays never showed" % (len(missed),
                                                         len(missed) + len(stats.values))
            table.notes.append("  %s, a play that never showed: %s" % (name, missed[0]))
        table.add(figure, shown, None, None, None, "≤ %d ms" % target_ms,
                  common.met(not missed and stats.median <= target_ms))

    for kind, _, _ in ADDRESSES:
        if kind == FINDING_KIND:
            row("Linux play: press → the player page's finding state shown, a page that "
                "answers after 5 s (ms)", kind)
        else:
            row("Linux play: press → first video frame, %s (ms)" % kind, kind)
    row("Linux play: press → first video frame, %s, the first play after the socket starts the "
        "service (ms)" % SOCKET_KIND, SOCKET_ROW)
    row("Linux fullscreen: player's request → video fills the screen (ms)", "fullscreen")
    table.notes.append("  first frames: a fresh program each run, pressed %d ms after its splash "
                       "showed (its page process started by then), the sample clip from the "
                       "parse service at %s; a play that showed nothing %d s after the start never "
                       "showed" % (PRESS_AFTER_MS, HOST, RUN_TIMEOUT_S))
    table.notes.append("  where a play's time goes, ms after the press (medians): "
                       + " → ".join(name for name, _ in STEPS) + " → first frame")
    for name, runs in results.steps.items():
        medians = []
        for step, _ in STEPS + (("first frame", None),):
            times = [taken[step] for taken in runs if step in taken]
            medians.append("%.0f" % statistics.median(times) if times else "-")
        answer = results.answers.get(name)
        table.notes.append("    %s: %s%s" % (name, " → ".join(medians), "" if answer is None else
                                              "; the service answers it in %.0f ms" % answer))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    out = os.path.join(common.ROOT, "build", "bench")
    parser.add_argument("--quorvel", default=os.path.join(out, "linux", "quorvel"))
    parser.add_argument("--probe", default=os.path.join(out, "tools", "startprobe"))
    parser.add_argument("--corebench", default=os.path.join(out, "tools", "corebench"))
    parser.add_argument("--media", default=os.path.join(common.ROOT, "build", "media"))
    parser.add_argument("--hls-js", default=os.path.join(
        common.ROOT, "build", "web", "node_modules", "hls.js", "dist", "hls.min.js"))
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--kinds", nargs="+", metavar="WORD",
                        help="only the kinds whose name holds one of these words")
    args = parser.parse_args()
    names = [k for k, _, _ in ADDRESSES] + [SOCKET_ROW]
    kinds = None if not args.kinds else [n for n in names if any(w in n for w in args.kinds)]
    table = common.Table()
    display = common.Display()
    try:
        watching = measure(args, display, kinds)
    finally:
        display.close()
    add_rows(table, *watching)
    table.print()


if __name__ == "__main__":
    main()
