"""The reporting commands of the command-line tool: explain, check, diff.

explain shows why a node's values are what they are; check merges every
node and reports every failure with its context; diff compares two
inventory directories node by node. Each has a --json form, exit statuses
that CI can rely on, and colour only on a terminal.
"""

import json
import os
import pty
import shutil
import subprocess
from pathlib import Path

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)
from test_cli import find_cli

REPO = Path(__file__).resolve().parents[2]
EXAMPLE = REPO / "examples" / "inventory"
MAPPINGS = ["* common", "/^([a-z]+)\\d+\\./ role.\\1", "/\\.(prod|stage)\\./ env.\\1"]
MAPPING_ARGS = [a for m in MAPPINGS for a in ("--class-mapping", m)]
ESC = "\033["


def run(*args, cwd=REPO):
    return subprocess.run([find_cli(), *args], capture_output=True, text=True, timeout=120, cwd=cwd)


def run_on_terminal(*args, cwd=REPO):
    """Runs the tool with stdout and stderr on a pseudo-terminal; returns
    (exit status, everything it wrote)."""
    leader, follower = pty.openpty()
    proc = subprocess.Popen([find_cli(), *args], stdout=follower, stderr=follower, cwd=cwd)
    os.close(follower)
    chunks = []
    while True:
        try:
            chunk = os.read(leader, 65536)
        except OSError:
            break
        if not chunk:
            break
        chunks.append(chunk)
    os.close(leader)
    return proc.wait(timeout=120), b"".join(chunks).decode()


# --- explain ---------------------------------------------------------------


def explain_example(*extra):
    return run("-b", "examples/inventory", *MAPPING_ARGS, "explain", "lb1.stage.example.org", *extra)


def test_explain_shows_where_a_value_was_overridden_and_where_a_query_came_from():
    result = explain_example()
    assert (result.returncode, result.stderr) == (0, "")
    lines = result.stdout.splitlines()
    assert ESC not in result.stdout  # piped: no colour

    at = lines.index("  backup:enabled = false")
    assert lines[at + 1 : at + 4] == [
        f"    {EXAMPLE}/classes/env/stage.yml:7  class 'env.stage'",
        "      false",
        (
            f"      overridden with ~ at backup ({EXAMPLE}/classes/env/stage.yml:6); "
            f"earlier values dropped: {EXAMPLE}/classes/common.yml:15"
        ),
    ]
    assert not lines[at + 4].startswith(f"    {EXAMPLE}/classes/common.yml")  # dropped values are not listed

    at = next(i for i, line in enumerate(lines) if line.startswith("  haproxy:backends = "))
    assert lines[at] == '  haproxy:backends = {"web2.stage.example.org": "10.1.8.12", "web1.stage.example.org": "10.1.8.11"}'
    assert lines[at + 1 : at + 3] == [
        f"    {EXAMPLE}/classes/role/lb.yml:9  class 'role.lb'",
        "      $[ exports:address if exports:role == web ]",
    ]
    assert lines[at + 3].startswith("      query evaluated over the 5 nodes of environment 'staging' (")
    assert lines[at + 3].endswith("); answered by web2.stage.example.org, web1.stage.example.org")


def test_explain_lists_the_classes_in_merge_order_with_their_reasons():
    lines = explain_example().stdout.splitlines()
    start = lines.index("classes, in merge order:") + 1
    classes = lines[start : lines.index("", start)]
    node = tessellon.load(inventory_base_uri=str(EXAMPLE), class_mappings=MAPPINGS).merge_node("lb1.stage.example.org")
    assert [c.split()[0] for c in classes] == node.classes
    by_name = {c.split()[0]: " ".join(c.split()[1:]) for c in classes}
    assert by_name["common"] == "added by class mapping '* common'"
    assert by_name["role.base"] == f"included by class 'role.lb' ({EXAMPLE}/classes/role/lb.yml:2), written '.base'"
    assert by_name["site.ams"] == f"listed by the node in {EXAMPLE}/nodes/staging/lb1.stage.example.org.yml:3"


