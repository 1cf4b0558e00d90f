#!/usr/bin/env python3
"""The player's menus and keys in the Linux program (label gtk), beside e2e.py and run with its
options against the display, parse service and web fixtures its setup started.

Each case plays a page of tests/web_fixtures/renditions.py, works a menu or presses a key as a
user does, and observes from outside: what the media server is asked for, the player page's
reports, and the picture's colour on the screen (each rendition is one solid colour).

    web_choices.py [e2e.py's options] CASE
"""

import os
import sys

import e2e
from e2e import Failure, Program, check, wait_for
from web_playback import Web, fetched

sys.path.insert(0, os.path.join(e2e.HERE, ".."))
from web_fixtures import renditions  # noqa: E402

# In the window: a point on the player's bar (its row of menus), the picture, and the
# picture's lower band where cues show.
BAR = (26, 626)
PICTURE_AREA = (300, 60, 800, 360)
CUE_BAND = (300, 380, 800, 220)


def menus(p):
    """Where to click to focus each menu of the bar, left to right: on its label, just before
    its box (a click there focuses the menu without opening it). The boxes are found by a row
    through them above their text, where they are light all across."""
    y, step = BAR[1] - 8, 6
    starts, run = [], []
    for x in range(0, 1000, step):
        if all(min(c) >= 235 for c in p.colours(x, y, step, 1)):
            run.append(x)
            continue
        if len(run) >= 4:
            starts.append(run[0])
        run = []
    return [(x - 4, BAR[1]) for x in starts]


def choose(p, menu, *keys):
    """Focuses the bar's menu number `menu` and presses `keys` in it."""
    spots = menus(p)
    check(len(spots) > menu, "the bar shows %d menus" % len(spots))
    p.click(*spots[menu])
    p.keys(*keys)


def play(p, web, page):
    since = len(web.media_requests())
    p.wait_playing(page, 1.0, p.launch("%s/%s" % (web.site, page)))
    return since


def colour_share(p, rgb, area=PICTURE_AREA):
    """The share of the area's pixels near `rgb`."""
    colours = p.colours(*area)
    near = sum(n for c, n in colours.items() if all(abs(a - b) <= 48 for a, b in zip(c, rgb)))
    return near / float(area[2] * area[3])


def wait_colour(p, number, what):
    """Waits until rendition `number`'s colour fills the picture."""
    rgb = renditions.RENDITIONS[number][3]
    seen = {}

    def shown():
        seen["share"] = colour_share(p, rgb)
        return seen["share"] > 0.9
    try:
        wait_for("%s: rendition %d's colour %r" % (what, number, rgb), shown, timeout=30,
                 interval=0.5)
    except Failure:
        p.run.probe("shot", os.path.join(p.run.args.state, "choices-colour.png"))
        raise Failure("%s: rendition %d's colour covers %.3f of the picture"
                      % (what, number, seen["share"]))


def wait_cue(p, number, what):
    """Waits until a cue covers part of the picture's lower band (rendition `number` plays)."""
    rgb = renditions.RENDITIONS[number][3]
    seen = {}

    def shown():
        seen["share"] = 1 - colour_share(p, rgb, CUE_BAND)
        return seen["share"] > 0.03
    try:
        wait_for("%s: a cue over the picture" % what, shown, timeout=20, interval=0.5)
    except Failure:
        p.run.probe("shot", os.path.join(p.run.args.state, "choices-cue.png"))
        raise Failure("%s: no cue shows (%.3f of the band is not the picture)"
                      % (what, seen["share"]))


def switch(p, web, menu, keys, pattern, what):
    """Presses `keys` in the bar's menu number `menu` (None: the menu that has the focus) and
    waits for the media server to be asked for `pattern`."""
    mark = len(web.media_requests())
    if menu is None:
        p.keys(*keys)
    else:
        choose(p, menu, *keys)
    wait_asked(p, web, mark, pattern, what)


def wait_asked(p, web, since, pattern, what):
    try:
        wait_for("%s: the media server to be asked for %s" % (what, pattern),
                 lambda: fetched(web.media_requests(since), pattern), timeout=20, interval=0.3)
    except Failure as failure:
        p.run.probe("shot", os.path.join(p.run.args.state, "choices-asked.png"))
        raise Failure("%s; it was asked for %r" % (failure, [
            r["path"] for r in web.media_requests(since)][-12:]))


