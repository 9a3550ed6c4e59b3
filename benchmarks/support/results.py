"""The table of the benchmark rows, for scripts/bench.

    results.py table ROWS.tsv RUNS SECONDS LOAD_START LOAD_END PROCESSORS
        the Markdown table of the rows
"""

import datetime
import sys

# The fields of a row, in the order the harness writes them (benchmarks/support/Bench.cpp, Row).
FIELDS = ["id", "operation", "input", "threads", "timing", "ours_min", "ours_median", "peer", "peer_min",
          "peer_median", "ratio_min", "ratio_median", "ours_peak", "peer_peak", "load_start", "load_end", "check",
          "ours_running", "ours_cpu", "peer_running", "peer_cpu", "ours_startup", "peer_startup", "bare_min",
          "bare_median"]


def seconds(v):
    # Three digits, rounded before the unit is chosen: 0.9996 s reads "1 s", not "1e+03 ms".
    v = float(f"{float(v):.3g}")
    if v >= 1.0:
        return f"{v:.4g} s"
    if v >= 1e-3:
        return f"{v * 1e3:.4g} ms"
    return f"{v * 1e6:.4g} µs"


def cell(text):
    return str(text).replace("|", "\\|")


# What changed in the harness between the tables it wrote, newest first: the table each change first
# shows in, and what it changed. A row that moved between two tables moved by the code or by these.
HARNESS_CHANGES = [
    ("the first table after 2026-12-13 16:24",
     "The rotation's peer, gdalwarp -multi, is given NUM_THREADS two fewer than the row's threads "
     "(before, one fewer): its reading and writing thread and the thread that warps a chunk work "
     "beside the warping threads, so with three it ran five at once on four processors. The "
     "rotation row's peer time may move by this. A thread that one listing of a process's threads "
     "gave twice counts once: the 16:24 table read 7 threads at once for saga_cmd on the 1000 x "
     "1000 ground-filtering row, where saga_cmd starts four threads in all."),
    ("the first table after 2026-12-13 07:32",
     "Threads used counts the threads that ran at once: each at least 0.5 ms within the same 5 ms "
     "and 2 ms within the 20 ms up to them. Before, a thread counted only when it was running or "
     "ready at two samples 5 ms apart without waiting between them, so a pool whose workers wait "
     "for short tasks counted one (four workers of 0.3 ms tasks on two processors read 1): rows "
     "whose threads used rose, or that now read OVER THREADS, changed by the measurement, not by "
     "the code; the times are measured as before. A thread that ran for an instant still does not "
     "count: the pool thread that Qt's raster engine hands a fraction of a millisecond of drawing "
     "to, while the program's thread waits, is not a second thread of the work."),
    ("2026-12-13",
     "The repaint peer (QPainter::drawImage of the rows GDAL read), given one thread, draws its "
     "rows in bands of 64 on its own thread, as the program does; before, it drew them at once and "
     "Qt's raster engine handed them to its pool and waited. The repaint rows' peer times changed "
     "by this."),
    ("2026-12-11",
     "Both sides run pinned to as many processors as the row's threads (before, on any). A side run "
     "through the program starts from a copy of the profile an earlier, untimed start of the "
     "program left; before, each timed run was the program's first start and wrote its profile "
     "(the rows through the program and the empty start lost that time). Sides timed call by call "
     "(drawing save and open, repaints, entity pick, seamline edit) give the median of their calls; "
     "before, the mean. Threads used counted a thread only when it was running or ready at two "
     "samples without waiting between them; before, every thread running or ready at one sample."),
]


def threads(given, running, cpu):
    """The threads a side was given, and those it really used: the most it had running at once, and
    its CPU time over its wall time."""
    return f"{given} / {running} ({float(cpu):.1f})"


def startup(r):
    """The start-ups of the sides that have one, and the ratio without them; empty when neither has."""
    parts = []
    if float(r["ours_startup"]) > 0:
        parts.append(f"ours {seconds(r['ours_startup'])}")
    if float(r["peer_startup"]) > 0:
        parts.append(f"peer {seconds(r['peer_startup'])}")
    if not parts:
        return ""
    return f"{', '.join(parts)}; ratio without {float(r['bare_min']):.3g}, {float(r['bare_median']):.3g}"


