"""top: {environment: [applications]} for one minion, and
{environment: {node: [applications]}} over all nodes."""

import os

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)


def node_order(base):
    """Node names in the order the directory lists them (the table order)."""
    return [name[: -len(".yml")] for name in os.listdir(os.path.join(base, "nodes"))]


def test_one_minion(make_inventory):
    base = make_inventory({
        "classes/common.yml": "applications: [ntp, ssh]\n",
        "nodes/a.yml": "classes: [common]\nenvironment: prod\napplications: [nginx, ~ntp]\n",
        "nodes/b.yml": "",
    })
    assert tessellon.top("a", inventory_base_uri=base) == {"prod": ["ssh", "nginx"]}
    assert tessellon.top(minion_id="b", inventory_base_uri=base) == {"base": []}


def test_one_minion_that_fails_raises(make_inventory):
    base = make_inventory({"nodes/a.yml": "classes: [gone]\n"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.top("b", inventory_base_uri=base)
    assert str(raised.value) == "node 'b' not found"
    with pytest.raises(RuntimeError) as raised:
        tessellon.top("a", inventory_base_uri=base)
    assert str(raised.value) == "class 'gone' not found"


def test_all_nodes_of_an_empty_inventory(make_inventory):
    assert tessellon.top(inventory_base_uri=make_inventory()) == {}


def test_all_nodes_are_grouped_by_environment_in_table_order(make_inventory):
    environments = {"a": "prod", "b": "dev", "c": "prod", "d": "test", "e": "dev"}
    base = make_inventory(
        {f"nodes/{n}.yml": f"environment: {e}\napplications: [app_{n}]\n" for n, e in environments.items()}
    )
    order = node_order(base)
    # Each environment sits where the last of its nodes (in table order) put it.
    expected_envs = []
    for name in order:
        env = environments[name]
        if env in expected_envs:
            expected_envs.remove(env)
        expected_envs.append(env)

    top = tessellon.top(None, inventory_base_uri=base)
    assert list(top) == expected_envs
    for env, nodes in top.items():
        assert list(nodes) == [n for n in order if environments[n] == env]
        assert all(apps == [f"app_{n}"] for n, apps in nodes.items())


def test_all_nodes_share_one_str_per_application_name(make_inventory):
    # A fleet's nodes list the same few applications: the answer holds each
    # name once, however many nodes list it (and stays a plain list of str).
    base = make_inventory({
        "classes/web.yml": "applications: [a_long_application_name, nginx]\n",
        **{f"nodes/n{i}.yml": "classes: [web]\n" for i in range(5)},
        "nodes/other.yml": "environment: prod\napplications: [a_long_application_name]\n",
    })
    top = tessellon.top(None, inventory_base_uri=base)
    lists = [apps for nodes in top.values() for apps in nodes.values()]
    assert len(lists) == 6
    firsts = {id(apps[0]) for apps in lists}
    assert len(firsts) == 1 and lists[0][0] == "a_long_application_name"
    assert all(type(name) is str for apps in lists for name in apps)
    assert top == {"base": {f"n{i}": ["a_long_application_name", "nginx"] for i in range(5)},
                   "prod": {"other": ["a_long_application_name"]}}


def test_all_nodes_with_queries_match_the_one_node_results(make_inventory):
    files = {f"nodes/web{i}.yml": f"exports: {{ip: 10.0.0.{i}}}\napplications: [web]\n" for i in range(6)}
    # Several nodes hold queries, in two environments.
    files.update({
        f"nodes/q{i}.yml": "parameters:\n  ips: $[ exports:ip ]\napplications: [query]\n" for i in range(3)
    })
    files["nodes/p.yml"] = "environment: prod\nexports: {ip: 10.1.0.1}\nparameters: {x: '$[ exports:ip ]'}\n"
    base = make_inventory(files)
    everything = tessellon.top(None, inventory_base_uri=base)
    for name in node_order(base):
        ((env, apps),) = tessellon.top(name, inventory_base_uri=base).items()
        assert everything[env][name] == apps


def test_all_nodes_raise_on_the_first_failing_node(make_inventory):
    base = make_inventory({"nodes/good.yml": "", "nodes/bad.yml": "parameters: {x: '${missing}'}\n"})
    with pytest.raises(RuntimeError) as caught:
        tessellon.top(None, inventory_base_uri=base)
    assert "missing" in str(caught.value)


# The two names swap roles, so that on any file system one case has the
# querying node first in the table and the other the failing node first.
@pytest.mark.parametrize("querying, failing", [("q", "bad"), ("bad", "q")])
def test_all_nodes_raise_as_a_node_by_node_walk_would(make_inventory, querying, failing):
    # The querying node merges, and fails only once its query is evaluated;
    # the failing node fails its plain merge. Walking the table, whichever
    # comes first decides: the querying node first means the exports
    # inventory built for it meets the failing node.
    base = make_inventory({
        "classes/c.yml": "parameters:\n  p: $[ exports:ip ]\n",
        f"nodes/{querying}.yml": "classes: [c]\nparameters:\n  p: [1]\n",
        f"nodes/{failing}.yml": "classes: [gone]\n",
        **{f"nodes/ok{i}.yml": f"exports: {{ip: {i}}}\n" for i in range(4)},
    })
    order = node_order(base)
    with pytest.raises(RuntimeError) as caught:
        tessellon.top(None, inventory_base_uri=base)
    if order.index(querying) < order.index(failing):
        assert str(caught.value) == f"node '{failing}' not found"
        assert str(caught.value.__cause__) == "class 'gone' not found"
    else:
        assert str(caught.value) == "class 'gone' not found"
        assert caught.value.__cause__ is None


def test_all_nodes_raise_when_a_query_fails_to_render(make_inventory):
    base = make_inventory({
        "classes/c.yml": "parameters:\n  p: $[ exports:ip ]\n",
        "nodes/q.yml": "classes: [c]\nparameters:\n  p: [1]\n",
        **{f"nodes/ok{i}.yml": f"exports: {{ip: {i}}}\nparameters: {{x: '$[ exports:ip ]'}}\n" for i in range(4)},
    })
    inventory = tessellon.load(inventory_base_uri=base)
    assert [inventory.merge_node(n).name for n in inventory.node_names()]  # every plain merge succeeds
    for call in (lambda: tessellon.top(None, inventory_base_uri=base),
                 lambda: tessellon.top("q", inventory_base_uri=base)):
        with pytest.raises(RuntimeError) as caught:
            call()
        assert str(caught.value) == "type conflict while resolving references"
        assert caught.value.__cause__ is None


@pytest.mark.parametrize(
    "allow, pillarenv, expected",
    [
        (False, "qa", {"prod": {"a": []}, "dev": {"b": []}}),
        (True, None, {"prod": {"a": []}, "dev": {"b": []}}),
        (True, "qa", {"qa": {"a": [], "b": []}}),
    ],
)
def test_all_nodes_with_the_environment_override(make_inventory, allow, pillarenv, expected):
    base = make_inventory({"nodes/a.yml": "environment: prod\n", "nodes/b.yml": "environment: dev\n"})
    top = tessellon.top(None, pillarenv, inventory_base_uri=base, allow_adapter_env_override=allow)
    assert {env: dict(nodes) for env, nodes in top.items()} == expected
