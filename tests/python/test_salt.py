"""The Salt plug-in (tessellon_salt) under real Salt.

Each test writes a private minion configuration (file_client local, its own
root_dir, ext_pillar and master_tops naming tessellon) and runs salt-call
--local. Salt finds the plug-in in one of two ways, and both are tested:
  entry-point  through the salt.loader entry point declared in
               pyproject.toml, written as package metadata into a temporary
               site directory, exactly as pip writes it on install;
  module-dirs  through Salt's module_dirs setting naming the checkout's
               tessellon_salt folder.
The native module comes from PYTHONPATH, as in the other Python tests.
"""

import importlib.util
import json
import os
import re
import subprocess
import sys
import tomllib
from pathlib import Path

import pytest
import yaml

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)

# Looked up, not imported: importing salt replaces the process's logging
# classes, which the other tests rely on. Salt runs in salt-call only.
if importlib.util.find_spec("salt") is None:
    pytest.skip("Salt is not installed (make test installs it)", allow_module_level=True)

REPO = Path(__file__).resolve().parents[2]
SALT_CALL = Path(sys.executable).parent / "salt-call"
MINION = "web1.example.org"

INVENTORY = {
    "classes/common.yml": """
        applications: [openssh]
        parameters:
          domain: example.org
          motd: "${_layrix_:name:full} (${_layrix_:environment})"
    """,
    "classes/role/web.yml": """
        classes: [.base]
        applications: [nginx]
        parameters:
          nginx: {server_name: "shop.${domain}", ports: [80, 443]}
        exports: {address: "${address}"}
    """,
    "classes/role/base.yml": "parameters: {monitoring: true}",
    "classes/role/lb.yml": """
        applications: [haproxy]
        parameters:
          backends: $[ exports:address ]
    """,
    f"nodes/{MINION}.yml": """
        environment: prod
        classes: [role.web]
        parameters: {address: 10.0.0.1, list: [1, 2.5, null, "yes"]}
    """,
    "nodes/web2.example.org.yml": """
        environment: prod
        classes: [role.web]
        parameters: {address: 10.0.0.2}
    """,
    "nodes/lb1.example.org.yml": """
        environment: prod
        classes: [role.lb]
    """,
}
CLASS_MAPPINGS = ["* common"]


def entry_point_site(tmp_path):
    """A site directory holding the plug-in package and the metadata that
    declares pyproject.toml's salt.loader entry points."""
    project = tomllib.loads((REPO / "pyproject.toml").read_text())
    entry_points = project["project"]["entry-points"]["salt.loader"]
    site = tmp_path / "site"
    dist_info = site / "tessellon-0.dist-info"
    dist_info.mkdir(parents=True)
    (dist_info / "METADATA").write_text("Metadata-Version: 2.1\nName: tessellon\nVersion: 0\n")
    (dist_info / "entry_points.txt").write_text(
        "[salt.loader]\n" + "".join(f"{name} = {target}\n" for name, target in entry_points.items())
    )
    (site / "tessellon_salt").symlink_to(REPO / "tessellon_salt", target_is_directory=True)
    return site


@pytest.fixture(params=["entry-point", "module-dirs"])
def salt_call(request, tmp_path):
    """salt_call(settings, *args, minion=MINION, **minion_options) runs
    salt-call --local with `settings` under both ext_pillar and master_tops,
    and returns (exit status, the "local" answer or None, stderr).
    With in_one_process=SCRIPT, runs the Python SCRIPT with the
    configuration directory and `args` as its arguments instead."""
    discovery = request.param
    env = dict(os.environ)
    python_path = [p for p in env.get("PYTHONPATH", "").split(os.pathsep) if p]
    extra = {}
    if discovery == "entry-point":
        python_path.insert(0, str(entry_point_site(tmp_path)))
    else:
        extra["module_dirs"] = [str(REPO / "tessellon_salt")]
    env["PYTHONPATH"] = os.pathsep.join(python_path)
    runs = iter(range(1000))

    def run(settings, *args, minion=MINION, in_one_process=None, **minion_options):
        directory = tmp_path / f"salt{next(runs)}"
        (directory / "states").mkdir(parents=True)
        config = {
            "id": minion,
            "file_client": "local",
            "root_dir": str(directory / "root"),
            "file_roots": {"base": [str(directory / "states")]},
            "pillar_roots": {"base": [str(directory / "states")]},
            "pillar_mask_output": False,  # Salt 3008 masks pillar values in its output otherwise
            "ext_pillar": [{"tessellon": settings}],
            "master_tops": {"tessellon": settings},
            **extra,
            **minion_options,
        }
        (directory / "minion").write_text(yaml.safe_dump(config))
        command = [str(SALT_CALL), "--local", "-c", str(directory), *args, "--out", "json", "--log-level", "quiet"]
        if in_one_process:  # a Python script that drives Salt's Caller itself
            command = [sys.executable, "-c", in_one_process, str(directory), *args]
        result = subprocess.run(
            command,
            capture_output=True,
            text=True,
            env=env,
            timeout=300,
        )
        answer = json.loads(result.stdout)["local"] if result.stdout.strip() else None
        return result.returncode, answer, result.stderr

    return run


