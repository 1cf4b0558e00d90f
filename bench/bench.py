#!/usr/bin/env python3
"""Runs every figure of the benchmark and prints one table. bench/run.sh builds what this needs
and calls it; see there for the options."""
import argparse
import os
import statistics
import subprocess

import playback
import relay_figures
from common import (FLOOR_POINT, LAUNCH, PICTURE_BYTES, PORT, RETURN, ROOT, TEAL, Display,
                    Stats, Table, fig, log, met, number, probe, splash_points)

# Quorvel against the floor that shows the same picture in the same window the toolkit's way.
PICTURE_FLOOR_TARGET = 1.0
# The process tree a few seconds after start, page process included, against surf's.
MEMORY_TARGET = 0.75
PAGE_PROCESS = "WebKitWebProces"  # as /proc names it: 15 characters

def linux_start(args, display):
    expect = []
    for point in splash_points(args):
        expect += ["--expect", point]
    floor_expect = ["--expect", "%d,%d,%d,%d,%d" % (FLOOR_POINT + TEAL)]
    programs = {
        "quorvel": (expect + ["--settle", str(args.settle_ms)], [args.quorvel]),
        "surf": (["--settle", str(args.settle_ms)], ["surf", "about:blank"]),
        "floor": (floor_expect, [args.floor]),
        "picture floor": (expect + floor_expect,
                          [args.picture_floor, os.path.join(ROOT, "resources", "splash.png")]),
    }
    results = {name: [] for name in programs}
    # Interleaved, so that the machine's drift reaches all alike; round 0 warms up.
    for round_ in range(args.runs + 1):
        for name, (options, program) in programs.items():
            values = probe(args, display.env, options, program)
            if round_ > 0:
                results[name].append(values)
        log("linux start-up: round %d of %d" % (round_, args.runs))
    return results


def linux_click(args, display):
    expect = []
    for point in splash_points(args):
        expect += ["--expect", point]
    options = expect + ["--click", "%d,%d" % LAUNCH, "--back", "%d,%d" % RETURN,
                        "--clicks", str(args.clicks + 1), "--port", str(PORT)]
    values = probe(args, display.env, options, [args.quorvel], timeout=300)
    clicks = [float(v) for v in values["click_ms"]]
    return clicks[0], Stats(clicks[1:]), values.get("request", ["?"])[0]


