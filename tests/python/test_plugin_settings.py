"""The settings the Salt plug-ins accept, and the warning about any other.

The plug-in files run in this process as Salt's loader runs them: executed
from their path under the module name Salt gives them, with `__opts__` set,
and executed again for each loader (each `plugin(...)` call here). A key
that no plug-in setting has is passed on and ignored, and logged once per
plug-in, key and process on the plug-in's own logger, naming the nearest
accepted setting; the accepted ones log nothing.
"""

import logging
import os
import runpy
import sys

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401 (pytest fixture)

REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
LOGGER = {"pillar": "salt.loaded.ext.pillar.tessellon", "tops": "salt.loaded.ext.top.tessellon"}
INVENTORY = {
    "classes/web.yml": "applications: [nginx]\nparameters: {port: 80}\n",
    "nodes/web1.yml": "environment: prod\nparameters: {address: 10.0.0.1}\n",
}
MAPPINGS = ["* web"]


@pytest.fixture(autouse=True)
def fresh_process(monkeypatch):
    """Forgets the keys warned about, as a new master process would, and
    the cache the plug-ins turn on."""
    monkeypatch.delitem(sys.modules, "tessellon_salt.settings", raising=False)
    tessellon.cache_clear()
    yield
    tessellon.cache_clear()


def call(kind, settings, minion="web1"):
    """The plug-in of `kind` ("pillar" or "tops") freshly loaded, called
    for `minion` with `settings` under tessellon."""
    path = os.path.join(REPO, "tessellon_salt", kind, "tessellon.py")
    if kind == "pillar":
        plugin = runpy.run_path(path, init_globals={"__opts__": {}}, run_name=LOGGER[kind])
        return plugin["ext_pillar"](minion, {}, **settings)
    opts = {"master_tops": {"tessellon": settings}}
    plugin = runpy.run_path(path, init_globals={"__opts__": opts}, run_name=LOGGER[kind])
    return plugin["top"](opts={"id": minion})


def warnings_of(caplog):
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name in LOGGER.values()]


def expected(kind, text):
    return (LOGGER[kind], logging.WARNING, text)


SETTINGS_LIST = (
    "pillarenv, storage_type, inventory_base_uri, nodes_uri, classes_uri, class_mappings, "
    "class_mappings_match_path, compose_node_name, default_environment, allow_adapter_env_override, "
    "ignore_class_notfound, cache, cache_validation, skip_failed_nodes, skip_failed_query_renders"
)


@pytest.mark.parametrize(
    "kind,key,text",
    [
        ("pillar", "class_mapping",
         "unknown setting 'class_mapping' under ext_pillar tessellon is ignored; did you mean 'class_mappings'?"),
        ("tops", "class_mapping",
         "unknown setting 'class_mapping' under master_tops tessellon is ignored; did you mean 'class_mappings'?"),
        ("pillar", "inventory_base_url",
         "unknown setting 'inventory_base_url' under ext_pillar tessellon is ignored; "
         "did you mean 'inventory_base_uri'?"),
        ("tops", "cache_validaton",
         "unknown setting 'cache_validaton' under master_tops tessellon is ignored; "
         "did you mean 'cache_validation'?"),
        ("pillar", "cache_budgett",
         "unknown setting 'cache_budgett' under ext_pillar tessellon is ignored; did you mean 'cache_budget'?"),
        ("pillar", "Class_Mappings",
         "unknown setting 'Class_Mappings' under ext_pillar tessellon is ignored; did you mean 'class_mappings'?"),
        # Nothing near: every accepted setting is listed.
        ("pillar", "colour",
         "unknown setting 'colour' under ext_pillar tessellon is ignored; the settings are: "
         f"{SETTINGS_LIST}, propagate_pillar_data_to_layrix, cache_budget"),
        ("tops", "colour",
         f"unknown setting 'colour' under master_tops tessellon is ignored; the settings are: {SETTINGS_LIST}, "
         "cache_budget"),
    ],
)
def test_an_unknown_setting_is_ignored_and_named_with_the_nearest(make_inventory, caplog, kind, key, text):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": MAPPINGS}
    answer = call(kind, {**settings, key: ["* role.missing"]})
    assert warnings_of(caplog) == [expected(kind, text)]
    assert answer == call(kind, settings)  # the key changed nothing


# Every setting the plug-ins document, each with a value that is not its default.
ACCEPTED = {
    "storage_type": "yaml_fs",
    "nodes_uri": "nodes",
    "classes_uri": "classes",
    "class_mappings": MAPPINGS,
    "class_mappings_match_path": True,
    "compose_node_name": True,
    "default_environment": "dev",
    "ignore_class_notfound": True,
    "pillarenv": "qa",
    "allow_adapter_env_override": True,
    "cache": False,
    "cache_validation": "watch",
    "skip_failed_nodes": True,
    "skip_failed_query_renders": True,
    "cache_budget": 2**20,
}


@pytest.mark.parametrize("kind", ["pillar", "tops"])
def test_the_documented_settings_are_accepted_without_a_warning(make_inventory, caplog, kind):
    base = make_inventory(INVENTORY)
    answer = call(kind, {"inventory_base_uri": base, **ACCEPTED})
    assert warnings_of(caplog) == []
    assert answer == ({"qa": ["nginx"]} if kind == "tops" else tessellon.ext_pillar(
        "web1", inventory_base_uri=base, **ACCEPTED))


def test_each_unknown_key_is_warned_about_once_per_plugin_and_process(make_inventory, caplog):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mapping": MAPPINGS}
    for _ in range(3):  # the plug-ins loaded afresh each time, as Salt's loaders do
        call("pillar", settings)
        call("tops", settings)
    call("pillar", {**settings, "nodes_url": "nodes"})
    call("pillar", {**settings, "nodes_url": "nodes"})
    did_you_mean = "is ignored; did you mean '{}'?"
    assert warnings_of(caplog) == [
        expected("pillar", "unknown setting 'class_mapping' under ext_pillar tessellon " + did_you_mean.format(
            "class_mappings")),
        expected("tops", "unknown setting 'class_mapping' under master_tops tessellon " + did_you_mean.format(
            "class_mappings")),
        expected("pillar", "unknown setting 'nodes_url' under ext_pillar tessellon " + did_you_mean.format(
            "nodes_uri")),
    ]