def test_explain_a_path_and_as_json():
    result = explain_example("backup", "--json")
    assert result.returncode == 0
    data = json.loads(result.stdout)
    assert data["node"] == "lb1.stage.example.org"
    assert data["environment"] == "staging"
    assert [p["path"] for p in data["parameters"]] == ["backup:enabled"]
    (definition,) = data["parameters"][0]["definitions"]
    assert definition == {
        "where": f"{EXAMPLE}/classes/env/stage.yml:7",
        "source": "class 'env.stage'",
        "written": "false",
        "rule": f"overridden with ~ at backup ({EXAMPLE}/classes/env/stage.yml:6); "
        f"earlier values dropped: {EXAMPLE}/classes/common.yml:15",
    }
    assert data["parameters"][0]["value"] is False


def test_explain_of_a_path_that_is_not_there_fails():
    result = explain_example("no:such")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == "tessellon: no parameter 'no:such' in node 'lb1.stage.example.org'\n"


def test_explain_of_a_node_that_fails_gives_the_error_with_its_context(make_inventory):
    base = make_inventory({"nodes/n.yml": "classes: [gone]\n"})
    result = run("-b", base, "explain", "n")
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "tessellon: class 'gone' not found",
        f"  while merging node 'n' ({base}/nodes/n.yml)",
        f"  class 'gone' is listed in {base}/nodes/n.yml:1 by the node",
    ]


# A node that fails is explained as far as its merge got; the error follows
# on standard error.
PARTLY = {
    "nodes/n.yml": "classes: [web, gone]\n",
    "nodes/m.yml": "classes: [web]\nparameters:\n  copy: ${nope}\n  y: 2\n",
    "classes/web.yml": "parameters:\n  port: 80\n  url: http://${host}/\n",
}


def test_explain_of_a_node_whose_class_walk_fails_shows_the_classes_and_layers_so_far(make_inventory):
    base = make_inventory(PARTLY)
    result = run("-b", base, "explain", "n")
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        f"node n ({base}/nodes/n.yml), environment base",
        "",
        "the merge failed (the error is on standard error); this is how far it got",
        "",
        "classes, in the order met:",
        f"  web   listed by the node in {base}/nodes/n.yml:1",
        f"  gone  listed by the node in {base}/nodes/n.yml:1; not found",
        "",
        "layers laid, oldest first:",
        "  automatic parameters",
        f"  class 'web' ({base}/classes/web.yml)",
        "",
        "parameters: not merged (the merge failed while laying the layers)",
    ]
    assert result.stderr.splitlines()[0] == "tessellon: class 'gone' not found"


def test_explain_of_a_node_whose_references_fail_shows_the_parameters_as_merged(make_inventory):
    base = make_inventory(PARTLY)
    result = run("-b", base, "explain", "m", "copy")
    assert result.returncode == 1
    assert result.stdout.splitlines()[-5:] == [
        "parameters as merged, before references and queries were resolved, each with its definitions, newest first:",
        '  copy = "${nope}"',
        f"    {base}/nodes/m.yml:3  node 'm'",
        "      ${nope}",
        "      not resolved: the merge failed",
    ]
    assert result.stderr.splitlines() == [
        "tessellon: multiple resolve errors:",
        "  reference not found: host",
        "  reference not found: nope",
        f"  while merging node 'm' ({base}/nodes/m.yml)",
        f"  reference ${{host}} in parameter url, set in {base}/classes/web.yml:3 (class 'web')",
        f"  reference ${{nope}} in parameter copy, set in {base}/nodes/m.yml:3 (node 'm')",
    ]

    data = json.loads(run("-b", base, "--json", "explain", "m").stdout)
    by_path = {p["path"]: p for p in data["parameters"]}
    assert (by_path["y"]["value"], by_path["url"]["value"]) == (2, "http://${host}/")
    assert by_path["url"]["definitions"] == [
        {
            "where": f"{base}/classes/web.yml:3",
            "source": "class 'web'",
            "written": "http://${host}/",
            "rule": "not resolved: the merge failed",
        }
    ]
    assert data["layers"] == ["automatic parameters", f"class 'web' ({base}/classes/web.yml)", f"node 'm' ({base}/nodes/m.yml)"]
    assert data["error"]["message"] == "multiple resolve errors:\n  reference not found: host\n  reference not found: nope"
    assert data["error"]["notes"][0] == f"while merging node 'm' ({base}/nodes/m.yml)"


