"""`tessellon graph [NODE]`: the class tree of a node, or of every node, as
the merge walks it, as an indented tree or (--dot) a Graphviz digraph.

One small inventory shows every mark: a class mapping, relative names, a
class reached three times (shown once, then "[seen above]"), a missing
class (skipped or failing the node), a cycle, a name with a reference, and
failures after the class walk. The exit status stays 0 for a node that
fails; only a missing node and an inventory that does not load fail.
"""

import json
import re
import shutil
import subprocess

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)
from test_cli import find_cli
from test_cli_reports import EXAMPLE, ESC, MAPPING_ARGS, run, run_on_terminal

FILES = {
    "classes/base.yml": "parameters: {ports: [80]}\n",
    "classes/common.yml": "classes: [base]\n",
    "classes/app/web.yml": "classes: [.tls, base, opt.metrics]\n",
    "classes/app/tls.yml": "classes: [base]\n",
    "classes/loop/a.yml": "classes: [.b]\n",
    "classes/loop/b.yml": "classes: [loop.a]\n",
    "classes/role/named.yml": "parameters: {role: named}\n",
    "nodes/web1.yml": "classes: [app.web, common]\n",
    "nodes/loopy.yml": "classes: [loop.a]\n",
    "nodes/named.yml": "classes: ['role.${_layrix_:name:short}', 'x.${nope}']\n",
    "nodes/clash.yml": "classes: [common]\nparameters: {ports: {http: 80}}\n",
    "nodes/dangling.yml": "classes: [common]\nparameters: {url: 'http://${host}/'}\n",
    "nodes/tangled.yml": "parameters: {a: '${x}', b: '${y}', c: '${x}'}\n",
}
COMMON = ["--class-mapping", "* common"]
MAPPED = "common (added by class mapping '* common')"

# Each node's tree with --ignore-class-notfound and the mapping '* common'.
TREES = {
    "web1": [
        "web1",
        f"  {MAPPED}",
        "    base",
        "  app.web",
        "    app.tls (written '.tls')",
        "      base [seen above]",
        "    base [seen above]",
        "    opt.metrics [not found, skipped]",
        "  common [seen above]",
    ],
    "loopy": [
        "loopy",
        f"  {MAPPED}",
        "    base",
        "  loop.a",
        "    loop.b (written '.b')",
        "      loop.a [cycle loop.a -> loop.b -> loop.a: the merge fails here]",
    ],
    "named": [
        "named",
        f"  {MAPPED}",
        "    base",
        "  role.named (written 'role.${_layrix_:name:short}')",
        "  x.${nope} [reference does not resolve: the merge fails here]",
    ],
    "clash": [
        "clash",
        f"  {MAPPED}",
        "    base",
        "  common [seen above]",
        "  ! the merge fails: cannot merge dictionary into list, at ports",
    ],
    "dangling": [
        "dangling",
        f"  {MAPPED}",
        "    base",
        "  common [seen above]",
        "  ! the merge fails: reference not found: host",
    ],
    "tangled": [
        "tangled",
        f"  {MAPPED}",
        "    base",
        "  ! the merge fails: multiple resolve errors:",
        "  !   reference not found: x (2 times)",
        "  !   reference not found: y",
    ],
}


def graph(base, *args):
    return run("-q", "-b", base, *COMMON, "--ignore-class-notfound", "graph", *args)


def text(lines):
    return "".join(line + "\n" for line in lines)


@pytest.mark.parametrize("node", TREES)
def test_the_tree_of_each_node_shows_what_its_merge_did(make_inventory, node):
    result = graph(make_inventory(FILES), node)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == text(TREES[node])


def test_the_trailing_failure_is_the_merge_error_of_the_node_command(make_inventory):
    base = make_inventory(FILES)
    for node in ["clash", "dangling", "tangled"]:
        failed = run("-q", "-b", base, *COMMON, "node", node)
        assert failed.returncode == 1
        first = failed.stderr.splitlines()[0].removeprefix("tessellon: ")
        assert "  ! the merge fails: " + first in TREES[node]


