"""Context on errors: every inventory error keeps its text, type and cause,
and carries notes (`__notes__`) that say where to look: the node being
merged, the file and line behind the failure, the parameter path, the
setting that names a missing directory. The command-line tool prints the
same lines under the message, each indented by two blanks.
"""

import os
import subprocess
from pathlib import Path

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)
from test_cli import expected_stderr, find_cli


def cli_run(*args, cwd=None):
    return subprocess.run([find_cli(), *args], capture_output=True, text=True, timeout=60, cwd=cwd)


# (id, files, node, expected text, expected notes); "{b}" stands for the
# inventory directory. Every row of the table of failures is here. Where the
# command-line tool shows the text otherwise, the text is a pair: the
# exception's, the tool's.
CASES = [
    (
        "class-not-found-listed-by-the-node",
        {"nodes/n.yml": "classes:\n  - base\n  - missing\n", "classes/base.yml": "parameters: {}\n"},
        "n",
        "class 'missing' not found",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "class 'missing' is listed in {b}/nodes/n.yml:3 by the node",
        ],
    ),
    (
        "class-not-found-listed-by-a-class",
        {
            "nodes/n.yml": "classes: [app.web]\n",
            "classes/app/web.yml": "classes:\n  - .common\n",
        },
        "n",
        "class 'app.common' not found",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "class 'app.common' (written '.common') is listed in {b}/classes/app/web.yml:2 by class 'app.web'",
        ],
    ),
    (
        "reference-not-found",
        {
            "nodes/n.yml": "classes: [app]\n",
            "classes/app.yml": "parameters:\n  app:\n    port: 80\n    url: http://${host}:${app:port}/\n",
        },
        "n",
        "reference not found: host",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "reference ${host} in parameter app:url, set in {b}/classes/app.yml:4 (class 'app')",
        ],
    ),
    (
        "two-references-not-found",
        {
            "nodes/n.yml": "parameters:\n  a: ${x}\n  b:\n    c: ${y}\n",
        },
        "n",
        "multiple resolve errors:\n  reference not found: x\n  reference not found: y",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "reference ${x} in parameter a, set in {b}/nodes/n.yml:2 (node 'n')",
            "reference ${y} in parameter b:c, set in {b}/nodes/n.yml:4 (node 'n')",
        ],
    ),
    (
        "reference-not-found-reached-through-another",
        {
            "nodes/n.yml": "parameters:\n  a: ${b}\n  b: x-${gone}\n",
        },
        "n",
        # The exception keeps one line per error; the tool shows it once.
        (
            "multiple resolve errors:\n  reference not found: gone\n  reference not found: gone",
            "multiple resolve errors:\n  reference not found: gone (2 times)",
        ),
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "reference ${gone} in parameter b, set in {b}/nodes/n.yml:3 (node 'n') (2 times)",
        ],
    ),
    (
        "circular-reference",
        {"nodes/n.yml": "parameters:\n  a: ${b}\n  b: ${a}\n"},
        "n",
        "circular reference: b -> a -> b",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "in parameter a, set in {b}/nodes/n.yml:2 (node 'n')",
            "the cycle: b ({b}/nodes/n.yml:3) -> a ({b}/nodes/n.yml:2) -> b ({b}/nodes/n.yml:3)",
        ],
    ),
    (
        "nested-reference-not-found",
        {"nodes/n.yml": "parameters:\n  j: x\n  a:\n    b: ${k:${j}}\n"},
        "n",
        "reference not found: k:x",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "reference ${k:x} in parameter a:b, set in {b}/nodes/n.yml:4 (node 'n')",
        ],
    ),
    (
        "merge-conflict",
        {
            "nodes/n.yml": "classes: [pkgs]\nparameters:\n  packages:\n    vim: 1\n",
            "classes/pkgs.yml": "parameters:\n  packages:\n    - vim\n",
        },
        "n",
        "cannot merge dictionary into list, at packages",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "in parameter packages, the list written in {b}/classes/pkgs.yml:2 (class 'pkgs') meets the "
            "dictionary written in {b}/nodes/n.yml:3 (node 'n')",
        ],
    ),
    (
        "constant-overridden",
        {
            "nodes/n.yml": "classes: [pinned]\nparameters:\n  version: 2\n",
            "classes/pinned.yml": "parameters:\n  =version: 1\n",
        },
        "n",
        "constant parameter was modified at ",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "in parameter version, the constant written in {b}/classes/pinned.yml:2 (class 'pinned') is changed "
            "in {b}/nodes/n.yml:3 (node 'n')",
        ],
    ),
    (
        "type-mismatch",
        {
            "nodes/n.yml": "classes: [c]\nparameters:\n  p: [1]\n",
            "classes/c.yml": "parameters:\n  a: {x: 1}\n  p: ${a}\n",
        },
        "n",
        "type conflict while resolving references",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "in parameter p, the dictionary written in {b}/classes/c.yml:3 (class 'c') meets the list "
            "written in {b}/nodes/n.yml:3 (node 'n')",
        ],
    ),
    (
        "class-inheritance-cycle",
        {
            "nodes/n.yml": "classes: [a]\n",
            "classes/a.yml": "classes:\n  - b\n",
            "classes/b.yml": "parameters: {}\nclasses:\n  - a\n",
        },
        "n",
        "class inheritance cycle: a -> b -> a",
        [
            "while merging node 'n' ({b}/nodes/n.yml)",
            "class 'a' includes 'b' ({b}/classes/a.yml:2)",
            "class 'b' includes 'a' ({b}/classes/b.yml:3)",
        ],
    ),
    (
        "query-failure",
        {
            "nodes/q.yml": "parameters:\n  hosts: $[ exports:ip ]\n",
            "nodes/x.yml": "classes:\n  - nope\n",
        },
        "q",
        "node 'x' not found",
        [
            "node being answered: 'q' (its queries need the exports of every node)",
            "node whose merge failed: 'x': class 'nope' not found",
            "  while merging node 'x' ({b}/nodes/x.yml)",
            "  class 'nope' is listed in {b}/nodes/x.yml:2 by the node",
        ],
    ),
]


