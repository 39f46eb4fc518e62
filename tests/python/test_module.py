"""The module surface: docstrings, members, text signatures, re-import."""

import importlib
import inspect
import subprocess
import sys
import textwrap

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)


def test_module_docstring_opens_with_its_title():
    assert tessellon.__doc__.startswith("The `tessellon` Python module.\n\nUsage from Python:\n")


def test_module_docstring_shows_the_four_calls_in_a_python_example():
    doc = tessellon.__doc__
    example = doc[doc.index("```python\n") : doc.rindex("```")]
    assert "import tessellon" in example
    for comment, call in [
        ("# Salt ext_pillar interface", 'ext_pillar("node1.example.com", inventory_base_uri="/srv/layrix")'),
        ("# Salt master_tops interface (single minion)", 'top(minion_id="node1.example.com")'),
        ("# Salt master_tops interface (full inventory)", "top(minion_id=None)"),
        ("# Low-level inventory access", "load()"),
    ]:
        at = example.index(comment)
        assert call in example[at:], comment
    assert ".merge_node(" in example[example.index("load()") :]


def test_module_lists_its_members_in_all_in_registration_order():
    assert tessellon.__all__ == ["Inventory", "Node", "ext_pillar", "top", "load"]
    for name in tessellon.__all__:
        assert hasattr(tessellon, name)


def test_classes_carry_no_module_qualifier_in_their_names():
    for cls, name in [(tessellon.Inventory, "Inventory"), (tessellon.Node, "Node")]:
        assert cls.__name__ == name
        assert cls.__qualname__ == name
        assert cls.__module__ == "tessellon"


SIGNATURES = [
    (
        "ext_pillar",
        "(minion_id, pillar=None, pillarenv=None, storage_type='yaml_fs', "
        "inventory_base_uri='/etc/layrix', nodes_uri='nodes', classes_uri='classes', "
        "class_mappings=None, class_mappings_match_path=False, compose_node_name=False, "
        "default_environment='base', allow_adapter_env_override=False, "
        "ignore_class_notfound=False, **kwargs)",
    ),
    (
        "top",
        "(minion_id=None, pillarenv=None, storage_type='yaml_fs', "
        "inventory_base_uri='/etc/layrix', nodes_uri='nodes', classes_uri='classes', "
        "class_mappings=None, class_mappings_match_path=False, compose_node_name=False, "
        "default_environment='base', allow_adapter_env_override=False, "
        "ignore_class_notfound=False, **kwargs)",
    ),
    (
        "load",
        "(storage_type='yaml_fs', inventory_base_uri='/etc/layrix', nodes_uri='nodes', "
        "classes_uri='classes', class_mappings=None, class_mappings_match_path=False, "
        "compose_node_name=False, default_environment='base', ignore_class_notfound=False)",
    ),
]


