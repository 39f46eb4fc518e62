"""Preparing the inventory, shared by ext_pillar, top and load: storage
options, loading, class mappings, in that order; and the settings that
reach the directory-tree storage."""

import logging
import os

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)

ENTRY_POINTS = {
    "ext_pillar": lambda **kw: tessellon.ext_pillar("a", **kw),
    "top": lambda **kw: tessellon.top("a", **kw),
    "top-all": lambda **kw: tessellon.top(None, **kw),
    "load": lambda **kw: tessellon.load(**kw),
}


@pytest.fixture(params=sorted(ENTRY_POINTS))
def entry(request):
    return ENTRY_POINTS[request.param]


@pytest.mark.parametrize("storage_type", ["YAML_FS", "yaml-fs", "", " yaml_fs", "yaml_files"])
def test_unknown_storage_type_is_a_value_error_before_any_file_is_read(entry, storage_type, caplog):
    caplog.set_level(logging.DEBUG, logger="tessellon")
    with pytest.raises(ValueError) as caught:
        entry(storage_type=storage_type, inventory_base_uri="/nonexistent/tessellon")
    assert str(caught.value) == f"unknown storage_type '{storage_type}'"
    assert caught.value.__cause__ is None
    assert [r for r in caplog.records if r.name.startswith("tessellon")] == []


@pytest.mark.skipif(os.path.exists("/etc/layrix/inventory.yml"), reason="a real inventory file is present")
def test_single_file_storage_always_reads_the_default_file(entry, make_inventory):
    base = make_inventory({"inventory.yml": "", "nodes/a.yml": ""})
    with pytest.raises(RuntimeError) as caught:
        entry(storage_type="yaml_file", inventory_base_uri=base, nodes_uri="nodes", compose_node_name=True)
    assert str(caught.value) == "error loading repository at '/etc/layrix/inventory.yml'"
    assert "/etc/layrix/inventory.yml" in str(caught.value.__cause__)


def test_a_failed_load_is_reported_before_any_class_mapping_is_parsed(entry):
    with pytest.raises(RuntimeError) as caught:
        entry(inventory_base_uri="/nonexistent/tessellon", class_mappings=["* ok", "/unclosed web"])
    assert str(caught.value) == "error loading repository at '/nonexistent/tessellon'"


@pytest.mark.parametrize(
    "mappings, bad, reason",
    [
        (["* ok", "/unclosed web", ""], "/unclosed web",
         "invalid class mapping format: missing closing / in regex mapping: /unclosed web"),
        (["* ok", "  web*  "], "  web*  ", "invalid class mapping format: no class names in mapping:   web*  "),
        (["   "], "   ", "invalid class mapping format: mapping string is empty"),
        (["/(/ web"], "/(/ web", "invalid regex pattern '('"),
    ],
    ids=["unclosed-regex", "no-classes", "blank", "bad-regex"],
)
def test_the_first_bad_class_mapping_is_a_value_error(entry, make_inventory, mappings, bad, reason):
    base = make_inventory({"nodes/a.yml": ""})
    with pytest.raises(ValueError) as caught:
        entry(inventory_base_uri=base, class_mappings=mappings)
    assert str(caught.value) == f"invalid class_mapping '{bad}': {reason}"


CLASSES = {
    "classes/default.yml": "applications: [common]\n",
    "classes/web.yml": "applications: [nginx]\n",
    "classes/dc1.yml": "applications: [dc1]\n",
}


@pytest.mark.parametrize(
    "mappings, match_path, expected",
    [
        (None, False, {"web01": [], "db01": []}),
        # The flag alone changes nothing.
        (None, True, {"web01": [], "db01": []}),
        (["* default"], False, {"web01": ["default"], "db01": ["default"]}),
        (["/^web/ web", "* default", "/^web/ default"], False,
         {"web01": ["web", "default"], "db01": ["default"]}),
        # Matched against the node's path below the nodes directory.
        (["*web* web"], True, {"web01": [], "db01": []}),
        (["*/web* web", "/^(dc\\d)/ \\1"], True, {"web01": ["web", "dc1"], "db01": ["dc1"]}),
        (["*/web* web"], False, {"web01": [], "db01": []}),
    ],
)
def test_class_mappings_reach_the_merge(make_inventory, mappings, match_path, expected):
    base = make_inventory({**CLASSES, "nodes/dc1/web01.yml": "", "nodes/dc1/db01.yml": ""})
    inventory = tessellon.load(inventory_base_uri=base, class_mappings=mappings,
                               class_mappings_match_path=match_path)
    assert {name: inventory.merge_node(name).classes for name in inventory.node_names()} == expected
    for name, classes in expected.items():
        pillar = tessellon.ext_pillar(name, inventory_base_uri=base, class_mappings=mappings,
                                      class_mappings_match_path=match_path)
        assert pillar["__layrix__"]["classes"] == classes


def test_directory_settings_reach_the_storage(make_inventory):
    base = make_inventory({
        "hosts/dc1/web01.yml": "classes: [role]\n",
        "hosts/_skip/db01.yml": "environment: prod\n",
        "roles/role.yml": "applications: [nginx]\n",
    })
    inventory = tessellon.load(inventory_base_uri=base, nodes_uri="hosts", classes_uri="roles",
                               compose_node_name=True, default_environment="staging")
    assert sorted(inventory.node_names()) == ["db01", "dc1.web01"]
    web = inventory.merge_node("dc1.web01")
    assert (web.environment, web.applications) == ("staging", ["nginx"])
    assert inventory.merge_node("db01").environment == "prod"

    plain = tessellon.load(inventory_base_uri=base, nodes_uri="hosts", classes_uri="roles")
    assert sorted(plain.node_names()) == ["db01", "web01"]
    assert plain.merge_node("web01").environment == "base"


def test_absolute_directories_replace_the_base_but_nodes_must_lie_below_it(make_inventory):
    base = make_inventory({"nodes/a.yml": "classes: [c]\n"})
    elsewhere = make_inventory({"classes/c.yml": "parameters: {x: 1}\n", "nodes/b.yml": ""})
    pillar = tessellon.ext_pillar("a", inventory_base_uri=base, classes_uri=os.path.join(elsewhere, "classes"))
    assert pillar["x"] == 1

    outside = os.path.join(elsewhere, "nodes")
    with pytest.raises(RuntimeError) as caught:
        tessellon.load(inventory_base_uri=base, nodes_uri=outside)
    assert str(caught.value) == f"error loading repository at '{base}'"
    assert str(caught.value.__cause__) == f"file '{outside}/b.yml': Path must be inside root"


def test_ignore_class_notfound_reaches_the_merge(make_inventory):
    base = make_inventory({"nodes/a.yml": "classes: [gone]\nparameters: {x: 1}\n"})
    with pytest.raises(RuntimeError) as caught:
        tessellon.ext_pillar("a", inventory_base_uri=base)
    assert str(caught.value) == "class 'gone' not found"
    assert tessellon.ext_pillar("a", inventory_base_uri=base, ignore_class_notfound=True)["x"] == 1
    assert tessellon.load(inventory_base_uri=base, ignore_class_notfound=True).merge_node("a").parameters["x"] == 1
