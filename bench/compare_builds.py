#!/usr/bin/env python3
"""Two builds measured side by side: the node merge benchmark and the Python
benchmark of each, run in turns (A, B, A, B, ...) on the same inventory, so
that a change can be held against the build it started from on a noisy
machine. Each figure is the fastest CPU time over the rounds; the ratio is
B / A (above 1: B is slower).

    bench/compare_builds.py BUILD_A BUILD_B [--rounds N] [--inventory DIR]

A build of another commit for A: `git archive main | tar -x -C /tmp/a`,
then configure and build /tmp/a/build with the targets node_merge_bench and
tessellon (the Python module).
"""

import argparse
import json
import os
import re
import subprocess
import sys
import tempfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
MERGE_FILTER = "BM_MergeOneNode|BM_MergeAllNodes|BM_BuildExportsInventory"
PY_LINE = re.compile(r"^(\S.*?)\s+([0-9.]+)ms\s+([0-9.]+)ms$")


def cpp_round(build, inventory):
    out = subprocess.run(
        [str(Path(build) / "bench" / "node_merge_bench"), f"--benchmark_filter={MERGE_FILTER}",
         "--benchmark_format=json"],
        capture_output=True, text=True, check=True, env={**os.environ, "TESSELLON_BENCH_INVENTORY": inventory},
    ).stdout
    return {b["name"]: b["cpu_time"] * {"ms": 1e-3, "us": 1e-6, "ns": 1e-9}[b["time_unit"]]
            for b in json.loads(out)["benchmarks"]}


def python_round(build, keep):
    out = subprocess.run(
        [sys.executable, str(HERE / "python_bench.py"), "--keep", keep, "--repeat", "3", "--top-repeat", "1"],
        capture_output=True, text=True, check=True,
        env={**os.environ, "PYTHONPATH": f"{Path(build) / 'src' / 'python'}:{HERE}"},
    ).stdout
    figures = {}
    for line in out.splitlines():
        m = PY_LINE.match(line)
        if m:
            figures["python " + m.group(1).strip()] = float(m.group(2)) * 1e-3
    return figures


def fastest(rounds):
    best = {}
    for r in rounds:
        for name, seconds in r.items():
            best[name] = min(seconds, best.get(name, seconds))
    return best


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("build_a")
    parser.add_argument("build_b")
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--inventory", help="a generated inventory (default: generated in a temporary directory)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tessellon-compare-") as scratch:
        inventory = args.inventory
        if not inventory:
            inventory = os.path.join(scratch, "inventory")
            subprocess.run([sys.executable, str(HERE / "gen_inventory.py"), "--seed", "1", "--nodes", "1000",
                            "--classes", "2000", inventory], check=True, capture_output=True)
        keep = os.path.join(scratch, "python")
        runs = {"A": [], "B": []}
        for _ in range(args.rounds):
            for side, build in (("A", args.build_a), ("B", args.build_b)):
                runs[side].append({**cpp_round(build, inventory), **python_round(build, keep)})
        a, b = fastest(runs["A"]), fastest(runs["B"])
        print(f"A: {args.build_a}\nB: {args.build_b}\n{args.rounds} rounds, fastest CPU time of each")
        print(f"{'':32}{'A':>12}{'B':>12}{'B / A':>8}")
        for name in a:
            if name in b:
                print(f"{name:32}{a[name] * 1e3:>10.2f}ms{b[name] * 1e3:>10.2f}ms{b[name] / a[name]:>8.3f}")


if __name__ == "__main__":
    main()
