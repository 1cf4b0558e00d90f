"""What the benchmark's parts share: the port, the private display, the start-up probe, the
window's points, and the table with its statistics. bench.py drives them; playback.py,
relay_figures.py and wine.py build on this module alone."""
import os
import signal
import statistics
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(ROOT, "tests", "gtk"))
import xsession  # noqa: E402  (the private display, shared with the tests)

PORT = 47812
PICTURE_BYTES = 1393 * 860 * 4
TEAL = (0, 128, 128)
# Window-relative: on the window's background between the address box and the first button.
FLOOR_POINT = (560, 660)
# Centres of TV弹发射 and 返回机场 in the window's client area.
LAUNCH = (672, 672)
RETURN = (976, 668)


def log(text):
    print("bench: " + text, file=sys.stderr, flush=True)


class Stats:
    def __init__(self, values):
        self.values = sorted(values)

    @property
    def median(self):
        return statistics.median(self.values)

    def show(self, scale=1.0, digits=3):
        if not self.values:
            return "-"
        f = "%.{}f".format(digits)
        return (f + " (" + f + "–" + f + ")") % (self.median * scale, self.values[0] * scale,
                                                  self.values[-1] * scale)


def parse(output):
    values = {}
    for line in output.splitlines():
        key, sep, value = line.partition("=")
        if sep:
            values.setdefault(key, []).append(value)
    return values


class Display:
    """A private Xvfb and a session bus, as a desktop gives its programs."""

    def __init__(self):
        self.xvfb, self.name = xsession.start_xvfb(["1920x1080x24"])
        bus = subprocess.run(["dbus-daemon", "--session", "--fork", "--print-address=1",
                              "--print-pid=1"], capture_output=True, text=True, check=True)
        address, pid = bus.stdout.split()
        self.bus_pid = int(pid)
        self.env = dict(os.environ, DISPLAY=self.name, DBUS_SESSION_BUS_ADDRESS=address,
                        GST_PLUGIN_FEATURE_RANK="fakeaudiosink:512")

    def close(self):
        for pid in (self.bus_pid, self.xvfb.pid):
            try:
                os.kill(pid, signal.SIGTERM)
            except ProcessLookupError:
                pass
        self.xvfb.wait()


def probe(args, env, options, program, timeout=60):
    argv = [args.probe, *options, "--", *program]
    done = subprocess.run(argv, env=env, capture_output=True, text=True, timeout=timeout)
    values = parse(done.stdout)
    if done.returncode != 0:
        raise RuntimeError("%s: %s %s" % (" ".join(program), values.get("error", ["?"])[0],
                                          done.stderr.strip()[-300:]))
    return values


def number(values, key):
    return float(values[key][0])


def splash_points(args):
    done = subprocess.run([args.corebench, "points", os.path.join(ROOT, "resources", "splash.png")],
                          capture_output=True, text=True, check=True)
    return done.stdout.split()


class Table:
    HEAD = ("figure", "Quorvel", "peer", "floor", "ratio", "target", "met?")

    def __init__(self):
        self.rows = []
        self.notes = []

    def add(self, *row):
        self.rows.append(tuple("-" if c is None else str(c) for c in row))

    def print(self):
        widths = [max(len(r[i]) for r in [self.HEAD, *self.rows]) for i in range(len(self.HEAD))]
        line = lambda r: "| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |"
        print(line(self.HEAD))
        print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
        for r in self.rows:
            print(line(r))
        for note in self.notes:
            print(note)


def met(ok):
    return "yes" if ok else "NO"


def fig(triple, digits=2):
    return "%.*f (%.*f–%.*f)" % (digits, triple[0], digits, triple[1], digits, triple[2])