def as_json(value):
    return json.loads(json.dumps(value))


def test_pillar_items_is_tessellon_ext_pillar(salt_call, make_inventory):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS}
    status, pillar, stderr = salt_call(settings, "pillar.items")
    assert status == 0, stderr
    expected = tessellon.ext_pillar(MINION, {}, **settings)
    assert pillar == as_json(expected)
    assert list(pillar) == list(expected)  # the node's order, __layrix__ last
    assert pillar["__layrix__"]["classes"] == ["common", "role.base", ".base", "role.web"]


def test_pillar_of_a_node_with_a_query_is_evaluated(salt_call, make_inventory):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS}
    status, pillar, stderr = salt_call(settings, "pillar.items", minion="lb1.example.org")
    assert status == 0, stderr
    assert "backends" in pillar, pillar
    assert sorted(pillar["backends"].items()) == [(MINION, "10.0.0.1"), ("web2.example.org", "10.0.0.2")]


def test_show_top_lists_the_node_applications_under_its_environment(salt_call, make_inventory):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS}
    status, top, stderr = salt_call(settings, "state.show_top")
    assert status == 0, stderr
    assert top == tessellon.top(MINION, **settings) == {"prod": ["openssh", "nginx"]}


def test_a_failing_inventory_shows_in_the_pillar_errors(salt_call, make_inventory):
    base = make_inventory({**INVENTORY, f"nodes/{MINION}.yml": "classes: [role.missing]"})
    status, pillar, stderr = salt_call({"inventory_base_uri": base}, "pillar.items")
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar(MINION, inventory_base_uri=base)
    assert pillar is not None, stderr  # salt-call answered
    assert "Traceback" not in stderr
    assert str(raised.value) == "class 'role.missing' not found"
    # The notes say where to look, on the same line.
    [error] = [e for e in pillar["_errors"] if "tessellon" in e]
    assert error == f"Failed to load ext_pillar tessellon: {one_line(raised.value)}"
    assert f"class 'role.missing' is listed in {base}/nodes/{MINION}.yml:1 by the node" in error


def test_missing_inventory_directory_shows_in_the_pillar_errors(salt_call, tmp_path):
    absent = str(tmp_path / "absent")
    status, pillar, stderr = salt_call({"inventory_base_uri": absent}, "pillar.items")
    assert pillar is not None, stderr
    assert any(f"error loading repository at '{absent}'" in error for error in pillar["_errors"])


@pytest.mark.parametrize(
    "extra_settings,environment",
    [
        ({"allow_adapter_env_override": True}, "dev"),
        ({"allow_adapter_env_override": False}, "prod"),
        ({"allow_adapter_env_override": True, "pillarenv": "qa"}, "qa"),  # the settings win
    ],
    ids=["allowed", "not-allowed", "set-in-settings"],
)
def test_minion_pillarenv_reaches_the_inventory_when_the_override_is_allowed(
    salt_call, make_inventory, extra_settings, environment
):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS, **extra_settings}
    pillar_status, pillar, stderr = salt_call(settings, "pillar.items", pillarenv="dev")
    assert pillar_status == 0, stderr
    assert pillar["__layrix__"]["environment"] == environment
    assert pillar["motd"] == f"{MINION} ({environment})"
    top_status, top, stderr = salt_call(settings, "state.show_top", pillarenv="dev")
    assert top_status == 0, stderr
    assert top == {environment: ["openssh", "nginx"]}


# Two pillar.items calls in one Salt process, the node file edited between
# them, as a master worker serves two refreshes.
PILLAR_TWICE = """
import json, sys
import salt.client, salt.config
import tessellon
opts = salt.config.minion_config(sys.argv[1] + "/minion")
opts["file_client"] = "local"
caller = salt.client.Caller(mopts=opts)
first = caller.cmd("pillar.items")
with open(sys.argv[2], "a") as f:
    f.write("  edited: 2\\n")
second = caller.cmd("pillar.items")
print(json.dumps({"local": [first, second, tessellon.cache_info()]}))
"""


