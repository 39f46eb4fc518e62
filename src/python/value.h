// Conversion of results into new Python objects: value trees into dict, list,
// str, int, float, bool and None (a pillar is a map like any other), and the
// two shapes of top results. Each function returns a new reference, or null
// with the Python error set and nothing half-built left behind. The value
// trees are only read. Needs the interpreter lock.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>
#include <vector>

#include "inventory/value/value.h"
#include "request/request.h"

namespace tessellon::python::value {

using tessellon::inventory::value::Map;
using tessellon::inventory::value::Value;
using tessellon::request::TopMap;

PyObject* value_to_py(const Value& value);
// The map converted as a Hash: a dict in map order.
PyObject* map_to_py(const Map& map);

PyObject* str_to_py(std::string_view text);
PyObject* str_list_to_py(const std::vector<std::string>& items);

// The text of a Real as a float when it is a decimal number (or inf,
// infinity, nan in any case, signed or not); otherwise the text as a str.
PyObject* real_to_py(const std::string& text);

// {environment: [applications]}
PyObject* single_top_to_py(std::string_view environment,
                           const std::vector<std::string>& applications);

// {environment: {node: [applications]}}
PyObject* top_to_py(const TopMap& top);

}  // namespace tessellon::python::value