def row_of(line):
    values = line.rstrip("\n").split("\t")
    # Rows of an older harness lack the last fields.
    values += ["0"] * (len(FIELDS) - len(values))
    return dict(zip(FIELDS, values))


def table(path, runs, elapsed, load_start, load_end, processors):
    with open(path, encoding="utf-8") as f:
        rows = [row_of(line) for line in f if line.strip()]
    now = datetime.datetime.now().strftime("%Y-%m-%d %H:%M")
    print("# Benchmark results\n")
    print(f"Written by `scripts/bench` on {now}: {processors} processors, load average (1 minute) "
          f"{float(load_start):.1f} at the start and {float(load_end):.1f} at the end, "
          f"{int(elapsed) // 60} min {int(elapsed) % 60} s in all.\n")
    counted = "once" if int(runs) == 1 else f"{runs} times"
    print(f"Each pair ran both sides once for the check (not counted), then {counted} in turn, ours then "
          "the peer. Times are the minimum and the median of the counted runs: of the whole processes "
          "(\"process\") or of the operation inside each side's process (\"operation\"). The ratio is ours / "
          "peer, run by run: below 1 ours is faster. Peak memory is each side's whole process, in MiB. "
          "Threads, for each side, given / used: given, the threads the side was told to use and the "
          "number of processors its processes were pinned to (the same processors for both sides); used, "
          "what the side really used, measured: the most threads of its processes that ran at once, "
          "each on a processor for at least 0.5 ms within the same 5 ms and 2 ms within the 20 ms up "
          "to them (from /proc's schedstat, read every 5 ms: threads taking turns on fewer processors "
          "count, a waiting thread, one that ran for an instant or threads that worked one after the "
          "other in different 5 ms do not), "
          "and in parentheses its CPU time over its wall time (the median of the runs). A side that "
          "ran more threads so than it was given, or whose CPU time over wall time was above them, "
          "fails its row (OVER THREADS in the check). Start-up: the median time of a side's program doing nothing but start "
          "(Python's interpreter with the same imports), timed in turn with the sides, and the ratio "
          "with the start-up taken off each side that has one (the other side's time stays whole), run "
          "by run (a run whose start-up took as long as the whole side, on a busy machine, left out). "
          "Load: the 1-minute load average when the pair started and ended. Check: how the two results agreed.\n")
    print("Changes in the harness between tables (the table each first shows in):\n")
    for since, change in HARNESS_CHANGES:
        print(f"- {since}: {change}")
    print()
    print("| operation | input | threads ours, given / used | threads peer, given / used | timed "
          "| ours (min, median) | peer | peer (min, median) | ratio (min, median) | start-up "
          "| peak MiB ours / peer | load | check |")
    print("|---|---|---|---|---|---|---|---|---|---|---|---|---|")
    for r in rows:
        if r.get("check", "").startswith("FAILED"):
            print(f"| {cell(r['operation'] or r['id'])} | {cell(r['input'])} | | | | | {cell(r['peer'])} "
                  f"| | | | | {float(r['load_start']):.1f} | {cell(r['check'])} |")
            continue
        alone = not r["peer"]
        peer_threads = "" if alone else threads(r["threads"], r["peer_running"], r["peer_cpu"])
        peer_times = "" if alone else f"{seconds(r['peer_min'])}, {seconds(r['peer_median'])}"
        ratio = "" if alone else f"{float(r['ratio_min']):.3g}, {float(r['ratio_median']):.3g}"
        peaks = f"{float(r['ours_peak']):.0f}" + ("" if alone else f" / {float(r['peer_peak']):.0f}")
        print(f"| {cell(r['operation'])} | {cell(r['input'])} "
              f"| {threads(r['threads'], r['ours_running'], r['ours_cpu'])} | {peer_threads} "
              f"| {r['timing']} | {seconds(r['ours_min'])}, {seconds(r['ours_median'])} | {cell(r['peer'])} "
              f"| {peer_times} | {ratio} | {startup(r)} | {peaks} "
              f"| {float(r['load_start']):.1f}–{float(r['load_end']):.1f} | {cell(r['check'])} |")


if __name__ == "__main__":
    if sys.argv[1] == "table":
        table(*sys.argv[2:8])
    else:
        sys.exit(__doc__)
