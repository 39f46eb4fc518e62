"""The command-line tool `tessellon` against the Python module.

Every answer of the tool must be the Python module's answer for the same
inventory and settings: the same values of the same types, in the same
order, read back from its YAML (with PyYAML and with the inventory's own
reader) or its JSON. Errors: the message and its cause chain on stderr,
exit status 1; usage errors exit 2 before any file is read.

The binary comes from TESSELLON_CLI (set by `make test`), else the default
build directory, else PATH.
"""

import json
import os
import re
import shutil
import subprocess
import sys
import textwrap
import tomllib
from pathlib import Path

import pytest
import yaml

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)

REPO = Path(__file__).resolve().parents[2]
USAGE_HINT = "Try 'tessellon --help' for more information.\n"


def find_cli():
    configured = os.environ.get("TESSELLON_CLI")
    if configured:
        assert Path(configured).is_file(), f"TESSELLON_CLI names no file: {configured}"
        return configured
    built = REPO / "build" / "src" / "cli" / "tessellon"
    if built.is_file():
        return str(built)
    installed = shutil.which("tessellon")
    if installed:
        return installed
    pytest.skip("the tessellon command-line tool is not built (make build)")


@pytest.fixture(scope="module")
def cli():
    path = find_cli()

    def run(*args):
        return subprocess.run([path, *args], capture_output=True, text=True, timeout=60)

    return run


def typed(value):
    """The value with every dict turned into its list of entries and every
    scalar tagged with its type, so that == also checks key order and tells
    1 from 1.0 and True."""
    if isinstance(value, dict):
        return ("dict", [(typed(k), typed(v)) for k, v in value.items()])
    if isinstance(value, list):
        return ("list", [typed(v) for v in value])
    return (type(value).__name__, value)


def error_chain(exc):
    texts = []
    while exc is not None:
        texts.append(str(exc))
        exc = exc.__cause__
    return texts


def expected_stderr(exc):
    notes = "".join(f"  {note}\n" for note in getattr(exc, "__notes__", []))
    return "tessellon: " + "\ncaused by: ".join(error_chain(exc)) + "\n" + notes


# A small inventory with every kind of merge: relative class names,
# references, an override, a constant, list concatenation, queries within
# one environment and across all, two environments, and values whose YAML
# form needs care.
INVENTORY = {
    "classes/base.yml": """
        applications: [ssh]
        parameters:
          =owner: ops
          packages: [vim]
          backup: {enabled: true, schedule: daily}
          motd: "${_layrix_:name:full} in ${_layrix_:environment}, owned by ${owner}"
    """,
    "classes/role/common.yml": """
        parameters:
          monitoring: {port: 9100}
        exports:
          address: ${address}
          role: ${role}
    """,
    "classes/role/web.yml": """
        classes: [.common]
        applications: [nginx, ~ssh]
        parameters:
          role: web
          ~backup: {enabled: false}
          packages: [nginx]
    """,
    "classes/role/lb.yml": """
        classes: [.common]
        applications: [haproxy]
        parameters:
          role: lb
          backends: $[ exports:address if exports:role == web ]
          everywhere: $[ +allenvs exports:address ]
          names: $[ if exports:role == web ]
    """,
    "classes/scalars.yml": r"""
        parameters:
          strings: ["yes", "No", "on", "OFF", "y", "n", "Null", "NULL", "null", "~", "",
                    "true", "True", "FALSE", "1.10", "1e3", "0x1F", "0o17", "+5", "++5", "007",
                    "-3", "1_000", "1:30", "2024-01-01", "2024-01-01 10:00:00", ".inf",
                    "-.Inf", ".NaN", ".5", "1.", "-", "- a", ": x", "a: b", "#x", "a #b",
                    " lead", "trail ", "'q'", "\"dq\"", "multi\nline", "end\n", "two\n\n",
                    "\n lead break", "tab\there", "a \nb", "bell\a", "üñíçødé", "&anchor",
                    "*alias", "!tag", "%pct", "@at", "`tick", "{x}", "[y]", "=", "<<", "?",
                    "a,b", "|", ">", "0b101", "0x", "inf", "nan", "NaN", "a\u2028b", "a\u0085b",
                    "\ufeffx", "a\r\nb", "nul\0x", "x\u00a0", "a\x7fb", "l\nl ", "\n", " ", "a\n\n"]
          numbers: [0, -5, 9223372036854775807, 0x1F, 0o17, +7, 007]
          reals: [1.50, 1e3, -2.5E-3, .5, 1., 99999999999999999999, -0.0, 1e400, -1e400, 1e-400,
                  4.9e-324, 1.7976931348623157e308, 0.1, .inf, -.Inf, .NaN]
          nested: [[1, [2, [3, []]]], {a: {b: {c: null}}}, [null, ~, {}]]
          int_keys: {2: two, 1: one}
          bool_keys: {false: f, true: t}
          null_key: {~: nothing}
          quoted_keys: {"yes": 1, "1": 2, "null": 3, "": 4, "a: b": 5}
          long: "a long line of text that goes on well past the eighty columns a YAML emitter would fold at by default"
    """,
    "nodes/web1.yml": """
        environment: prod
        classes: [base, role.web, scalars]
        parameters: {address: 10.0.0.1}
    """,
    "nodes/web2.yml": """
        environment: prod
        classes: [base, role.web]
        parameters: {address: 10.0.0.2, packages: [curl]}
    """,
    "nodes/web3.yml": """
        environment: dev
        classes: [base, role.web]
        parameters: {address: 10.0.1.3}
    """,
    "nodes/lb1.yml": """
        environment: prod
        classes: [base, role.lb]
        parameters: {address: 10.0.0.9}
    """,
}


