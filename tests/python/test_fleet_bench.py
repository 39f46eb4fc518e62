"""The fleet benchmark's inventory and plumbing on a small fleet: the
generated inventory merges with its queries where they were planted, the
memory figures run end to end through fresh interpreters, and the timings of
the C++ benchmarks are read from their reports however the repetitions are
named. Nothing here is timed."""

import json
import os
import subprocess
import sys
from pathlib import Path

import pytest
import tessellon

BENCH = Path(__file__).resolve().parents[2] / "bench"
sys.path.insert(0, str(BENCH))

import fleet_bench  # noqa: E402
from querying_inventory import generate, node_name, querying_nodes  # noqa: E402


def test_generated_fleet_merges_with_queries_where_planted(tmp_path):
    directory = str(tmp_path / "fleet")
    chosen = generate(directory, 30, 60, seed=3, params=5, ref_share=0.25)
    assert sorted(chosen) == querying_nodes(directory)
    with_query = {node_name(p) for p in chosen}
    inventory = tessellon.load(inventory_base_uri=directory)
    names = inventory.node_names()
    assert len(names) == 30 and with_query < set(names)
    environment = {name: inventory.merge_node(name).environment for name in names}
    for name in names:
        pillar = tessellon.ext_pillar(name, inventory_base_uri=directory)
        assert ("peers" in pillar) == (name in with_query), name
        if name in with_query:  # every node of its environment answers
            assert set(pillar["peers"]) == {n for n in names if environment[n] == environment[name]}


def test_memory_figures_run_end_to_end_and_reuse_the_fleet(tmp_path):
    build = Path(tessellon.__file__).resolve().parents[2]
    store = tmp_path / "store"
    command = [sys.executable, str(BENCH / "fleet_bench.py"), "--build", str(build), "--files", "90",
               "--store", str(store), "--parts", "memory"]
    first = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert first.returncode == 0, first.stderr
    (fleet,) = [p for p in store.iterdir()]
    assert (fleet / ".complete").exists()
    summary = first.stdout.split("\nsummary\n")[1]
    for _, label, _, _ in fleet_bench.MEMORY_ROWS:
        assert label in summary
    assert "30 merged nodes" in first.stdout  # every node went through the cache

    stamp = (fleet / ".complete").stat().st_mtime_ns
    second = subprocess.run(command, capture_output=True, text=True, timeout=300)
    assert second.returncode == 0, second.stderr
    assert (fleet / ".complete").stat().st_mtime_ns == stamp


def run(name, cpu_ms, run_type="iteration", aggregate=None):
    entry = {"name": name, "run_name": name.split("_min")[0], "run_type": run_type, "cpu_time": cpu_ms,
             "time_unit": "ms"}
    if aggregate:
        entry["aggregate_name"] = aggregate
    return entry


@pytest.mark.parametrize(
    "benchmarks, expected",
    [
        # Repetitions set in the program: the names carry "/repeats:N".
        ([run("BM_Load/repeats:5", 30.0), run("BM_Load/repeats:5", 20.0),
          run("BM_Load/repeats:5_min", 1.0, "aggregate", "min")], {"BM_Load": 0.020}),
        # Repetitions from the command line: plain names, aggregates left out.
        ([run("BM_Load", 7.0), run("BM_Load", 5.0), run("BM_Merge", 9.0)], {"BM_Load": 0.005, "BM_Merge": 0.009}),
        # A run that failed does not count.
        ([run("BM_Load", 5.0) | {"error_occurred": True}, run("BM_Load", 8.0)], {"BM_Load": 0.008}),
    ],
)
def test_fastest_cpu_reads_repetitions(benchmarks, expected):
    best = fleet_bench.fastest_cpu(json.loads(json.dumps({"benchmarks": benchmarks})))
    assert best == pytest.approx(expected)
