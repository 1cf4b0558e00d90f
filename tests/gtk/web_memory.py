#!/usr/bin/env python3
"""Resume and recent plays in the Linux program (label gtk), beside e2e.py and run with its
options against the display, parse service and web fixtures its setup started.

The program keeps them in its web view's own storage, under its own XDG_DATA_HOME here, which
must outlive the program. Observed from outside: the player page's reports of how far playback
is, and the home page's text copied off the web view.

    web_memory.py [e2e.py's options] CASE
"""

import os
import shutil
import sys
import urllib.parse

import e2e
from e2e import Failure, Program, check, wait_for
from web_playback import Web

# Pages whose video plays through each way the player has (a file, hls.js with renditions and
# separate audio, dash.js with separate audio), and their titles.
PAGES = [("video.html", "A clip in a video element"),
         ("hls-choices.html", "An HLS stream with renditions, languages and subtitles"),
         ("dash.html", "A DASH stream")]
# How long each plays before the program ends: well before the end of the shorter clips, and
# some segments into the longer stream, its separate audio with it.
PLAYS = {"video.html": 4.5, "hls-choices.html": 8.5, "dash.html": 5.5}
# An empty part of the home page's header (and of the player page's top line): a click there
# gives the page the keyboard without following a link.
INERT = (1000, 26)
# The home page's tools, at a fixed place in its header.
FORGET_ALL = (295, 26)
REMEMBER = (440, 26)
# The newest entry's title, a link, on the list's first row.
NEWEST = (30, 108)
NOTHING_YET = "Nothing is remembered yet"
OFF = "Remembering is off"


def home_text(p):
    """The home page's text, as a user copies it."""
    p.click(*INERT)
    p.keys("ctrl+a", "ctrl+c")
    text = p.run.tool("xclip", "-o", "-selection", "clipboard", screen=p.screen, check_rc=False)
    return " ".join(text.split())


def wait_home(p, what, shows):
    seen = {}

    def shown():
        seen["text"] = home_text(p)
        return shows(seen["text"])
    try:
        wait_for("the home page to show " + what, shown, timeout=20, interval=0.5)
    except Failure as failure:
        raise Failure("%s; it shows %r" % (failure, seen.get("text", "")[:400]))
    return seen["text"]


def positions(p, before=()):
    """The playback times this play reported; the page left before may report on a moment
    after the launch, under its own play token (`before`)."""
    return [float(r["t"]) for r in p.reports()
            if r.get("t", "").replace(".", "").isdigit() and r.get("play") not in before]


def tokens(p):
    """The play tokens reported so far, this play's too."""
    return {r.get("play") for r in p.reports()} - {None}


def case_web_memory(run):
    """Pages each played for some seconds until the program ended: started again, each plays
    on from about where it stopped; the home page lists them, plays one again from its link,
    forgets them all, and a remembering switched off stays off in the next run of the
    program."""
    web = Web(run)
    address = lambda page: "%s/%s" % (web.site, page)
    data = os.path.join(run.args.state, "memory-data")
    shutil.rmtree(data, ignore_errors=True)
    own = {"XDG_DATA_HOME": data}

    # Each played until the program ends, as a viewer closes it in the middle of a video.
    stopped = {}
    for page, _ in PAGES:
        p = Program(run, extra_env=own)
        try:
            p.wait_playing(page, PLAYS[page], p.launch(address(page)))
            stopped[page] = p.progress()
            p.keys("Escape")
            check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
        finally:
            p.close()

    p = Program(run, extra_env=own)
    try:
        before = set()
        for page, _ in PAGES:
            p.launch(address(page))
            played = lambda: [t for t in positions(p, before) if t > 0]
            wait_for("%s to report playing" % page, played, timeout=40, interval=0.2)
            first = played()[0]
            before |= tokens(p)
            # Written every few seconds while playing: no earlier than the last write before
            # it stopped, and not much later (it plays on while Esc is sent).
            check(stopped[page] - 3.5 <= first <= stopped[page] + 2,
                  "%s stopped at %.2f s, played again from %.2f s (reports %r)"
                  % (page, stopped[page], first, positions(p, before)[:8]))

        p.launch("")
        listed = wait_home(p, "the pages played",
                           lambda text: all(title in text for _, title in PAGES))
        for page, _ in PAGES:
            check(address(page) in listed, "the home page lists the titles but not %s: %r"
                  % (address(page), listed[:400]))
        # The newest entry plays again from its link, resumed once more.
        page, _ = PAGES[-1]
        p.click(*NEWEST)
        asked = lambda: [urllib.parse.unquote(r) for r in p.requests()]
        try:
            wait_for("the link to ask for %s" % page,
                     lambda: "/?url=" + address(page) in asked(), interval=0.2)
        except Failure as failure:
            raise Failure("%s; asked %r" % (failure, asked()))
        again = wait_for("%s to play from its link" % page,
                         lambda: [t for t in positions(p, before) if t > 0], timeout=40,
                         interval=0.2)[0]
        check(again > stopped[page] - 3.5, "%s from its link played from %.2f s"
              % (page, again))

        p.launch("")
        wait_home(p, "the pages played", lambda text: all(title in text for _, title in PAGES))
        p.click(*FORGET_ALL)
        wait_home(p, "nothing remembered",
                  lambda text: NOTHING_YET in text and PAGES[0][1] not in text)
        p.click(*REMEMBER)
        wait_home(p, "remembering off", lambda text: OFF in text)
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()

    page, title = PAGES[0]
    p = Program(run, extra_env=own)
    try:
        p.launch("")
        wait_home(p, "remembering still off", lambda text: OFF in text)
        p.wait_playing(page, 1.0, p.launch(address(page)))
        p.launch("")
        text = wait_home(p, "remembering off", lambda text: OFF in text)
        check(title not in text, "listed while remembering is off: %r" % text[:400])
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


CASES = {"web_memory": case_web_memory}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
