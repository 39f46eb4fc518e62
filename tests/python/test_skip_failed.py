"""The opt-ins that let one broken node spare the others: skip_failed_nodes
and skip_failed_query_renders, as keywords of ext_pillar and top and as
flags of the command-line tool. Off, a node that fails to merge fails every
node whose queries read the exports of all nodes."""

import json
import logging
import os
import subprocess

import pytest
import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (a fixture)

FILES = {
    "nodes/good.yml": """
        parameters:
          x: 1
        exports:
          ip: 10.0.0.1
    """,
    "nodes/broken.yml": """
        parameters:
          a: ${missing:key}
        exports:
          ip: 10.0.0.2
    """,
    "nodes/asker.yml": """
        parameters:
          peers: $[ exports:ip ]
    """,
}

@pytest.fixture(params=[False, True], ids=["uncached", "cached"])
def cache(request):
    return {"cache": request.param}


def test_off_one_broken_node_fails_the_querying_node(make_inventory, cache):
    base = make_inventory(FILES)
    with pytest.raises(RuntimeError) as caught:
        tessellon.ext_pillar("asker", inventory_base_uri=base, **cache)
    assert str(caught.value).startswith("node 'broken' not found")


def test_skip_failed_nodes_leaves_the_broken_node_out_with_a_warning(make_inventory, cache, caplog):
    base = make_inventory(FILES)
    with caplog.at_level(logging.WARNING):
        pillar = tessellon.ext_pillar("asker", inventory_base_uri=base, skip_failed_nodes=True, **cache)
    assert pillar["peers"] == {"good": "10.0.0.1"}
    warnings = [r for r in caplog.records if r.levelno == logging.WARNING]
    assert len(warnings) == 1
    assert warnings[0].getMessage().startswith("Ignoring failed node 'broken' during inventory build")
    assert warnings[0].name == "tessellon.inventory"
    assert warnings[0].fields == {"error": "reference not found: missing:key"}


def test_the_opt_ins_key_the_cache(make_inventory):
    base = make_inventory(FILES)
    with pytest.raises(RuntimeError):
        tessellon.ext_pillar("asker", inventory_base_uri=base, cache=True)
    assert "good" in tessellon.ext_pillar("asker", inventory_base_uri=base, cache=True, skip_failed_nodes=True)["peers"]
    with pytest.raises(RuntimeError):
        tessellon.ext_pillar("asker", inventory_base_uri=base, cache=True)


def test_top_of_every_node_skips_the_broken_node(make_inventory, caplog):
    base = make_inventory(FILES)
    with pytest.raises(RuntimeError):
        tessellon.top(None, inventory_base_uri=base)
    with caplog.at_level(logging.WARNING):
        top = tessellon.top(None, inventory_base_uri=base, skip_failed_nodes=True)
    assert sorted(top["base"]) == ["asker", "good"]
    messages = [r.getMessage() for r in caplog.records if r.levelno == logging.WARNING]
    assert any(m.startswith("Skipping node 'broken': ") for m in messages), messages


def test_each_opt_in_keys_the_cache(make_inventory):
    base = make_inventory(FILES)
    tessellon.cache_clear()
    for settings in ({}, {"skip_failed_nodes": True}, {"skip_failed_query_renders": True}):
        tessellon.ext_pillar("good", inventory_base_uri=base, cache=True, **settings)
    assert tessellon.cache_info()["inventories"] == 3


@pytest.mark.parametrize("value", ["yes", 1, None])
def test_the_opt_ins_take_booleans_only(make_inventory, value):
    base = make_inventory(FILES)
    for name in ("skip_failed_nodes", "skip_failed_query_renders"):
        with pytest.raises(TypeError):
            tessellon.ext_pillar("good", inventory_base_uri=base, **{name: value})


def test_the_command_line_flags(make_inventory):
    cli = os.environ.get("TESSELLON_CLI")
    if not cli or not os.path.exists(cli):
        pytest.skip("the tessellon command-line tool is not built (make build)")
    base = make_inventory(FILES)
    off = subprocess.run([cli, "-b", base, "node", "asker"], capture_output=True, text=True)
    assert off.returncode != 0
    assert "node 'broken' not found" in off.stderr
    on = subprocess.run([cli, "-b", base, "--skip-failed-nodes", "node", "asker"], capture_output=True, text=True)
    assert on.returncode == 0, on.stderr
    assert "good: 10.0.0.1" in on.stdout
    assert "Ignoring failed node 'broken' during inventory build" in on.stderr
    both = subprocess.run(
        [cli, "-b", base, "--skip-failed-nodes", "--skip-failed-query-renders", "--quiet", "node", "asker"],
        capture_output=True,
        text=True,
    )
    assert (both.returncode, both.stdout, both.stderr) == (0, on.stdout, "")


def test_check_says_how_many_nodes_queries_skip_or_would_skip(make_inventory):
    cli = os.environ.get("TESSELLON_CLI")
    if not cli or not os.path.exists(cli):
        pytest.skip("the tessellon command-line tool is not built (make build)")
    base = make_inventory(FILES)

    def check(*flags):
        plain = subprocess.run([cli, "-b", base, "--quiet", *flags, "check"], capture_output=True, text=True)
        data = subprocess.run([cli, "-b", base, "--quiet", *flags, "--json", "check"], capture_output=True, text=True)
        return plain.returncode, plain.stdout.splitlines(), json.loads(data.stdout)

    # Off: the querying node fails with the broken one, and check names the way out.
    status, lines, data = check()
    assert status == 1
    assert sorted(f["node"] for f in data["failed"]) == ["asker", "broken"]
    assert data["query_skips"] == {"nodes": ["broken"], "skipping": False}
    assert lines[-2:] == [
        "queries would skip 1 node that fails to merge if --skip-failed-nodes were given; "
        "without it every querying node fails",
        "3 nodes checked: 1 merged, 2 failed; 0 warnings",
    ]
    # On: only the broken node itself fails, as its own pillar would.
    status, lines, data = check("--skip-failed-nodes")
    assert status == 1
    assert [f["node"] for f in data["failed"]] == ["broken"]
    assert data["query_skips"] == {"nodes": ["broken"], "skipping": True}
    assert lines[-2:] == [
        "queries skip 1 node that fails to merge (--skip-failed-nodes)",
        "3 nodes checked: 2 merged, 1 failed; 0 warnings",
    ]
