"""tessellon --jobs N: the threads every command reads and merges on.

The count changes how fast an answer comes, never the answer: for every
command, the standard output, the standard error (warnings in the order a
single thread meets them, errors naming the first fault in inventory
order) and the exit status are byte for byte the same with one thread,
with several, with more threads than files, and with every core. -v names
the count taken, which for 0 is the cores the process may run on.
"""

import os
import shutil
import subprocess

import pytest

from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)
from test_cli import find_cli

JOBS = [[], ["--jobs", "1"], ["-j2"], ["--jobs=8"], ["-j", "0"]]
MAPPINGS = ["--class-mapping", "* common", "--class-mapping", r"/^(web|db)\d+/ role.\1"]


def fleet():
    """Enough nodes that a read spreads over threads; db nodes query the web
    nodes' exports; broken1 and broken2 name missing classes, and zz1 a
    missing key."""
    files = {
        "classes/common.yml": """
            parameters:
              motd: ${_layrix_:name:short} in ${_layrix_:environment}
            exports:
              ip: ${ip}
              role: ${role}
        """,
        "classes/role/web.yml": """
            applications: [nginx]
            parameters:
              role: web
              packages: [nginx]
        """,
        "classes/role/db.yml": """
            applications: [postgres]
            parameters:
              role: db
              clients: $[ exports:ip if exports:role == web ]
        """,
        "nodes/broken1.yml": "classes: [missing.one]\nparameters: {ip: 10.9.0.1}\n",
        "nodes/broken2.yml": "classes: [missing.two]\nparameters: {ip: 10.9.0.3}\n",
        "nodes/zz1.yml": "parameters:\n  ip: 10.9.0.2\n  role: ${nowhere}\n",
    }
    for i in range(1, 31):
        environment = "prod" if i % 3 else "dev"
        files[f"nodes/web{i:02}.yml"] = f"environment: {environment}\nparameters: {{ip: 10.0.0.{i}}}\n"
    for i in range(1, 4):
        files[f"nodes/db{i}.yml"] = f"environment: prod\nparameters: {{ip: 10.1.0.{i}}}\n"
    return files


@pytest.fixture(scope="module")
def tool():
    path = find_cli()

    def run(*args, preexec_fn=None):
        result = subprocess.run([path, *args], capture_output=True, text=True, timeout=60, preexec_fn=preexec_fn)
        return result.returncode, result.stdout, result.stderr

    return run


@pytest.fixture
def inventories(make_inventory):
    """The fleet, and a changed copy of it for diff."""
    old = make_inventory(fleet())
    changed = fleet()
    changed["classes/role/web.yml"] = changed["classes/role/web.yml"].replace("role: web", "role: www")
    changed["nodes/web05.yml"] = "parameters: {ip: 10.0.0.55}\n"
    del changed["nodes/web07.yml"]
    changed["nodes/web31.yml"] = "parameters: {ip: 10.0.0.31}\n"
    return old, make_inventory(changed)


SKIPPED = ["Class not found: 'missing.one'. Skipped!", "Class not found: 'missing.two'. Skipped!",
           "Ignoring failed node 'zz1'", "Ignoring failed node 'broken1'", "Ignoring failed node 'broken2'"]

# id, arguments after the inventory options ({old}, {new}: the inventories
# of diff), exit status, texts standard error shows
CASES = [
    ("node", ["node", "web01"], 0, []),
    ("node-whose-query-fails", ["node", "db1"], 1, ["tessellon: node 'zz1' not found"]),
    ("node-missing-class", ["node", "broken1"], 1, ["tessellon: class 'missing.one' not found"]),
    ("node-missing-reference", ["--json", "node", "zz1"], 1, ["tessellon: reference not found: nowhere"]),
    ("node-skipping-failed", ["--skip-failed-nodes", "--ignore-class-notfound", "node", "db2"], 0, SKIPPED),
    ("inventory-skipping-failed", ["--skip-failed-nodes", "--ignore-class-notfound", "inventory"], 0, SKIPPED),
    ("inventory", ["--json", "inventory"], 1, ["tessellon: "]),
    ("top-all", ["--skip-failed-nodes", "--skip-failed-query-renders", "top"], 0,
     ["Ignoring failed node 'zz1'", "Ignoring failed node 'broken1'", "Ignoring failed node 'broken2'"]),
    ("top-all-failing", ["top"], 1, ["tessellon: node 'zz1' not found"]),
    ("top-node", ["top", "web03"], 0, []),
    ("top-node-failing", ["top", "db3"], 1, ["tessellon: node 'zz1' not found"]),
    ("nodes", ["nodes"], 0, []),
    ("check", ["check"], 1, []),
    ("check-json", ["--json", "--skip-failed-nodes", "check"], 1, []),
    ("explain", ["explain", "db1"], 1, []),
    ("explain-path", ["--skip-failed-nodes", "explain", "db2", "clients"], 0, []),
    ("graph", ["graph"], 0, []),
    ("graph-dot", ["--dot", "graph"], 0, []),
    ("diff", ["diff", "{old}", "{new}"], 1, []),
    ("diff-json", ["--json", "diff", "{old}", "{new}", "db1", "web05"], 1, []),
    ("verbose", ["-vv", "--skip-failed-nodes", "--ignore-class-notfound", "node", "db3"], 0,
     SKIPPED + ["DEBUG tessellon::storage::file_system::repository: loading node "]),
]


