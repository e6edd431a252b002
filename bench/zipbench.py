#!/usr/bin/env python3
"""Packs a generated user folder with salvenda's ZIP writer and, in the same
run, with the standard tools, and prints wall time (median of the runs),
input MB/s, output size, peak memory and salvenda's ratio to each.

    cmake --build build --target bench
    python3 bench/zipbench.py --build build --size 1g --runs 3
    python3 bench/zipbench.py --build build --size 1g --runs 3 --kind mixed

The corpus (seeded, about 1 GiB or 100 MiB) is written once under /tmp (or
--corpus) and reused; never put it into git. Runs are interleaved tool by
tool, so a change in the machine's load hits every tool alike.

salvenda runs twice per round: as the backup runs it (the new archive read
back before it would replace the old one) and with --no-verify; the time of
the check, as salvenda-zip reports it, is compared with the packing alone.
--only-salvenda leaves the peers out (a quick look at the check's cost).
"""

import argparse
import os
import shutil
import statistics
import subprocess
import sys
import tempfile


def load():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def tree_bytes(path):
    total = 0
    for folder, _, files in os.walk(path):
        for name in files:
            p = os.path.join(folder, name)
            if os.path.isfile(p) and not os.path.islink(p):
                total += os.path.getsize(p)
    return total


def timed(command, cwd, output):
    if output and os.path.exists(output):
        os.remove(output)
    with tempfile.NamedTemporaryFile("r") as report:
        result = subprocess.run(["/usr/bin/time", "-f", "%e %M", "-o", report.name] + command,
                                cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        if result.returncode != 0:
            sys.exit("failed: %s\n%s" % (" ".join(command), result.stderr.decode(errors="replace")[-2000:]))
        wall, peak = report.read().split()[-2:]
    size = os.path.getsize(output) if output else 0
    # salvenda-zip ends its line with "verified in S s".
    words = result.stdout.decode(errors="replace").split()
    check = float(words[-2]) if len(words) >= 3 and words[-3] == "in" and words[-1] == "s" else 0.0
    return float(wall), int(peak) * 1024, size, check


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build", default="build", help="build folder holding bench/salvenda-zip")
    parser.add_argument("--size", default="1g", choices=["1g", "100m"])
    parser.add_argument("--runs", type=int, default=3)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--kind", default="user", choices=["user", "mixed"],
                        help="the user folder, or only large files mixing text with random stretches")
    parser.add_argument("--corpus", default=None, help="where the corpus lives (default /tmp/salvenda-zipbench[-mixed]-SIZE)")
    parser.add_argument("--level", type=int, default=None, help="salvenda's deflate level (default: its own)")
    parser.add_argument("--only-salvenda", action="store_true", help="leave the peers out")
    args = parser.parse_args()

    packer = os.path.abspath(os.path.join(args.build, "bench", "salvenda-zip"))
    generator = os.path.abspath(os.path.join(args.build, "bench", "salvenda_zipcorpus"))
    for tool in (packer, generator):
        if not os.access(tool, os.X_OK):
            sys.exit("missing %s: cmake --build %s --target bench" % (tool, args.build))

    kind = "" if args.kind == "user" else "-" + args.kind
    corpus = args.corpus or "/tmp/salvenda-zipbench%s-%s" % (kind, args.size)
    stamp = os.path.join(corpus, ".seed-%d" % args.seed)
    if not os.path.exists(stamp):
        shutil.rmtree(corpus, ignore_errors=True)
        os.makedirs(corpus)
        subprocess.run([generator, "--seed", str(args.seed), "--size", args.size, "--kind", args.kind, corpus],
                       check=True)
        open(stamp, "w").close()
    name = "Documentos de Ana"
    input_bytes = tree_bytes(os.path.join(corpus, name))
    out_dir = tempfile.mkdtemp(prefix="salvenda-zipbench-out-", dir="/tmp")
    out = os.path.join(out_dir, "out.zip")

    level = ["--level", str(args.level)] if args.level else []
    ours = [packer] + level + [name, out]
    unchecked = [packer] + level + ["--no-verify", name, out]
    tools = [
        ("salvenda", ours, out),
        ("salvenda, no check", unchecked, out),
        ("zip -1", ["zip", "-r", "-q", "-1", out, name], out),
        ("zip -6", ["zip", "-r", "-q", "-6", out, name], out),
        ("7zz -mx=1 -mmt=2", ["7zz", "a", "-tzip", "-mx=1", "-mmt=2", out, name], out),
        ("bsdtar zip", ["bsdtar", "--format", "zip", "-cf", out, name], out),
        ("tar | cat (floor)", ["sh", "-c", 'tar -cf - "$0" | cat > /dev/null', name], None),
    ]
    if args.only_salvenda:
        tools = tools[:2] + tools[-1:]

    print("corpus: %s/%s, %.1f MiB in files; %d run(s) each; cores: %d; load before: %s"
          % (corpus, name, input_bytes / 2**20, args.runs, os.cpu_count(), load()))
    # Warm the page cache once, so every tool reads from memory.
    timed(tools[-1][1], corpus, None)
    results = {label: [] for label, _, _ in tools}
    for run in range(args.runs):
        for label, command, output in tools:
            results[label].append(timed(command, corpus, output))
    load_after = load()
    shutil.rmtree(out_dir, ignore_errors=True)

    summary = {}
    for label, runs in results.items():
        summary[label] = (statistics.median(r[0] for r in runs), max(r[1] for r in runs), runs[-1][2])
    ours_time, ours_peak, ours_size = summary["salvenda"]
    print("%-20s %9s %9s %11s %9s %10s %10s" % ("tool", "wall s", "MB/s", "output MB", "peak MB",
                                                   "our time", "our size"))
    for label, (wall, peak, size) in summary.items():
        print("%-20s %9.2f %9.1f %11.2f %9.1f %10s %10s" % (
            label, wall, input_bytes / 1e6 / wall, size / 1e6, peak / 1e6,
            "%.2fx" % (ours_time / wall),
            "%.3fx" % (ours_size / size) if size else "-"))
    print("load after: %s" % load_after)
    for label, runs in results.items():
        print("  %-20s runs: %s" % (label, " ".join("%.2f" % r[0] for r in runs)))
    checks = [r[3] for r in results["salvenda"]]
    check = statistics.median(checks)
    packing = summary["salvenda, no check"][0]
    print("check of the new archive: median %.2f s (runs: %s) against %.2f s packing without it: %.1f %%; "
          "bar < 15 %%: %s" % (check, " ".join("%.2f" % c for c in checks), packing, 100 * check / packing,
                               "yes" if check < 0.15 * packing else "NO"))
    if args.only_salvenda:
        return
    seven = summary["7zz -mx=1 -mmt=2"][0]
    zip6 = summary["zip -6"][2]
    floor = summary["tar | cat (floor)"][0]
    print("bars: time <= 1/3 of 7zz: %s (%.2f); size <= zip -6: %s (%.4f); time <= 5x floor: %s (%.2f); "
          "peak < 200 MB: %s (%.0f MB)" % (
              "yes" if ours_time <= seven / 3 else "NO", ours_time / seven,
              "yes" if ours_size <= zip6 else "NO", ours_size / zip6,
              "yes" if ours_time <= 5 * floor else "NO", ours_time / floor,
              "yes" if ours_peak < 200e6 else "NO", ours_peak / 1e6))


if __name__ == "__main__":
    main()
