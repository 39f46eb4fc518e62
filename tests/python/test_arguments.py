"""Argument binding and conversion of ext_pillar, top, load and merge_node:
what is accepted, and the exact TypeError texts for what is not."""

import collections
import inspect
import re
import subprocess

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)

# Every call below that gets past argument conversion would read this
# directory and fail with RuntimeError; a TypeError therefore proves that
# conversion failed first, before any file was looked at.
MISSING = "/nonexistent/tessellon-arguments"

STR_PARAMETERS = {
    "ext_pillar": ["minion_id", "storage_type", "inventory_base_uri", "nodes_uri", "classes_uri",
                   "default_environment"],
    "top": ["storage_type", "inventory_base_uri", "nodes_uri", "classes_uri", "default_environment"],
    "load": ["storage_type", "inventory_base_uri", "nodes_uri", "classes_uri", "default_environment"],
}
BOOL_PARAMETERS = {
    "ext_pillar": ["class_mappings_match_path", "compose_node_name", "allow_adapter_env_override",
                   "ignore_class_notfound"],
    "top": ["class_mappings_match_path", "compose_node_name", "allow_adapter_env_override",
            "ignore_class_notfound"],
    "load": ["class_mappings_match_path", "compose_node_name", "ignore_class_notfound"],
}


def call(function, **kwargs):
    """Calls the function with a missing inventory unless told otherwise."""
    kwargs.setdefault("inventory_base_uri", MISSING)
    if function == "ext_pillar":
        kwargs.setdefault("minion_id", "node")
    return getattr(tessellon, function)(**kwargs)


def type_error(function, **kwargs):
    with pytest.raises(TypeError) as caught:
        call(function, **kwargs)
    return str(caught.value)


@pytest.mark.parametrize(
    "function, name",
    [(f, n) for f, names in STR_PARAMETERS.items() for n in names],
)
@pytest.mark.parametrize(
    "bad, type_name", [(None, "NoneType"), (3, "int"), (b"yaml_fs", "bytes"), (["x"], "list")]
)
def test_str_parameters_take_only_str(function, name, bad, type_name):
    assert type_error(function, **{name: bad}) == (
        f"argument '{name}': '{type_name}' object cannot be converted to 'str'"
    )


@pytest.mark.parametrize(
    "function, name",
    [(f, n) for f, names in BOOL_PARAMETERS.items() for n in names],
)
@pytest.mark.parametrize(
    "bad, type_name", [(None, "NoneType"), (0, "int"), (1, "int"), ("true", "str"), (1.0, "float")]
)
def test_bool_parameters_take_only_true_and_false(function, name, bad, type_name):
    assert type_error(function, **{name: bad}) == (
        f"argument '{name}': '{type_name}' object cannot be converted to 'bool'"
    )


@pytest.mark.parametrize("function", ["ext_pillar", "top", "load"])
@pytest.mark.parametrize("value", [True, False])
def test_bool_parameters_accept_true_and_false(function, value):
    flags = {name: value for name in BOOL_PARAMETERS[function]}
    with pytest.raises(RuntimeError, match="^error loading repository at "):
        call(function, **flags)


def test_numpy_bool_scalars_are_accepted_as_booleans(make_inventory):
    numpy = pytest.importorskip("numpy")
    base = make_inventory({"nodes/a.yml": "classes: [missing]\n"})
    with pytest.raises(RuntimeError) as raised:
        tessellon.ext_pillar("a", inventory_base_uri=base, ignore_class_notfound=numpy.bool_(False))
    assert str(raised.value) == "class 'missing' not found"
    pillar = tessellon.ext_pillar("a", inventory_base_uri=base, ignore_class_notfound=numpy.bool_(True))
    assert pillar["__layrix__"]["classes"] == ["missing"]  # skipped, still listed


def test_numpy_integers_are_not_booleans():
    numpy = pytest.importorskip("numpy")
    message = type_error("load", compose_node_name=numpy.int64(1))
    assert message.startswith("argument 'compose_node_name': ")


# class_mappings: None or a sequence of str, never a bare str.


@pytest.mark.parametrize("function", ["ext_pillar", "top", "load"])
def test_class_mappings_as_one_string_is_rejected(function):
    message = type_error(function, class_mappings="* default")
    assert message.startswith("argument 'class_mappings': ")
    assert "str cannot be taken as a list" in message


@pytest.mark.parametrize(
    "bad, type_name",
    [
        ({"* default"}, "set"),
        ({"* default": 1}, "dict"),
        ((m for m in ["* default"]), "generator"),
        (5, "int"),
    ],
    ids=["set", "dict", "generator", "int"],
)
def test_class_mappings_that_are_not_sequences_are_rejected(bad, type_name):
    message = type_error("load", class_mappings=bad)
    assert message.startswith(f"argument 'class_mappings': '{type_name}' object cannot be converted")


def test_class_mappings_items_must_be_str():
    assert type_error("load", class_mappings=["* a", 7]) == (
        "argument 'class_mappings': 'int' object cannot be converted to 'str'"
    )


