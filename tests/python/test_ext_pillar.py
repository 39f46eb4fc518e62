"""ext_pillar: the pillar dict of one minion, its trailing `__layrix__`
metadata, query evaluation and the environment override."""

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)

AUTOMATIC = "_layrix_"


def pillar_of(base, name="a", **kwargs):
    return tessellon.ext_pillar(name, inventory_base_uri=base, **kwargs)


def test_pillar_holds_the_merged_parameters_in_order_and_metadata_last(make_inventory):
    base = make_inventory({
        "classes/base.yml": """
            applications: [ntp, ssh]
            parameters:
              zone: eu
              port: 22
        """,
        "classes/web.yml": """
            classes: [base]
            applications: [nginx]
            parameters:
              port: 80
        """,
        "nodes/web1.example.com.yml": """
            classes: [web]
            environment: prod
            applications: [~ssh]
            parameters:
              alpha: 1
              url: "http://${zone}:${port}/"
        """,
    })
    pillar = pillar_of(base, "web1.example.com")
    assert list(pillar) == [AUTOMATIC, "zone", "port", "alpha", "url", "__layrix__"]
    assert pillar[AUTOMATIC] == {
        "name": {"full": "web1.example.com", "short": "web1"},
        "environment": "prod",
    }
    assert pillar["port"] == 80
    assert pillar["url"] == "http://eu:80/"
    metadata = pillar["__layrix__"]
    assert list(metadata) == ["nodename", "classes", "applications", "environment"]
    assert metadata == {
        "nodename": "web1.example.com",
        "classes": ["base", "web"],
        "applications": ["ntp", "nginx"],
        "environment": "prod",
    }


@pytest.mark.parametrize(
    "own, expected",
    [
        # Not a hash: dropped, exactly the four entries remain.
        ('"just text"', {}),
        ("[1, 2]", {}),
        ("null", {}),
        # A hash keeps its other entries first; the four follow, replacing the node's.
        ("{source: s, environment: mine, extra: [1]}", {"source": "s", "extra": [1]}),
        ("{nodename: fake, classes: fake}", {}),
    ],
    ids=["string", "list", "null", "hash", "hash-of-metadata-keys"],
)
def test_a_layrix_entry_of_the_node_is_merged_into_the_metadata(make_inventory, own, expected):
    base = make_inventory({
        "nodes/a.yml": f"""
            environment: dev
            parameters:
              first: 1
              __layrix__: {own}
              last: 2
        """,
    })
    pillar = pillar_of(base)
    assert list(pillar) == [AUTOMATIC, "first", "last", "__layrix__"]
    metadata = pillar["__layrix__"]
    assert list(metadata) == [*expected, "nodename", "classes", "applications", "environment"]
    assert metadata == {**expected, "nodename": "a", "classes": [], "applications": [], "environment": "dev"}


def test_a_node_without_applications_has_an_empty_list(make_inventory):
    base = make_inventory({"nodes/a.yml": ""})
    assert pillar_of(base)["__layrix__"]["applications"] == []
    assert pillar_of(base)["__layrix__"]["environment"] == "base"


def test_nodename_is_the_minion_id_as_given(make_inventory):
    base = make_inventory({"nodes/host.example.com.yml": ""})
    pillar = pillar_of(base, "host.example.com")
    assert pillar["__layrix__"]["nodename"] == "host.example.com"
    with pytest.raises(RuntimeError) as caught:
        pillar_of(base, "HOST.example.com")
    assert str(caught.value) == "node 'HOST.example.com' not found"


def test_each_call_reads_the_inventory_afresh(make_inventory, tmp_path):
    base = make_inventory({"nodes/a.yml": "parameters: {x: 1}\n"})
    assert pillar_of(base)["x"] == 1
    with open(f"{base}/nodes/a.yml", "w") as f:
        f.write("parameters: {x: 2}\n")
    assert pillar_of(base)["x"] == 2