@pytest.mark.parametrize("name, expected", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_function_signatures(name, expected):
    function = getattr(tessellon, name)
    signature = inspect.signature(function)
    assert str(signature) == expected
    for parameter in signature.parameters.values():
        if parameter.name == "kwargs":
            assert parameter.kind is inspect.Parameter.VAR_KEYWORD
        else:
            assert parameter.kind is inspect.Parameter.POSITIONAL_OR_KEYWORD


@pytest.mark.parametrize("name, expected", SIGNATURES, ids=[s[0] for s in SIGNATURES])
def test_text_signatures_write_str_defaults_in_double_quotes(name, expected):
    # The docstring's first line as written, from which the interpreter
    # takes the signature.
    assert getattr(tessellon, name).__text_signature__ == expected.replace("'", '"')


def test_ext_pillar_docstring_keeps_its_escaped_backslash():
    lines = tessellon.ext_pillar.__doc__.splitlines()
    assert 'or `"/^www\\\\d+/ webserver"` that auto-include classes for nodes matching' in lines


@pytest.mark.parametrize(
    "method, expected",
    [("merge_node", "(self, /, name)"), ("node_names", "(self, /)")],
)
def test_inventory_method_signatures(method, expected):
    assert str(inspect.signature(getattr(tessellon.Inventory, method))) == expected


@pytest.mark.parametrize(
    "function, first_line, also",
    [
        (
            "ext_pillar",
            "Return pillar data for a single Salt minion.",
            ["`__layrix__`", "`allow_adapter_env_override`", '"* default"', "webserver", "`pillar`",
             "`propagate_pillar_data_to_layrix`", "future release"],
        ),
        (
            "top",
            "Return top data for the Salt `master_tops` interface.",
            ["When `minion_id` is provided, returns `{environment: [applications]}`",
             "When `minion_id` is `None`, returns `{environment: {node: [applications]}}`"],
        ),
        (
            "load",
            "Low-level inventory loader.",
            ["Returns a [`PyInventory`] object that can be queried for node names"],
        ),
    ],
)
def test_function_docstrings_follow_the_signature(function, first_line, also):
    doc = getattr(tessellon, function).__doc__
    assert doc.splitlines()[0] == first_line
    for text in also:
        assert text in " ".join(doc.split("\n")), text


def test_inventory_and_node_docstrings():
    inventory_doc = tessellon.Inventory.__doc__
    node_doc = tessellon.Node.__doc__
    assert inventory_doc.startswith("A loaded layrix inventory.")
    assert "[`load`]" in inventory_doc and "[`tessellon.load`]" in inventory_doc
    assert "[`merge_node`]" in inventory_doc
    assert node_doc.startswith(
        "A merged layrix node.\n\nProvides read-only access to the fully-merged parameters, classes,\n"
        "applications, and environment of a single inventory node."
    )
    for doc in (inventory_doc, node_doc):
        assert "**This type cannot be sent between threads**" in doc

    merge_doc = tessellon.Inventory.merge_node.__doc__
    assert merge_doc.startswith("Fully merge a single node and return the result.")
    assert "This resolves class inheritance, interpolation, and inventory queries." in merge_doc
    assert "Raises `RuntimeError` if the node does not exist or merging fails." in merge_doc
    assert tessellon.Inventory.node_names.__doc__ == "Return the names of all loaded nodes in insertion order."


@pytest.mark.parametrize(
    "prop, starts",
    [
        ("name", "The node name ("),
        ("classes", "The list of classes this node inherits from."),
        ("applications", "The list of applications (states) for this node."),
        ("environment", "The node's environment ("),
        ("parameters", "The node's merged parameters as a Python `dict`."),
        ("exports", "The node's exports as a Python `dict`."),
    ],
)
def test_node_properties_are_documented(prop, starts):
    doc = getattr(tessellon.Node, prop).__doc__
    assert doc.startswith(starts)
    if prop == "environment":
        assert "base" in doc and "production" in doc
    if prop == "parameters":
        assert "Insertion order of keys is preserved." in doc


def test_internal_fault_is_a_base_exception_but_not_an_exception():
    fault = tessellon.InternalFault
    assert issubclass(fault, BaseException)
    assert not issubclass(fault, Exception)


def test_reimport_returns_the_same_module_object(make_inventory):
    base = make_inventory({"classes/c.yml": "parameters: {x: 1}", "nodes/a.yml": "classes: [c]"})
    original = sys.modules.pop("tessellon")
    members = {name: getattr(original, name) for name in original.__all__}
    try:
        for _ in range(2):  # a second removal still finds the one module
            again = importlib.import_module("tessellon")
            assert again is original
            del sys.modules["tessellon"]
        again = importlib.import_module("tessellon")
        assert again is original
        assert again.__all__ == ["Inventory", "Node", "ext_pillar", "top", "load"]
        assert {name: getattr(again, name) for name in again.__all__} == members
        assert again.__doc__.startswith("The `tessellon` Python module.")
        assert again.InternalFault is original.InternalFault
        with pytest.raises(TypeError, match="No constructor defined for Node"):
            again.Node()
        # The functions and classes work as before.
        assert again.ext_pillar("a", inventory_base_uri=base)["x"] == 1
        assert again.top("a", inventory_base_uri=base) == {"base": []}
        node = again.load(inventory_base_uri=base).merge_node("a")
        assert isinstance(node, original.Node)
        assert node.parameters == {"_layrix_": {"name": {"full": "a", "short": "a"}, "environment": "base"}, "x": 1}
    finally:
        sys.modules["tessellon"] = original


def test_reimport_in_a_fresh_process_returns_the_same_module_object():
    # From the very first import on, without pytest's own imports in between.
    script = textwrap.dedent(
        """
        import importlib, sys
        import tessellon
        first = tessellon
        del sys.modules["tessellon"]
        second = importlib.import_module("tessellon")
        del sys.modules["tessellon"]
        import tessellon as third
        print(first is second is third, third.__name__, third.__spec__.name)
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "True tessellon tessellon\n"
    assert done.stderr == ""


def test_a_sub_interpreter_cannot_import_the_module():
    # In a child process, so that the sub-interpreter cannot disturb this one.
    script = textwrap.dedent(
        """
        import tessellon, _xxsubinterpreters as interpreters
        interp = interpreters.create()
        try:
            interpreters.run_string(interp, "import tessellon")
        except interpreters.RunFailedError as e:
            print(e)
        """
    )
    pytest.importorskip("_xxsubinterpreters")
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=60)
    assert done.returncode == 0, done.stderr
    assert "ImportError" in done.stdout
    assert "does not support sub-interpreters" in done.stdout