@pytest.fixture
def inventory(make_inventory):
    return make_inventory(INVENTORY)


def python_answer(base, command, name=None, **kwargs):
    kwargs["inventory_base_uri"] = base
    if command == "node":
        return tessellon.ext_pillar(name, **kwargs)
    if command == "top":
        return tessellon.top(name, **kwargs)
    load_kwargs = {k: v for k, v in kwargs.items() if k not in ("pillarenv", "allow_adapter_env_override")}
    names = tessellon.load(**load_kwargs).node_names()
    if command == "nodes":
        return names
    return {n: tessellon.ext_pillar(n, **kwargs) for n in names}


COMMANDS = [
    ("node", "web1"),  # the tricky scalars
    ("node", "lb1"),  # queries
    ("node", "web3"),
    ("top", "web1"),
    ("top", None),
    ("nodes", None),
    ("inventory", None),
]


@pytest.mark.parametrize("command,name", COMMANDS, ids=[f"{c}-{n}" for c, n in COMMANDS])
def test_yaml_output_reads_back_as_the_python_answer(cli, inventory, command, name):
    result = cli("-b", inventory, command, *([name] if name else []))
    assert (result.returncode, result.stderr) == (0, "")
    assert typed(yaml.safe_load(result.stdout)) == typed(python_answer(inventory, command, name))


@pytest.mark.parametrize("command,name", COMMANDS, ids=[f"{c}-{n}" for c, n in COMMANDS])
def test_json_output_is_the_python_answer_as_json(cli, inventory, command, name):
    result = cli("--json", "-b", inventory, command, *([name] if name else []))
    assert (result.returncode, result.stderr) == (0, "")
    expected = json.loads(json.dumps(python_answer(inventory, command, name)))
    assert typed(json.loads(result.stdout)) == typed(expected)


@pytest.mark.parametrize("command", ["top", "nodes", "inventory"])
@pytest.mark.parametrize("output", [[], ["--json"]], ids=["yaml", "json"])
def test_an_empty_inventory_gives_empty_answers(cli, make_inventory, command, output):
    base = make_inventory()
    result = cli("-b", base, *output, command)
    assert (result.returncode, result.stderr) == (0, "")
    assert (yaml.safe_load(result.stdout), type(yaml.safe_load(result.stdout))) == (
        python_answer(base, command),
        type(python_answer(base, command)),
    )


