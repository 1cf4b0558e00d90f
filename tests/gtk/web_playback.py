#!/usr/bin/env python3
"""End-to-end playback of web pages by the Linux program (label gtk), beside e2e.py and run
with its options against the display and parse service its setup started (which also starts
the loopback site and media server of tests/web_fixtures).

Each case types a page's address and presses TV弹发射, as a user does, and observes from
outside: the player page's reports in the parse service's request log, what the media server
was asked (its own record), and the page's text copied off the web view.

    web_playback.py [e2e.py's options] CASE
"""

import json
import os
import re
import sys
import time

import e2e
from e2e import Failure, Program, check, each_in_one_program, wait_for

sys.path.insert(0, os.path.join(e2e.HERE, ".."))
from web_fixtures import origins  # noqa: E402

DRM_TEXT = "This video is protected by DRM; Quorvel does not play protected video."


class Web:
    """The site and media server the suite's setup started, and what the media server saw."""

    def __init__(self, run):
        folder = run.state.get("origins_state")
        if not folder:
            raise Failure("the suite's setup started no web fixtures (--fixture-cache)")
        self.folder = folder
        with open(os.path.join(folder, "origins.json"), encoding="utf-8") as f:
            addresses = json.load(f)
        self.site, self.media = addresses["site"], addresses["media"]

    def media_requests(self, since=0):
        return origins.recorded(self.folder, "media")[since:]


def fetched(requests, pattern):
    """The paths of the requests matching `pattern` that the media server answered with media."""
    return [r["path"] for r in requests
            if re.fullmatch(pattern, r["path"].split("?")[0]) and r["status"] in (200, 206)]


# Page -> the media the server must have given while it played (path patterns), and where the
# audio is separate, its segments, which must have been fetched beyond the first.
PAGES = [
    ("jsonld.html", [r"/stream/42"], None),
    ("og-hls.html", [r"/hls/seg-\d+\.ts"], None),
    ("dash.html", [r"/dash/chunk-0-\d+\.m4s"], r"/dash/chunk-1-\d+\.m4s"),
    ("hls-audio.html", [r"/hls-audio/video/seg-\d+\.ts"], r"/hls-audio/audio/seg-\d+\.ts"),
    ("referer.html", [r"/protected/clip\.mp4"], None),
    ("aes.html", [r"/hls-aes/key\.bin", r"/hls-aes/seg-\d+\.ts"], None),
    ("iframe.html", [r"/clip\.mp4"], None),
]


def case_web_pages(run):
    """Each playable kind of page on another origin plays past 2 s at real pace, its media
    fetched from the media server (separate audio beyond its first segment), the program
    alive throughout."""
    web = Web(run)

    def play(p, row):
        page, media, audio = row
        since = len(web.media_requests())
        p.wait_playing(page, 2.0, p.launch("%s/%s" % (web.site, page)))
        asked = web.media_requests(since)
        said = [(r["path"], r["status"]) for r in asked]
        for pattern in media:
            check(fetched(asked, pattern), "%s played, but the media server gave no %s: %r"
                  % (page, pattern, said))
        if audio:
            # Past 2 s the second audio segment is due: the audio follows the playback.
            check(len(set(fetched(asked, audio))) >= 2, "%s: the audio segments fetched: %r"
                  % (page, said))
    each_in_one_program(run, PAGES, play)


def case_web_live(run):
    """A live HLS stream plays and is still playing 10 s later: progress keeps advancing and
    the newer segments of the growing playlist are fetched."""
    web = Web(run)
    p = Program(run)
    try:
        since = len(web.media_requests())
        launched = p.launch(web.site + "/live.html")
        p.wait_playing("the live stream", 2.0, launched)
        newest = lambda: max((int(path.rsplit("-", 1)[1].split(".")[0]) for path in fetched(
            web.media_requests(since), r"/live/seg-\d+\.ts")), default=-1)
        position, first = p.played(), newest()
        time.sleep(10)
        check(p.process.poll() is None, "the program ended (%r)" % p.process.returncode)
        check(not p.failed_report(), "the player reported %r" % p.failed_report())
        # Real pace would be 10 s more; a stall of a few seconds on a loaded machine is allowed.
        check(p.played() > position + 5, "10 s after %.2f s played, %.2f s played"
              % (position, p.played()))
        check(newest() >= first + 3, "segments fetched up to %d, 10 s later up to %d"
              % (first, newest()))
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


# Page -> what its page says: the plain DRM page, or a refusal that names the address.
REFUSED = [
    ("drm-dash.html", DRM_TEXT),
    ("drm-hls.html", DRM_TEXT),
    ("nothing.html", "Cannot play this address"),
]


def case_web_refusals(run):
    """DRM-flagged manifests and a page without media give their plain pages, naming the
    address; nothing is fetched from the media server beyond the manifest, nothing plays, and
    the program stays alive."""
    web = Web(run)

    def refused(p, row):
        page, says = row
        since = len(web.media_requests())
        address = "%s/%s" % (web.site, page)
        p.launch(address)
        seen = {}

        def shown():
            seen["text"] = p.page_text()
            return says in seen["text"] and address in seen["text"]
        try:
            wait_for("%s: the page to say %r and name the address" % (page, says), shown,
                     timeout=30, interval=0.5)
        except Failure as failure:
            raise Failure("%s; it shows %r" % (failure, seen.get("text")))
        p.settle(1.0)
        tried = [r["path"] for r in web.media_requests(since)
                 if not re.search(r"\.(m3u8|mpd)$", r["path"])]
        check(not tried, "%s: media fetched anyway: %r" % (page, tried))
        check(not p.reports(), "%s: a player reported %r" % (page, p.reports()))
    each_in_one_program(run, REFUSED, refused)


CASES = {
    "web_pages": case_web_pages,
    "web_live": case_web_live,
    "web_refusals": case_web_refusals,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
