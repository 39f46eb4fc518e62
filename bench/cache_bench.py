#!/usr/bin/env python3
"""What the opt-in cache of `ext_pillar` and `top` saves, on a generated
inventory, measured side by side in one run (CPU medians, as python_bench):

* cold             the first cached call after cache_clear()
* warm stat/watch  the same call again, nothing changed
* ext_pillar+q     the same for a node holding an inventory query
* top(None)        every node, cold and warm
* after an edit    one node file changed, then ext_pillar of another node
                   (without queries, not merged before): compared with cold
                   plus one merge of a node (a warm call for a node not yet
                   merged)
* 100 minions      100 different nodes, one call each, "watch"
* stat walk        build/bench/stat_walk: a bare C++ walk that stats the
                   same files, the floor of a "stat" check

With --memory it also prints the resident growth of a fresh interpreter,
in MB and as a multiple of the YAML bytes: the loaded inventory alone, the
cache after every node's pillar was asked for once (with the merged nodes
it kept within the budget in force; --budget sets another), and the cache
after one top(None).

    PYTHONPATH=build/src/python .venv/bin/python bench/cache_bench.py --files 4000
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import time

import tessellon
from querying_inventory import generate, measure, node_name

HERE = os.path.dirname(os.path.abspath(__file__))


def resident_mb():
    with open("/proc/self/statm") as f:
        pages = int(f.read().split()[1])
    return pages * os.sysconf("SC_PAGE_SIZE") / 2**20


def stat_walk_ms(directory, stat_walk):
    out = subprocess.run([stat_walk, directory, "15"], check=True, capture_output=True, text=True).stdout
    return float(out.split()[2])


def memory_in_child(directory, what, budget):
    """Resident growth in a fresh interpreter (see measure_memory)."""
    command = [sys.executable, os.path.abspath(__file__), "--measure-memory", what, directory]
    if budget is not None:
        command.append(str(budget))
    return subprocess.run(command, check=True, capture_output=True, text=True).stdout.strip()


def yaml_bytes(directory):
    return sum(os.path.getsize(os.path.join(r, n)) for r, _, ns in os.walk(directory) for n in ns
               if n.endswith((".yml", ".yaml")))


def measure_memory(what, directory, budget=None):
    """Prints the resident growth (MB, and as a multiple of the YAML bytes)
    of the loaded inventory held alone ("load"), of the cache after every
    node's pillar was asked for once ("cache") or after top(None) ("top")."""
    if budget is not None:
        tessellon.cache_budget(int(budget))
    base = resident_mb()
    kept = None
    if what == "load":
        kept = tessellon.load(inventory_base_uri=directory)
    elif what == "cache":
        for name in tessellon.load(inventory_base_uri=directory).node_names():
            tessellon.ext_pillar(name, inventory_base_uri=directory, cache=True, cache_validation="watch")
    else:
        tessellon.top(None, inventory_base_uri=directory, cache=True, cache_validation="watch")
    grown = resident_mb() - base
    ratio = grown * 2**20 / yaml_bytes(directory)
    info = tessellon.cache_info()
    kept_nodes = (f", {info['merged_nodes']} merged nodes kept in {info['merged_bytes'] / 2**20:.1f} of "
                  f"{info['budget'] / 2**20:.1f} MiB" if what != "load" else "")
    print(f"+{grown:.0f} MB ({ratio:.1f}x the YAML{kept_nodes})")
    del kept