def test_explain_of_a_node_that_does_not_exist_prints_no_explanation(make_inventory):
    result = run("-b", make_inventory(PARTLY), "--json", "explain", "zz")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "tessellon: node 'zz' not found\n")


def test_explain_is_coloured_on_a_terminal_unless_told_not_to():
    status, text = run_on_terminal("-b", "examples/inventory", *MAPPING_ARGS, "explain", "lb1.stage.example.org")
    assert status == 0 and ESC in text
    status, text = run_on_terminal(
        "-b", "examples/inventory", *MAPPING_ARGS, "--no-color", "explain", "lb1.stage.example.org"
    )
    assert status == 0 and ESC not in text


# --- check -----------------------------------------------------------------

BROKEN = {
    "nodes/a.yml": "classes: [web]\n",
    "nodes/b.yml": "classes: [missing]\n",
    "nodes/c.yml": "parameters:\n  url: http://${host}/\n",
    "classes/web.yml": "parameters:\n  port: 80\n",
}


def test_check_reports_every_failing_node_and_exits_1(make_inventory):
    base = make_inventory(BROKEN)
    result = run("-b", base, "check")
    assert result.returncode == 1
    assert result.stdout.splitlines() == [
        "error: node b: class 'missing' not found",
        f"  while merging node 'b' ({base}/nodes/b.yml)",
        f"  class 'missing' is listed in {base}/nodes/b.yml:1 by the node",
        "error: node c: reference not found: host",
        f"  while merging node 'c' ({base}/nodes/c.yml)",
        f"  reference ${{host}} in parameter url, set in {base}/nodes/c.yml:2 (node 'c')",
        "3 nodes checked: 1 merged, 2 failed; 0 warnings",
    ]


def test_check_as_json_for_ci(make_inventory):
    base = make_inventory(BROKEN)
    result = run("-b", base, "--json", "check")
    assert result.returncode == 1
    data = json.loads(result.stdout)
    assert (data["nodes"], data["merged"]) == (3, 1)
    assert [(f["node"], f["error"]) for f in data["failed"]] == [
        ("b", "class 'missing' not found"),
        ("c", "reference not found: host"),
    ]
    assert data["failed"][1]["notes"][1] == f"reference ${{host}} in parameter url, set in {base}/nodes/c.yml:2 (node 'c')"
    assert data["warnings"] == []


def test_check_merges_queries_as_salt_does(make_inventory):
    # The querying node fails because the exports of every node are needed
    # and one node does not merge: exactly what Salt would answer for it.
    base = make_inventory({"nodes/q.yml": "parameters:\n  all: $[ exports:ip ]\n", "nodes/x.yml": "classes: [nope]\n"})
    data = json.loads(run("-b", base, "--json", "check").stdout)
    by_node = {f["node"]: f for f in data["failed"]}
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("q", inventory_base_uri=base)
    assert by_node["q"]["error"] == str(raised.value)
    assert by_node["q"]["causes"] == [str(raised.value.__cause__)]
    # The failing node's own context is reported with that node, not again.
    assert by_node["q"]["notes"] == [n for n in raised.value.__notes__ if not n.startswith("  ")]
    assert len(by_node["q"]["notes"]) == 2
    assert by_node["x"]["error"] == "class 'nope' not found"


def test_check_warnings_do_not_change_the_exit_status(make_inventory):
    base = make_inventory(
        {
            "nodes/a.yml": "classes: [web]\nparameters:\n  ~port: 8080\n  ~fresh: 1\n",
            "classes/web.yml": "parameters:\n  port: 80\n",
            "classes/old.yml": "parameters: {}\n",
        }
    )
    result = run("-b", base, "check")
    assert result.returncode == 0
    assert result.stdout.splitlines() == [
        f"warning: class 'old' ({base}/classes/old.yml) is used by no node",
        f"warning: parameter fresh is written with the override prefix in {base}/nodes/a.yml:4 (node 'a'), "
        "but no node that merges it has an earlier value there",
        "1 nodes checked: 1 merged, 0 failed; 2 warnings",
    ]
    data = json.loads(run("-b", base, "--json", "check").stdout)
    assert [w["kind"] for w in data["warnings"]] == ["unused class", "override of nothing"]