def test_yaml_output_reads_back_through_the_inventorys_own_reader(cli, inventory, make_inventory):
    # The inventory reader types plain scalars differently from PyYAML (0o17
    # and +5 are integers, yes and on are strings): the output must read back
    # as the same values in both.
    out = cli("-b", inventory, "node", "web1")
    assert out.returncode == 0, out.stderr
    document = out.stdout.removesuffix("...\n")  # an end marker may follow a kept final line break
    echo = make_inventory({"nodes/echo.yml": "parameters:\n  echo:\n" + textwrap.indent(document, "    ")})
    echoed = tessellon.ext_pillar("echo", inventory_base_uri=echo)["echo"]
    assert typed(echoed) == typed(tessellon.ext_pillar("web1", inventory_base_uri=inventory))


def count_values(value):
    stack, count = [value], 0
    while stack:
        item = stack.pop()
        count += 1
        if isinstance(item, dict):
            stack.extend(item.values())
        elif isinstance(item, list):
            stack.extend(item)
    return count


@pytest.mark.parametrize("output", [[], ["--json"]], ids=["yaml", "json"])
def test_a_deep_result_prints_in_space_proportional_to_its_values(cli, make_inventory, output):
    # A chain of references nests each value one level deeper than the
    # next (300 levels from a 10 KB file): indenting every level would make
    # the output grow with the square of the depth for each value.
    depth = 300
    lines = ["parameters:"] + [f'  l{i}: {{k: "${{l{i + 1}}}"}}' for i in range(depth)] + [f"  l{depth}: end"]
    base = make_inventory({"nodes/deep.yml": "\n".join(lines) + "\n"})
    result = cli("-b", base, *output, "node", "deep")
    assert (result.returncode, result.stderr) == (0, "")
    expected = tessellon.ext_pillar("deep", inventory_base_uri=base)
    assert len(result.stdout) < 100 * count_values(expected)
    read = json.loads(result.stdout) if output else yaml.load(result.stdout, Loader=yaml.CSafeLoader)
    assert read == expected


def test_queries_see_the_nodes_environment_unless_all_environments_are_asked_for(cli, inventory):
    pillar = yaml.safe_load(cli("-b", inventory, "node", "lb1").stdout)
    # Node table order is the directory's order, so compare as sets.
    assert sorted(pillar["backends"].items()) == [("web1", "10.0.0.1"), ("web2", "10.0.0.2")]
    assert sorted(pillar["everywhere"]) == ["lb1", "web1", "web2", "web3"]
    assert sorted(pillar["names"]) == ["web1", "web2"]