@pytest.mark.parametrize(
    "mappings", [["* default"], ("* default",), collections.UserList(["* default"]), [], None],
    ids=["list", "tuple", "user-list", "empty", "none"],
)
def test_class_mappings_sequences_are_accepted(make_inventory, mappings):
    base = make_inventory({"nodes/a.yml": "", "classes/default.yml": "applications: [app]\n"})
    pillar = tessellon.ext_pillar("a", inventory_base_uri=base, class_mappings=mappings)
    expected = ["default"] if mappings else []
    assert pillar["__layrix__"]["classes"] == expected


# None where allowed, and the remaining per-function parameters.


def test_none_is_taken_where_allowed(make_inventory):
    base = make_inventory({"nodes/a.yml": "environment: prod\napplications: [app]\n"})
    pillar = tessellon.ext_pillar("a", None, None, inventory_base_uri=base, class_mappings=None)
    assert pillar["__layrix__"]["nodename"] == "a"
    assert tessellon.top(None, None, inventory_base_uri=base) == {"prod": {"a": ["app"]}}
    assert tessellon.top(minion_id="a", pillarenv=None, inventory_base_uri=base) == {"prod": ["app"]}


def test_pillar_takes_a_dict_or_subclass_and_ignores_it(make_inventory):
    base = make_inventory({"nodes/a.yml": "parameters: {x: 1}\n"})
    plain = tessellon.ext_pillar("a", inventory_base_uri=base)
    assert tessellon.ext_pillar("a", {"x": 2, "y": 3}, inventory_base_uri=base) == plain
    assert tessellon.ext_pillar("a", collections.OrderedDict(x=2), inventory_base_uri=base) == plain


@pytest.mark.parametrize("bad, type_name", [([], "list"), ("x", "str"), (1, "int")])
def test_pillar_other_than_dict_is_rejected(bad, type_name):
    assert type_error("ext_pillar", pillar=bad) == (
        f"argument 'pillar': '{type_name}' object cannot be converted to 'dict'"
    )


def test_a_list_as_second_positional_argument_of_ext_pillar_is_a_bad_pillar():
    with pytest.raises(TypeError, match="^argument 'pillar': 'list' object"):
        tessellon.ext_pillar("node", [], inventory_base_uri=MISSING)


@pytest.mark.parametrize("function", ["ext_pillar", "top"])
@pytest.mark.parametrize("bad, type_name", [(1, "int"), (["prod"], "list")])
def test_pillarenv_takes_none_or_str(function, bad, type_name):
    assert type_error(function, pillarenv=bad) == (
        f"argument 'pillarenv': '{type_name}' object cannot be converted to 'str'"
    )


def test_top_minion_id_takes_none_or_str():
    assert type_error("top", minion_id=5) == "argument 'minion_id': 'int' object cannot be converted to 'str'"


# Conversion order and binding errors.


def test_arguments_are_converted_in_parameter_order_whatever_the_keyword_order():
    # Keywords given back to front: the earliest parameter is still the one named.
    message = type_error(
        "ext_pillar",
        ignore_class_notfound=1,
        default_environment=None,
        compose_node_name=1,
        class_mappings="x",
        storage_type=None,
        pillarenv=3,
        pillar=[],
    )
    assert message == "argument 'pillar': 'list' object cannot be converted to 'dict'"
    assert type_error("load", ignore_class_notfound=1, class_mappings="x", nodes_uri=None).startswith(
        "argument 'nodes_uri': "
    )


def test_conversion_errors_come_before_a_bad_storage_type():
    assert type_error("load", storage_type="nope", compose_node_name=0).startswith(
        "argument 'compose_node_name': "
    )


@pytest.mark.parametrize("function", ["ext_pillar", "top"])
@pytest.mark.parametrize(
    "kwargs, error, text",
    [
        ({"storage_type": "nope", "cache_validation": "x", "compose_node_name": 0}, TypeError,
         "argument 'compose_node_name': 'int' object cannot be converted to 'bool'"),
        ({"storage_type": "nope", "cache_validation": "x"}, ValueError,
         "cache_validation must be 'stat' or 'watch', not 'x'"),
        ({"storage_type": "nope", "cache": 1}, TypeError,
         "argument 'cache': 'int' object cannot be converted to 'bool'"),
        ({"storage_type": "nope", "cache": True, "cache_validation": "watch"}, ValueError,
         "unknown storage_type 'nope'"),
    ],
    ids=["parameter-first", "cache-keyword-next", "cache-type-next", "storage-type-last"],
)
def test_the_cache_keywords_are_checked_after_the_parameters_and_before_the_storage_type(
    function, kwargs, error, text
):
    with pytest.raises(error) as caught:
        call(function, **kwargs)
    assert str(caught.value) == text


