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
import subprocess
import tempfile

import tessellon
from querying_inventory import HERE, generate, measure, node_name

def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--cli", default=os.path.join(HERE, "..", "build", "src", "cli", "tessellon"))
    parser.add_argument("--nodes", type=int, default=200)
    parser.add_argument("--classes", type=int, default=400)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=5, help="runs per figure (default 5)")
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="tessellon-cli-bench-") as directory:
        querying = node_name(generate(directory, args.nodes, args.classes, args.seed)[0])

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