# Settings: each option of the tool against the Python argument it mirrors,
# on an inventory where the setting changes the answer.
OPTION_CASES = [
    (
        "class-mappings",
        {
            "nodes/web7.yml": "parameters: {x: 1}",
            "nodes/db1.yml": "",
            "classes/common.yml": "parameters: {common: yes}",
            "classes/role/web.yml": "applications: [nginx]",
            "classes/role/db.yml": "applications: [postgresql]",
        },
        ["--class-mapping", "* common", "--class-mapping", r"/^([a-z]+)\d+$/ role.\1"],
        {"class_mappings": ["* common", r"/^([a-z]+)\d+$/ role.\1"]},
        "web7",
    ),
    (
        "class-mappings-match-path",
        {"nodes/eu/web7.yml": "", "classes/eu.yml": "parameters: {region: eu}"},
        ["--class-mapping", "eu/* eu", "--class-mappings-match-path"],
        {"class_mappings": ["eu/* eu"], "class_mappings_match_path": True},
        "web7",
    ),
    (
        "match-path-without-mappings",
        {"nodes/eu/web7.yml": ""},
        ["--class-mappings-match-path"],
        {"class_mappings_match_path": True},
        "web7",
    ),
    (
        "compose-node-name",
        {"nodes/eu/web7.yml": "parameters: {x: 1}"},
        ["--compose-node-name"],
        {"compose_node_name": True},
        "eu.web7",
    ),
    (
        "default-environment",
        {"nodes/web7.yml": "parameters: {x: 1}", "nodes/web8.yml": "environment: prod"},
        ["--default-environment", "staging"],
        {"default_environment": "staging"},
        "web7",
    ),
    (
        "ignore-class-notfound",
        {"nodes/web7.yml": "classes: [missing, present]", "classes/present.yml": "parameters: {p: 1}"},
        ["--ignore-class-notfound", "--quiet"],  # the warning: test_skipped_classes_are_warned_about
        {"ignore_class_notfound": True},
        "web7",
    ),
    (
        "nodes-and-classes-uri",
        {"hosts/web7.yml": "classes: [r]", "roles/r.yml": "parameters: {r: 1}"},
        ["--nodes-uri", "hosts", "--classes-uri", "roles"],
        {"nodes_uri": "hosts", "classes_uri": "roles"},
        "web7",
    ),
    (
        "pillarenv-with-override",
        {
            "nodes/web7.yml": "environment: prod\nparameters: {address: a7}\nexports: {address: a7}",
            "nodes/web8.yml": "environment: dev\nexports: {address: a8}",
            "nodes/q.yml": "environment: prod\nparameters: {peers: '$[ exports:address ]'}",
        },
        ["--pillarenv", "dev", "--allow-adapter-env-override"],
        {"pillarenv": "dev", "allow_adapter_env_override": True},
        "web7",
    ),
    (
        "pillarenv-without-override",
        {"nodes/web7.yml": "environment: prod"},
        ["--pillarenv", "dev"],
        {"pillarenv": "dev"},
        "web7",
    ),
]


@pytest.mark.parametrize("files,args,kwargs,name", [c[1:] for c in OPTION_CASES], ids=[c[0] for c in OPTION_CASES])
def test_options_act_like_the_python_arguments(cli, make_inventory, files, args, kwargs, name):
    base = make_inventory(files)
    for command, node in [("node", name), ("top", name), ("top", None), ("inventory", None)]:
        result = cli("-b", base, *args, command, *([node] if node else []))
        assert (result.returncode, result.stderr) == (0, ""), (command, node)
        expected = python_answer(base, command, node, **kwargs)
        assert typed(yaml.safe_load(result.stdout)) == typed(expected), (command, node)


def test_options_may_stand_after_the_command_and_with_inline_values(cli, inventory):
    before = cli("-b", inventory, "--json", "node", "web2")
    after = cli("node", "web2", f"--inventory-base-uri={inventory}", "--json")
    clustered = cli(f"-b{inventory}", "node", "--json", "--", "web2")
    assert before.returncode == after.returncode == clustered.returncode == 0
    assert before.stdout == after.stdout == clustered.stdout


SINGLE_FILE = """
    # header: never a definition
    ---
    name: base
    parameters: {greeting: "hello ${who}", who: world}
    ---
    name: web1
    type: node
    environment: prod
    classes: [base]
    applications: [nginx]
    parameters: {who: web1}
"""


@pytest.mark.parametrize("storage_args", [[], ["--storage-type", "yaml_file"]], ids=["implied", "explicit"])
def test_inventory_file_reads_the_single_file_storage(cli, make_inventory, tmp_path, storage_args):
    inventory_file = tmp_path / "inventory.yml"
    inventory_file.write_text(textwrap.dedent(SINGLE_FILE).lstrip())
    tree = make_inventory(
        {
            "classes/base.yml": 'parameters: {greeting: "hello ${who}", who: world}',
            "nodes/web1.yml": "environment: prod\nclasses: [base]\napplications: [nginx]\nparameters: {who: web1}",
        }
    )
    for command in (["node", "web1"], ["top"], ["nodes"]):
        single = cli("--inventory-file", str(inventory_file), *storage_args, *command)
        assert (single.returncode, single.stderr) == (0, "")
        assert single.stdout == cli("-b", tree, *command).stdout
    assert yaml.safe_load(cli("--inventory-file", str(inventory_file), "node", "web1").stdout)["greeting"] == "hello web1"