def test_without_ignoring_missing_classes_the_tree_ends_at_the_first_one(make_inventory):
    result = run("-b", make_inventory(FILES), *COMMON, "graph", "web1")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == text(TREES["web1"][:-2] + ["    opt.metrics [not found: the merge fails here]"])


def test_a_skipped_class_is_warned_about_as_the_merge_does(make_inventory):
    result = run("-b", make_inventory(FILES), "--ignore-class-notfound", "graph", "web1")
    assert result.returncode == 0
    assert result.stderr == "WARN tessellon::inventory::merge: Class not found: 'opt.metrics'. Skipped!\n"


def test_every_node_in_inventory_order(make_inventory):
    base = make_inventory(FILES)
    order = json.loads(run("-b", base, "--json", "nodes").stdout)
    result = graph(base)
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == "".join(text(TREES[node]) for node in order)


DOT_WEB1 = r"""digraph classes {
  rankdir=LR;
  ordering=out;
  node [shape=box];
  "node web1" [label="web1", shape=ellipse];
  "class common" [label="common"];
  "class base" [label="base"];
  "class app.web" [label="app.web"];
  "class app.tls" [label="app.tls"];
  "class opt.metrics" [label="opt.metrics\n(not found, skipped)", style=dashed, color=gray];
  "node web1" -> "class common" [style=dashed, tooltip="added by class mapping '* common'"];
  "class common" -> "class base";
  "node web1" -> "class app.web";
  "class app.web" -> "class app.tls" [label=".tls"];
  "class app.tls" -> "class base";
  "class app.web" -> "class base";
  "class app.web" -> "class opt.metrics";
}
"""


def test_dot_of_one_node(make_inventory):
    result = graph(make_inventory(FILES), "--dot", "web1")
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout == DOT_WEB1


def dot_statements(output):
    """The vertex and edge statements of a digraph, by kind."""
    lines = output.splitlines()
    assert lines[0] == "digraph classes {" and lines[-1] == "}"
    vertices = [l for l in lines[1:-1] if re.fullmatch(r'  "[^"]+"( \[.*\])?;', l)]
    edges = [l for l in lines[1:-1] if re.fullmatch(r'  "[^"]+" -> "[^"]+"( \[.*\])?;', l)]
    assert len(vertices) + len(edges) == len(lines) - 5  # beside the three graph settings
    return vertices, edges


def test_dot_of_every_node_draws_each_class_once_and_marks_failures(make_inventory):
    base = make_inventory(FILES)
    result = graph(base, "--dot")
    assert (result.returncode, result.stderr) == (0, "")
    vertices, edges = dot_statements(result.stdout)
    ids = [v.split('"')[1] for v in vertices]
    assert len(ids) == len(set(ids)) and len(edges) == len(set(edges))
    order = json.loads(run("-b", base, "--json", "nodes").stdout)
    assert [i for i in ids if i.startswith("node ")] == [f"node {n}" for n in order]
    # Every edge joins declared vertices.
    for edge in edges:
        ends = re.match(r'  "([^"]+)" -> "([^"]+)"', edge).groups()
        assert set(ends) <= set(ids), edge
    # A class reached from several places has an edge from each.
    assert [e for e in edges if e.endswith('-> "class base";')] == [
        '  "class common" -> "class base";',
        '  "class app.tls" -> "class base";',
        '  "class app.web" -> "class base";',
    ]
    marked = {
        '"class loop.b" -> "class loop.a" [label="cycle", color=red];',
        '"class x.${nope}" [label="x.${nope}\\n(reference does not resolve)", color=red];',
        '"class loop.a" -> "class loop.b" [label=".b"];',
        '"node named" -> "class role.named" [label="role.${_layrix_:name:short}"];',
        '"node loopy" [label="loopy", shape=ellipse, color=red, '
        'tooltip="class inheritance cycle: loop.a -> loop.b -> loop.a"];',
        '"node dangling" [label="dangling", shape=ellipse, color=red, tooltip="reference not found: host"];',
        '"node web1" [label="web1", shape=ellipse];',
    }
    assert marked <= {line.strip() for line in vertices + edges}


