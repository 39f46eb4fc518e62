#!/usr/bin/env python3
"""The command-line tool against the Python module on the same generated
inventory (a tenth of the nodes holding a query), side by side in one run:

* node       `tessellon node N` (a querying node) against `ext_pillar(N)`:
             the tool adds a process start and YAML output
* top        `tessellon top` against `top(None)`
* inventory  `tessellon inventory` (one load, one exports inventory for
             the whole run) against `ext_pillar` for every node, which is
             what a master pays for the same pillars (one load each)
* json       `tessellon --json inventory` against the YAML output of the
             same run: the cost of the emitter

Each figure is the median CPU time of --repeat runs, the tool's process
included (wall time beside it).

    PYTHONPATH=build/src/python .venv/bin/python bench/cli_bench.py --cli build/src/cli/tessellon
"""

import argparse
import os
import random
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import tessellon

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY_LINE = "  peers: $[ exports:ip ]\n"


def generate(directory, nodes, classes, seed):
    """The generated inventory without queries, then a query added to every
    tenth node (chosen by the seed); returns the name of one such node."""
    subprocess.run(
        [sys.executable, os.path.join(HERE, "gen_inventory.py"), "--seed", str(seed), "--nodes", str(nodes),
         "--classes", str(classes), "--query-share", "0", "--force", directory],
        check=True, stdout=subprocess.DEVNULL,
    )
    node_files = sorted(
        os.path.join(root, name)
        for root, _, names in os.walk(os.path.join(directory, "nodes"))
        for name in names
        if name.endswith((".yml", ".yaml"))
    )
    chosen = random.Random(seed).sample(node_files, max(1, len(node_files) // 10))
    for path in chosen:
        with open(path) as f:
            text = f.read()
        with open(path, "w") as f:
            f.write(text.replace("\nparameters:\n", "\nparameters:\n" + QUERY_LINE, 1))
    return os.path.splitext(os.path.basename(chosen[0]))[0]


def cpu_seconds():
    """CPU time of this process and of its finished children: steady on a
    busy machine, and it counts the tool's own process."""
    own, children = resource.getrusage(resource.RUSAGE_SELF), resource.getrusage(resource.RUSAGE_CHILDREN)
    return own.ru_utime + own.ru_stime + children.ru_utime + children.ru_stime


def measure(function, repeat):
    """Median CPU time and median wall time of `repeat` runs."""
    cpu, wall = [], []
    for _ in range(repeat):
        start_cpu, start_wall = cpu_seconds(), time.perf_counter()
        function()
        cpu.append(cpu_seconds() - start_cpu)
        wall.append(time.perf_counter() - start_wall)
    return statistics.median(cpu), statistics.median(wall)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "tessellon"))
    parser.add_argument("--nodes", type=int, default=200)
    parser.add_argument("--classes", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure (default 5)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tessellon-cli-bench-") as directory:
        querying = generate(directory, args.nodes, args.classes, args.seed)

        def cli(*command):
            return lambda: subprocess.run([args.cli, "-b", directory, *command], check=True, stdout=subprocess.DEVNULL)

        def pillars():
            for name in tessellon.load(inventory_base_uri=directory).node_names():
                tessellon.ext_pillar(name, inventory_base_uri=directory)

        rows = [
            ("node", cli("node", querying), lambda: tessellon.ext_pillar(querying, inventory_base_uri=directory)),
            ("top", cli("top"), lambda: tessellon.top(None, inventory_base_uri=directory)),
            ("inventory", cli("inventory"), pillars),
            ("json", cli("--json", "inventory"), cli("inventory")),
        ]
        print(f"{args.nodes} nodes, {args.classes} classes, a tenth of the nodes querying; "
              f"median CPU time (wall time) of {args.repeat} runs")
        print(f"{'':10} {'tool':>20} {'compared with':>20} {'CPU ratio':>9}")
        for label, tool, other in rows:
            tool_cpu, tool_wall = measure(tool, args.repeat)
            other_cpu, other_wall = measure(other, args.repeat)
            print(f"{label:10} {tool_cpu * 1e3:8.1f} ({tool_wall * 1e3:7.1f}) ms "
                  f"{other_cpu * 1e3:8.1f} ({other_wall * 1e3:7.1f}) ms {tool_cpu / other_cpu:9.2f}")


if __name__ == "__main__":
    main()