# Inventory errors: the Python module's message and its causes, one per line.
ERROR_CASES = [
    ("missing-directory", None, ["nodes"], "nodes"),
    ("yaml-syntax", {"nodes/x.yml": "parameters:\n  a: [1, 2\n"}, ["node", "x"], "node"),
    ("float-key", {"nodes/x.yml": "parameters:\n  1.5: x\n"}, ["nodes"], "load"),
    ("bad-tagged-value", {"nodes/x.yml": "parameters:\n  a: !!int abc\n"}, ["top"], "top"),
    ("unknown-node", {"nodes/x.yml": ""}, ["node", "ghost"], "node"),
    ("unknown-class", {"nodes/x.yml": "classes: [nope]"}, ["node", "x"], "node"),
    ("unknown-class-in-top", {"nodes/x.yml": "classes: [nope]"}, ["top"], "top"),
    ("missing-reference", {"nodes/x.yml": "parameters: {a: '${b:c}'}"}, ["node", "x"], "node"),
    (
        "constant-changed",
        {"classes/k.yml": "parameters: {=c: 1}", "nodes/x.yml": "classes: [k]\nparameters: {c: 2}"},
        ["node", "x"],
        "node",
    ),
    (
        "merge-conflict",
        {"classes/k.yml": "parameters: {a: [1]}", "nodes/x.yml": "classes: [k]\nparameters: {a: {b: 1}}"},
        ["top", "x"],
        "top",
    ),
    (
        "one-bad-node-fails-inventory",
        {"nodes/good.yml": "", "nodes/x.yml": "classes: [nope]"},
        ["inventory"],
        "each",
    ),
    # Whether the failing node comes before or after the querying one in the
    # table, the error must be the one the Python calls give.
    (
        "bad-node-beside-a-query-in-top",
        {"nodes/q.yml": "parameters: {all: '$[ exports:a ]'}", "nodes/x.yml": "classes: [nope]"},
        ["top"],
        "top",
    ),
    (
        "bad-node-beside-a-query-in-inventory",
        {"nodes/q.yml": "parameters: {all: '$[ exports:a ]'}", "nodes/x.yml": "classes: [nope]"},
        ["inventory"],
        "each",
    ),
    (
        "failing-query-render",
        {"nodes/q.yml": "parameters: {all: '$[ exports:a ]', b: '${all:x:y}'}", "nodes/x.yml": "exports: {a: 1}"},
        ["top"],
        "top",
    ),
]


@pytest.mark.parametrize("files,args,python_call", [c[1:] for c in ERROR_CASES], ids=[c[0] for c in ERROR_CASES])
def test_inventory_errors_print_the_message_and_its_causes(cli, make_inventory, tmp_path, files, args, python_call):
    base = make_inventory(files) if files is not None else str(tmp_path / "absent")
    result = cli("-b", base, *args)
    with pytest.raises(RuntimeError) as raised:
        if python_call == "node":
            tessellon.ext_pillar(args[1] if len(args) > 1 else "x", inventory_base_uri=base)
        elif python_call == "top":
            tessellon.top(args[1] if len(args) > 1 else None, inventory_base_uri=base)
        elif python_call == "each":
            for name in tessellon.load(inventory_base_uri=base).node_names():
                tessellon.ext_pillar(name, inventory_base_uri=base)
        else:
            tessellon.load(inventory_base_uri=base)
    assert result.returncode == 1
    assert result.stdout == ""
    assert result.stderr == expected_stderr(raised.value)


def test_yaml_errors_name_the_file_line_and_column(cli, make_inventory):
    base = make_inventory({"nodes/x.yml": "parameters:\n  a: 1\n  b: [1, 2\n"})
    result = cli("-b", base, "nodes")
    assert result.returncode == 1
    first, cause, note = result.stderr.splitlines()
    assert first == f"tessellon: error loading repository at '{base}'"
    assert cause.startswith(f"caused by: file '{base}/nodes/x.yml': YAML error: ")
    assert re.search(r" at line \d+, column \d+$", cause), cause
    assert re.fullmatch(rf"  in {re.escape(base)}/nodes/x.yml at line \d+, column \d+", note), note


