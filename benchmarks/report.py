#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Turns a Google Benchmark JSON file (repetitions kept) into the benchmarks page's
table of QVEDebug beside its peers and the floor, and into a chart drawn by
gnuplot: one panel per case, time per text, bars for the median and whiskers
from the fastest to the slowest repetition.

    benchmarks/report.py RESULTS.json CHART.svg
"""
import json
import shutil
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

CASES = [
    ("Filtered-out message", "filtered", {
        "QVEDebug": "BM_FilteredPrint", "spdlog": "BM_Filtered_spdlog",
        "glog": "BM_Filtered_glog", "floor": "BM_FilteredCallFloor"}),
    ("Delivered, discarding sink", "delivered", {
        "QVEDebug": "BM_DeliveredToCallback/8", "spdlog": "BM_Delivered_spdlog",
        "glog": "BM_Delivered_glog", "floor": "BM_DeliveredFloor"}),
    ("Durable in a file", "file", {
        "QVEDebug": "BM_DeliveredToFile", "spdlog": "BM_File_spdlog",
        "glog": "BM_File_glog", "floor": "BM_FileFloor"}),
    ("Console echo", "console", {
        "QVEDebug": "BM_ConsoleEcho", "spdlog": "BM_Console_spdlog",
        "glog": "BM_Console_glog", "floor": "BM_ConsoleFloor"}),
]
PEERS = ["spdlog", "glog"]
ORDER = ["QVEDebug"] + PEERS + ["floor"]
COLOURS = {"QVEDebug": "#1f77b4", "spdlog": "#ff7f0e", "glog": "#2ca02c", "floor": "#7f7f7f"}
UNIT_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def repetitions(path):
    """Real time per iteration in ns of every repetition, by benchmark name."""
    runs = {}
    for run in json.loads(Path(path).read_text())["benchmarks"]:
        if run.get("run_type") != "iteration" or run.get("error_occurred"):
            continue
        runs.setdefault(run["run_name"], []).append(
            run["real_time"] * UNIT_NS[run.get("time_unit", "ns")])
    return runs


def show(ns):
    if ns < 10:
        return f"{ns:.2f} ns"
    if ns < 1000:
        return f"{ns:.0f} ns"
    return f"{ns / 1000:.2f} µs"


def table(runs):
    lines = ["| Case | QVEDebug | spdlog | glog | Floor | QVEDebug / best peer | QVEDebug / floor |",
             "| --- | --- | --- | --- | --- | --- | --- |"]
    for title, _, names in CASES:
        cells, medians = [], {}
        for who in ORDER:
            times = runs.get(names[who])
            if not times:
                cells.append("not measured")
                continue
            medians[who] = statistics.median(times)
            cells.append(f"{show(medians[who])} ({show(min(times))}–{show(max(times))})")
        peers = [medians[p] for p in PEERS if p in medians]
        ours = medians.get("QVEDebug")
        best = f"{ours / min(peers):.2f}" if ours and peers else ""
        floor = f"{ours / medians['floor']:.2f}" if ours and "floor" in medians else ""
        lines.append(f"| {title} | " + " | ".join(cells) + f" | {best} | {floor} |")
    return "\n".join(lines)


def chart(runs, output):
    if shutil.which("gnuplot") is None:
        print("no chart: gnuplot is missing (Debian: apt-get install gnuplot-nox)", file=sys.stderr)
        return
    work = Path(tempfile.mkdtemp())
    script = ['set terminal svg size 960,680 dynamic font "sans,12" background "white"',
              f'set output "{output}"',
              'set multiplot layout 2,2 title "Time per text: median of the repetitions, '
              'whiskers from the fastest to the slowest" font ",13"',
              "set style fill solid 0.7 border -1", "set boxwidth 0.6", "set grid ytics",
              "set xrange [-0.6:3.6]", "unset key", 'set ylabel "ns per text"']
    for title, tag, names in CASES:
        rows = []
        for i, who in enumerate(ORDER):
            times = runs.get(names[who])
            if times:
                rows.append((i, who, statistics.median(times), min(times), max(times)))
        data = work / f"{tag}.dat"
        data.write_text("".join(f'{i} "{who}" {m} {lo} {hi} {int(COLOURS[who][1:], 16)}\n'
                                for i, who, m, lo, hi in rows))
        low = min(r[3] for r in rows)
        high = max(r[4] for r in rows)
        # A log scale where the bars span more than a factor of 20.
        if high / low > 20:
            script += ["set logscale y", f"set yrange [{low / 2}:{high * 2}]"]
        else:
            script += ["unset logscale y", f"set yrange [0:{high * 1.15}]"]
        script += [f'set title "{title}"',
                   f'plot "{data}" using 1:3:6:xtic(2) with boxes lc rgb variable, '
                   f'"" using 1:3:4:5 with yerrorbars lc rgb "black" pt -1 lw 1.5']
    script.append("unset multiplot")
    subprocess.run(["gnuplot"], input="\n".join(script), text=True, check=True)
    print(f"chart written to {output}", file=sys.stderr)


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    runs = repetitions(sys.argv[1])
    print(table(runs))
    chart(runs, sys.argv[2])


if __name__ == "__main__":
    main()
