#!/usr/bin/env python3
"""How much another Python thread of the process keeps of its pace while a
cold call runs: its iterations per second during the call against its
free-running rate, measured in one process, rounds interleaved.

    .venv/bin/python bench/gil_bench.py --build BUILD [--build OTHER ...]
        [--files 16000] [--rounds 5] [--call ext_pillar|top|load|drop]

The other thread runs a small pure-Python loop. Free-running, it is timed
while the calling thread sleeps for as long as one call lasts; during the
call, from the call's start to its end. A call that holds the interpreter
lock for all of its work leaves the other thread only what the lock's switch
interval and its own hand-backs give it; a call that releases the lock for
its core work leaves it a whole core (on a machine with two or more). The
figure is the median of the rounds' ratios. Each build is measured in its
own child process on the same generated fleet (fleet_bench.py's shape,
stored under --store), so several builds are compared in one run. `drop`
times letting go of a loaded Inventory object (`del`), loaded before each
round outside the measured span.
"""

import argparse
import json
import os
import statistics
import subprocess
import sys
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from fleet_bench import fleet  # noqa: E402
from querying_inventory import node_files, node_name, querying_nodes  # noqa: E402


class Counter:
    """A thread that counts loop iterations until stopped."""

    def __init__(self):
        self.count = 0
        self.stop = False
        self.thread = threading.Thread(target=self.run, daemon=True)

    def run(self):
        n = 0
        while not self.stop:
            n += 1
            sum(range(20))
            self.count = n

    def rate_over(self, action):
        start_count, start = self.count, time.perf_counter()
        action()
        end_count, end = self.count, time.perf_counter()
        return (end_count - start_count) / (end - start), end - start


def child(directory, call, rounds):
    import tessellon

    plain = sorted(set(map(node_name, node_files(directory))) - set(map(node_name, querying_nodes(directory))))
    node = plain[len(plain) // 2]
    loaded = []

    def drop():
        del loaded[:]

    calls = {
        "ext_pillar": lambda: tessellon.ext_pillar(node, inventory_base_uri=directory, threads=1),
        "top": lambda: tessellon.top(None, inventory_base_uri=directory, threads=1),
        "load": lambda: tessellon.load(inventory_base_uri=directory),
        "drop": drop,
    }
    # What a round needs made before its measured span.
    setup = (lambda: loaded.append(tessellon.load(inventory_base_uri=directory))) if call == "drop" else (lambda: None)
    work = calls[call]
    setup()
    work()  # the files in the page cache, the module warm
    counter = Counter()
    counter.thread.start()
    time.sleep(0.2)
    ratios, seconds = [], []
    for _ in range(rounds):
        setup()
        during, took = counter.rate_over(work)
        free, _ = counter.rate_over(lambda: time.sleep(took))
        ratios.append(during / free)
        seconds.append(took)
    counter.stop = True
    counter.thread.join()
    print(json.dumps({"ratio": statistics.median(ratios), "seconds": statistics.median(seconds),
                      "ratios": ratios}))


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        return child(sys.argv[2], sys.argv[3], int(sys.argv[4]))
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--build", action="append", required=True, help="build directory holding src/python")
    parser.add_argument("--files", type=int, nargs="+", default=[16000])
    parser.add_argument("--store", default="/tmp/fleet-inventories")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--call", choices=["ext_pillar", "top", "load", "drop"], default="ext_pillar")
    args = parser.parse_args()
    print(f"cores this process may run on: {len(os.sched_getaffinity(0))}")
    print(f"{'files':>6}  {'build':<40} {'call s':>7}  {'other thread keeps':>18}")
    for files in args.files:
        directory, _, _ = fleet(args.store, files, seed=1, params=13, ref_share=0.25)
        for build in args.build:
            env = dict(os.environ, PYTHONPATH=os.path.join(os.path.abspath(build), "src", "python"))
            out = subprocess.run([sys.executable, __file__, "--child", directory, args.call, str(args.rounds)],
                                 env=env, check=True, capture_output=True, text=True).stdout
            figure = json.loads(out)
            print(f"{files:>6}  {build:<40} {figure['seconds']:>7.3f}  {figure['ratio']:>17.2f}x")


if __name__ == "__main__":
    sys.exit(main())