def test_check_the_example_inventory_passes():
    result = run("-b", "examples/inventory", *MAPPING_ARGS, "check")
    assert (result.returncode, result.stdout) == (0, "12 nodes checked: 12 merged, 0 failed; 0 warnings\n")


def test_check_shows_progress_on_a_terminal_for_a_large_inventory(make_inventory):
    files = {f"nodes/n{i}.yml": "parameters: {}\n" for i in range(301)}
    base = make_inventory(files)
    status, text = run_on_terminal("-b", base, "--no-color", "check")
    assert status == 0
    assert "\rchecking 301/301 nodes (100%)" in text
    assert text.endswith("301 nodes checked: 301 merged, 0 failed; 0 warnings\r\n")
    # Piped, there is no progress line.
    assert run("-b", base, "check").stderr == ""


# A CI job that reads the JSON of check or diff gets a document even when the
# inventory does not load: {"error": ...} with the load error, where it is
# and the notes; the exit status is that of a load failure.
YAML_ERROR = {"nodes/a.yml": "parameters:\n  list: [1, 2\n"}


@pytest.mark.parametrize(
    "command, status, first_notes",
    [
        (["check"], 1, []),
        (["diff", "{broken}", "{good}"], 2, ["in the inventory of OLD (the first argument of diff): '{broken}'"]),
        (["diff", "{good}", "{broken}"], 2, ["in the inventory of NEW (the second argument of diff): '{broken}'"]),
    ],
)
def test_check_and_diff_as_json_carry_a_load_error(make_inventory, command, status, first_notes):
    broken, good = make_inventory(YAML_ERROR), make_inventory({})
    fill = lambda text: text.format(broken=broken, good=good)  # noqa: E731
    result = run("-b", broken, "--json", *map(fill, command))
    assert result.returncode == status
    where = f"{broken}/nodes/a.yml"
    reader = "did not find expected ',' or ']' while parsing a flow sequence at line 3, column 1"
    assert json.loads(result.stdout) == {
        "error": {
            "message": f"error loading repository at '{broken}'",
            "causes": [f"file '{where}': YAML error: {reader}"],
            "notes": [*map(fill, first_notes), f"in {where} at line 3, column 1"],
            "file": where,
            "line": 3,
            "column": 1,
        }
    }
    assert result.stderr.startswith(f"tessellon: error loading repository at '{broken}'\n")
    # Without --json diff leaves standard output empty: the error is on
    # standard error. (check reports a load failure as its own finding.)
    if command[0] == "diff":
        plain = run("-b", broken, *map(fill, command))
        assert (plain.returncode, plain.stdout, plain.stderr) == (status, "", result.stderr)


def test_check_as_json_of_a_load_error_without_a_position(make_inventory):
    base = make_inventory({})
    shutil.rmtree(Path(base) / "classes")
    data = json.loads(run("-b", base, "--json", "check").stdout)["error"]
    assert (data["file"], data["line"], data["column"]) == (f"{base}/classes", None, None)
    assert data["causes"] == [f"directory '{base}/classes': I/O error: No such file or directory"]


# --- diff ------------------------------------------------------------------


def merged_classes(base):
    inventory = tessellon.load(inventory_base_uri=str(base), class_mappings=MAPPINGS)
    return {name: inventory.merge_node(name).classes for name in inventory.node_names()}


def test_diff_lists_exactly_the_nodes_that_use_an_edited_class(tmp_path):
    new = tmp_path / "new"
    shutil.copytree(EXAMPLE, new)
    path = new / "classes" / "service" / "haproxy.yml"
    path.write_text(path.read_text().replace("maxconn: 4096", "maxconn: 8192"))
    result = run(*MAPPING_ARGS, "diff", str(EXAMPLE), str(new))
    assert result.returncode == 1
    using = [name for name, classes in merged_classes(EXAMPLE).items() if "service.haproxy" in classes]
    assert len(using) == 3
    expected = []
    for name in using:
        expected += [f"changed node {name}", "  ~ haproxy:maxconn: 4096 -> 8192"]
    assert result.stdout.splitlines() == expected + ["3 nodes differ (3 changed, 0 added, 0 removed)"]

    data = json.loads(run(*MAPPING_ARGS, "--json", "diff", str(EXAMPLE), str(new)).stdout)
    assert list(data["changed"]) == using
    assert data["changed"][using[0]]["parameters"]["changed"] == {"haproxy:maxconn": {"old": 4096, "new": 8192}}