def case_web_choices_hls(run):
    """An HLS stream's menus, worked with the keyboard from the first menu on: the smallest
    rendition (its segments fetched, its colour shown), the other language (its audio
    segments fetched), the subtitles (their file fetched, a cue shown), none fetched before."""
    web = Web(run)
    p = Program(run)
    try:
        since = play(p, web, "hls-choices.html")
        check(not fetched(web.media_requests(since), r".*/subs/.*"),
              "subtitles fetched while off: %r" % web.media_requests(since))
        # Auto (which plays the largest here) -> the smallest
        switch(p, web, 0, ["End"], r"/renditions/hls/v0/seg-\d+\.ts", "quality")
        wait_colour(p, 0, "quality")
        # audio: English (the default, first) -> Deutsch
        switch(p, web, 1, ["Down"], r"/renditions/hls/audio-de/seg-\d+\.ts", "audio")
        # subtitles: Off -> English
        switch(p, web, 2, ["Down"], r"/renditions/hls/subs/en\.vtt", "subtitles")
        wait_cue(p, 0, "subtitles")
        check(not p.failed_report(), "the player reported %r" % p.failed_report())
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


def case_web_choices_extracted(run):
    """A page whose extraction gives two sizes and subtitles in three formats: the smaller
    file plays on from about the same place, even when a second choice comes before the first
    is known; the SRT subtitles come (made into WebVTT by the service) and show."""
    web = Web(run)
    p = Program(run)
    try:
        since = play(p, web, "subtitled.html")
        check(fetched(web.media_requests(since), r"/renditions/clip-360\.mp4"),
              "not the extraction's choice: %r" % web.media_requests(since))
        wait_colour(p, 1, "the start")
        at = p.progress()
        # Auto -> 360p -> 180p, the second before the first is known
        switch(p, web, 0, ["Down", "Down"], r"/renditions/clip-180\.mp4", "quality")
        wait_colour(p, 0, "quality")
        p.settle(1.0)
        later = [float(r["t"]) for r in p.reports()[-3:] if "t" in r]
        check(later and min(later) >= at - 0.5, "the position went from %.2f to %r"
              % (at, later))
        # subtitles: Off -> English -> Français (SRT)
        switch(p, web, 1, ["Down", "Down"], r"/renditions/subs/fr\.srt", "subtitles")
        wait_cue(p, 0, "subtitles")
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


def case_web_choices_dash(run):
    """A DASH stream's menus: each representation in turn (its segments fetched, its colour
    shown), whichever Auto began with and however much of it is fetched already, and the text
    track (its file fetched, a cue shown), none fetched before."""
    web = Web(run)
    p = Program(run)
    try:
        since = play(p, web, "dash-choices.html")
        check(not fetched(web.media_requests(since), r".*\.vtt"),
              "subtitles fetched while off: %r" % web.media_requests(since))
        # Auto's pick is the network's guess: the other one first, then (the menu keeps the
        # focus) back to it, its segments fetched again for the place now playing. The menu
        # reads Auto, the larger, the smaller.
        started = 1 if colour_share(p, renditions.RENDITIONS[1][3]) > 0.5 else 0
        steps = [(0, "End"), (1, "Up")] if started else [(1, "Down"), (0, "Down")]
        for number, key in steps:
            switch(p, web, 0 if number != started else None, [key],
                   r"/renditions/dash/chunk-%d-\d+\.m4s" % number, "quality %d" % number)
            wait_colour(p, number, "quality %d" % number)
        # subtitles: Off -> en
        switch(p, web, 1, ["Down"], r"/renditions/dash/en\.vtt", "subtitles")
        wait_cue(p, 0, "subtitles")
        check(not p.failed_report(), "the player reported %r" % p.failed_report())
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


def case_web_choices_keys(run):
    """Keys by their effect, with the page focused: K pauses and plays, 7 jumps to 70 %,
    C turns the subtitles on (their file fetched, a cue shown)."""
    web = Web(run)
    p = Program(run)
    try:
        since = play(p, web, "subtitled.html")
        p.click(700, 10)  # into the page, above the video
        p.keys("k")
        p.settle(1.0)
        paused_at = p.progress()
        p.settle(1.5)
        check(p.progress() - paused_at < 0.3, "K did not pause: %.2f s, then %.2f s"
              % (paused_at, p.progress()))
        p.keys("k")
        wait_for("K to play again", lambda: p.progress() > paused_at + 0.5, timeout=10)
        p.keys("7")
        wait_for("7 to jump to 70 %", lambda: p.progress() >= 0.7 * renditions.SECONDS,
                 timeout=10)
        check(not fetched(web.media_requests(since), r"/renditions/subs/.*"),
              "subtitles fetched while off")
        p.keys("c")
        wait_asked(p, web, since, r"/renditions/subs/en\.vtt", "C")
        wait_cue(p, 1, "C")
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


CASES = {
    "web_choices_hls": case_web_choices_hls,
    "web_choices_extracted": case_web_choices_extracted,
    "web_choices_dash": case_web_choices_dash,
    "web_choices_keys": case_web_choices_keys,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