def test_node_not_found_is_one_line(cli, inventory):
    result = cli("-b", inventory, "node", "ghost")
    assert (result.returncode, result.stdout, result.stderr) == (1, "", "tessellon: node 'ghost' not found\n")


# Usage errors: found in the arguments alone (the inventory directory does
# not exist), exit status 2, a hint to --help.
USAGE_CASES = [
    ([], "missing command: node, top, nodes, inventory, check, explain, diff or graph"),
    (["frob"], "unknown command 'frob'"),
    (["node"], "command 'node' needs a node name"),
    (["nodes", "x"], "unexpected argument 'x'"),
    (["inventory", "x"], "unexpected argument 'x'"),
    (["top", "a", "b"], "unexpected argument 'b'"),
    (["graph", "a", "b"], "unexpected argument 'b'"),
    (["graph", "--json"], "the command 'graph' has no JSON output (--dot gives Graphviz)"),
    (["nodes", "--dot"], "option '--dot' is only for the command 'graph'"),
    (["--dot=yes", "graph"], "option '--dot' takes no value"),
    (["--frob", "nodes"], "unknown option '--frob'"),
    (["-x", "nodes"], "unknown option '-x'"),
    (["-vx", "nodes"], "unknown option '-x'"),
    (["nodes", "--nodes-uri"], "option '--nodes-uri' needs a value"),
    (["nodes", "-b"], "option '--inventory-base-uri' needs a value"),
    (["--json=yes", "nodes"], "option '--json' takes no value"),
    (["--inventory-file", "f.yml", "--storage-type", "yaml_fs", "nodes"],
     "option '--inventory-file' needs --storage-type yaml_file"),
    (["-q", "-v", "nodes"], "options '--quiet' and '--verbose' exclude each other"),
    (["nodes", "--verbose", "--quiet"], "options '--quiet' and '--verbose' exclude each other"),
    (["--quiet=yes", "nodes"], "option '--quiet' takes no value"),
    (["nodes", "--jobs"], "option '--jobs' needs a value"),
    (["nodes", "-j"], "option '--jobs' needs a value"),
    *[(args, f"invalid --jobs '{value}': a number of threads, 0 for every core") for value, args in [
        ("x", ["--jobs", "x", "nodes"]),
        ("-1", ["-j", "-1", "nodes"]),
        ("-1", ["-j-1", "nodes"]),
        ("+2", ["--jobs=+2", "nodes"]),
        ("", ["--jobs=", "nodes"]),
        (" 2", ["--jobs", " 2", "nodes"]),
        ("2 ", ["--jobs", "2 ", "nodes"]),
        ("2.5", ["nodes", "--jobs", "2.5"]),
        ("0x10", ["nodes", "--jobs", "0x10"]),
        ("2e3", ["nodes", "-j2e3"]),
        ("٣", ["nodes", "--jobs", "٣"]),
        ("18446744073709551616", ["--jobs", "18446744073709551616", "nodes"]),
    ]],
]


@pytest.mark.parametrize("args,message", USAGE_CASES, ids=[" ".join(a) or "nothing" for a, _ in USAGE_CASES])
def test_usage_errors_exit_2_before_reading_anything(cli, tmp_path, args, message):
    result = cli("-b", str(tmp_path / "absent"), *args)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"tessellon: {message}\n{USAGE_HINT}"


