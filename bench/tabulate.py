#!/usr/bin/python3
# SPDX-License-Identifier: GPL-2.0-or-later
"""Turns benchrun's records into the benchmark tables (Markdown).

Usage: tabulate.py RESULTS_DIR

RESULTS_DIR holds one benchrun output per working directory, named
OUTPUT-N.tsv (OUTPUT is "ata" or "large", N the number of disks read), and
optionally callgrind.tsv (PROGRAM OUTPUT N INSTRUCTIONS per line).
"""
import collections
import glob
import os
import re
import statistics
import sys

REFERENCE = "kelvaro"
ORDER = ["kelvaro", "floor", "floor-again", "limit", "python+json", "sh+jq"]
# Bytes of one smartctl output in each working-directory kind.
OUTPUT_BYTES = {}


def load(path):
    times = collections.defaultdict(dict)  # name -> round -> row
    mem = {}
    for line in open(path):
        f = line.rstrip("\n").split("\t")
        if f[0] == "time" and f[3] == "0":
            times[f[1]][int(f[2])] = {
                "wall": int(f[4]) / 1e6, "own": int(f[5]) / 1e6,
                "all": int(f[6]) / 1e6, "maxrss": int(f[7]),
                "status": int(f[8])}
        elif f[0] == "mem":
            mem[f[1]] = int(f[2])
    return times, mem


def fmt_ms(ms):
    return "%.1f" % ms if ms >= 10 else "%.2f" % ms


def main():
    results = sys.argv[1]
    configs = {}
    for path in glob.glob(os.path.join(results, "*-*.tsv")):
        m = re.fullmatch(r"(ata|large)-(\d+)\.tsv", os.path.basename(path))
        if m:
            configs[(m.group(1), int(m.group(2)))] = load(path)
    sizes = {}
    for line in open(os.path.join(results, "sizes.tsv")):
        kind, size = line.split()
        sizes[kind] = int(size)

    print("| output | N | program | median wall ms | kelvaro ÷ program: "
          "median [min, max] | program ÷ floor | own CPU ms "
          "| CPU with children ms | own peak RSS KiB | runs |")
    print("|---|---:|---|---:|---|---:|---:|---:|---:|---:|")
    medians = {}
    for kind, n in sorted(configs, key=lambda c: (c[0], c[1])):
        times, mem = configs[(kind, n)]
        ref = times[REFERENCE]
        for name in [p for p in ORDER if p in times]:
            runs = times[name]
            bad = [r for r in runs.values() if r["status"] != 0]
            wall = statistics.median(r["wall"] for r in runs.values())
            medians[(kind, n, name)] = wall
            if name == REFERENCE:
                ratio = "—"
            else:
                rs = [ref[k]["wall"] / runs[k]["wall"]
                      for k in runs if k in ref]
                ratio = "%.3f [%.3f, %.3f]" % (
                    statistics.median(rs), min(rs), max(rs))
            floor = statistics.median(r["wall"] for r in times["floor"].values())
            print("| %s | %d | %s | %s | %s | %.3f | %s | %s | %s | %d%s |" % (
                kind, n, name, fmt_ms(wall), ratio, wall / floor,
                fmt_ms(statistics.median(r["own"] for r in runs.values())),
                fmt_ms(statistics.median(r["all"] for r in runs.values())),
                mem.get(name, -1), len(runs),
                " (%d failed)" % len(bad) if bad else ""))

    print()
    print("Slopes of the median wall time (least squares over N, `ata` "
          "output), and the extra time per KB of smartctl output "
          "(`large` minus `ata` at the same N, per disk and per KB):")
    print()
    print("| program | ms per disk | ms at N=0 | per-disk cost at each N "
          "(t(N) - t(1)) / (N - 1), ms | µs per KB at each N |")
    print("|---|---:|---:|---|---|")
    extra_kb = (sizes["large"] - sizes["ata"]) / 1024
    for name in ORDER:
        pts = [(n, medians[(k, n, name)]) for (k, n, p) in medians
               if k == "ata" and p == name]
        pts.sort()
        if len(pts) < 2:
            continue
        xs, ys = [p[0] for p in pts], [p[1] for p in pts]
        mx, my = statistics.mean(xs), statistics.mean(ys)
        slope = sum((x - mx) * (y - my) for x, y in pts) / sum(
            (x - mx) ** 2 for x in xs)
        t1 = dict(pts).get(1)
        per = ", ".join("%d: %.3f" % (n, (t - t1) / (n - 1))
                        for n, t in pts if n > 1 and t1 is not None)
        kb = []
        for n, t in pts:
            big = medians.get(("large", n, name))
            if big is not None and n >= 64:
                kb.append("%d: %.2f" % (n, (big - t) * 1000 / (n * extra_kb)))
        print("| %s | %.3f | %s | %s | %s |" % (
            name, slope, fmt_ms(my - slope * mx), per, ", ".join(kb) or "—"))

    cg = os.path.join(results, "callgrind.tsv")
    if os.path.exists(cg):
        ir = {}
        for line in open(cg):
            prog, kind, n, count = line.split()
            ir[(prog, kind, int(n))] = int(count)
        print()
        print("Instructions of the program's own process (callgrind, children "
              "not traced), per disk = (Ir(N2) - Ir(N1)) / (N2 - N1):")
        print()
        print("| output | program | Ir at N1 | ÷ floor at N1 | Ir at N2 "
              "| Ir per disk | ÷ floor |")
        print("|---|---|---:|---:|---:|---:|---:|")
        for kind in ("ata", "large"):
            per = {}
            for prog in ("kelvaro", "floor", "limit"):
                ns = sorted(n for (p, k, n) in ir if p == prog and k == kind)
                if len(ns) < 2:
                    continue
                a, b = ns[0], ns[-1]
                per[prog] = (ir[(prog, kind, b)] - ir[(prog, kind, a)]) / (b - a)
                per[prog, "ends"] = (a, ir[(prog, kind, a)], b,
                                     ir[(prog, kind, b)])
            for prog in ("kelvaro", "floor", "limit"):
                if prog not in per:
                    continue
                a, ia, b, ib = per[prog, "ends"]
                floor_a = ir.get(("floor", kind, a))
                print("| %s | %s | %d (N=%d) | %s | %d (N=%d) | %.0f | %s |" % (
                    kind, prog, ia, a,
                    "%.2f" % (ia / floor_a) if floor_a else "—", ib, b,
                    per[prog],
                    "%.2f" % (per[prog] / per["floor"]) if "floor" in per
                    else "—"))

    children = os.path.join(results, "children.tsv")
    if os.path.exists(children) and os.path.getsize(children):
        rows = [line.split() for line in open(children)]
        total = {prog: int(ir) for prog, n, ir, procs in rows}
        print()
        print("Instructions of the whole run, every shell and tool it starts "
              "included (callgrind --trace-children=yes, `ata` output):")
        print()
        print("| program | N | processes | Ir | ÷ floor |")
        print("|---|---:|---:|---:|---:|")
        for prog, n, ir, procs in rows:
            print("| %s | %s | %s | %s | %s |" % (
                prog, n, procs, ir,
                "%.2f" % (int(ir) / total["floor"]) if "floor" in total
                else "—"))


if __name__ == "__main__":
    main()
