// Conversion of results into new Python objects: value trees into dict, list,
// str, int, float, bool and None, the pillar dict with its trailing
// "__layrix__" metadata, and the two shapes of top results. Each function
// returns a new reference, or null with the Python error set and nothing
// half-built left behind. The value trees are only read. Needs the
// interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/ordered_map.h"
#include "inventory/value/value.h"

namespace tessellon::python::value {

using tessellon::inventory::value::Map;
using tessellon::inventory::value::Value;

// Every node's application names under its name, grouped by environment;
// both levels in the order that top's collection settled.
using TopNodes = tessellon::inventory::value::OrderedMap<std::string, std::vector<std::string>>;
using TopMap = tessellon::inventory::value::OrderedMap<std::string, TopNodes>;

PyObject* value_to_py(const Value& value);
// The map converted as a Hash: a dict in map order.
PyObject* map_to_py(const Map& map);

PyObject* str_to_py(std::string_view text);
PyObject* str_list_to_py(const std::vector<std::string>& items);

// The text of a Real as a float when it is a decimal number (or inf,
// infinity, nan in any case, signed or not); otherwise the text as a str.
PyObject* real_to_py(const std::string& text);

// The parameters with "__layrix__" moved to the end, holding whatever hash
// the node had there followed by nodename, classes, applications and
// environment of this node.
PyObject* parameters_to_pillar_dict(const Map& parameters, std::string_view node_name,
                                    const std::vector<std::string>& classes,
                                    const std::vector<std::string>& applications,
                                    std::string_view environment);

// {environment: [applications]}
PyObject* single_top_to_py(std::string_view environment, const std::vector<std::string>& applications);

// {environment: {node: [applications]}}
PyObject* top_to_py(const TopMap& top);

}  // namespace tessellon::python::value