@pytest.mark.parametrize(
    "args,kwargs",
    [
        (["--storage-type", "YAML_FS"], {"storage_type": "YAML_FS"}),
        (["--class-mapping", "* a", "--class-mapping", "web*"], {"class_mappings": ["* a", "web*"]}),
        (["--class-mapping", "  "], {"class_mappings": ["  "]}),
        (["--class-mapping", "/web/"], {"class_mappings": ["/web/"]}),
    ],
    ids=["storage-type", "mapping-without-classes", "empty-mapping", "regex-without-classes"],
)
def test_bad_settings_are_usage_errors_with_the_python_message(cli, make_inventory, args, kwargs):
    base = make_inventory({"nodes/x.yml": ""})
    result = cli("-b", base, *args, "nodes")
    with pytest.raises(ValueError) as raised:
        tessellon.ext_pillar("x", inventory_base_uri=base, **kwargs)
    assert (result.returncode, result.stdout) == (2, "")
    assert result.stderr == f"tessellon: {raised.value}\n{USAGE_HINT}"


def test_bad_regex_mapping_shows_the_engines_reason_as_its_cause(cli, make_inventory):
    base = make_inventory({"nodes/x.yml": ""})
    result = cli("-b", base, "--class-mapping", "/[/ web", "nodes")
    with pytest.raises(ValueError) as raised:
        tessellon.ext_pillar("x", inventory_base_uri=base, class_mappings=["/[/ web"])
    lines = result.stderr.splitlines(keepends=True)
    assert result.returncode == 2
    assert lines[0] == f"tessellon: {raised.value}\n"
    assert re.fullmatch(r"caused by: .+\n", lines[1])
    assert lines[2:] == [USAGE_HINT]


OPTIONS = [
    "--inventory-base-uri", "-b", "--nodes-uri", "--classes-uri", "--storage-type", "--inventory-file",
    "--class-mapping", "--class-mappings-match-path", "--compose-node-name", "--default-environment",
    "--ignore-class-notfound", "--pillarenv", "--allow-adapter-env-override", "--jobs", "-j", "--salt-config",
    "--salt-entry",
    "--json", "--verbose", "-v",
    "--quiet", "-q", "--help", "--version", "--dot", "--no-color",
]


@pytest.mark.parametrize("flag", ["--help", "-h"])
def test_help_documents_every_command_and_option(cli, tmp_path, flag):
    result = cli(flag, "-b", str(tmp_path / "absent"))
    assert (result.returncode, result.stderr) == (0, "")
    assert result.stdout.startswith("Usage: tessellon [OPTIONS] COMMAND [ARGUMENTS]\n")
    for word in ["node NAME", "top [NAME]", "nodes", "inventory", "graph [NODE]", *OPTIONS]:
        assert re.search(rf"(^|[\s,]){re.escape(word)}(?=[\s,=]|$)", result.stdout, re.M), word


def test_version_is_the_distributions_version(cli):
    version = tomllib.loads((REPO / "pyproject.toml").read_text())["project"]["version"]
    result = cli("--version")
    assert (result.returncode, result.stdout, result.stderr) == (0, f"tessellon {version}\n", "")


def test_verbose_prints_the_log_events_to_stderr_only(cli, inventory):
    quiet = cli("-b", inventory, "node", "web2")
    assert (quiet.returncode, quiet.stderr) == (0, "")
    for flags in (["-v"], ["-vv"], ["--verbose", "--verbose"]):
        loud = cli(*flags, "-b", inventory, "node", "web2")
        assert loud.returncode == 0
        assert loud.stdout == quiet.stdout
        lines = loud.stderr.splitlines()
        assert f"DEBUG tessellon::inventory: loading classes path={inventory}/classes" in lines
        assert any(line.startswith("DEBUG tessellon::storage::file_system::repository: loading node ") and
                   "web2.yml" in line for line in lines), lines
        assert all(re.match(r"(TRACE|DEBUG|INFO|WARN|ERROR) tessellon::\S+: ", line) for line in lines), lines


WARNING = "WARN tessellon::inventory::merge: Class not found: '{}'. Skipped!\n"


