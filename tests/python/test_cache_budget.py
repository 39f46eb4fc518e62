"""The byte budget of the merged nodes the cache keeps (cache_budget()).

A node dropped from the budget is merged again from the kept inventory when
asked for, so every answer must be the same whatever the budget: the first
test asks for every node of a small inventory (classes, references, queries,
a failing node, environment overrides) under budgets that keep every node,
a few or none, and holds each answer against a call that reads afresh. The
others pin down the budget itself: what a lower budget drops, what a node
over the whole budget does, what cache_info() says, that the budget keys
nothing, the checks on its argument and the plug-ins' setting.
"""

import os
import runpy

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401
from test_cache import outcome

DEFAULT_BUDGET = tessellon.cache_budget()
REPO = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))


@pytest.fixture(autouse=True)
def empty_cache():
    tessellon.cache_clear()
    yield
    tessellon.cache_clear()
    tessellon.cache_budget(DEFAULT_BUDGET)


INVENTORY = {
    "classes/base.yml": """
        applications: [ssh]
        parameters:
          domain: example.org
          fqdn: "${_layrix_:name:short}.${domain}"
          motd: "${fqdn} in ${_layrix_:environment}"
          packages: [vim, curl]
    """,
    "classes/web.yml": """
        classes: [base]
        applications: [nginx]
        parameters:
          nginx: {server_name: "${fqdn}", ports: [80, 443], long: "a text longer than any inline text"}
          packages: [nginx]
        exports:
          address: "${address}"
    """,
    "classes/lb.yml": """
        classes: [base]
        parameters:
          backends: $[ exports:address ]
    """,
    "nodes/web1.yml": "environment: prod\nclasses: [web]\nparameters: {address: 10.0.0.1}\n",
    "nodes/web2.yml": "classes: [web]\nparameters: {address: 10.0.0.2, big: [1, 2, 3, 4, 5, 6, 7, 8]}\n",
    "nodes/web3.yml": "environment: dev\nclasses: [web]\nparameters: {address: 10.0.0.3}\n",
    "nodes/lb1.yml": "environment: prod\nclasses: [lb]\n",
}
# A failing node fails every node holding a query too.
WITH_A_FAILING_NODE = {**INVENTORY, "nodes/broken.yml": "classes: [base]\nparameters: {x: '${nowhere}'}\n"}
NAMES = ["web1", "web2", "web3", "lb1", "broken", "absent"]


def ask_everything(base, **kw):
    """Every kind of answer for every node, twice (hits and misses mixed)."""
    answers = []
    for round_ in range(2):
        for name in NAMES if round_ == 0 else reversed(NAMES):
            answers.append(outcome(lambda: tessellon.ext_pillar(name, inventory_base_uri=base, **kw)))
            answers.append(outcome(lambda: tessellon.top(minion_id=name, inventory_base_uri=base, **kw)))
        answers.append(outcome(lambda: tessellon.top(inventory_base_uri=base, **kw)))
    return answers


OVERRIDES = [{}, {"allow_adapter_env_override": True, "pillarenv": "qa"}]


@pytest.mark.parametrize("files", [INVENTORY, WITH_A_FAILING_NODE], ids=["answering", "failing"])
@pytest.mark.parametrize("budget", ["none", "two nodes", "every node"])
def test_answers_are_the_same_whatever_the_budget(make_inventory, files, budget):
    base = make_inventory(files)
    fresh = [ask_everything(base, **kw) for kw in OVERRIDES]
    tessellon.cache_budget(1 << 40)
    for kw in OVERRIDES:
        ask_everything(base, cache=True, **kw)
    every = tessellon.cache_info()
    tessellon.cache_clear()
    tessellon.cache_budget({"none": 0, "two nodes": 2 * every["merged_bytes"] // every["merged_nodes"],
                            "every node": every["merged_bytes"]}[budget])
    for mode in ("stat", "watch"):
        cached = [ask_everything(base, cache=True, cache_validation=mode, **kw) for kw in OVERRIDES]
        assert cached == fresh
        info = tessellon.cache_info()
        assert info["merged_bytes"] <= info["budget"]
        expected = {"none": 0, "two nodes": info["merged_nodes"], "every node": every["merged_nodes"]}[budget]
        assert info["merged_nodes"] == expected and 0 < every["merged_nodes"]
        if budget == "two nodes":
            assert 0 < info["merged_nodes"] < every["merged_nodes"]
    outcomes = {answer[0] for answers in fresh for answer in answers}
    assert outcomes == ({"ok", "RuntimeError"})
    assert fresh[1][0][1]["__layrix__"]["environment"] == "qa"