def core(args, mode, *more):
    done = subprocess.run([args.corebench, mode, *more], capture_output=True, text=True,
                          check=True)
    figures, values = {}, {}
    for line in done.stdout.splitlines():
        parts = line.split()
        if parts[0] == "figure":
            figures[parts[1]] = tuple(float(p) for p in parts[2:5])
        elif parts[0] == "value":
            values[parts[1]] = parts[2]
    return figures, values


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--quorvel", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--floor", required=True)
    parser.add_argument("--picture-floor", required=True,
                        help="the bare floor showing splash.png in a GtkImage")
    parser.add_argument("--corebench", required=True)
    parser.add_argument("--windows", help="a file of Windows figures bench/wine.py wrote")
    parser.add_argument("--runs", type=int, default=15)
    parser.add_argument("--clicks", type=int, default=50)
    parser.add_argument("--settle-ms", type=int, default=3000,
                        help="how long after the splash the process trees' memory is read")
    parser.add_argument("--media", default=os.path.join(ROOT, "build", "media"),
                        help="the folder of the sample clip and its HLS rendition")
    parser.add_argument("--hls-js", default=os.path.join(
        ROOT, "build", "web", "node_modules", "hls.js", "dist", "hls.min.js"),
        help="hls.js, served by the parse service to its player pages")
    args = parser.parse_args()
    if args.runs < 1 or args.clicks < 1:
        parser.error("--runs and --clicks must be at least 1")

    table = Table()
    display = Display()
    try:
        log("Linux start-up on display %s, %d runs after a warm-up" % (display.name, args.runs))
        start = linux_start(args, display)
        log("Linux clicks: 1 + %d" % args.clicks)
        first_click, clicks, request = linux_click(args, display)
        log("Linux playback: %d runs of each address after a warm-up" % args.runs)
        watching = playback.measure(args, display)
    finally:
        display.close()
    log("the parse service's relay: throughput and processor time")
    relay = relay_figures.measure(args)

    q = start["quorvel"]
    s = start["surf"]
    f = start["floor"]
    pf = start["picture floor"]
    paint = lambda runs: Stats([number(v, "painted_ms") / 1e3 for v in runs])
    mapped = lambda runs: Stats([number(v, "mapped_ms") / 1e3 for v in runs])
    q_paint, f_paint, pf_paint, s_map = paint(q), paint(f), paint(pf), mapped(s)
    picture_ratio = q_paint.median / pf_paint.median
    table.add("Linux start-up: exec → splash painted (s)", q_paint.show(),
              pf_paint.show() + " picture floor", f_paint.show() + " bare",
              "%.2f × picture floor, %.2f × bare floor" % (picture_ratio,
                                                          q_paint.median / f_paint.median),
              "≤ %.1f × picture floor" % PICTURE_FLOOR_TARGET,
              met(picture_ratio <= PICTURE_FLOOR_TARGET))
    table.add("Linux start-up: exec → window mapped (s)", mapped(q).show(),
              mapped(pf).show() + " picture floor; surf " + s_map.show(), mapped(f).show(),
              "%.2f × picture floor, %.2f × surf" % (mapped(q).median / mapped(pf).median,
                                                     mapped(q).median / s_map.median),
              None, None)
    table.notes.append("  the picture floor: the bare GTK window with the same plain widgets and "
                       "a GtkImage of splash.png loaded by gdk-pixbuf, the picture's visible part")
    procs = max(int(number(v, "procs_at_paint")) for v in q)
    table.add("Linux: processes when the splash shows", procs, None, 1, None,
              "1 (no page process)", met(procs == 1))

    q_rss = Stats([number(v, "rss_kb") / 1024 for v in q])
    s_rss = Stats([number(v, "rss_kb") / 1024 for v in s])
    # The figure counts only where the page process had started, as it has for surf's blank page.
    with_page = all(PAGE_PROCESS in v.get("settled_commands", [""])[0].split(",") for v in q)
    memory_ratio = q_rss.median / s_rss.median
    table.add("Linux memory: process tree RSS %.0f s after the splash, page process included (MB)"
              % (args.settle_ms / 1e3), q_rss.show(digits=0) + ("" if with_page else
                                                               " (without a page process)"),
              s_rss.show(digits=0) + " surf, blank page", None, "%.2f × surf" % memory_ratio,
              "≤ %.2f × surf" % MEMORY_TARGET, met(with_page and memory_ratio <= MEMORY_TARGET))
    q_procs = statistics.median(int(number(v, "procs_settled")) for v in q)
    s_procs = statistics.median(int(number(v, "procs_settled")) for v in s)
    table.notes.append("  processes in the tree after %d ms: Quorvel %d (%s), surf %d; PSS: Quorvel "
                       "%s MB, surf %s MB" % (args.settle_ms, q_procs,
                                              q[0].get("settled_commands", ["?"])[0], s_procs,
                                        Stats([number(v, "pss_kb") / 1024 for v in q]).show(digits=0),
                                        Stats([number(v, "pss_kb") / 1024 for v in s]).show(digits=0)))

    log("decoding, in process")
    figures, values = core(args, "decode", os.path.join(ROOT, "resources", "splash.png"))
    ours = figures["decode_ours"]
    same = figures["decode_libpng_same_bytes"]
    defaults = figures["decode_libpng_default_encoding"]
    # Median against median and minimum against minimum: a lucky run proves nothing alone.
    ratios = (ours[0] / same[0], ours[1] / same[1])
    table.add("Decode + prepare the splash (ms, 50 runs)", fig(ours), fig(same) + " libpng",
              fig(figures["inflate_idat_libdeflate"]) + " libdeflate inflate",
              "%.2f median, %.2f min" % ratios, "≤ 0.6 × libpng, same bytes",
              met(max(ratios) <= 0.6))
    table.add("  against libpng's default encoding (ms)", fig(ours), fig(defaults) + " libpng",
              fig(figures["inflate_idat"]) + " zlib inflate", "%.2f" % (ours[0] / defaults[0]),
              None, None)
    table.notes.append("  memcpy of the splash's pixels: %s ms" % fig(figures["memcpy_pixels"], 3))
    table.notes.append("  splash.png %s bytes (rows by filter: %s); libpng's default encoding of "
                       "the same pixels %s bytes" % (values["splash_file_bytes"],
                                                     values["splash_rows_by_filter"],
                                                     values["default_file_bytes"]))
    buffers = int(values["pixel_buffers_held"])
    held = buffers * int(values["picture_bytes"])
    blocks = max(int(number(v, "picture_blocks")) for v in q)
    table.add("Pixel buffers held for the picture (bytes)",
              "%d in %d buffer(s); %d picture-sized block(s) in the process" % (held, buffers, blocks),
              None, PICTURE_BYTES, None, "one buffer, ≤ %d" % PICTURE_BYTES,
              met(buffers == 1 and held <= PICTURE_BYTES and blocks <= 1))
    table.notes.append("  heap the prepared picture keeps, in process: %s bytes"
                       % values["heap_bytes_held"])

    table.add("Linux click: press → request at the service (ms, %d)" % len(clicks.values), clicks.show(digits=1),
              None, None, None, "< 100 ms", met(clicks.median < 100))
    table.notes.append("  first click, the moment the splash shows: %.1f ms; request: %s"
                       % (first_click, request))
    playback.add_rows(table, *watching)
    relay_figures.add_rows(table, *relay)
    figures, _ = core(args, "commands")
    pair = figures["command_pair_us"]
    table.add("Core: LaunchCommand + ReturnCommand, fake platform (µs)", fig(pair, 3), None, None,
              None, "< 10 µs", met(pair[0] < 10))

    if args.windows and os.path.exists(args.windows):
        with open(args.windows) as f:
            for line in f:
                row = line.rstrip("\n").split("\t")
                if row[0] == "note":
                    table.notes.append("  " + row[1])
                else:
                    table.add(*row)
    else:
        for arch in ("x64", "x86"):
            table.add("Windows %s start-up, Wine (s)" % arch, "not measured", None, None, None,
                      "≤ %.1f × picture floor" % PICTURE_FLOOR_TARGET, "-")
    table.print()


if __name__ == "__main__":
    main()
