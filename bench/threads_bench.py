#!/usr/bin/env python3
"""Wall-clock of the calls on N threads against one thread, in one process,
rounds interleaved, fastest of each: load, top(None) (load and every node
merged), a cold ext_pillar of a node without a query, and PyYAML reading
every file into dicts beside that ext_pillar on N threads.

    .venv/bin/python bench/threads_bench.py --build BUILD [--files 4000 16000]
        [--threads 2] [--rounds 5] [--merges-on-one-thread]

The fleets are fleet_bench.py's (stored under --store). Say how many cores
the machine has when quoting the figures: they are printed first.
"""

import argparse
import json
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from fleet_bench import fleet  # noqa: E402
from querying_inventory import node_files, node_name, querying_nodes, yaml_files  # noqa: E402


def child(directory, threads, rounds, across):
    import tessellon
    import yaml

    tessellon._merges_across_threads(across)
    plain = sorted(set(map(node_name, node_files(directory))) - set(map(node_name, querying_nodes(directory))))
    node = plain[len(plain) // 2]
    paths = yaml_files(directory)

    def pyyaml():
        out = []
        for p in paths:
            with open(p) as f:
                out.append(yaml.load(f, Loader=yaml.CSafeLoader))
        return out

    def load_on(t):
        tessellon.default_threads(t)  # load takes no keyword for it
        return tessellon.load(inventory_base_uri=directory)

    calls = {}
    for t in (1, threads):
        calls[f"load/{t}"] = lambda t=t: load_on(t)
        calls[f"top/{t}"] = lambda t=t: tessellon.top(None, inventory_base_uri=directory, threads=t)
        calls[f"ext_pillar/{t}"] = lambda t=t: tessellon.ext_pillar(node, inventory_base_uri=directory, threads=t)
    calls["pyyaml"] = pyyaml
    best = {}
    for _ in range(rounds):
        for name, call in calls.items():
            start = time.perf_counter()
            kept = call()
            seconds = time.perf_counter() - start
            del kept
            best[name] = min(seconds, best.get(name, seconds))
    print(json.dumps(best))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2], int(sys.argv[3]), int(sys.argv[4]), sys.argv[5] == "1")
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", required=True)
    parser.add_argument("--files", type=int, nargs="+", default=[4000, 16000])
    parser.add_argument("--store", default="/tmp/fleet-inventories")
    parser.add_argument("--threads", type=int, default=2)
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--merges-on-one-thread", action="store_true",
                        help="keep the merges of many nodes on one thread (to compare)")
    args = parser.parse_args()
    t = args.threads
    print(f"cores this process may run on: {len(os.sched_getaffinity(0))}; comparing {t} threads with 1")
    for files in args.files:
        directory, _, _ = fleet(args.store, files, seed=1, params=13, ref_share=0.25)
        env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(args.build), "src", "python"))
        out = subprocess.run([sys.executable, __file__, "--child", directory, str(t), str(args.rounds),
                              "0" if args.merges_on_one_thread else "1"],
                             env=env, check=True, capture_output=True, text=True).stdout
        b = json.loads(out)
        print(f"{files} files:")
        for what in ("load", "top", "ext_pillar"):
            print(f"  {what:<11} 1 thread {b[what + '/1'] * 1e3:8.1f} ms   {t} threads {b[f'{what}/{t}'] * 1e3:8.1f} ms"
                  f"   ratio {b[f'{what}/{t}'] / b[what + '/1']:.2f}")
        print(f"  PyYAML {b['pyyaml'] * 1e3:.1f} ms = {b['pyyaml'] / b[f'ext_pillar/{t}']:.1f}x a cold ext_pillar"
              f" on {t} threads ({b['pyyaml'] / b['ext_pillar/1']:.1f}x on 1)")


if __name__ == "__main__":
    sys.exit(main())