def main():
    if len(sys.argv) in (4, 5) and sys.argv[1] == "--measure-memory":
        return measure_memory(*sys.argv[2:])
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--files", type=int, default=4000, help="node and class files, one node to two classes")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--repeat", type=int, default=7, help="runs per warm figure (default 7)")
    parser.add_argument("--cold-repeat", type=int, default=3, help="runs per cold figure (default 3)")
    parser.add_argument("--stat-walk", default=os.path.join(HERE, "..", "build", "bench", "stat_walk"))
    parser.add_argument("--memory", action="store_true", help="also merge every node once and report memory")
    parser.add_argument("--budget", type=int, help="the merged-node budget (bytes) of --memory's cache figures")
    parser.add_argument("--keep", metavar="DIR", help="generate into DIR and keep it")
    args = parser.parse_args()

    nodes = args.files // 3
    classes = args.files - nodes
    directory = args.keep or tempfile.mkdtemp(prefix="tessellon-cache-bench-")
    try:
        with_query = generate(directory, nodes, classes, args.seed)
        query_names = {node_name(p) for p in with_query}
        names = tessellon.load(inventory_base_uri=directory).node_names()
        plain = [n for n in names if n not in query_names]
        querying = next(n for n in names if n in query_names)
        # Stamps within two seconds of a reading make every check compare bytes.
        time.sleep(2.1)

        def call(name, mode, **kw):
            return tessellon.ext_pillar(name, inventory_base_uri=directory, cache=True, cache_validation=mode, **kw)

        def cold(function):
            def run():
                tessellon.cache_clear()
                function()
            return run

        def warm(function):
            function()
            return function

        memory = None
        if args.memory:
            memory = (f"memory ({yaml_bytes(directory) / 2**20:.1f} MB of YAML):\n"
                      f"  loaded inventory alone        {memory_in_child(directory, 'load', None)}\n"
                      f"  every node's pillar, cached   {memory_in_child(directory, 'cache', args.budget)}\n"
                      f"  top(None), cached             {memory_in_child(directory, 'top', args.budget)}")

        figures = {}

        def row(label, function, repeat):
            figures[label] = measure(function, repeat)[0]

        first = plain[0]
        assert call(first, "stat") == tessellon.ext_pillar(first, inventory_base_uri=directory)
        row("ext_pillar cold", cold(lambda: call(first, "stat")), args.cold_repeat)
        for mode in ("stat", "watch"):
            tessellon.cache_clear()
            row(f"ext_pillar warm {mode}", warm(lambda: call(first, mode)), args.repeat)
        row("ext_pillar+q cold", cold(lambda: call(querying, "stat")), args.cold_repeat)
        for mode in ("stat", "watch"):
            tessellon.cache_clear()
            row(f"ext_pillar+q warm {mode}", warm(lambda: call(querying, mode)), args.repeat)

        def top_all():
            return tessellon.top(None, inventory_base_uri=directory, cache=True)

        row("top(None) cold", cold(top_all), args.cold_repeat)
        tessellon.cache_clear()
        row("top(None) warm stat", warm(top_all), args.repeat)

        # After an edit: each run changes one node file, then asks for a node
        # that was not merged before; a node merge alone is a warm "watch"
        # call for a node not merged before.
        edited = os.path.join(directory, "nodes")
        node_file = next(os.path.join(r, n) for r, _, ns in os.walk(edited) for n in ns if n.endswith(".yml"))
        fresh = iter(plain[1:])
        for mode in ("stat", "watch"):
            tessellon.cache_clear()
            call(first, mode)

            def edit_then_call():
                with open(node_file, "a") as f:
                    f.write("\n")
                call(next(fresh), mode)

            row(f"after an edit {mode}", edit_then_call, args.repeat)
        tessellon.cache_clear()
        call(first, "watch")
        row("one node merge", lambda: call(next(fresh), "watch"), args.repeat)

        hundred = plain[-100:]

        def hundred_minions():
            for name in hundred:
                call(name, "watch")

        row("100 minions watch", cold(hundred_minions), args.cold_repeat)
        walk = stat_walk_ms(directory, args.stat_walk) / 1e3 if os.path.exists(args.stat_walk) else None

        print(f"inventory: {nodes} nodes, {classes} classes, {len(with_query)} nodes holding a query")
        for label, cpu in figures.items():
            print(f"  {label:26}{cpu * 1e3:>9.2f}ms cpu")
        if walk is not None:
            print(f"  {'stat walk (C++)':26}{walk * 1e3:>9.2f}ms cpu")
        f = figures
        big = args.files >= 16000
        print("ratios (targets in brackets):")

        def ratio(label, value, target):
            print(f"  {label:44}{value:7.3f}  [<= {target}]")

        ratio("ext_pillar warm stat / cold", f["ext_pillar warm stat"] / f["ext_pillar cold"], 0.12 if big else 0.15)
        ratio("ext_pillar warm watch / cold", f["ext_pillar warm watch"] / f["ext_pillar cold"], 0.01 if big else 0.02)
        if walk:
            ratio("ext_pillar warm stat / stat walk", f["ext_pillar warm stat"] / walk, 1.5)
        ratio("ext_pillar+q warm stat / cold", f["ext_pillar+q warm stat"] / f["ext_pillar+q cold"],
              0.12 if big else 0.15)
        ratio("ext_pillar+q warm watch / cold", f["ext_pillar+q warm watch"] / f["ext_pillar+q cold"],
              0.01 if big else 0.02)
        if walk:
            ratio("ext_pillar+q warm stat / stat walk", f["ext_pillar+q warm stat"] / walk, 1.5)
        ratio("top(None) warm stat / cold", f["top(None) warm stat"] / f["top(None) cold"], 0.15)
        for mode in ("stat", "watch"):
            ratio(f"(after an edit {mode} - one node merge) / cold",
                  (f[f"after an edit {mode}"] - f["one node merge"]) / f["ext_pillar cold"], 0.1)
        ratio("100 minions watch / ext_pillar cold", f["100 minions watch"] / f["ext_pillar cold"], 1.5)

        if memory:
            print(memory)
    finally:
        if not args.keep:
            shutil.rmtree(directory, ignore_errors=True)


if __name__ == "__main__":
    main()