def without_thread_count(stderr):
    """Standard error without the line of -v that names the thread count."""
    return "".join(line for line in stderr.splitlines(keepends=True) if not line.startswith("DEBUG tessellon::cli: "))


@pytest.mark.parametrize("args,status,shown", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_every_thread_count_answers_byte_for_byte_alike(tool, inventories, args, status, shown):
    old, new = inventories
    args = [arg.format(old=old, new=new) for arg in args]
    runs = [tool(*jobs, "-b", old, *MAPPINGS, *args) for jobs in JOBS]
    runs = [(code, out, without_thread_count(err)) for code, out, err in runs]
    code, out, err = runs[0]
    assert code == status, err
    assert out or err
    assert [text for text in shown if text not in err] == []
    for jobs, run in zip(JOBS[1:], runs[1:]):
        assert run == runs[0], jobs


def test_the_first_fault_in_inventory_order_is_reported_on_every_thread_count(tool, make_inventory):
    files = fleet()
    files["classes/aaa.yml"] = "parameters: [unclosed\n"
    files["nodes/web29.yml"] = "parameters: {ip: 10.0.0.29\n"
    base = make_inventory(files)
    runs = [tool(*jobs, "-b", base, *MAPPINGS, "nodes") for jobs in JOBS]
    code, out, err = runs[0]
    assert (code, out) == (1, "")
    assert f"file '{base}/classes/aaa.yml'" in err and "web29" not in err
    assert all(run == runs[0] for run in runs)


def one_core():
    os.sched_setaffinity(0, {min(os.sched_getaffinity(0))})


CORES = len(os.sched_getaffinity(0))
COUNT_CASES = [
    # id, options, the restriction of the process, the count taken, jobs as given
    ("absent", [], None, CORES, 0),
    ("zero", ["-j0"], None, CORES, 0),
    ("zero-on-one-core", ["--jobs", "0"], one_core, 1, 0),
    ("one", ["-j", "1"], None, 1, 1),
    ("more-than-cores", ["--jobs=007"], one_core, 7, 7),
    ("the-last-wins", ["-j", "3", "--jobs", "5"], None, 5, 5),
]


@pytest.mark.parametrize("options,restrict,count,jobs", [c[1:] for c in COUNT_CASES],
                         ids=[c[0] for c in COUNT_CASES])
def test_verbose_names_the_thread_count_taken(tool, make_inventory, options, restrict, count, jobs):
    base = make_inventory({"nodes/a.yml": "{}"})
    code, out, err = tool("-v", "-b", base, *options, "nodes", preexec_fn=restrict)
    assert (code, out) == (0, "- a\n")
    threads = "1 thread" if count == 1 else f"{count} threads"
    assert err.splitlines()[0] == f"DEBUG tessellon::cli: reading and merging on {threads} jobs={jobs}"


def test_diff_reads_both_inventories_with_the_count(tool, inventories, tmp_path):
    # OLD with a fault deep in its nodes: it is still the fault reported
    # however many threads read it, and NEW is never read.
    old, new = inventories
    broken = tmp_path / "broken"
    shutil.copytree(old, broken)
    (broken / "nodes" / "web17.yml").write_text("parameters: [\n")
    runs = [tool(*jobs, "-b", old, "diff", str(broken), new) for jobs in JOBS]
    code, out, err = runs[0]
    assert (code, out) == (2, "")
    assert "web17.yml" in err and "OLD" in err
    assert all(run == runs[0] for run in runs)