def test_results_are_new_objects_each_time(make_inventory):
    base = make_inventory({"nodes/a.yml": "parameters: {x: {y: [1]}}\n"})
    first = pillar_of(base)
    first["x"]["y"].append(2)
    assert pillar_of(base)["x"] == {"y": [1]}


# Queries: evaluated by ext_pillar against the exports of every node.

QUERY_INVENTORY = {
    "nodes/web1.yml": "exports: {ip: 10.0.0.1, role: web}\n",
    "nodes/web2.yml": "environment: prod\nexports: {ip: 10.0.0.2, role: web}\n",
    "nodes/db1.yml": "exports: {role: db}\n",
    "nodes/q.yml": """
        parameters:
          ips: $[ exports:ip ]
          all: $[ +AllEnvs exports:ip ]
          webs: $[ if exports:role == web ]
          nested:
            - text $[ exports:role ]
    """,
}


def test_queries_are_evaluated_against_the_other_nodes_exports(make_inventory):
    base = make_inventory(QUERY_INVENTORY)
    pillar = pillar_of(base, "q")
    assert pillar["ips"] == {"web1": "10.0.0.1"}
    assert pillar["all"] == {"web1": "10.0.0.1", "web2": "10.0.0.2"}
    assert pillar["webs"] == ["web1"]
    assert pillar["nested"][0].startswith("text Hash(")
    assert 'String("db1"): String("db")' in pillar["nested"][0]


def test_a_node_without_queries_does_not_merge_the_others(make_inventory):
    # The broken node would fail the exports inventory; a node without
    # queries never builds it.
    base = make_inventory({**QUERY_INVENTORY, "nodes/broken.yml": "classes: [missing]\n"})
    assert pillar_of(base, "web1")["__layrix__"]["nodename"] == "web1"
    with pytest.raises(RuntimeError) as caught:
        pillar_of(base, "q")
    assert str(caught.value) == "node 'broken' not found"
    assert str(caught.value.__cause__) == "class 'missing' not found"


@pytest.mark.parametrize(
    "where",
    ["parameters: {deep: {list: [{q: '$[ exports:ip ]'}]}}", "exports: {seen: '$[ exports:ip ]'}"],
    ids=["nested-parameter", "export"],
)
def test_a_query_anywhere_below_a_top_level_value_triggers_evaluation(make_inventory, where):
    base = make_inventory({**QUERY_INVENTORY, "nodes/broken.yml": "classes: [missing]\n", "nodes/z.yml": where})
    with pytest.raises(RuntimeError) as raised:
        pillar_of(base, "z")
    assert str(raised.value) == "node 'broken' not found"


# pillarenv and allow_adapter_env_override

OVERRIDE_INVENTORY = {
    "nodes/web1.yml": "environment: prod\nexports: {ip: 10.0.0.1}\n",
    "nodes/web2.yml": "environment: dev\nexports: {ip: 10.0.0.2}\n",
    "nodes/q.yml": "environment: prod\napplications: [app]\nparameters: {ips: '$[ exports:ip ]'}\n",
}


@pytest.mark.parametrize(
    "allow, pillarenv, environment, ips",
    [
        (False, None, "prod", {"web1": "10.0.0.1"}),
        (False, "dev", "prod", {"web1": "10.0.0.1"}),
        (True, None, "prod", {"web1": "10.0.0.1"}),
        (True, "dev", "dev", {"web2": "10.0.0.2"}),
        (True, "qa", "qa", {}),
    ],
)
def test_pillarenv_replaces_the_environment_only_when_allowed(make_inventory, allow, pillarenv, environment, ips):
    base = make_inventory(OVERRIDE_INVENTORY)
    pillar = tessellon.ext_pillar("q", None, pillarenv, inventory_base_uri=base, allow_adapter_env_override=allow)
    assert pillar["__layrix__"]["environment"] == environment
    assert pillar[AUTOMATIC]["environment"] == environment
    assert pillar["ips"] == ips
    top = tessellon.top("q", pillarenv, inventory_base_uri=base, allow_adapter_env_override=allow)
    assert top == {environment: ["app"]}