def test_diff_of_an_inventory_with_itself_is_empty():
    result = run(*MAPPING_ARGS, "diff", str(EXAMPLE), str(EXAMPLE))
    assert (result.returncode, result.stdout) == (0, "no differences\n")


def test_diff_names_every_kind_of_change(make_inventory):
    old = make_inventory(
        {
            "nodes/a.yml": "classes: [web]\nenvironment: prod\napplications: [nginx]\nparameters:\n  x: 1\n  gone: y\n",
            "nodes/b.yml": "parameters: {}\n",
            "nodes/c.yml": "parameters: {}\n",
            "classes/web.yml": "parameters:\n  port: 80\n",
        }
    )
    new = make_inventory(
        {
            "nodes/a.yml": "environment: stage\napplications: [nginx, haproxy]\nparameters:\n  x: '1'\n  fresh: [1]\n",
            "nodes/b.yml": "classes: [missing]\n",
            "nodes/d.yml": "parameters: {}\n",
            "classes/web.yml": "parameters:\n  port: 80\n",
        }
    )
    result = run("diff", old, new)
    assert result.returncode == 1
    blocks = {
        "a": [
            "changed node a",
            "  ~ environment: prod -> stage",
            '  ~ classes: ["web"] -> []',
            '  ~ applications: ["nginx"] -> ["nginx", "haproxy"]',
            '  ~ _layrix_:environment: "prod" -> "stage"',
            '  ~ x: 1 -> "1"',
            "  + fresh: [1]",
            "  - port: 80",
            '  - gone: "y"',
        ],
        "b": ["changed node b", "  ! no longer merges: class 'missing' not found"],
    }
    # Changed nodes come in the old inventory's order, then the added and
    # the removed ones.
    order = [n for n in tessellon.load(inventory_base_uri=old).node_names() if n in blocks]
    expected = [line for name in order for line in blocks[name]]
    assert result.stdout.splitlines() == expected + [
        "added node d",
        "removed node c",
        "4 nodes differ (2 changed, 1 added, 1 removed)",
    ]
    data = json.loads(run("--json", "diff", old, new).stdout)
    assert (data["added"], data["removed"]) == (["d"], ["c"])
    assert data["changed"]["b"]["error"] == {"old": None, "new": "class 'missing' not found"}
    assert data["changed"]["a"]["environment"] == {"old": "prod", "new": "stage"}

    only = run("diff", old, new, "c")
    assert (only.returncode, only.stdout.splitlines()[0]) == (1, "removed node c")
    neither = run("diff", old, new, "zz")
    assert (neither.returncode, neither.stderr) == (2, "tessellon: node 'zz' is in neither inventory\n")


def test_diff_of_an_inventory_that_cannot_be_loaded_exits_2(make_inventory, tmp_path):
    result = run("diff", make_inventory({}), str(tmp_path / "absent"))
    assert result.returncode == 2
    assert result.stderr.startswith(f"tessellon: error loading repository at '{tmp_path / 'absent'}'\n")


@pytest.mark.parametrize("absent_side, argument", [(0, "OLD (the first argument of diff)"), (1, "NEW (the second argument of diff)")])
@pytest.mark.parametrize("storage", [[], ["--storage-type", "yaml_file"]])
def test_diff_with_a_missing_inventory_names_the_argument_and_its_path(make_inventory, tmp_path, absent_side, argument, storage):
    present = make_inventory({}) if not storage else str(tmp_path / "inventory.yml")
    if storage:
        Path(present).write_text("nodes: {}\nclasses: {}\n")
    absent = str(tmp_path / "absent")
    sides = [present, present]
    sides[absent_side] = absent
    result = run(*storage, "diff", *sides)
    assert (result.returncode, result.stdout) == (2, "")
    lines = result.stderr.splitlines()
    assert lines[0] == f"tessellon: error loading repository at '{absent}'"
    assert lines[-1] == f"  {argument} names '{absent}', which does not exist"
    assert "inventory_base_uri" not in result.stderr and "inventory_file" not in result.stderr
