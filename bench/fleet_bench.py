#!/usr/bin/env python3
"""Every memory and speed figure of a fleet-sized inventory against its
target, with PyYAML's figure beside ours, from one run of one build.

    .venv/bin/python bench/fleet_bench.py --build BUILD [--files 4000 16000]
        [--cache-budget N] [--rounds N] [--threads N] [--parts memory speed instructions memory_bench]

The fleet: a third of the files nodes, two thirds classes (gen_inventory.py's
shape, inheritance 5 to 8 classes deep), a quarter of the parameter leaves
references, one `$[ exports:ip ]` query in every tenth node. It is generated
once per size and seed into --store (default /tmp/fleet-inventories) and
reused from there.

Memory: every figure is taken in a fresh interpreter (a child process), as
the growth of the peak resident size (VmHWM, reset after the import) over the
resident size right after `import tessellon` (or `import yaml`), and as a
multiple of the YAML bytes; the resident size after the work is shown beside.

* loaded inventory      `tessellon.load` kept alive
* cache, ext_pillar     `ext_pillar` of every node once, with
                        cache=True, cache_validation="watch"
* cache, top(None)      `top(None)` once, same cache settings
* PyYAML                `yaml.load(f, Loader=yaml.CSafeLoader)` of every file,
                        the dicts kept alive

Speed (uncached; each ratio measured within one process, rounds interleaved,
fastest CPU time of each):

* load / floor          build/bench/load_bench: `inventory::load` against
                        reading the files plus libyaml's bare event loop
* merge all / load      build/bench/node_merge_bench: `merge_node` of every
                        node of a loaded inventory, each merge short-lived
                        as a cold ext_pillar's is, against one load (which
                        there includes dropping the inventory)
* ext_pillar+q / load   Python: a cold `ext_pillar` of a node holding a query
                        against `tessellon.load`
* PyYAML / ext_pillar   Python: PyYAML reading every file into dicts against
                        a cold `ext_pillar` of a node without a query

The Python figures leave the returned object alive until the clock is read,
so dropping it is not timed. `--parts instructions` adds exact counts for
holding two builds against each other on a busy machine: the instructions of
one `load`, one cold `ext_pillar` and one cold `ext_pillar` of a node holding
a query, each under callgrind in a fresh interpreter, less those of the same
interpreter doing everything but the call. `--parts memory_bench` adds the
allocation counts of build/bench/memory_bench. With --cache-budget N the
build's `tessellon.cache_budget(N)` is applied in every child that measures
the cache; a build without that function ignores the option and says so.
"""

import argparse
import gc
import json
import os
import re
import shutil
import statistics
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)

from querying_inventory import generate, node_files, node_name, querying_nodes, yaml_files  # noqa: E402

MIB = 2**20

# Targets: (figure key, label, comparison, bound).
MEMORY_ROWS = [
    ("load", "loaded inventory", "<=", 4.0),
    ("cache-ext-pillar", "cache: ext_pillar of every node", "<=", 6.0),
    ("cache-top", "cache: top(None) once", "<=", 6.0),
    ("pyyaml", "PyYAML: every file into dicts", None, None),
]
SPEED_ROWS = [
    ("load/floor", "load CPU / read+event-loop floor", "<=", 1.5),
    ("merge/load", "merge every node / load", "<=", 1.0),
    ("extq/load", "cold ext_pillar+q / load", "<=", 2.0),
    ("pyyaml/ext", "PyYAML into dicts / cold ext_pillar", ">=", 6.5),
]
INSTRUCTION_ROWS = [
    ("instr ext_pillar+q/load", "cold ext_pillar+q / load, instructions", "<=", 2.0),
]


# -- the children ----------------------------------------------------------