def fill(lines, base):
    return [line.replace("{b}", base) for line in lines]


@pytest.mark.parametrize("files,node,text,notes", [c[1:] for c in CASES], ids=[c[0] for c in CASES])
def test_notes_name_where_to_look(make_inventory, files, node, text, notes):
    text, shown = text if isinstance(text, tuple) else (text, text)
    base = make_inventory(files)
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar(node, inventory_base_uri=base)
    assert str(raised.value) == text
    assert raised.value.__notes__ == fill(notes, base)

    result = cli_run("-b", base, "node", node)
    assert result.returncode == 1
    shown_error = RuntimeError(shown)
    shown_error.__cause__ = raised.value.__cause__
    shown_error.__notes__ = raised.value.__notes__
    assert result.stderr == expected_stderr(shown_error)
    assert result.stderr.splitlines()[-len(notes):] == ["  " + n for n in fill(notes, base)]


def test_the_query_failure_keeps_its_cause(make_inventory):
    base = make_inventory({"nodes/q.yml": "parameters: {h: '$[ exports:ip ]'}", "nodes/x.yml": "classes: [nope]"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("q", inventory_base_uri=base)
    assert str(raised.value.__cause__) == "class 'nope' not found"


def test_a_class_added_by_a_class_mapping_names_the_mapping(make_inventory):
    base = make_inventory({"nodes/web1.yml": "parameters: {}"})
    mappings = ["* common", "/^([a-z]+)\\d+$/ role.\\1"]
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("web1", inventory_base_uri=base, class_mappings=mappings, ignore_class_notfound=False)
    assert str(raised.value) == "class 'common' not found"
    assert raised.value.__notes__[1] == "class 'common' was added by class mapping '* common'"

    base = make_inventory({"nodes/web1.yml": "parameters: {}", "classes/common.yml": "parameters: {}"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("web1", inventory_base_uri=base, class_mappings=mappings)
    assert raised.value.__notes__[1] == "class 'role.web' was added by class mapping '/^([a-z]+)\\d+$/ role.\\1'"
    result = cli_run("-b", base, *[a for m in mappings for a in ("--class-mapping", m)], "node", "web1")
    assert result.stderr == expected_stderr(raised.value)


def test_a_yaml_error_names_file_line_and_column(make_inventory):
    base = make_inventory({"classes/bad.yml": "parameters:\n  a: [1, 2\n"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("n", inventory_base_uri=base)
    assert str(raised.value) == f"error loading repository at '{base}'"
    (note,) = raised.value.__notes__
    assert note.startswith(f"in {base}/classes/bad.yml at line ")
    assert ", column " in note
    result = cli_run("-b", base, "nodes")
    assert result.stderr == expected_stderr(raised.value)


@pytest.mark.parametrize(
    "missing,note",
    [
        ("", "the inventory directory '{d}' is named by the setting inventory_base_uri (--inventory-base-uri)"),
        (
            "nodes",
            "the nodes directory '{d}/nodes' is named by the setting nodes_uri (--nodes-uri) 'nodes', "
            "below inventory_base_uri '{d}'",
        ),
        (
            "classes",
            "the classes directory '{d}/classes' is named by the setting classes_uri (--classes-uri) 'classes', "
            "below inventory_base_uri '{d}'",
        ),
    ],
)
def test_a_missing_directory_names_the_setting(make_inventory, missing, note):
    base = make_inventory({})
    if missing:
        os.rmdir(Path(base) / missing)
    else:
        base = base + "-absent"
    with pytest.raises(RuntimeError) as raised:
        tessellon.load(inventory_base_uri=base)
    assert str(raised.value) == f"error loading repository at '{base}'"
    assert raised.value.__notes__ == [note.replace("{d}", base)]
    result = cli_run("-b", base, "nodes")
    assert result.stderr == expected_stderr(raised.value)


def test_errors_without_context_carry_no_notes(make_inventory):
    base = make_inventory({"nodes/a.yml": "parameters: {}"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("ghost", inventory_base_uri=base)
    assert not hasattr(raised.value, "__notes__")


def test_notes_reach_the_inventory_object(make_inventory):
    base = make_inventory({"nodes/n.yml": "classes: [missing]\n"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.load(inventory_base_uri=base).merge_node("n")
    assert raised.value.__notes__[-1] == f"class 'missing' is listed in {base}/nodes/n.yml:1 by the node"


def raised(call):
    """What Python sees of the error a call raises: type, text, cause, notes."""
    with pytest.raises(Exception) as info:
        call()
    e = info.value
    return type(e), str(e), None if e.__cause__ is None else str(e.__cause__), getattr(e, "__notes__", None)


CACHED = [{"cache": True, "cache_validation": mode} for mode in ("stat", "watch")]


def test_every_road_to_a_failing_node_raises_the_same_notes(make_inventory):
    base = make_inventory({"nodes/a.yml": "parameters: {}\n", "nodes/n.yml": "classes:\n  - missing\n"})
    expected = (
        RuntimeError,
        "class 'missing' not found",
        None,
        [f"while merging node 'n' ({base}/nodes/n.yml)", f"class 'missing' is listed in {base}/nodes/n.yml:2 by the node"],
    )
    override = {"pillarenv": "dev", "allow_adapter_env_override": True}
    roads = {
        "ext_pillar": lambda **kw: tessellon.ext_pillar("n", inventory_base_uri=base, **kw),
        "top of the node": lambda **kw: tessellon.top("n", inventory_base_uri=base, **kw),
        # Over every node, the failing node is found by the request itself.
        "top of every node": lambda **kw: tessellon.top(inventory_base_uri=base, **kw),
    }
    for name, road in roads.items():
        for kwargs in [{}, override, *CACHED, *({**c, **override} for c in CACHED)]:
            assert raised(lambda: road(**kwargs)) == expected, (name, kwargs)
    assert raised(lambda: tessellon.load(inventory_base_uri=base).merge_node("n")) == expected

    error = RuntimeError(expected[1])
    error.__notes__ = expected[3]
    allow = ["--pillarenv", "dev", "--allow-adapter-env-override"]
    for command in (["node", "n"], ["top", "n"], ["top"], ["inventory"], [*allow, "top"], [*allow, "inventory"]):
        result = cli_run("-b", base, *command)
        assert (result.returncode, result.stderr) == (1, expected_stderr(error)), command


def test_a_cached_inventory_that_breaks_raises_the_notes_of_a_fresh_call(make_inventory):
    base = make_inventory({"nodes/n.yml": "parameters:\n  v: 1\n"})
    for kwargs in CACHED:
        assert tessellon.ext_pillar("n", inventory_base_uri=base, **kwargs)["v"] == 1
    # Same file, now broken: the kept inventory is patched, not read afresh.
    Path(base, "nodes", "n.yml").write_text("parameters:\n  v: [1\n")
    fresh = raised(lambda: tessellon.ext_pillar("n", inventory_base_uri=base))
    assert fresh[1] == f"error loading repository at '{base}'"
    (note,) = fresh[3]
    assert note.startswith(f"in {base}/nodes/n.yml at line ")
    for kwargs in CACHED:
        assert raised(lambda: tessellon.ext_pillar("n", inventory_base_uri=base, **kwargs)) == fresh, kwargs


# One rule for every kind of error: a file is named by the absolute path it
# was opened with, whatever the working directory ("/" in a master), so that
# it can be copied from a log into an editor. A setting given as a relative
# path is opened against the working directory and named absolute too (its
# own text follows the setting's name: "{written}"). "{d}" stands for the
# directory the inventory lies in; the storage arguments are given relative
# to it. The specified exception text keeps the setting as given ("{given}").
PATH_CASES = [
    (
        "merge error, directory tree",
        {"inv/nodes/n.yml": "parameters: {}\nclasses:\n  - missing\n", "inv/classes/c.yml": "parameters: {}\n"},
        ["-b", "inv"],
        "class 'missing' not found",
        ["while merging node 'n' ({d}/inv/nodes/n.yml)", "class 'missing' is listed in {d}/inv/nodes/n.yml:3 by the node"],
    ),
    (
        # A section of the single file is named by kind and name, without a
        # line: key lines are only looked up in a file of its own.
        "merge error, single file",
        {"inv.yml": "h: 1\n---\nname: n\ntype: node\nclasses:\n  - missing\n"},
        ["--inventory-file", "inv.yml"],
        "class 'missing' not found",
        ["while merging node 'n' ({d}/inv.yml#node:n)", "class 'missing' is listed in {d}/inv.yml#node:n by the node"],
    ),
    (
        "resolve error",
        {"inv/nodes/n.yml": "classes: [app]\n", "inv/classes/app.yml": "parameters:\n  url: http://${host}/\n"},
        ["-b", "inv"],
        "reference not found: host",
        [
            "while merging node 'n' ({d}/inv/nodes/n.yml)",
            "reference ${host} in parameter url, set in {d}/inv/classes/app.yml:2 (class 'app')",
        ],
    ),
    (
        "YAML error",
        {"inv/nodes/n.yml": "parameters:\n  a: [1, 2\n", "inv/classes/c.yml": "parameters: {}\n"},
        ["-b", "inv"],
        "error loading repository at '{given}'",
        ["in {d}/inv/nodes/n.yml at line 3, column 1"],
    ),
    (
        "missing inventory directory",
        {},
        ["-b", "absent"],
        "error loading repository at '{given}'",
        ["the inventory directory '{d}/absent' is named by the setting inventory_base_uri (--inventory-base-uri){written}"],
    ),
    (
        "missing inventory file",
        {},
        ["--inventory-file", "absent.yml"],
        "error loading repository at '{given}'",
        ["the inventory file '{d}/absent.yml' is named by the setting inventory_file (--inventory-file){written}"],
    ),
]




@pytest.mark.parametrize("files,args,text,notes", [c[1:] for c in PATH_CASES], ids=[c[0] for c in PATH_CASES])
def test_files_are_named_by_their_absolute_path_from_any_working_directory(
    tmp_path, monkeypatch, files, args, text, notes
):
    for relative, content in files.items():
        (tmp_path / relative).parent.mkdir(parents=True, exist_ok=True)
        (tmp_path / relative).write_text(content)
    d = str(tmp_path)

    def fill_in(template, given, written):
        return template.replace("{d}", d).replace("{given}", given).replace("{written}", written)

    # From "/", as a master runs, with absolute settings; and from the
    # inventory's directory with the settings as given (relative).
    for cwd, given, written in (("/", os.path.join(d, args[1]), ""), (d, args[1], f" '{args[1]}'")):
        monkeypatch.chdir(cwd)
        expected_text = fill_in(text, given, written)
        expected = [fill_in(n, given, written) for n in notes]
        # The module reads a single file only at its fixed default path.
        if args[0] == "-b":
            with pytest.raises(RuntimeError) as raised:
                tessellon.ext_pillar("n", inventory_base_uri=given)
            assert str(raised.value) == expected_text, cwd
            assert raised.value.__notes__ == expected, cwd

        result = cli_run(args[0], given, "node", "n", cwd=cwd)
        assert result.returncode == 1
        assert result.stderr.splitlines()[0] == "tessellon: " + expected_text, cwd
        assert result.stderr.splitlines()[-len(expected) :] == ["  " + n for n in expected], cwd


# --- each distinct failure once ----------------------------------------------

# A missing key referenced from two parameters, and another reached twice
# (once through the parameter that refers to it); q queries the exports of
# every node, so a's failure breaks it too.
REPEATED = {
    "classes/app.yml": "parameters:\n  app:\n    url: http://${host}/\n    mirror: http://${host}/m\n",
    "nodes/a.yml": "classes: [app]\nparameters:\n  a: ${b}\n  b: x-${gone}\n",
    "nodes/q.yml": "parameters:\n  all: $[ exports:ip ]\n",
}


def repeated_notes(base):
    return [
        f"while merging node 'a' ({base}/nodes/a.yml)",
        f"reference ${{host}} in parameter app:url, set in {base}/classes/app.yml:3 (class 'app')",
        f"reference ${{host}} in parameter app:mirror, set in {base}/classes/app.yml:4 (class 'app')",
        f"reference ${{gone}} in parameter b, set in {base}/nodes/a.yml:4 (node 'a') (2 times)",
    ]


COUNTED = ["  reference not found: host (2 times)", "  reference not found: gone (2 times)"]


def test_a_repeated_resolve_error_is_shown_once_with_its_count(make_inventory):
    base = make_inventory(REPEATED)
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("a", inventory_base_uri=base)
    # The exception keeps one line per error.
    assert str(raised.value).splitlines() == ["multiple resolve errors:"] + [
        "  reference not found: " + key for key in ("host", "host", "gone", "gone")
    ]
    assert raised.value.__notes__ == repeated_notes(base)

    result = cli_run("-b", base, "node", "a")
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "tessellon: multiple resolve errors:",
        *COUNTED,
        *["  " + n for n in repeated_notes(base)],
    ]


def test_a_query_broken_by_repeated_errors_shows_each_once(make_inventory):
    base = make_inventory(REPEATED)
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("q", inventory_base_uri=base)
    assert str(raised.value) == "node 'a' not found"
    failed = "node whose merge failed: 'a': reference not found: host (2 times); reference not found: gone (2 times)"
    context = ["node being answered: 'q' (its queries need the exports of every node)", failed]
    assert raised.value.__notes__ == context + ["  " + n for n in repeated_notes(base)]

    result = cli_run("-b", base, "node", "q")
    assert result.returncode == 1
    assert result.stderr.splitlines() == [
        "tessellon: node 'a' not found",
        "caused by: multiple resolve errors:",
        *COUNTED,
        *["  " + n for n in context],
        *["    " + n for n in repeated_notes(base)],
    ]

    # check reports a once with its places, and q once with what broke it.
    result = cli_run("-b", base, "check")
    assert result.returncode == 1
    *reports, skips, summary = result.stdout.splitlines()
    assert summary == "2 nodes checked: 0 merged, 2 failed; 0 warnings"
    assert skips.startswith("queries would skip 1 node that fails to merge")
    by_node = {}
    for line in reports:
        if line.startswith("error: node "):
            by_node[line.split()[2].rstrip(":")] = []
        by_node[list(by_node)[-1]].append(line)
    assert by_node == {
        "a": ["error: node a: multiple resolve errors:", *COUNTED, *["  " + n for n in repeated_notes(base)]],
        "q": [
            "error: node q: node 'a' not found",
            "  caused by: multiple resolve errors:",
            *["  " + line for line in COUNTED],
            *["  " + n for n in context],
        ],
    }


# --- entries that cannot be read ---------------------------------------------


def link_to_a_directory(base):
    os.mkdir(Path(base, "elsewhere"))
    os.symlink(Path(base, "elsewhere"), Path(base, "classes", "web.yml"))
    return f"symbolic link '{base}/classes/web.yml' to a directory: I/O error: Is a directory", f"in {base}/classes/web.yml"


def missing_classes_directory(base):
    os.rmdir(Path(base, "classes"))
    return (
        f"directory '{base}/classes': I/O error: No such file or directory",
        f"the classes directory '{base}/classes' is named by the setting classes_uri (--classes-uri) 'classes', "
        f"below inventory_base_uri '{base}'",
    )


def link_to_nothing(base):
    os.symlink(Path(base, "gone.yml"), Path(base, "nodes", "web.yml"))
    return f"symbolic link '{base}/nodes/web.yml' to nothing: I/O error: No such file or directory", f"in {base}/nodes/web.yml"


# Each entry is named for what it is; check says first, with the entry, that
# Salt fails every call while the inventory does not load.
@pytest.mark.parametrize("break_entry", [link_to_a_directory, missing_classes_directory, link_to_nothing])
def test_an_unreadable_entry_is_named_for_what_it_is(make_inventory, break_entry):
    base = make_inventory({"nodes/n.yml": "parameters: {}\n"})
    cause, note = break_entry(base)
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("n", inventory_base_uri=base)
    assert str(raised.value) == f"error loading repository at '{base}'"
    assert str(raised.value.__cause__) == cause
    assert raised.value.__notes__ == [note]

    result = cli_run("-b", base, "node", "n")
    assert (result.returncode, result.stdout) == (1, "")
    assert result.stderr == expected_stderr(raised.value)

    result = cli_run("-b", base, "check")
    assert (result.returncode, result.stderr) == (1, "")
    assert result.stdout.splitlines() == [
        f"error: the inventory does not load, so Salt fails every call for every node: {cause}",
        f"  error loading repository at '{base}'",
        f"  {note}",
        "0 nodes checked: the inventory does not load",
    ]
