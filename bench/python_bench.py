#!/usr/bin/env python3
"""What a Salt master pays per call of the `tessellon` module, on a generated
inventory, measured side by side in one run:

* load             `tessellon.load`: reading and parsing every file (the
                   core's load time plus wrapping the result)
* merge all        `load` and then `merge_node` of every node, queries left
                   unevaluated (one merge of all nodes)
* ext_pillar       one node without queries: load, merge, conversion
* ext_pillar+q     one node holding a query: also merges every node for
                   the exports inventory and merges the node again
* top(None)        every node, a tenth of them holding queries
* PyYAML           `yaml.load(..., CSafeLoader)` of the same files: what a
                   pure-Python tool pays before merging anything

Each figure is the median of --repeat runs of the process's CPU time (the
module runs on the calling thread only, so this is the call's own cost and
stays steady on a busy machine); the median wall time is shown beside it.
The ratios at the end, taken from the CPU medians, are those the module is
held to: ext_pillar / load, ext_pillar+q / load, top(None) / merge all,
PyYAML / ext_pillar.

    PYTHONPATH=build/src/python .venv/bin/python bench/python_bench.py
"""

import argparse
import os
import shutil
import tempfile

import tessellon
from querying_inventory import generate, measure, node_name, yaml_files

try:
    import yaml
except ImportError:  # PyYAML is optional: its row is left out
    yaml = None


def read_with_pyyaml(paths):
    for path in paths:
        with open(path, "rb") as f:
            yaml.load(f, Loader=yaml.CSafeLoader)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--nodes", type=int, default=1000)
    parser.add_argument("--classes", type=int, default=2000)
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=7, help="runs per figure (default 7)")
    parser.add_argument("--top-repeat", type=int, default=3, help="runs of top(None) and merge all (default 3)")
    parser.add_argument("--keep", metavar="DIR", help="generate into DIR and keep it (default: a temporary directory)")
    args = parser.parse_args()

    directory = args.keep or tempfile.mkdtemp(prefix="tessellon-bench-")
    try:
        with_query = generate(directory, args.nodes, args.classes, args.seed)
        query_names = {node_name(p) for p in with_query}
        inventory = tessellon.load(inventory_base_uri=directory)
        names = inventory.node_names()
        plain = next(n for n in names if n not in query_names)
        querying = next(n for n in names if n in query_names)
        del inventory

        # Every call must succeed before it is timed.
        assert "peers" not in tessellon.ext_pillar(plain, inventory_base_uri=directory)
        assert isinstance(tessellon.ext_pillar(querying, inventory_base_uri=directory)["peers"], dict)

        def merge_all():
            loaded = tessellon.load(inventory_base_uri=directory)
            for name in loaded.node_names():
                loaded.merge_node(name)

        rows = [
            ("load", measure(lambda: tessellon.load(inventory_base_uri=directory), args.repeat)),
            ("ext_pillar", measure(lambda: tessellon.ext_pillar(plain, inventory_base_uri=directory), args.repeat)),
            ("ext_pillar+q",
             measure(lambda: tessellon.ext_pillar(querying, inventory_base_uri=directory), args.top_repeat)),
            ("merge all", measure(merge_all, args.top_repeat)),
            ("top(None)", measure(lambda: tessellon.top(None, inventory_base_uri=directory), args.top_repeat)),
        ]
        if yaml is not None and hasattr(yaml, "CSafeLoader"):
            paths = yaml_files(directory)
            rows.append(("PyYAML", measure(lambda: read_with_pyyaml(paths), args.repeat)))

        print(f"inventory: {len(names)} nodes, {args.classes} classes, {len(with_query)} nodes holding a query")
        print(f"{'':14}{'cpu':>10}{'wall':>10}")
        for label, (cpu, wall) in rows:
            print(f"{label:14}{cpu * 1e3:>8.1f}ms{wall * 1e3:>8.1f}ms")
        figure = {label: cpu for label, (cpu, _) in rows}
        print("ratios (targets in brackets):")
        print(f"  ext_pillar / load       {figure['ext_pillar'] / figure['load']:6.2f}  [<= 1.2]")
        print(f"  ext_pillar+q / load     {figure['ext_pillar+q'] / figure['load']:6.2f}  [<= 2.0]")
        print(f"  top(None) / merge all   {figure['top(None)'] / figure['merge all']:6.2f}  [<= 2]")
        if "PyYAML" in figure:
            print(f"  PyYAML / ext_pillar     {figure['PyYAML'] / figure['ext_pillar']:6.2f}  [>= 6.5]")
    finally:
        if not args.keep:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
