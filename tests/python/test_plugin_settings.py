"""The settings the Salt plug-ins accept, and the warning about any other.

The plug-in files run in this process as Salt's loader runs them: executed
from their path under the module name Salt gives them, with `__opts__` set,
and executed again for each loader (each `plugin(...)` call here). A key
that no plug-in setting has is passed on and ignored, and logged once per
plug-in, key and process on the plug-in's own logger, naming the nearest
accepted setting; the accepted ones log nothing.
"""

import functools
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


def call(kind, settings, minion="web1", master=None):
    """The plug-in of `kind` ("pillar" or "tops") freshly loaded, called
    for `minion` with `settings` under tessellon and the master's options
    `master`."""
    path = os.path.join(REPO, "tessellon_salt", kind, "tessellon.py")
    if kind == "pillar":
        plugin = runpy.run_path(path, init_globals={"__opts__": dict(master or {})}, run_name=LOGGER[kind])
        return plugin["ext_pillar"](minion, {}, **settings)
    opts = {**(master or {}), "master_tops": {"tessellon": settings}}
    plugin = runpy.run_path(path, init_globals={"__opts__": opts}, run_name=LOGGER[kind])
    return plugin["top"](opts={"id": minion})


def warnings_of(caplog):
    return [(r.name, r.levelno, r.getMessage()) for r in caplog.records if r.name in LOGGER.values()]


def expected(kind, text):
    return (LOGGER[kind], logging.WARNING, text)


SETTINGS_LIST = (
    "pillarenv, storage_type, inventory_base_uri, nodes_uri, classes_uri, class_mappings, "
    "class_mappings_match_path, compose_node_name, default_environment, allow_adapter_env_override, "
    "ignore_class_notfound, cache, cache_validation, skip_failed_nodes, skip_failed_query_renders, threads"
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
    "threads": 2,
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


# ---------------------------------------------------------------------------
# threads: by default each worker's share of the cores the master may run on

FUNCTION = {"pillar": "ext_pillar", "tops": "top"}


@pytest.fixture
def module_calls(monkeypatch):
    """The keywords of every call the plug-ins make to the module's
    ext_pillar and top, which still answer."""
    calls = []
    for name in FUNCTION.values():
        real = getattr(tessellon, name)

        @functools.wraps(real)
        def record(*args, _real=real, **kwargs):
            calls.append(kwargs)
            return _real(*args, **kwargs)

        monkeypatch.setattr(tessellon, name, record)
    return calls


def run_on_cores(monkeypatch, cores):
    """This process may run on `cores` cores, as the affinity says."""
    monkeypatch.setattr(os, "sched_getaffinity", lambda pid: set(range(cores)), raising=False)


THREAD_CASES = [
    # id, cores, the master's options, the entry's settings, the threads passed
    ("a-fifth-of-16-cores", 16, {}, {}, 3),
    ("a-quarter-of-16-cores", 16, {"worker_threads": 4}, {}, 4),
    ("at-least-one", 4, {}, {}, 1),
    ("one-worker-every-core", 3, {"worker_threads": 1}, {}, 3),
    ("workers-as-the-master-reads-them", 12, {"worker_threads": "6"}, {}, 2),
    ("null-is-not-saying", 16, {}, {"threads": None}, 3),
    ("the-setting-wins", 16, {"worker_threads": 4}, {"threads": 7}, 7),
    ("zero-is-every-core", 16, {}, {"threads": 0}, 0),
    ("one-starts-no-thread", 16, {"worker_threads": 1}, {"threads": 1}, 1),
]


@pytest.mark.parametrize("kind", ["pillar", "tops"])
@pytest.mark.parametrize("cores,master,extra,threads", [c[1:] for c in THREAD_CASES], ids=[c[0] for c in THREAD_CASES])
def test_the_threads_keyword_is_the_workers_share_unless_set(make_inventory, monkeypatch, module_calls, caplog,
                                                            kind, cores, master, extra, threads):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "class_mappings": MAPPINGS}
    run_on_cores(monkeypatch, cores)
    answer = call(kind, {**settings, **extra}, master=master)
    assert [kwargs["threads"] for kwargs in module_calls] == [threads]
    assert warnings_of(caplog) == []
    assert answer == getattr(tessellon, FUNCTION[kind])("web1", **settings)


def test_without_an_affinity_every_core_counts(make_inventory, monkeypatch, module_calls):
    monkeypatch.delattr(os, "sched_getaffinity", raising=False)
    monkeypatch.setattr(os, "cpu_count", lambda: 12)
    call("pillar", {"inventory_base_uri": make_inventory(INVENTORY)}, master={"worker_threads": 3})
    assert [kwargs["threads"] for kwargs in module_calls] == [4]


def test_the_share_follows_the_affinity_of_each_call(make_inventory, monkeypatch, module_calls):
    base = make_inventory(INVENTORY)
    for cores in (20, 5, 10):
        run_on_cores(monkeypatch, cores)
        call("tops", {"inventory_base_uri": base})
    assert [kwargs["threads"] for kwargs in module_calls] == [4, 1, 2]


@pytest.mark.parametrize("kind", ["pillar", "tops"])
@pytest.mark.parametrize("value,error,text", [
    ("2", TypeError, "threads must be a non-negative int, not 'str'"),
    (True, TypeError, "threads must be a non-negative int, not 'bool'"),
    (-1, ValueError, "threads must be a non-negative int, not -1"),
])
def test_a_thread_count_the_module_refuses_fails_the_call_in_its_words(make_inventory, kind, value, error, text):
    with pytest.raises(error) as raised:
        call(kind, {"inventory_base_uri": make_inventory(INVENTORY), "threads": value})
    assert str(raised.value) == text
