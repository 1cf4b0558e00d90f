#!/usr/bin/env python3
"""The first press of the Linux program (label gtk), beside e2e.py and run with its options:
the splash shows while the program is its one process, the engine's page process starts after
that without any press, and the first press plays in that very process.

    first_press.py [e2e.py's options] first_press
"""

import os
import sys

import e2e
from e2e import Program, check, wait_for


def descendants(root):
    """(pid, command) of every process below `root`, read off /proc."""
    parent, command = {}, {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open("/proc/%s/stat" % entry) as f:
                parent[int(entry)] = int(f.read().rsplit(")", 1)[1].split()[1])
            with open("/proc/%s/cmdline" % entry, "rb") as f:
                command[int(entry)] = f.read().split(b"\0")[0].decode(errors="replace")
        except (OSError, IndexError, ValueError):
            continue
    below, grew = {root}, True
    while grew:
        grew = False
        for pid, ppid in parent.items():
            if ppid in below and pid not in below:
                below.add(pid)
                grew = True
    return sorted((pid, command[pid]) for pid in below - {root} if pid in command)


def page_processes(p):
    return [pid for pid, command in descendants(p.process.pid) if "WebProcess" in command]


class Watched(Program):
    """The program, its children listed before each look at the screen until it shows painted:
    a child listed before a look that did not yet find the window painted was there before the
    splash was."""

    def __init__(self, run):
        self.watching = True
        self.before_paint = []  # what each listing found while the window was not yet painted
        self._listed = []
        super().__init__(run)
        self.watching = False

    def _list(self):
        if self.watching:
            self._listed = descendants(self.process.pid)

    def find_window(self):
        self._list()
        found = super().find_window()
        if self.watching:
            self.before_paint.append(self._listed)
        return found

    def pixel(self, x, y):
        self._list()
        value = super().pixel(x, y)
        if self.watching and value != e2e.BACKGROUND:
            self.before_paint.append(self._listed)
        return value


def case_first_press(run):
    p = Watched(run)
    try:
        early = [children for children in p.before_paint if children]
        check(not early, "processes before the splash showed: %r" % early[:1])
        started = wait_for("the page process to start without a press",
                           lambda: page_processes(p), timeout=15)
        check(len(started) == 1, "page processes at start: %r" % started)
        check(p.requests() == [], "requests before the press: %r" % p.requests())

        path = "media/sample.webm"
        p.wait_playing(path, 2.0, p.launch("http://%s/%s" % (run.args.host, path)))
        # The press used the process started ahead, instead of starting one of its own.
        playing = page_processes(p)
        check(playing == started, "page processes %r at start, %r playing" % (started, playing))

        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code after Esc: %r" % p.process.returncode)
    finally:
        p.close()


CASES = {"first_press": case_first_press}

if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