def test_the_plugin_caches_and_the_next_call_shows_an_edited_value(salt_call, make_inventory):
    base = make_inventory({"classes/c.yml": "parameters: {edited: 0}", "nodes/%s.yml" % MINION: """
        classes: [c]
        parameters:
          own: 1
    """})
    node = os.path.join(base, "nodes", MINION + ".yml")
    settings = {"inventory_base_uri": base}
    status, answer, stderr = salt_call(settings, node, in_one_process=PILLAR_TWICE)
    assert status == 0, stderr
    first, second, info = answer
    assert (first["edited"], second["edited"]) == (0, 2)
    assert (info["misses"], info["files_reread"], info["validation"]) == (2, 1, ["stat"])


def one_line(exc):
    """The exception's text and its causes', each on one line, joined by ': ',
    then its notes in brackets, joined by '; '."""
    notes = getattr(exc, "__notes__", [])
    texts = []
    while exc is not None:
        texts.append(" ".join(str(exc).split()))
        exc = exc.__cause__
    composed = ": ".join(texts)
    if notes:
        composed += " [" + "; ".join(" ".join(n.split()) for n in notes) + "]"
    return composed


BROKEN_YAML = {**INVENTORY, "classes/role/base.yml": "parameters:\n  monitoring: [true\n  x: 1\n"}


def test_a_yaml_error_shows_its_file_and_line_in_the_pillar_errors(salt_call, make_inventory):
    base = make_inventory(BROKEN_YAML)
    status, pillar, stderr = salt_call({"inventory_base_uri": base}, "pillar.items")
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar(MINION, inventory_base_uri=base)
    assert str(raised.value) == f"error loading repository at '{base}'"  # the module's own text stays
    assert pillar is not None, stderr
    assert "Traceback" not in stderr
    [error] = [e for e in pillar["_errors"] if "tessellon" in e]
    assert error == f"Failed to load ext_pillar tessellon: {one_line(raised.value)}"
    assert "\n" not in error
    assert f"{base}/classes/role/base.yml" in error
    assert re.search(r"line \d+, column \d+", error), error


def test_a_failing_master_tops_call_logs_the_whole_cause_chain(salt_call, make_inventory, tmp_path):
    base = make_inventory(BROKEN_YAML)
    log_file = tmp_path / "minion.log"
    status, top, stderr = salt_call(
        {"inventory_base_uri": base}, "state.show_top", "--log-file", str(log_file), "--log-file-level", "error",
        ext_pillar=[],  # master_tops alone
    )
    with pytest.raises(RuntimeError) as raised:
        tessellon.top(MINION, inventory_base_uri=base)
    log = log_file.read_text()
    assert one_line(raised.value) in log, log
    assert f"{base}/classes/role/base.yml" in log


@pytest.mark.parametrize(
    "function,section,logger",
    [
        ("pillar.items", "ext_pillar", "salt.loaded.ext.pillar.tessellon"),
        ("state.show_top", "master_tops", "salt.loaded.ext.top.tessellon"),
    ],
)
def test_a_misspelt_setting_is_warned_about_once_in_salt_log(
    salt_call, make_inventory, tmp_path, function, section, logger
):
    base = make_inventory({f"nodes/{MINION}.yml": "parameters: {a: 1}"})
    log_file = tmp_path / "minion.log"
    # Without the cache every call loads the node again, which shows in the log:
    # salt-call compiles the pillar twice for pillar.items, and show_top
    # compiles the pillar and asks master_tops.
    settings = {"inventory_base_uri": base, "class_mapping": CLASS_MAPPINGS, "cache": False}
    status, answer, stderr = salt_call(settings, function, "--log-file", str(log_file), "--log-file-level", "debug")
    assert status == 0, stderr
    lines = log_file.read_text().splitlines()
    assert len([line for line in lines if f"loading node path={base}/nodes/{MINION}.yml" in line]) >= 2
    text = f"unknown setting 'class_mapping' under {section} tessellon is ignored; did you mean 'class_mappings'?"
    warned = [line for line in lines if f"under {section} tessellon" in line]
    assert len(warned) == 1, warned
    assert f"[{logger}:" in warned[0] and "[WARNING " in warned[0] and warned[0].endswith(text)


MASKED = "**********"


@pytest.mark.parametrize(
    "mask_output,call,masked",
    [
        (True, ["pillar.items"], True),
        (False, ["pillar.items"], False),
        (False, ["pillar.get", "motd"], True),
        (False, ["pillar.item", "motd"], True),
        (True, ["pillar.get", "motd", "unmask=True"], False),
        (True, ["pillar.items", "unmask=True"], False),
    ],
    ids=["items", "items-unmasked-by-config", "get-stays-masked", "item-stays-masked", "get-unmask", "items-unmask"],
)
def test_pillar_mask_output_of_the_minion_unmasks_pillar_items_only(salt_call, make_inventory, mask_output, call, masked):
    """What the README says of pillar_mask_output, on the installed Salt."""
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS}
    status, answer, stderr = salt_call(settings, *call, pillar_mask_output=mask_output)
    assert status == 0, stderr
    motd = answer["motd"] if call[0] != "pillar.get" else answer
    assert motd == (MASKED if masked else f"{MINION} (prod)")


