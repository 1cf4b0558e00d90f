"""The relay's figures: its throughput on loopback for a large file, beside the same file straight
from the media server, and the processor time the service spends relaying an 8 Mbit/s stream to
a client that pulls it at that pace. The service is the real one, a process started as a user
would; the media comes from a second loopback origin without CORS headers (bench/service.py), so
a page naming it plays through /relay/.

Alone: python3 bench/relay_figures.py [--runs N]"""
import argparse
import http.client
import json
import os
import tempfile
import time
import urllib.parse

import common
import service as services

HOST = "127.0.0.1:%d" % common.PORT
# Zeros on disk take no space and cost the media server only the page cache's copy.
LARGE_BYTES = 1 << 30
BLOCK = 1 << 20
STREAM_BYTES_PER_S = 1_000_000  # 8 Mbit/s
STREAM_SECONDS = 20
TICK_S = 0.1
THROUGHPUT_RUNS = 5
STREAM_RUNS = 3
THROUGHPUT_TARGET = 200  # MB/s
CPU_TARGET = 5.0         # % of one core


def get(address, headers=None):
    """An open response for `address` (a GET on a connection of its own)."""
    parts = urllib.parse.urlsplit(address)
    connection = http.client.HTTPConnection(parts.netloc, timeout=30)
    connection.request("GET", parts.path + ("?" + parts.query if parts.query else ""),
                       headers=headers or {})
    response = connection.getresponse()
    if response.status != 200:
        raise RuntimeError("%s: HTTP %d %s" % (address, response.status, response.reason))
    return response


def relay_path(service, page):
    """The relay path of what `page` plays, from the search the player page asks the service
    for (its last line is the outcome)."""
    response = get(service.url("/find?url=" + page))
    lines = response.read().decode("utf-8").splitlines()
    play = json.loads(lines[-1]).get("play") if lines else None
    if not play:
        raise RuntimeError("%s plays nothing: %s" % (page, lines[-1:]))
    if not play["address"].startswith("/relay/"):
        raise RuntimeError("%s plays %s, not through the relay" % (page, play["address"]))
    return play["address"]


def pull(address, pace=None, seconds=None):
    """Reads `address` whole (or for `seconds`), at most `pace` bytes a second; gives (bytes,
    seconds)."""
    buffer = bytearray(BLOCK)
    started = time.monotonic()
    response = get(address)
    got = 0
    allowed = pace * TICK_S if pace else len(buffer)
    next_tick = started
    with response:
        while seconds is None or time.monotonic() - started < seconds:
            if pace:
                next_tick += TICK_S
                time.sleep(max(0.0, next_tick - time.monotonic()))
            n = response.readinto(memoryview(buffer)[:int(allowed)])
            if not n:
                break
            got += n
    return got, time.monotonic() - started


def cpu_seconds(pid):
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rpartition(")")[2].split()
    # utime and stime, fields 14 and 15 of the whole line.
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def measure(args):
    """MB/s through the relay and straight from the media server, and the service's processor
    time in % of one core while it relays the paced stream."""
    through, direct, cpu = [], [], []
    with tempfile.TemporaryDirectory(prefix="quorvel-bench-large-",
                                     dir=os.path.join(common.ROOT, "build")) as folder:
        large = os.path.join(folder, "large.mp4")
        with open(large, "wb") as f:
            f.truncate(LARGE_BYTES)
        with services.fixture_origins({"clip.mp4": large}) as web, \
                services.running(HOST, args.media) as service:
            relayed = service.url(relay_path(service, web.site + "/video.html"))
            runs = min(args.runs, THROUGHPUT_RUNS)
            for round_ in range(runs + 1):
                for address, kept in ((relayed, through), (web.media + "/clip.mp4", direct)):
                    size, took = pull(address)
                    if size != LARGE_BYTES:
                        raise RuntimeError("%s gave %d bytes of %d" % (address, size,
                                                                       LARGE_BYTES))
                    if round_ > 0:
                        kept.append(size / took / 1e6)
                common.log("relay throughput: round %d of %d" % (round_, runs))
            runs = min(args.runs, STREAM_RUNS)
            for round_ in range(runs):
                before, started = cpu_seconds(service.pid), time.monotonic()
                size, took = pull(relayed, STREAM_BYTES_PER_S, STREAM_SECONDS)
                spent = cpu_seconds(service.pid) - before
                cpu.append(100 * spent / (time.monotonic() - started))
                common.log("relay stream: %d bytes in %.1f s, %.2f s of processor time (%d of %d)"
                          % (size, took, spent, round_ + 1, runs))
    return common.Stats(through), common.Stats(direct), common.Stats(cpu)


def add_rows(table, through, direct, cpu):
    table.add("Parse service relay: a large file on loopback (MB/s)", through.show(digits=0),
              None, direct.show(digits=0) + " straight",
              "%.2f × straight" % (through.median / direct.median),
              "≥ %d MB/s" % THROUGHPUT_TARGET, common.met(through.median >= THROUGHPUT_TARGET))
    table.add("Parse service relay: processor time relaying 8 Mbit/s (% of one core)",
              cpu.show(digits=2), None, None, None, "≤ %g %%" % CPU_TARGET,
              common.met(cpu.median <= CPU_TARGET))
    table.notes.append("  relay: the service as started by hand at %s, a %d MiB file from a second "
                       "loopback origin named by a page, read whole (MB = 10^6 bytes), the floor "
                       "straight from that origin; the stream "
                       "pulled at %d bytes/s for %d s, the service's user + system time over the "
                       "wall time" % (HOST, LARGE_BYTES >> 20, STREAM_BYTES_PER_S,
                                      STREAM_SECONDS))


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--media", default=os.path.join(common.ROOT, "build", "media"))
    parser.add_argument("--runs", type=int, default=THROUGHPUT_RUNS)
    args = parser.parse_args()
    table = common.Table()
    add_rows(table, *measure(args))
    table.print()


if __name__ == "__main__":
    main()