def test_a_lower_budget_drops_the_least_recently_used_at_once(make_inventory):
    base = make_inventory(INVENTORY)

    def pillar(name):
        return tessellon.ext_pillar(name, inventory_base_uri=base, cache=True)

    charges = {}
    for name in ("web1", "web2", "web3"):
        before = tessellon.cache_info()["merged_bytes"]
        pillar(name)
        charges[name] = tessellon.cache_info()["merged_bytes"] - before
    pillar("web1")  # a hit: web2 is now the least recently used
    assert tessellon.cache_budget(charges["web1"] + charges["web3"]) == charges["web1"] + charges["web3"]
    info = tessellon.cache_info()
    assert (info["merged_nodes"], info["merged_bytes"]) == (2, charges["web1"] + charges["web3"])
    assert tessellon.cache_budget(charges["web1"] + charges["web3"] - 1) == charges["web1"] + charges["web3"] - 1
    assert (tessellon.cache_info()["merged_nodes"], tessellon.cache_info()["merged_bytes"]) == (1, charges["web1"])
    tessellon.cache_budget(0)
    assert (tessellon.cache_info()["merged_nodes"], tessellon.cache_info()["merged_bytes"]) == (0, 0)
    assert pillar("web2") == tessellon.ext_pillar("web2", inventory_base_uri=base)


def test_a_node_over_the_whole_budget_is_answered_and_not_kept(make_inventory):
    base = make_inventory(
        {
            "nodes/small.yml": "parameters: {a: 1}\n",
            "nodes/large.yml": "parameters:\n" + "".join(f"  key{i}: {{value: [{i}, text number {i}]}}\n" for i in range(300)),
        }
    )
    tessellon.ext_pillar("small", inventory_base_uri=base, cache=True)
    small = tessellon.cache_info()["merged_bytes"]
    tessellon.cache_budget(small + small // 2)
    large = tessellon.ext_pillar("large", inventory_base_uri=base, cache=True)
    assert large == tessellon.ext_pillar("large", inventory_base_uri=base)
    info = tessellon.cache_info()
    assert (info["merged_nodes"], info["merged_bytes"]) == (1, small)  # the small node stays


def test_the_budget_keys_nothing_and_outlives_cache_clear(make_inventory):
    base = make_inventory(INVENTORY)
    tessellon.ext_pillar("web1", inventory_base_uri=base, cache=True)
    tessellon.cache_budget(0)
    tessellon.ext_pillar("web1", inventory_base_uri=base, cache=True)
    tessellon.cache_budget(DEFAULT_BUDGET + 1)
    tessellon.top(inventory_base_uri=base, cache=True)
    info = tessellon.cache_info()
    assert (info["inventories"], info["misses"], info["hits"]) == (1, 1, 2)
    tessellon.cache_clear()
    info = tessellon.cache_info()
    assert (info["merged_nodes"], info["merged_bytes"], info["budget"]) == (0, 0, DEFAULT_BUDGET + 1)


def test_the_default_budget_is_one_mebibyte():
    assert tessellon.cache_budget() == DEFAULT_BUDGET == 1 << 20
    assert tessellon.cache_info()["budget"] == DEFAULT_BUDGET
    assert tessellon.cache_budget(nbytes=None) == DEFAULT_BUDGET
    assert tessellon.cache_budget(nbytes=12345) == 12345


@pytest.mark.parametrize(
    "args, error, text",
    [
        (("1000",), TypeError, "nbytes must be a non-negative int, not 'str'"),
        ((1000.0,), TypeError, "nbytes must be a non-negative int, not 'float'"),
        ((True,), TypeError, "nbytes must be a non-negative int, not 'bool'"),
        ((-1,), ValueError, "nbytes must be a non-negative int, not -1"),
        ((-(2**70),), ValueError, f"nbytes must be a non-negative int, not {-(2**70)}"),
        ((2**64,), ValueError, "nbytes must be at most 18446744073709551615, not 18446744073709551616"),
        ((1, 2), TypeError, "cache_budget() takes at most 1 argument (2 given)"),
    ],
)
def test_bad_budgets_are_refused_and_change_nothing(args, error, text):
    with pytest.raises(error) as raised:
        tessellon.cache_budget(*args)
    assert str(raised.value) == text
    assert tessellon.cache_budget() == DEFAULT_BUDGET


def plugin(kind, opts):
    """A plug-in file run as Salt's loader runs it, with `__opts__` set."""
    return runpy.run_path(os.path.join(REPO, "tessellon_salt", kind, "tessellon.py"), init_globals={"__opts__": opts})


def test_the_plugins_setting_sets_the_budget(make_inventory):
    base = make_inventory(INVENTORY)
    settings = {"inventory_base_uri": base, "cache_budget": 0}
    pillar = plugin("pillar", {})["ext_pillar"]("web1", {}, **settings)
    assert pillar == tessellon.ext_pillar("web1", inventory_base_uri=base)
    assert (tessellon.cache_budget(), tessellon.cache_info()["merged_nodes"]) == (0, 0)

    settings["cache_budget"] = 777777
    tops = plugin("tops", {"master_tops": {"tessellon": settings}})["top"](opts={"id": "web3"})
    assert tops == {"dev": ["ssh", "nginx"]}
    assert tessellon.cache_budget() == 777777 and tessellon.cache_info()["merged_nodes"] == 1

    del settings["cache_budget"]  # left out: the budget in force stays
    plugin("pillar", {})["ext_pillar"]("web2", {}, **settings)
    assert tessellon.cache_budget() == 777777

    with pytest.raises(ValueError, match="^nbytes must be a non-negative int, not -5$"):
        plugin("pillar", {})["ext_pillar"]("web1", {}, inventory_base_uri=base, cache_budget=-5)