# Each class skipped by --ignore-class-notfound is named on stderr (from the
# node, from a class's includes, from a mapping), once per merge; --quiet
# prints nothing, and the answer is the same either way.
def test_skipped_classes_are_warned_about(cli, make_inventory):
    base = make_inventory({
        "nodes/web7.yml": "classes: [missing, present]",
        "classes/present.yml": "classes: [.gone]\nparameters: {p: 1}",
    })
    common = ["-b", base, "--ignore-class-notfound", "--class-mapping", "* mapped.absent"]
    warned = cli(*common, "node", "web7")
    assert warned.returncode == 0
    assert warned.stderr == "".join(WARNING.format(name) for name in ["mapped.absent", "missing", "gone"])
    expected = python_answer(base, "node", "web7", ignore_class_notfound=True, class_mappings=["* mapped.absent"])
    assert typed(yaml.safe_load(warned.stdout)) == typed(expected)

    for quiet in ("--quiet", "-q"):
        silent = cli(*common, quiet, "node", "web7")
        assert (silent.returncode, silent.stdout, silent.stderr) == (0, warned.stdout, "")

    every = cli(*common, "inventory")
    assert every.stderr == warned.stderr


def test_quiet_keeps_the_errors(cli, make_inventory):
    base = make_inventory({"nodes/web7.yml": "classes: [missing]"})
    result = cli("-q", "-b", base, "node", "web7")
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("web7", inventory_base_uri=base)
    # The error keeps its context lines: only warnings are silenced.
    assert (result.returncode, result.stdout, result.stderr) == (1, "", expected_stderr(raised.value))
    assert result.stderr.startswith("tessellon: class 'missing' not found\n  while merging node 'web7'")


# The bundled example, exactly as `make run` runs it.
EXAMPLE = REPO / "examples" / "inventory"
EXAMPLE_MAPPINGS = ["* common", r"/^([a-z]+)\d+\./ role.\1", r"/\.(prod|stage)\./ env.\1"]


def example_cli_args():
    args = ["-b", str(EXAMPLE)]
    for mapping in EXAMPLE_MAPPINGS:
        args += ["--class-mapping", mapping]
    return args


def test_make_run_runs_the_example_with_these_settings():
    makefile = (REPO / "Makefile").read_text()
    for mapping in EXAMPLE_MAPPINGS:
        assert f"--class-mapping '{mapping}'" in makefile


def test_example_inventory_merges_as_its_comments_say(cli):
    node = "lb1.stage.example.org"
    result = cli(*example_cli_args(), "node", node)
    assert (result.returncode, result.stderr) == (0, "")
    pillar = yaml.safe_load(result.stdout)
    expected = tessellon.ext_pillar(node, inventory_base_uri=str(EXAMPLE), class_mappings=EXAMPLE_MAPPINGS)
    assert typed(pillar) == typed(expected)
    assert sorted(pillar["haproxy"]["backends"].items()) == [  # this environment's web nodes only
        ("web1.stage.example.org", "10.1.8.11"),
        ("web2.stage.example.org", "10.1.8.12"),
    ]
    assert pillar["backup"] == {"enabled": False}  # overridden, not merged
    assert pillar["packages"] == ["vim", "curl", "strace", "tcpdump"]  # concatenated
    assert pillar["organisation"] == "Example Corp"  # the constant
    assert pillar["motd"] == "lb1.stage.example.org (staging), run by Example Corp"
    meta = pillar["__layrix__"]
    assert meta["environment"] == "staging"
    assert meta["classes"][:2] == ["common", "role.base"]  # mapped, and .base made absolute
    assert "role.lb" in meta["classes"] and "env.stage" in meta["classes"]

    top = yaml.safe_load(cli(*example_cli_args(), "top").stdout)
    assert sorted(top) == ["production", "staging"]
    assert sum(len(nodes) for nodes in top.values()) == 12
    assert top["production"]["monitor1.prod.example.org"][-1] == "prometheus"

    monitor = yaml.safe_load(cli(*example_cli_args(), "node", "monitor1.prod.example.org").stdout)
    assert len(monitor["prometheus"]["targets"]) == 12  # +allenvs: both environments
    assert monitor["prometheus"]["targets"]["lb1.stage.example.org"] == "10.1.8.5:9100"