def test_the_command_line_help_shows_the_functions_defaults():
    from test_cli import find_cli

    help_text = subprocess.run([find_cli(), "--help"], capture_output=True, text=True, timeout=60).stdout
    # Each option's description runs up to the next option line.
    described = dict(re.findall(r"^ {2}(?:-\w, )? *--([\w-]+)[^\n]*\n((?:(?! {2}(?:-\w, )? *--)[^\n]*\n)*)",
                                help_text, re.M))
    defaults = {name: p.default for name, p in inspect.signature(tessellon.load).parameters.items()}
    for option, parameter in [("inventory-base-uri", "inventory_base_uri"), ("nodes-uri", "nodes_uri"),
                              ("classes-uri", "classes_uri"), ("default-environment", "default_environment")]:
        assert f"(default: {defaults[parameter]})" in " ".join(described[option].split()), option
    # The single inventory file lies in the default inventory directory.
    assert f"(default: {defaults['inventory_base_uri']}/inventory.yml)" in described["inventory-file"]
    # The storage that --storage-type leaves selected is the functions' default.
    assert f"{defaults['storage_type']} (a directory tree, the default)" in described["storage-type"]


@pytest.mark.parametrize("function", ["ext_pillar", "top"])
def test_extra_keywords_of_ext_pillar_and_top_are_accepted_and_ignored(make_inventory, function):
    base = make_inventory({"nodes/a.yml": "applications: [app]\n"})
    plain = getattr(tessellon, function)("a", inventory_base_uri=base)
    extra = getattr(tessellon, function)(
        "a", inventory_base_uri=base, propagate_pillar_data_to_layrix=True, saltenv=None, anything=object()
    )
    assert extra == plain


@pytest.mark.parametrize(
    "invoke, message",
    [
        (lambda: tessellon.load(propagate_pillar_data_to_layrix=True),
         "load() got an unexpected keyword argument 'propagate_pillar_data_to_layrix'"),
        (lambda: tessellon.ext_pillar(),
         "ext_pillar() missing 1 required positional argument: 'minion_id'"),
        (lambda: tessellon.ext_pillar(pillar=None),
         "ext_pillar() missing 1 required positional argument: 'minion_id'"),
        (lambda: tessellon.ext_pillar("a", minion_id="b"),
         "ext_pillar() got multiple values for argument 'minion_id'"),
        (lambda: tessellon.top(None, minion_id="b"),
         "top() got multiple values for argument 'minion_id'"),
        (lambda: tessellon.load("yaml_fs", storage_type="yaml_fs"),
         "load() got multiple values for argument 'storage_type'"),
        (lambda: tessellon.ext_pillar(*["a"] * 14),
         "ext_pillar() takes from 1 to 13 positional arguments but 14 were given"),
        (lambda: tessellon.top(*[None] * 13),
         "top() takes from 0 to 12 positional arguments but 13 were given"),
        (lambda: tessellon.load(*["x"] * 10),
         "load() takes from 0 to 9 positional arguments but 10 were given"),
    ],
    ids=["load-unknown-keyword", "missing", "missing-with-keywords", "twice-ext_pillar", "twice-top",
         "twice-load", "too-many-ext_pillar", "too-many-top", "too-many-load"],
)
def test_binding_errors(invoke, message):
    with pytest.raises(TypeError) as caught:
        invoke()
    assert str(caught.value) == message


def test_positional_arguments_fill_the_parameters_in_order(make_inventory):
    base = make_inventory({"records/a.yml": "applications: [app]\n", "kinds/k.yml": ""})
    by_position = tessellon.top(
        "a", None, "yaml_fs", base, "records", "kinds", None, False, False, "dev", False, False
    )
    assert by_position == {"dev": ["app"]}
    inventory = tessellon.load("yaml_fs", base, "records", "kinds", ["* k"], False, False, "dev", False)
    assert inventory.merge_node("a").classes == ["k"]


def test_storage_type_left_out_selects_the_directory_tree(make_inventory):
    base = make_inventory({"nodes/a.yml": ""})
    assert tessellon.load(inventory_base_uri=base).node_names() == ["a"]


# merge_node


@pytest.fixture
def inventory(make_inventory):
    return tessellon.load(inventory_base_uri=make_inventory({"nodes/a.yml": ""}))


@pytest.mark.parametrize(
    "args, kwargs, message",
    [
        ((), {}, "merge_node() missing 1 required positional argument: 'name'"),
        ((1,), {}, "argument 'name': 'int' object cannot be converted to 'str'"),
        ((None,), {}, "argument 'name': 'NoneType' object cannot be converted to 'str'"),
        (("a", "b"), {}, "merge_node() takes 1 positional argument but 2 were given"),
        (("a",), {"name": "a"}, "merge_node() got multiple values for argument 'name'"),
        ((), {"node": "a"}, "merge_node() got an unexpected keyword argument 'node'"),
    ],
    ids=["missing", "int", "none", "two", "twice", "unknown-keyword"],
)
def test_merge_node_argument_errors(inventory, args, kwargs, message):
    with pytest.raises(TypeError) as caught:
        inventory.merge_node(*args, **kwargs)
    assert str(caught.value) == message


def test_merge_node_takes_its_name_by_keyword(inventory):
    assert inventory.merge_node(name="a").name == "a"


def test_node_names_takes_no_arguments(inventory):
    with pytest.raises(TypeError):
        inventory.node_names("a")