def status_bytes(field):
    with open("/proc/self/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1]) * 1024
    raise SystemExit(f"no {field} in /proc/self/status")


def reset_peak_resident():
    """Makes VmHWM the current resident size; False where the kernel refuses."""
    try:
        with open("/proc/self/clear_refs", "w") as f:
            f.write("5")
        return True
    except OSError:
        return False


def use_threads(tessellon):
    """Sets the module's thread count to the parent's --threads (a build
    without default_threads reads on one thread anyway)."""
    if hasattr(tessellon, "default_threads"):
        tessellon.default_threads(int(os.environ.get("FLEET_BENCH_THREADS", "1")))


def apply_budget(tessellon, budget):
    """The text of the cache budget in force, or None when the build has no
    cache_budget."""
    if not hasattr(tessellon, "cache_budget"):
        return None
    if budget is not None:
        tessellon.cache_budget(budget)
    in_force = tessellon.cache_budget()
    return f"{in_force:,} bytes" if isinstance(in_force, int) else repr(in_force)


def memory_child(kind, directory, budget):
    out = {}
    if kind == "pyyaml":
        import yaml

        paths = yaml_files(directory)
    else:
        import tessellon

        use_threads(tessellon)
        names = [node_name(p) for p in node_files(directory)]
        out["budget"] = apply_budget(tessellon, budget)
    gc.collect()
    base = status_bytes("VmRSS")
    out["peak_reset"] = reset_peak_resident()
    cache = {"cache": True, "cache_validation": "watch"}
    kept = None
    if kind == "load":
        kept = tessellon.load(inventory_base_uri=directory)
    elif kind == "cache-ext-pillar":
        for name in names:
            tessellon.ext_pillar(name, inventory_base_uri=directory, **cache)
    elif kind == "cache-top":
        tessellon.top(None, inventory_base_uri=directory, **cache)
    elif kind == "pyyaml":
        kept = []
        for path in paths:
            with open(path, "rb") as f:
                kept.append(yaml.load(f, Loader=yaml.CSafeLoader))
    else:
        raise SystemExit(f"unknown memory figure {kind}")
    out["peak"] = status_bytes("VmHWM") - base
    out["rss"] = status_bytes("VmRSS") - base
    if kind.startswith("cache"):
        info = tessellon.cache_info()
        out["cache_info"] = {k: info[k] for k in ("inventories", "files", "merged_nodes", "validation")}
    del kept
    print(json.dumps(out))


def speed_child(directory, rounds):
    import tessellon
    import yaml

    use_threads(tessellon)
    paths = yaml_files(directory)
    with_query = {node_name(p) for p in querying_nodes(directory)}
    names = tessellon.load(inventory_base_uri=directory).node_names()
    plain = next(n for n in names if n not in with_query)
    querying = next(n for n in names if n in with_query)
    # Every call must succeed, and answer as expected, before it is timed.
    if "peers" in tessellon.ext_pillar(plain, inventory_base_uri=directory):
        raise SystemExit(f"{plain} was meant to hold no query")
    if not isinstance(tessellon.ext_pillar(querying, inventory_base_uri=directory)["peers"], dict):
        raise SystemExit(f"the query of {querying} gave no dict")

    def pyyaml():
        result = []
        for path in paths:
            with open(path, "rb") as f:
                result.append(yaml.load(f, Loader=yaml.CSafeLoader))
        return result

    tasks = [
        ("load", lambda: tessellon.load(inventory_base_uri=directory)),
        ("ext_pillar", lambda: tessellon.ext_pillar(plain, inventory_base_uri=directory)),
        ("ext_pillar+q", lambda: tessellon.ext_pillar(querying, inventory_base_uri=directory)),
        ("pyyaml", pyyaml),
    ]
    times = {label: [] for label, _ in tasks}
    for _ in range(rounds):
        for label, task in tasks:
            start = time.process_time()
            result = task()
            times[label].append(time.process_time() - start)
            del result
    print(json.dumps({"times": times, "plain": plain, "querying": querying}))


def instructions_child(kind, directory):
    """One call, for counting its instructions; "import" does everything but
    the call, so that its count can be taken off the others."""
    import tessellon

    use_threads(tessellon)
    with_query = {node_name(p) for p in querying_nodes(directory)}
    names = sorted(node_name(p) for p in node_files(directory))
    plain = next(n for n in names if n not in with_query)
    querying = next(n for n in names if n in with_query)
    calls = {
        "import": lambda: None,
        "load": lambda: tessellon.load(inventory_base_uri=directory),
        "ext_pillar": lambda: tessellon.ext_pillar(plain, inventory_base_uri=directory),
        "ext_pillar+q": lambda: tessellon.ext_pillar(querying, inventory_base_uri=directory),
    }
    calls[kind]()


# -- the parent ------------------------------------------------------------


def run_child(build, args, wrapper=()):
    """The output of this script run as a child on `build`'s module; with a
    wrapper (callgrind), its standard error follows its output."""
    environment = dict(os.environ)
    environment["PYTHONPATH"] = os.pathsep.join([os.path.join(build, "src", "python"), HERE])
    done = subprocess.run([*wrapper, sys.executable, os.path.abspath(__file__), *args], env=environment,
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(args)} failed ({done.returncode}):\n{done.stderr}")
    return done.stdout + (done.stderr if wrapper else "")


def run_tool(command, inventory):
    done = subprocess.run(command, env={**os.environ, "TESSELLON_BENCH_INVENTORY": inventory},
                          capture_output=True, text=True)
    if done.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({done.returncode}):\n{done.stdout}\n{done.stderr}")
    return done.stdout


def fastest_cpu(report):
    """Fastest CPU seconds per benchmark over the repetitions of a google
    benchmark JSON report."""
    scale = {"ns": 1e-9, "us": 1e-6, "ms": 1e-3, "s": 1.0}
    best = {}
    for b in report["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        name = b.get("run_name", b["name"]).split("/repeats:")[0]
        seconds = b["cpu_time"] * scale[b["time_unit"]]
        best[name] = min(seconds, best.get(name, seconds))
    return best


def load_floor(build, inventory, scratch):
    out = os.path.join(scratch, "load_bench.json")
    run_tool([os.path.join(build, "bench", "load_bench"), "--benchmark_filter=BM_LoadInventory|BM_LoadFloor",
              f"--benchmark_out={out}", "--benchmark_out_format=json"], inventory)
    with open(out) as f:
        best = fastest_cpu(json.load(f))
    return best["BM_LoadInventory"], best["BM_LoadFloor"]


EVERY_NODE_ON_ONE_THREAD = "BM_MergeEveryNodeOnThreads/1/real_time"


def merge_load(build, inventory, repetitions):
    """Fastest CPU of a load, of merging each node by name, and of the merge
    of every node that top(None), check and diff run (classes merged once
    for many nodes, queries answered), on one thread."""
    report = run_tool([os.path.join(build, "bench", "node_merge_bench"),
                       "--benchmark_filter=^BM_Load$|^BM_MergeAllNodes$|^BM_MergeEveryNodeOnThreads/1/",
                       f"--benchmark_repetitions={repetitions}", "--benchmark_enable_random_interleaving=true",
                       "--benchmark_format=json"], inventory)
    best = fastest_cpu(json.loads(report))
    return best["BM_MergeAllNodes"], best["BM_Load"], best.get(EVERY_NODE_ON_ONE_THREAD)


def instructions(build, directory):
    """Instructions of each call under callgrind, less those of the same
    interpreter doing everything but the call."""
    counts = {}
    for kind in ("import", "load", "ext_pillar", "ext_pillar+q"):
        out = run_child(build, ["--child", "instructions", kind, directory],
                        wrapper=["valgrind", "--tool=callgrind", "--callgrind-out-file=/dev/null"])
        match = re.search(r"Collected : (\d+)", out)
        if not match:
            raise SystemExit(f"no instruction count from callgrind:\n{out}")
        counts[kind] = int(match.group(1))
    return {kind: count - counts["import"] for kind, count in counts.items() if kind != "import"}


def memory_bench_lines(build, inventory):
    out = run_tool([os.path.join(build, "bench", "memory_bench")], inventory)
    return [line for line in out.splitlines() if not line.startswith("inventory:")]


def fleet(store, files, seed, params, ref_share):
    """The generated inventory for `files` files, made once and reused."""
    nodes = files // 3
    classes = files - nodes
    directory = os.path.join(store, f"files{files}-params{params}-refs{ref_share:g}-seed{seed}")
    if not os.path.exists(os.path.join(directory, ".complete")):
        partial = directory + f".partial{os.getpid()}"
        shutil.rmtree(partial, ignore_errors=True)
        os.makedirs(partial)
        generate(partial, nodes, classes, seed, params=params, ref_share=ref_share)
        open(os.path.join(partial, ".complete"), "w").close()
        # A cache keeps the bytes of files written within two seconds of
        # reading them (a write in the same tick leaves the stamp alone):
        # files this fresh would add their bytes to the cache's figures.
        time.sleep(2.5)
        shutil.rmtree(directory, ignore_errors=True)
        os.rename(partial, directory)
    return directory, nodes, classes


def verdict(value, comparison, bound):
    if comparison is None:
        return "-"
    return "pass" if (value <= bound if comparison == "<=" else value >= bound) else "FAIL"


def target_text(comparison, bound, unit=""):
    return "-" if comparison is None else f"{comparison} {bound:.1f}{unit}"


def measure_size(args, files, scratch):
    directory, nodes, classes = fleet(args.store, files, args.seed, args.params, args.ref_share)
    paths = yaml_files(directory)
    yaml_bytes = sum(os.path.getsize(p) for p in paths)
    n_query = len(querying_nodes(directory))
    print(f"\n== {files:,} files: {nodes:,} nodes ({n_query:,} holding a query), {classes:,} classes, "
          f"{yaml_bytes:,} bytes of YAML ({yaml_bytes / MIB:.2f} MiB)")
    print(f"   {directory}")
    figures = {}

    if "memory" in args.parts:
        budget = [] if args.cache_budget is None else ["--cache-budget", str(args.cache_budget)]
        memory = {}
        for kind, _, _, _ in MEMORY_ROWS:
            memory[kind] = json.loads(run_child(args.build, ["--child", "memory", kind, directory, *budget])
                                      .splitlines()[-1])
        print("memory: growth over the resident size after the import (fresh interpreter per row)")
        print(f"  {'':34}{'peak (VmHWM)':>20}{'resident after':>20}   target  ")
        for kind, label, comparison, bound in MEMORY_ROWS:
            m = memory[kind]
            multiple = m["peak"] / yaml_bytes
            figures[kind] = multiple
            print(f"  {label:34}{m['peak'] / MIB:>9.1f} MiB {multiple:>5.2f}x"
                  f"{m['rss'] / MIB:>9.1f} MiB {m['rss'] / yaml_bytes:>5.2f}x"
                  f"   {target_text(comparison, bound, 'x'):7} {verdict(multiple, comparison, bound)}")
        for kind in ("cache-ext-pillar", "cache-top"):
            info = memory[kind]["cache_info"]
            print(f"  after {kind}: {info['merged_nodes']:,} merged nodes, {info['files']:,} files, "
                  f"{info['inventories']} inventor{'y' if info['inventories'] == 1 else 'ies'} "
                  f"({', '.join(info['validation'])})")
        budget_in_force = memory["cache-ext-pillar"]["budget"]
        if budget_in_force is not None:
            print(f"  cache budget: {budget_in_force}")
        else:
            ignored = " (--cache-budget ignored)" if args.cache_budget is not None else ""
            print(f"  cache budget: no cache_budget in this build{ignored}")
        if not all(m["peak_reset"] for m in memory.values()):
            print("  (the kernel refused to reset VmHWM: peaks include the interpreter's start)")
        ours = figures["load"]
        print(f"  loaded inventory / PyYAML's dicts: {ours / figures['pyyaml']:.2f}")

    if "speed" in args.parts:
        load, floor = load_floor(args.build, directory, scratch)
        merge_all, merge_load_time, every_node = merge_load(args.build, directory, args.repetitions)
        python = json.loads(run_child(args.build, ["--child", "speed", directory, "--rounds", str(args.rounds)])
                            .splitlines()[-1])
        fastest = {label: min(times) for label, times in python["times"].items()}
        median = {label: statistics.median(times) for label, times in python["times"].items()}
        figures["load/floor"] = load / floor
        figures["merge/load"] = merge_all / merge_load_time
        figures["extq/load"] = fastest["ext_pillar+q"] / fastest["load"]
        figures["pyyaml/ext"] = fastest["pyyaml"] / fastest["ext_pillar"]
        print("speed: CPU time, fastest of the interleaved rounds (median beside for the Python calls)")
        print(f"  load_bench         load {load * 1e3:9.1f} ms   floor {floor * 1e3:9.1f} ms")
        print(f"  node_merge_bench   load {merge_load_time * 1e3:9.1f} ms   merge every node {merge_all * 1e3:9.1f} ms")
        if every_node:
            print(f"  node_merge_bench   every node as top(None) merges them (queries answered) "
                  f"{every_node * 1e3:9.1f} ms, / load {every_node / merge_load_time:.2f}")
        for label in ("load", "ext_pillar", "ext_pillar+q", "pyyaml"):
            node = {"ext_pillar": python["plain"], "ext_pillar+q": python["querying"]}.get(label, "")
            print(f"  python {label:12}{fastest[label] * 1e3:9.1f} ms (median {median[label] * 1e3:9.1f} ms)"
                  f"  {node}")
        for key, label, comparison, bound in SPEED_ROWS:
            value = figures[key]
            print(f"  {label:40}{value:7.2f}   {target_text(comparison, bound):7} {verdict(value, comparison, bound)}")

    if "instructions" in args.parts:
        counts = instructions(args.build, directory)
        print("instructions (callgrind, one call each, the interpreter's own start taken off):")
        for kind, count in counts.items():
            print(f"  {kind:14}{count:>16,}")
        figures["instr ext_pillar+q/load"] = counts["ext_pillar+q"] / counts["load"]
        print(f"  ext_pillar+q / load {figures['instr ext_pillar+q/load']:.2f}")

    if "memory_bench" in args.parts:
        print("memory_bench (C++ counting allocator, one run):")
        for line in memory_bench_lines(args.build, directory):
            print("  " + line)
    return figures


def size_suffix(text):
    match = re.fullmatch(r"(\d+)([KMG]?)", text.strip().upper())
    if not match:
        raise argparse.ArgumentTypeError("a byte count, optionally with K, M or G")
    return int(match.group(1)) * {"": 1, "K": 2**10, "M": 2**20, "G": 2**30}[match.group(2)]


def main():
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child = argparse.ArgumentParser()
        child.add_argument("--child", choices=["memory", "speed", "instructions"])
        child.add_argument("what", nargs="+")
        child.add_argument("--cache-budget", type=int)
        child.add_argument("--rounds", type=int, default=5)
        c = child.parse_args()
        if c.child == "memory":
            return memory_child(c.what[0], c.what[1], c.cache_budget)
        if c.child == "instructions":
            return instructions_child(c.what[0], c.what[1])
        return speed_child(c.what[0], c.rounds)

    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0],
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", required=True, help="build directory holding src/python and bench/")
    parser.add_argument("--files", type=int, nargs="+", default=[4000, 16000], help="fleet sizes in files")
    parser.add_argument("--store", default="/tmp/fleet-inventories", help="where generated fleets are kept")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--params", type=int, default=13,
                        help="parameter leaves per class (default 13: about 2.5 MB of YAML per 4,000 files)")
    parser.add_argument("--ref-share", type=float, default=0.25, help="share of leaves that are references")
    parser.add_argument("--cache-budget", type=size_suffix, metavar="N",
                        help="bytes for tessellon.cache_budget(N), where the build has it (K, M, G allowed)")
    parser.add_argument("--rounds", type=int, default=5, help="interleaved rounds of the Python calls (default 5)")
    parser.add_argument("--threads", type=int, default=1,
                        help="threads the module reads and merges on in every child (default 1, as the targets "
                             "were set; 0: every core; bench/threads_bench.py compares counts)")
    parser.add_argument("--repetitions", type=int, default=5,
                        help="repetitions of the node_merge_bench figures (default 5)")
    parser.add_argument("--parts", nargs="+", choices=["memory", "speed", "instructions", "memory_bench"],
                        default=["memory", "speed"],
                        help="what to measure (default: memory speed); instructions: load and ext_pillar "
                             "under callgrind (slow); memory_bench: its allocation counts")
    args = parser.parse_args()
    os.environ["FLEET_BENCH_THREADS"] = str(args.threads)  # the children read it
    args.build = os.path.abspath(args.build)
    sys.stdout.reconfigure(line_buffering=True)  # a long run shows each section as it ends
    module = os.path.join(args.build, "src", "python")
    if not os.path.isdir(module) or not any(n.startswith("tessellon") for n in os.listdir(module)):
        parser.error(f"no tessellon module in {module}")
    os.makedirs(args.store, exist_ok=True)

    print(f"build: {args.build}")
    results = {}
    scratch = os.path.join(args.store, f"scratch{os.getpid()}")
    os.makedirs(scratch, exist_ok=True)
    try:
        for files in args.files:
            results[files] = measure_size(args, files, scratch)
    finally:
        shutil.rmtree(scratch, ignore_errors=True)

    rows = [(k, label + " (x YAML)", c, b) for k, label, c, b in MEMORY_ROWS] + SPEED_ROWS + INSTRUCTION_ROWS
    print("\nsummary")
    header = f"  {'figure':46}{'target':>9}"
    for files in args.files:
        header += f"{f'{files:,} files':>20}"
    print(header)
    for key, label, comparison, bound in rows:
        if not any(key in results[f] for f in args.files):
            continue
        line = f"  {label:46}{target_text(comparison, bound):>9}"
        for files in args.files:
            value = results[files].get(key)
            if value is None:
                cell = ""
            elif comparison is None:
                cell = f"{value:.2f}     "
            else:
                cell = f"{value:.2f} {verdict(value, comparison, bound):4}"
            line += f"{cell:>20}"
        print(line)


if __name__ == "__main__":
    main()
