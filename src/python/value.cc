#include "python/value.h"

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>

#include "inventory/interpolation/interpolation.h"
#include "inventory/value/inv_query.h"
#include "inventory/value/real_text.h"
#include "inventory/value/render.h"
#include "parser/yaml.h"

namespace tessellon::python::value {
namespace {

using namespace tessellon::inventory::value;

// The conversion recurses once per container level (about 200 bytes of
// stack each). Merged trees are bounded by the reader's nesting limit plus
// the interpolation's nesting limit; past that sum the conversion stops with
// RecursionError rather than run down the C stack of the calling thread,
// which may be a small thread stack.
constexpr int kMaxDepth = static_cast<int>(tessellon::parser::yaml::kMaxDepth +
                                           tessellon::inventory::interpolation::kMaxNestingDepth);

// Releases a reference when it goes out of scope (null allowed).
struct Owned {
  PyObject* p;
  explicit Owned(PyObject* o) : p(o) {}
  Owned(const Owned&) = delete;
  Owned& operator=(const Owned&) = delete;
  ~Owned() { Py_XDECREF(p); }
  PyObject* release() {
    PyObject* o = p;
    p = nullptr;
    return o;
  }
  explicit operator bool() const { return p != nullptr; }
};

PyObject* convert(const Value& value, int depth);

PyObject* key_to_py(const Key& key) {
  switch (key.kind()) {
    case Key::Kind::Null: Py_RETURN_NONE;
    case Key::Kind::Boolean: return PyBool_FromLong(key.as_bool());
    case Key::Kind::Integer: return PyLong_FromLongLong(key.as_int());
    case Key::Kind::String: return str_to_py(key.as_string());
  }
  Py_UNREACHABLE();
}

// Sets `key: value` in `dict`, consuming the new reference `value`.
bool set_item(PyObject* dict, PyObject* key, PyObject* value) {
  if (!key || !value) {
    Py_XDECREF(key);
    Py_XDECREF(value);
    return false;
  }
  int rc = PyDict_SetItem(dict, key, value);
  Py_DECREF(key);
  Py_DECREF(value);
  return rc == 0;
}

bool too_deep(int depth) {
  if (depth < kMaxDepth) return false;
  PyErr_SetString(PyExc_RecursionError, "value nested too deeply to convert");
  return true;
}

// Entries of `map` into `dict`, in map order.
bool fill_dict(PyObject* dict, const Map& map, int depth) {
  for (const auto& entry : map) {
    PyObject* k = key_to_py(entry.key);
    if (!k) return false;
    if (!set_item(dict, k, convert(entry.value, depth))) return false;
  }
  return true;
}

PyObject* map_to_dict(const Map& map, int depth) {
  if (too_deep(depth)) return nullptr;
  Owned dict(PyDict_New());
  if (!dict) return nullptr;
  if (!fill_dict(dict.p, map, depth + 1)) return nullptr;
  return dict.release();
}

PyObject* list_to_py(const ValueList& items, int depth) {
  if (too_deep(depth)) return nullptr;
  Owned list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = convert(items[i], depth + 1);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.p, static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

template <class List>
PyObject* debug_list_to_py(const List& items) {
  std::string text;
  append_debug_list(text, items);
  return str_to_py(text);
}

// The value inside any number of override and constant markers, unwrapped
// in a loop so that a chain of markers costs no stack.
const Value& unwrap_markers(const Value& value) {
  const Value* inner = &value;
  for (;;) {
    if (inner->is<OverrideMarker>()) {
      inner = &*inner->get<OverrideMarker>().inner;
    } else if (inner->is<ConstantMarker>()) {
      inner = &*inner->get<ConstantMarker>().inner;
    } else {
      return *inner;
    }
  }
}

PyObject* convert(const Value& value, int depth) {
  switch (value.kind()) {
    case Kind::Null: Py_RETURN_NONE;
    case Kind::Boolean: return PyBool_FromLong(value.get<Boolean>().value);
    case Kind::Integer: return PyLong_FromLongLong(value.get<Integer>().value);
    case Kind::Real: return real_to_py(value.get<Real>().text);
    case Kind::String: return str_to_py(value.get<String>().text);
    case Kind::Array: return list_to_py(*value.get<Array>().items, depth);
    case Kind::Hash: return map_to_dict(*value.get<Hash>().map, depth);
    case Kind::OverrideMarker:
    case Kind::ConstantMarker: return convert(unwrap_markers(value), depth);
    case Kind::Reference: return debug_list_to_py(value.get<Reference>().segments);
    case Kind::StringWithReference: return debug_list_to_py(value.get<StringWithReference>().parts);
    case Kind::StringWithInvQuery: return debug_list_to_py(value.get<StringWithInvQuery>().parts);
    case Kind::DeferredMerge: return debug_list_to_py(*value.get<DeferredMerge>().items);
    case Kind::InvQuery:
      return str_to_py(tessellon::inventory::inv_query::debug(value.get<InvQuery>().query.get()));
  }
  Py_UNREACHABLE();
}

}  // namespace

PyObject* str_to_py(std::string_view text) {
  return PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
}

namespace {

// A list of the texts, each made a str by `make` (a new reference or null).
template <class Make>
PyObject* texts_to_list(const std::vector<std::string>& items, Make&& make) {
  Owned list(PyList_New(static_cast<Py_ssize_t>(items.size())));
  if (!list) return nullptr;
  for (std::size_t i = 0; i < items.size(); ++i) {
    PyObject* item = make(items[i]);
    if (!item) return nullptr;
    PyList_SET_ITEM(list.p, static_cast<Py_ssize_t>(i), item);
  }
  return list.release();
}

}  // namespace

PyObject* str_list_to_py(const std::vector<std::string>& items) {
  return texts_to_list(items, [](const std::string& text) { return str_to_py(text); });
}

PyObject* real_to_py(const std::string& text) {
  if (!value::is_float_text(text)) return str_to_py(text);
  // Locale independent; out-of-range values give infinities (no exception)
  // or the nearest denormal or zero.
  double d = PyOS_string_to_double(text.c_str(), nullptr, nullptr);
  if (d == -1.0 && PyErr_Occurred()) return nullptr;
  return PyFloat_FromDouble(d);
}

PyObject* value_to_py(const Value& value) { return convert(value, 0); }

PyObject* map_to_py(const Map& map) { return map_to_dict(map, 0); }

PyObject* single_top_to_py(std::string_view environment,
                           const std::vector<std::string>& applications) {
  Owned top(PyDict_New());
  if (!top) return nullptr;
  if (!set_item(top.p, str_to_py(environment), str_list_to_py(applications))) return nullptr;
  return top.release();
}

namespace {

// Equal texts of one answer as one str object: the nodes of a fleet list the
// same few applications, and every str object carries its own header. A
// made str is held by the answer being built, which outlives this table.
class SharedStrs {
 public:
  // A new reference to a str equal to `text`.
  PyObject* operator()(const std::string& text) {
    auto [at, fresh] = made_.try_emplace(std::string_view(text), nullptr);
    if (!fresh) {
      Py_INCREF(at->second);
      return at->second;
    }
    PyObject* made = str_to_py(text);
    if (!made) {
      made_.erase(at);
      return nullptr;
    }
    at->second = made;
    return made;
  }

 private:
  std::unordered_map<std::string_view, PyObject*> made_;
};

}  // namespace

PyObject* top_to_py(const TopMap& top) {
  SharedStrs applications;
  Owned result(PyDict_New());
  if (!result) return nullptr;
  for (const auto& env : top) {
    Owned nodes(PyDict_New());
    if (!nodes) return nullptr;
    for (const auto& node : env.value) {
      if (!set_item(nodes.p, str_to_py(node.key), texts_to_list(node.value, applications)))
        return nullptr;
    }
    if (!set_item(result.p, str_to_py(env.key), nodes.release())) return nullptr;
  }
  return result.release();
}

}  // namespace tessellon::python::value