def test_dot_marks_a_class_that_fails_the_node(make_inventory):
    result = run("-b", make_inventory(FILES), *COMMON, "graph", "--dot", "web1")
    assert result.returncode == 0
    assert '  "class opt.metrics" [label="opt.metrics\\n(not found)", color=red];\n' in result.stdout
    assert '  "node web1" [label="web1", shape=ellipse, color=red, tooltip="class \'opt.metrics\' not found"];\n' in (
        result.stdout
    )


@pytest.mark.skipif(shutil.which("dot") is None, reason="Graphviz is not installed")
def test_graphviz_reads_the_dot_output(make_inventory):
    for base in [make_inventory(FILES), str(EXAMPLE)]:
        dot = graph(base, "--dot").stdout
        laid = subprocess.run(["dot", "-Tplain"], input=dot, capture_output=True, text=True, timeout=60)
        assert (laid.returncode, laid.stderr) == (0, "")


def test_a_quote_or_backslash_in_a_name_is_escaped_in_dot(make_inventory):
    base = make_inventory({"nodes/n.yml": 'classes: [\'a"b\\c\']\n'})
    result = run("-q", "-b", base, "--ignore-class-notfound", "graph", "--dot")
    assert '  "class a\\"b\\\\c" [label="a\\"b\\\\c\\n(not found, skipped)", style=dashed, color=gray];\n' in (
        result.stdout
    )


def test_the_example_inventory_graph_holds_the_classes_each_node_merges():
    """Every class name of a node's merged class list, and no other, appears in
    its tree: as the name the merge used or as the name written."""
    nodes = json.loads(run("-b", str(EXAMPLE), "--json", "nodes").stdout)
    trees = run("-b", str(EXAMPLE), *MAPPING_ARGS, "graph").stdout
    blocks = re.split(r"^(?=\S)", trees, flags=re.M)[1:]
    assert [b.splitlines()[0] for b in blocks] == nodes
    mappings = MAPPING_ARGS[1::2]
    for node, block in zip(nodes, blocks):
        shown = set()
        for line in block.splitlines()[1:]:
            name, _, rest = line.strip().partition(" ")
            shown.add(name)
            shown.update(re.findall(r"\(written '([^']*)'\)", rest))
            rest = re.sub(r"\(added by class mapping '.*'\)", "", rest)
            assert "[" not in rest.replace("[seen above]", ""), line
        merged = tessellon.ext_pillar(node, inventory_base_uri=str(EXAMPLE), class_mappings=mappings)
        assert shown == set(merged["__layrix__"]["classes"]), node


def test_every_mark_printed_is_explained_in_the_help(make_inventory):
    base = make_inventory(FILES)
    printed = graph(base).stdout + run("-b", base, *COMMON, "graph", "web1").stdout
    help_text = " ".join(run("--help").stdout.split())
    marks = set(re.findall(r"\[[^\]]+\]", printed))
    marks = {re.sub(r"cycle [^:]+:", "cycle A -> B -> A:", m) for m in marks}
    assert len(marks) == 5
    for mark in marks | {"(written '", "(added by class mapping '", '"!"'}:
        assert mark in help_text, mark


def test_colours_only_on_a_terminal(make_inventory):
    base = make_inventory(FILES)
    status, shown = run_on_terminal("-q", "-b", base, *COMMON, "--ignore-class-notfound", "graph", "loopy")
    assert status == 0 and ESC in shown
    status, shown = run_on_terminal("-q", "-b", base, *COMMON, "--no-color", "graph", "loopy")
    assert status == 0 and ESC not in shown


def test_a_node_that_does_not_exist_fails(make_inventory):
    result = run("-b", make_inventory(FILES), "graph", "zz")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "tessellon: node 'zz' not found\n")


def test_an_inventory_that_does_not_load_fails_as_for_every_command(make_inventory):
    base = make_inventory({"nodes/a.yml": "classes: [\n"})
    for args in [["graph"], ["graph", "a"], ["graph", "--dot"], ["nodes"]]:
        result = run("-b", base, *args)
        assert (result.returncode, result.stdout) == (1, "")
        assert result.stderr.startswith(f"tessellon: error loading repository at '{base}'\n")