def test_salt_log_file_shows_the_fields_of_the_log_events(salt_call, make_inventory, tmp_path):
    base = make_inventory(INVENTORY)
    log_file = tmp_path / "minion.log"
    settings = {"inventory_base_uri": base, "class_mappings": CLASS_MAPPINGS}
    status, pillar, stderr = salt_call(
        settings, "pillar.items", "--log-file", str(log_file), "--log-file-level", "debug"
    )
    assert status == 0, stderr
    log = log_file.read_text()
    assert f"loading class path={base}/classes/common.yml" in log
    assert f"loading node path={base}/nodes/{MINION}.yml" in log


@pytest.mark.parametrize(
    "chain,expected",
    [
        ([RuntimeError("node 'x' not found")], "node 'x' not found"),
        (
            [RuntimeError("error loading repository at '/srv'"), RuntimeError("file 'a.yml': YAML error:\n  bad\tthing")],
            "error loading repository at '/srv': file 'a.yml': YAML error: bad thing",
        ),
        ([ValueError("a"), KeyError("b"), OSError("c")], "a: 'b': c"),
        (
            [RuntimeError("class 'x' not found", ["while merging node 'n'", "class 'x' is listed in\n n.yml:1"])],
            "class 'x' not found [while merging node 'n'; class 'x' is listed in n.yml:1]",
        ),
        (
            [RuntimeError("node 'b' not found", ["node being answered: 'a'", "  while merging node 'b'"]),
             RuntimeError("class 'x' not found")],
            "node 'b' not found: class 'x' not found [node being answered: 'a'; while merging node 'b']",
        ),
    ],
    ids=["no-cause", "cause-on-one-line", "three-levels", "notes", "cause-and-notes"],
)
def test_plugin_messages_join_the_cause_chain(chain, expected):
    spec = importlib.util.spec_from_file_location("messages_under_test", REPO / "tessellon_salt" / "messages.py")
    messages = importlib.util.module_from_spec(spec)
    spec.loader.exec_module(messages)
    for i, exc in enumerate(chain):
        if isinstance(exc, RuntimeError) and len(exc.args) == 2:  # (text, notes)
            chain[i] = RuntimeError(exc.args[0])
            chain[i].__notes__ = list(exc.args[1])
    for outer, inner in zip(chain, chain[1:]):
        outer.__cause__ = inner
    assert messages.one_line(chain[0]) == expected
    with pytest.raises(type(chain[0])) as raised:
        messages.raise_on_one_line(chain[0])
    if len(chain) == 1 and not getattr(chain[0], "__notes__", None):
        assert raised.value is chain[0]
    else:
        assert str(raised.value) == expected
        assert raised.value.__cause__ is chain[0]


def readme_salt_config():
    """The master configuration that the README's Salt section shows."""
    readme = (REPO / "README.md").read_text()
    section = readme[readme.index("## Salt master\n") :]
    block = section[section.index("```yaml\n") + len("```yaml\n") :]
    return yaml.safe_load(block[: block.index("```")])


def test_the_readme_salt_config_reproduces_the_quick_start(salt_call):
    config = readme_salt_config()
    [pillar_entry] = config["ext_pillar"]
    pillar_settings = pillar_entry["tessellon"]
    assert pillar_settings == config["master_tops"]["tessellon"]
    assert pillar_settings["inventory_base_uri"] == "/srv/layrix"  # where the README copies the example
    settings = {**pillar_settings, "inventory_base_uri": str(REPO / "examples" / "inventory")}
    minion = "lb1.stage.example.org"
    # The Quick start's mappings, as `make run` passes them to the tool.
    makefile = (REPO / "Makefile").read_text()
    for mapping in settings["class_mappings"]:
        assert f"--class-mapping '{mapping}'" in makefile
    status, pillar, stderr = salt_call(settings, "pillar.items", "unmask=True", minion=minion, pillar_mask_output=True)
    assert status == 0, stderr
    assert pillar == as_json(tessellon.ext_pillar(minion, **settings))
    assert pillar["__layrix__"]["classes"] == [
        "common", "role.base", "service.haproxy", ".base", "role.lb", "env.stage", "site.ams"
    ]
    assert pillar["log_level"] == "debug"  # set by env.stage, reached through the third mapping
    status, top, stderr = salt_call(settings, "state.show_top", minion=minion)
    assert status == 0, stderr
    assert top == {"staging": ["openssh", "chrony", "node_exporter", "haproxy"]}
