"""Inventory and Node objects: creation only through load and merge_node,
read-only properties, independence, and their binding to the creating
thread."""

import gc
import os
import subprocess
import sys
import threading

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)

NODE_PATH = "tessellon::python::node::PyNode"
INVENTORY_PATH = "tessellon::python::inventory::PyInventory"

FILES = {
    "classes/base.yml": "applications: [ntp]\nparameters: {zone: eu}\n",
    "nodes/web1.yml": """
        classes: [base]
        environment: prod
        applications: [nginx]
        parameters:
          port: 80
          peers: $[ +AllEnvs exports:ip ]
        exports:
          ip: 10.0.0.1
    """,
    "nodes/web2.yml": "exports: {ip: 10.0.0.2}\n",
}


@pytest.fixture
def inventory(make_inventory):
    return tessellon.load(inventory_base_uri=make_inventory(FILES))


def test_node_names_follow_the_node_table(make_inventory):
    names = [f"n{i}" for i in range(12)]
    base = make_inventory({f"nodes/{n}.yml": "" for n in names})
    listed = [f[: -len(".yml")] for f in os.listdir(os.path.join(base, "nodes"))]
    inventory = tessellon.load(inventory_base_uri=base)
    assert inventory.node_names() == listed
    assert inventory.node_names() is not inventory.node_names()


def test_node_properties(inventory):
    node = inventory.merge_node("web1")
    assert node.name == "web1"
    assert node.classes == ["base"]
    assert node.applications == ["ntp", "nginx"]
    assert node.environment == "prod"
    assert list(node.parameters) == ["_layrix_", "zone", "port", "peers"]
    assert node.exports == {"ip": "10.0.0.1"}


def test_merge_node_leaves_queries_unevaluated_while_ext_pillar_evaluates_them(inventory, make_inventory):
    peers = inventory.merge_node("web1").parameters["peers"]
    assert isinstance(peers, str) and peers.startswith("InvQueryData { needs_all_envs: true")
    base = make_inventory(FILES)
    assert tessellon.ext_pillar("web1", inventory_base_uri=base)["peers"] == {
        "web1": "10.0.0.1", "web2": "10.0.0.2",
    }


def test_merge_node_of_an_unknown_name(inventory):
    with pytest.raises(RuntimeError) as caught:
        inventory.merge_node("web3")
    assert str(caught.value) == "node 'web3' not found"
    assert caught.value.args == ("node 'web3' not found",)
    assert caught.value.__cause__ is None


def test_merge_node_failure_is_the_merge_error(make_inventory):
    base = make_inventory({"nodes/a.yml": "classes: [gone]\n", "nodes/b.yml": ""})
    inventory = tessellon.load(inventory_base_uri=base)
    with pytest.raises(RuntimeError) as raised:
        inventory.merge_node("a")
    assert str(raised.value) == "class 'gone' not found"
    assert inventory.merge_node("b").name == "b"  # the inventory stays usable


def test_every_read_builds_new_objects(inventory):
    node = inventory.merge_node("web1")
    first = node.parameters
    first["zone"] = "changed"
    first["_layrix_"]["name"]["full"] = "changed"
    second = node.parameters
    assert second is not first
    assert second["zone"] == "eu" and second["_layrix_"]["name"]["full"] == "web1"
    classes = node.classes
    classes.append("x")
    assert node.classes == ["base"]


def test_merging_twice_gives_independent_equal_nodes(inventory):
    one, two = inventory.merge_node("web1"), inventory.merge_node("web1")
    assert one is not two
    assert one.parameters == two.parameters


def test_a_node_outlives_its_inventory(inventory):
    node = inventory.merge_node("web1")
    del inventory
    gc.collect()
    assert node.parameters["zone"] == "eu"


@pytest.mark.parametrize("cls", [tessellon.Inventory, tessellon.Node], ids=["Inventory", "Node"])
def test_no_constructor(cls):
    for make in (lambda: cls(), lambda: cls("x"), lambda: cls.__new__(cls)):
        with pytest.raises(TypeError) as caught:
            make()
        assert str(caught.value) == f"No constructor defined for {cls.__name__}"


@pytest.mark.parametrize("prop", ["name", "classes", "applications", "environment", "parameters", "exports"])
def test_node_properties_are_read_only(inventory, prop):
    node = inventory.merge_node("web1")
    with pytest.raises(AttributeError):
        setattr(node, prop, "x")
    with pytest.raises(AttributeError):
        delattr(node, prop)
    assert getattr(node, prop) == getattr(inventory.merge_node("web1"), prop)


