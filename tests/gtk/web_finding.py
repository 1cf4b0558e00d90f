#!/usr/bin/env python3
"""End-to-end: the player page's search, seen from outside (label gtk), beside e2e.py and run
with its options against the display, parse service and web fixtures its setup started.

    web_finding.py [e2e.py's options] CASE
"""

import itertools
import os
import re
import sys
import time

import e2e
from e2e import Failure, Program, check, wait_for
from web_playback import Web, fetched

sys.path.insert(0, os.path.join(e2e.HERE, ".."))
from web_fixtures import origins  # noqa: E402

_runs = itertools.count()


def site_records(web, path):
    return [r["status"] for r in origins.recorded(web.folder, "site") if r["path"] == path]


def case_web_finding_state(run):
    """While a slow page holds its answer, the web view already shows that the video is being
    looked for, naming the address and the stage; then the same page (no second load) plays."""
    web = Web(run)
    path = "/slow.html?s=6&k=gtk%d-%d" % (os.getpid(), next(_runs))
    address = web.site + path
    p = Program(run)
    try:
        launched = p.launch(address)
        seen = {}

        def finding():
            seen["text"] = " ".join(p.page_text().split())
            return ("Looking for the video" in seen["text"] and address in seen["text"]
                    and "Reading the page" in seen["text"])
        try:
            wait_for("the finding state", finding, timeout=5, interval=0.3)
        except Failure as failure:
            raise Failure("%s; the page shows %r" % (failure, seen.get("text")))
        check(200 not in site_records(web, path),
              "the slow page had answered before the finding state showed")
        p.wait_playing("the slow page", 1.0, launched)
        check(site_records(web, path) == [102, 200], "the slow page's records: %r"
              % site_records(web, path))
        pages = [t for t in p.requests() if t.startswith("/?")]
        check(len(pages) == 1, "the player page was loaded %d times: %r" % (len(pages), pages))
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


def case_web_finding_left(run):
    """返回机场 during a search abandons it: the slow page sees the service leave at once."""
    web = Web(run)
    path = "/slow.html?s=20&k=gtk%d-%d" % (os.getpid(), next(_runs))
    p = Program(run)
    try:
        p.launch(web.site + path)
        wait_for("the slow page to be asked", lambda: 102 in site_records(web, path),
                 timeout=10)
        p.back_to_splash()
        left = time.monotonic()
        wait_for("the service to leave the slow page",
                 lambda: 499 in site_records(web, path), timeout=5, interval=0.1)
        check(time.monotonic() - left < 3, "left after %.1f s" % (time.monotonic() - left))
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


def case_web_list_next(run):
    """A page with three short videos plays the first, and when it ends, the second: the
    media server is asked for it."""
    web = Web(run)
    p = Program(run)
    try:
        since = len(web.media_requests())
        p.wait_playing("the first of three", 1.0, p.launch(web.site + "/three.html"))
        check(fetched(web.media_requests(since), r"/three/1\.mp4"), "the first was not fetched")
        wait_for("the second video to be fetched",
                 lambda: fetched(web.media_requests(since), r"/three/2\.mp4"), timeout=30,
                 interval=0.3)
        pages = [t for t in p.requests() if t.startswith("/?")]
        check(any(re.match(r"/\?list=[^&]+&item=1&url=", t) for t in pages),
              "no page of the list's second entry was asked for: %r" % pages)
        p.keys("Escape")
        check(p.wait_exit() == 0, "exit code: %r" % p.process.returncode)
    finally:
        p.close()


CASES = {
    "web_finding_state": case_web_finding_state,
    "web_finding_left": case_web_finding_left,
    "web_list_next": case_web_list_next,
}


if __name__ == "__main__":
    sys.exit(e2e.main(CASES))
