"""Inventory errors as Python exceptions: RuntimeError with the error's
display text as its only argument and, where the error wraps a cause, that
cause chained as `__cause__` naming the file (and for YAML the position)."""

import os
import traceback

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)

ENTRY_POINTS = {
    "ext_pillar": lambda base: tessellon.ext_pillar("a", inventory_base_uri=base),
    "top": lambda base: tessellon.top("a", inventory_base_uri=base),
    "top-all": lambda base: tessellon.top(None, inventory_base_uri=base),
    "load": lambda base: tessellon.load(inventory_base_uri=base),
}


def raised_by(call, base):
    with pytest.raises(RuntimeError) as caught:
        call(base)
    error = caught.value
    assert type(error) is RuntimeError
    assert error.args == (str(error),)
    return error


LOAD_FAILURES = [
    (
        "yaml",
        {"nodes/a.yml": "parameters:\n  x: [1\n"},
        "file '{base}/nodes/a.yml': YAML error: did not find expected ',' or ']' while parsing a flow "
        "sequence at line 3, column 1",
    ),
    (
        "yaml-key",
        {"classes/c.yml": "parameters: {1.5: x}\n", "nodes/a.yml": ""},
        "file '{base}/classes/c.yml': YAML error: cannot use Real(\"1.5\") as hash key at line 1, column 14",
    ),
    (
        "class-definition",
        {"classes/c.yml": "classes: 5\n", "nodes/a.yml": ""},
        "file '{base}/classes/c.yml': invalid class 'c': 'classes' must be a list of strings",
    ),
    (
        "node-definition",
        {"nodes/a.yml": "environment: [x]\n"},
        "file '{base}/nodes/a.yml': invalid node 'a': 'environment' must be a string, not a list",
    ),
    (
        "node-not-a-mapping",
        {"nodes/a.yml": "- 1\n"},
        "file '{base}/nodes/a.yml': invalid node 'a': the document is not a mapping",
    ),
    (
        "non-string-top-level-key",
        {"nodes/a.yml": "1: x\n"},
        "file '{base}/nodes/a.yml': invalid node 'a': unknown key '1'",
    ),
]


@pytest.mark.parametrize("entry", sorted(ENTRY_POINTS))
@pytest.mark.parametrize("files, cause", [c[1:] for c in LOAD_FAILURES], ids=[c[0] for c in LOAD_FAILURES])
def test_a_failed_load_names_the_inventory_and_chains_the_file_error(make_inventory, entry, files, cause):
    base = make_inventory(files)
    error = raised_by(ENTRY_POINTS[entry], base)
    assert str(error) == f"error loading repository at '{base}'"
    assert type(error.__cause__) is RuntimeError
    assert str(error.__cause__) == cause.format(base=base)
    assert error.__cause__.__cause__ is None


def test_a_missing_inventory_directory_names_the_directory():
    base = "/nonexistent/tessellon-errors"
    error = raised_by(ENTRY_POINTS["load"], base)
    assert str(error) == f"error loading repository at '{base}'"
    assert str(error.__cause__) == f"directory '{base}/classes': I/O error: No such file or directory"


def test_an_unreadable_file_names_the_file(make_inventory):
    if os.geteuid() == 0:
        pytest.skip("root reads every file")
    base = make_inventory({"nodes/a.yml": "parameters: {}\n"})
    os.chmod(os.path.join(base, "nodes", "a.yml"), 0)
    error = raised_by(ENTRY_POINTS["load"], base)
    assert str(error.__cause__).startswith(f"file '{base}/nodes/a.yml': I/O error: ")


def test_the_cause_shows_in_the_traceback(make_inventory):
    base = make_inventory({"nodes/a.yml": "parameters:\n  x: [1\n"})
    error = raised_by(ENTRY_POINTS["ext_pillar"], base)
    text = "".join(traceback.format_exception(error))
    assert "The above exception was the direct cause of the following exception" in text
    assert f"'{base}/nodes/a.yml': YAML error:" in text and "at line 3, column 1" in text


def test_duplicate_nodes_name_both_files(make_inventory):
    base = make_inventory({"nodes/a.yml": "", "nodes/sub/a.yml": ""})
    error = raised_by(ENTRY_POINTS["load"], base)
    first, second = (
        ("nodes/a.yml", "nodes/sub/a.yml")
        if os.listdir(os.path.join(base, "nodes")).index("a.yml")
        < os.listdir(os.path.join(base, "nodes")).index("sub")
        else ("nodes/sub/a.yml", "nodes/a.yml")
    )
    assert str(error) == f"node 'a' defined in both 'yaml_fs://{base}/{first}' and 'yaml_fs://{base}/{second}'"
    assert error.__cause__ is None


MERGE_FAILURES = [
    ("missing-class", {"nodes/a.yml": "classes: [gone]\n"}, "class 'gone' not found"),
    (
        "cycle",
        {"classes/x.yml": "classes: [y]\n", "classes/y.yml": "classes: [x]\n", "nodes/a.yml": "classes: [x]\n"},
        "class inheritance cycle: x -> y -> x",
    ),
    (
        "conflict",
        {"classes/c.yml": "parameters: {x: {k: 1}}\n", "nodes/a.yml": "classes: [c]\nparameters: {x: [1]}\n"},
        "cannot merge list into dictionary, at x",
    ),
    ("missing-reference", {"nodes/a.yml": "parameters: {x: '${y}'}\n"}, "reference not found: y"),
    ("circular-reference", {"nodes/a.yml": "parameters: {x: '${y}', y: '${x}'}\n"}, "circular reference: y -> x -> y"),
    (
        "two-missing-references",
        {"nodes/a.yml": "parameters: {x: '${m1}', y: '${m2}'}\n"},
        "multiple resolve errors:\n  reference not found: m1\n  reference not found: m2",
    ),
]


@pytest.mark.parametrize("entry", ["ext_pillar", "top", "top-all"])
@pytest.mark.parametrize("files, message", [c[1:] for c in MERGE_FAILURES], ids=[c[0] for c in MERGE_FAILURES])
def test_a_failed_merge_is_a_runtime_error_with_the_merge_text(make_inventory, entry, files, message):
    base = make_inventory(files)
    error = raised_by(ENTRY_POINTS[entry], base)
    assert str(error) == message
    assert error.__cause__ is None
    with pytest.raises(RuntimeError) as caught:
        tessellon.load(inventory_base_uri=base).merge_node("a")
    assert str(caught.value) == message


def test_a_failed_exports_inventory_chains_the_merge_error_behind_it(make_inventory):
    base = make_inventory({
        "nodes/a.yml": "parameters: {peers: '$[ exports:ip ]'}\n",
        "nodes/b.yml": "parameters: {x: '${nowhere}'}\n",
    })
    error = raised_by(ENTRY_POINTS["ext_pillar"], base)
    assert str(error) == "node 'b' not found"
    assert type(error.__cause__) is RuntimeError
    assert str(error.__cause__) == "reference not found: nowhere"


def test_unknown_nodes(make_inventory):
    base = make_inventory({"nodes/a.yml": ""})
    for call in (lambda: tessellon.ext_pillar("b", inventory_base_uri=base),
                 lambda: tessellon.top("b", inventory_base_uri=base)):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == "node 'b' not found"
        assert caught.value.__cause__ is None
