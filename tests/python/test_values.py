"""Conversion of value trees into Python objects, seen through the
parameters of merged nodes."""

import math

import pytest

import tessellon
from inventory_fixture import make_inventory  # noqa: F401  (fixture)


def parameters(make_inventory, text):
    base = make_inventory({"nodes/a.yml": text})
    return tessellon.load(inventory_base_uri=base).merge_node("a").parameters


@pytest.mark.parametrize(
    "scalar, expected",
    [
        ("1e3", 1000.0),
        ("1.50", 1.5),
        ("-.5", -0.5),
        ("+2.5e-3", 0.0025),
        ("1E+2", 100.0),
        ("1e400", math.inf),
        ("-1e400", -math.inf),
        ("1e-400", 0.0),
        (".inf", ".inf"),
        ("-.inf", "-.inf"),
        (".nan", ".nan"),
        (".NaN", ".NaN"),
        ("-5", -5),
        ("0", 0),
        ("9223372036854775807", 9223372036854775807),
        ("-9223372036854775808", -9223372036854775808),
        ("true", True),
        ("false", False),
        ("null", None),
        ("~", None),
        ("'1e3'", "1e3"),
        ('"text with \\u00e9"', "text with \u00e9"),
        ("''", ""),
    ],
)
def test_scalars(make_inventory, scalar, expected):
    value = parameters(make_inventory, f"parameters:\n  v: {scalar}\n")["v"]
    assert type(value) is type(expected)
    assert value == expected


def test_floats_keep_their_sign_of_zero(make_inventory):
    value = parameters(make_inventory, "parameters:\n  v: -0.0\n")["v"]
    assert value == 0.0 and math.copysign(1.0, value) == -1.0


def test_lists_and_hashes_keep_their_order_and_nulls(make_inventory):
    params = parameters(make_inventory, """
        parameters:
          list: [3, null, [b, a], {z: 1, a: 2}]
          hash: {z: 1, m: [], a: {}, 2: int, null: none, false: no}
    """)
    assert params["list"] == [3, None, ["b", "a"], {"z": 1, "a": 2}]
    assert list(params["list"][3]) == ["z", "a"]
    assert list(params["hash"].items()) == [
        ("z", 1), ("m", []), ("a", {}), (2, "int"), (None, "none"), (False, "no"),
    ]


def test_keys_equal_in_python_collapse_with_the_first_key_and_the_last_value(make_inventory):
    params = parameters(make_inventory, """
        parameters:
          h:
            1: integer
            "1": string
            true: boolean
    """)
    (first_key, value), (string_key, string_value) = params["h"].items()
    assert first_key == 1 and type(first_key) is int
    assert value == "boolean"
    assert (string_key, string_value) == ("1", "string")


def test_override_and_constant_markers_leave_no_trace(make_inventory):
    base = make_inventory({
        "classes/c.yml": "parameters:\n  =fixed: x\n  over: {a: 1}\n",
        "nodes/a.yml": "classes: [c]\nparameters:\n  ~over: {b: 2}\n  ~=kept: [1]\n",
    })
    params = tessellon.load(inventory_base_uri=base).merge_node("a").parameters
    assert params["fixed"] == "x"
    assert params["over"] == {"b": 2}
    # Only the first prefix counts; the second stays in the key.
    assert params["=kept"] == [1]
    assert tessellon.ext_pillar("a", inventory_base_uri=base)["fixed"] == "x"


def test_unevaluated_queries_convert_to_the_debug_text_of_their_payload(make_inventory):
    params = parameters(make_inventory, """
        parameters:
          q: $[ exports:ip ]
          mixed: "ip $[ if exports:role == web ]"
    """)
    assert params["q"] == (
        'InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, '
        'value_path: Some(["ip"]), condition: None }'
    )
    assert params["mixed"].startswith('[Literal("ip "), InvQuery(InvQueryData { ')
    assert "query_type: ListTest" in params["mixed"]


def test_carriers_inside_query_results_convert_to_their_debug_text(make_inventory):
    # Exports are gathered with their own queries unevaluated.
    base = make_inventory({
        "nodes/a.yml": "exports:\n  x: $[ exports:y ]\n",
        "nodes/b.yml": "parameters:\n  got: $[ exports:x ]\n",
    })
    got = tessellon.ext_pillar("b", inventory_base_uri=base)["got"]
    assert list(got) == ["a"]
    assert got["a"].startswith("InvQueryData { ") and 'value_path: Some(["y"])' in got["a"]


def test_deferred_merges_left_in_place_convert_to_the_debug_text_of_their_values(make_inventory):
    # A list laid over an unevaluated query waits for the query; merge_node
    # evaluates none, so the deferred merge stays.
    base = make_inventory({
        "classes/c.yml": "parameters:\n  p: $[ exports:ip ]\n",
        "nodes/a.yml": "classes: [c]\nparameters:\n  p: [1]\n",
    })
    p = tessellon.load(inventory_base_uri=base).merge_node("a").parameters["p"]
    assert p == (
        '[InvQuery(InvQueryData { needs_all_envs: false, ignore_failed_render: false, query_type: Value, '
        'value_path: Some(["ip"]), condition: None }), Array([Integer(1)])]'
    )


def test_references_resolve_to_typed_values(make_inventory):
    params = parameters(make_inventory, """
        parameters:
          n: 1e3
          l: [1, 2]
          ref_n: ${n}
          ref_l: ${l}
          text: "n=${n} l=${l}"
          escaped: \\${n}
    """)
    assert params["ref_n"] == 1000.0
    assert params["ref_l"] == [1, 2]
    assert params["text"] == "n=1e3 l=Array([Integer(1), Integer(2)])"
    assert params["escaped"] == "${n}"


def test_deeply_nested_values_convert(make_inventory):
    depth = 500
    text = "parameters:\n  v: " + "[" * depth + "1" + "]" * depth + "\n"
    value = parameters(make_inventory, text)["v"]
    for _ in range(depth):
        (value,) = value
    assert value == 1
