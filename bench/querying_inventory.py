"""What the Python benchmarks share: a generated inventory with a query in
every tenth node, and CPU-time measurement.

`generate` runs gen_inventory.py without queries of its own (the parameter
leaves per class and the share of them that are references may be given),
then adds one query to the parameters of every tenth node (chosen by the
seed) and returns the paths of those nodes; `querying_nodes` finds them
again in an inventory generated earlier. `measure` gives the median CPU
time (this process and its finished children, so that a tool run as a
child counts; steady on a busy machine) and the median wall time of a
number of runs.
"""

import os
import random
import resource
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
QUERY_LINE = "  peers: $[ exports:ip ]\n"


def yaml_files(directory, subdirectories=("classes", "nodes")):
    """Every definition file below the given subdirectories, sorted."""
    return sorted(
        os.path.join(root, name)
        for sub in subdirectories
        for root, _, names in os.walk(os.path.join(directory, sub))
        for name in names
        if name.endswith((".yml", ".yaml"))
    )


def node_files(directory):
    return yaml_files(directory, ("nodes",))


def generate(directory, nodes, classes, seed, params=20, ref_share=0.2):
    subprocess.run(
        [sys.executable, os.path.join(HERE, "gen_inventory.py"), "--seed", str(seed), "--nodes", str(nodes),
         "--classes", str(classes), "--params", str(params), "--ref-share", str(ref_share),
         "--query-share", "0", "--force", directory],
        check=True, stdout=subprocess.DEVNULL,
    )
    files = node_files(directory)
    chosen = random.Random(seed).sample(files, max(1, len(files) // 10))
    for path in chosen:
        with open(path) as f:
            text = f.read()
        if "\nparameters:\n" not in text:
            raise SystemExit(f"unexpected node layout in {path}")
        with open(path, "w") as f:
            f.write(text.replace("\nparameters:\n", "\nparameters:\n" + QUERY_LINE, 1))
    return chosen


def querying_nodes(directory):
    """The node files that `generate` gave a query, in name order."""
    chosen = []
    for path in node_files(directory):
        with open(path) as f:
            if "\nparameters:\n" + QUERY_LINE in f.read():
                chosen.append(path)
    return chosen


def node_name(path):
    return os.path.splitext(os.path.basename(path))[0]


def cpu_seconds():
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