# Threads


def run_in_thread(function):
    """Runs `function` on a new thread; returns what it raised (or None)."""
    raised = []

    def body():
        try:
            function()
        except BaseException as e:  # noqa: B036 - the fault is a BaseException
            # Without its traceback, whose frames would hold the objects in a
            # reference cycle that the collector might free on another thread.
            raised.append(e.with_traceback(None))

    thread = threading.Thread(target=body)
    thread.start()
    thread.join()
    return raised[0] if raised else None


@pytest.mark.parametrize(
    "use, path",
    [
        (lambda inv, node: inv.node_names(), INVENTORY_PATH),
        (lambda inv, node: inv.merge_node("web1"), INVENTORY_PATH),
        (lambda inv, node: inv.merge_node(7), INVENTORY_PATH),
        *[(lambda inv, node, p=p: getattr(node, p), NODE_PATH)
          for p in ["name", "classes", "applications", "environment", "parameters", "exports"]],
    ],
    ids=["node_names", "merge_node", "merge_node-bad-argument", "name", "classes", "applications",
         "environment", "parameters", "exports"],
)
def test_use_from_another_thread_is_an_internal_fault(inventory, use, path):
    node = inventory.merge_node("web1")
    raised = run_in_thread(lambda: use(inventory, node))
    assert type(raised) is tessellon.InternalFault
    assert f"{path} is unsendable, but sent to another thread" in str(raised)
    # Still fine on the creating thread.
    assert inventory.node_names() and node.name == "web1"


def test_objects_made_on_another_thread_belong_to_that_thread(make_inventory, monkeypatch):
    base = make_inventory(FILES)
    made = {}

    def make():
        made["inventory"] = tessellon.load(inventory_base_uri=base)
        made["node"] = made["inventory"].merge_node("web2")
        made["names"] = made["inventory"].node_names()

    assert run_in_thread(make) is None
    with pytest.raises(tessellon.InternalFault, match=f"{NODE_PATH} is unsendable"):
        made["node"].exports
    assert sorted(made["names"]) == ["web1", "web2"]
    # Released here, on the wrong thread: reported, leaked, no crash.
    unraisable = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: unraisable.append(str(u.exc_value)))
    made.clear()
    gc.collect()
    assert sorted(unraisable) == [
        f"{INVENTORY_PATH} is unsendable, but is being dropped on another thread",
        f"{NODE_PATH} is unsendable, but is being dropped on another thread",
    ]


def test_dropping_on_another_thread_is_reported_not_raised(inventory, monkeypatch):
    reports = []
    monkeypatch.setattr(sys, "unraisablehook", lambda u: reports.append((type(u.exc_value), str(u.exc_value))))
    box = [inventory.merge_node("web1")]
    raised = run_in_thread(box.clear)
    assert raised is None
    assert reports == [(RuntimeError, f"{NODE_PATH} is unsendable, but is being dropped on another thread")]


def test_inventories_alive_at_exit_are_let_go_while_other_threads_run(make_inventory):
    # The interpreter shuts down holding inventories (one a module global,
    # one in a thread's frame) while daemon threads keep calling the module,
    # some of them on threads of their own: the process ends cleanly, the
    # calls cut short where the shutdown stops their threads.
    base = make_inventory(FILES)
    code = f"""
import threading, tessellon
base = {base!r}
kept = tessellon.load(inventory_base_uri=base)
def churn():
    mine = tessellon.load(inventory_base_uri=base)
    while True:
        tessellon.load(inventory_base_uri=base).merge_node("web2")
        tessellon.ext_pillar("web1", inventory_base_uri=base, cache=True)
        tessellon.ext_pillar("web1", inventory_base_uri=base, threads=4)
for _ in range(3):
    threading.Thread(target=churn, daemon=True).start()
for _ in range(20):
    del kept
    kept = tessellon.load(inventory_base_uri=base)
print(sorted(kept.node_names()))
"""
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    for _ in range(5):
        done = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=120, env=env)
        # (Objects the daemon threads still hold are never let go: the
        # binding may list them at exit.)
        assert (done.returncode, done.stdout) == (0, "['web1', 'web2']\n"), done.stderr
        assert "Fatal" not in done.stderr and "Traceback" not in done.stderr, done.stderr
