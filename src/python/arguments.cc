/*
 * Binds the arguments of a Python call to parameter slots and converts single arguments to C++
 * values. bind and bind_vector serve the two calling conventions but share the same steps:
 * positional arguments first, then keywords, then the check for required ones. A slot left null
 * means the argument was not given, and the converters then succeed without touching their target,
 * which keeps its default. A false return comes with a Python error set.
 */
#include "python/arguments.h"

#include <cstring>
#include <string>
#include <string_view>

namespace tessellon::python::arguments {
namespace {

const char* type_name(PyObject* o) { return Py_TYPE(o)->tp_name; }

// Returns false in every case, so a converter can set the error and fail in one statement.
bool conversion_error(PyObject* o, const char* name, const char* target) {
  PyErr_Format(PyExc_TypeError, "argument '%s': '%s' object cannot be converted to '%s'", name,
               type_name(o), target);
  return false;
}

// Index of the parameter called `key`, or -1.
Py_ssize_t find_parameter(const Signature& sig, PyObject* key) {
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(key, &size);
  if (!text) {
    // A key that has no UTF-8 form, such as one with a lone surrogate, cannot equal a parameter
    // name. The error is cleared so that it counts as unknown.
    PyErr_Clear();
    return -1;
  }
  std::string_view k(text, static_cast<std::size_t>(size));
  for (std::size_t i = 0; i < sig.count; ++i)
    if (k == sig.names[i]) return static_cast<Py_ssize_t>(i);
  return -1;
}

bool bind_positional(const Signature& sig, PyObject* const* args, Py_ssize_t nargs,
                     PyObject** out) {
  // Clears all slots first: later steps read null as not given, and the caller's array may be
  // uninitialised.
  for (std::size_t i = 0; i < sig.count; ++i) out[i] = nullptr;
  if (static_cast<std::size_t>(nargs) > sig.count) {
    const char* plural = sig.count == 1 ? "" : "s";
    const char* verb = nargs == 1 ? "was" : "were";
    if (sig.required == sig.count)
      PyErr_Format(PyExc_TypeError, "%s() takes %zu positional argument%s but %zd %s given",
                   sig.function, sig.count, plural, nargs, verb);
    else
      PyErr_Format(PyExc_TypeError,
                   "%s() takes from %zu to %zu positional arguments but %zd %s given", sig.function,
                   sig.required, sig.count, nargs, verb);
    return false;
  }
  for (Py_ssize_t i = 0; i < nargs; ++i) out[i] = args[i];
  return true;
}

bool bind_keyword(const Signature& sig, PyObject* key, PyObject* value, PyObject** out) {
  if (!PyUnicode_Check(key)) {
    PyErr_Format(PyExc_TypeError, "%s() keywords must be strings", sig.function);
    return false;
  }
  Py_ssize_t i = find_parameter(sig, key);
  if (i < 0) {
    // An unknown keyword is passed over without a slot; the caller can still read it from its
    // kwargs.
    if (sig.extra_keywords) return true;
    PyErr_Format(PyExc_TypeError, "%s() got an unexpected keyword argument '%U'", sig.function,
                 key);
    return false;
  }
  // The slot can be filled already by a positional argument, as in f(1, a=1) where a is the first
  // parameter.
  if (out[i]) {
    PyErr_Format(PyExc_TypeError, "%s() got multiple values for argument '%s'", sig.function,
                 sig.names[i]);
    return false;
  }
  out[i] = value;
  return true;
}

bool check_required(const Signature& sig, PyObject** out) {
  std::size_t missing = 0;
  // Required parameters come first in the signature, so checking the first `required` slots is
  // enough.
  for (std::size_t i = 0; i < sig.required; ++i)
    if (!out[i]) ++missing;
  if (missing == 0) return true;
  // Same wording as the interpreter: 'a', 'b' and 'c'.
  std::string names;
  std::size_t listed = 0;
  for (std::size_t i = 0; i < sig.required; ++i) {
    if (out[i]) continue;
    // The separator depends on how many names are already listed. With three missing, the second
    // gets a comma and the third ", and ", giving 'a', 'b', and 'c'; with two, the result is 'a'
    // and 'b'.
    if (listed > 0) names += (listed + 1 == missing) ? (missing > 2 ? ", and " : " and ") : ", ";
    names += '\'';
    names += sig.names[i];
    names += '\'';
    ++listed;
  }
  PyErr_Format(PyExc_TypeError, "%s() missing %zu required positional argument%s: %s", sig.function,
               missing, missing == 1 ? "" : "s", names.c_str());
  return false;
}

}  // namespace

bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out) {
  Py_ssize_t nargs = args ? PyTuple_GET_SIZE(args) : 0;
  // Points straight at the tuple's items, so that both calling conventions can share
  // bind_positional.
  PyObject* const* items = args ? reinterpret_cast<PyTupleObject*>(args)->ob_item : nullptr;
  if (!bind_positional(sig, items, nargs, out)) return false;
  if (kwargs) {
    Py_ssize_t pos = 0;
    PyObject *key, *value;
    while (PyDict_Next(kwargs, &pos, &key, &value))
      if (!bind_keyword(sig, key, value, out)) return false;
  }
  return check_required(sig, out);
}

bool bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** out) {
  if (!bind_positional(sig, args, nargs, out)) return false;
  if (kwnames) {
    Py_ssize_t n = PyTuple_GET_SIZE(kwnames);
    // In this convention the keyword values follow the positional ones in `args`, in the order of
    // `kwnames`: with two positional arguments, the first keyword's value is args[2].
    for (Py_ssize_t k = 0; k < n; ++k)
      if (!bind_keyword(sig, PyTuple_GET_ITEM(kwnames, k), args[nargs + k], out)) return false;
  }
  return check_required(sig, out);
}

bool to_str(PyObject* o, const char* name, std::string& out) {
  if (!o) return true;
  if (!PyUnicode_Check(o)) return conversion_error(o, name, "str");
  Py_ssize_t size;
  const char* text = PyUnicode_AsUTF8AndSize(o, &size);
  // The interpreter has already set the error, for instance for a str that cannot be encoded as
  // UTF-8.
  if (!text) return false;
  out.assign(text, static_cast<std::size_t>(size));
  return true;
}

bool to_optional_str(PyObject* o, const char* name, std::optional<std::string>& out) {
  // None counts as not given, so it cannot reset a value that is already there.
  if (!o || o == Py_None) return true;
  std::string text;
  if (!to_str(o, name, text)) return false;
  out = std::move(text);
  return true;
}

bool to_bool(PyObject* o, const char* name, bool& out) {
  if (!o) return true;
  if (o == Py_True || o == Py_False) {
    out = o == Py_True;
    return true;
  }
  // numpy's boolean scalar, recognised by its type name so that numpy need
  // not be imported (numpy 2 calls it numpy.bool, numpy 1 numpy.bool_).
  const char* tn = type_name(o);
  if (std::strcmp(tn, "numpy.bool") == 0 || std::strcmp(tn, "numpy.bool_") == 0) {
    int truth = PyObject_IsTrue(o);
    // The truth test can itself raise, and that error is passed on.
    if (truth < 0) return false;
    out = truth != 0;
    return true;
  }
  return conversion_error(o, name, "bool");
}

bool to_optional_str_list(PyObject* o, const char* name,
                          std::optional<std::vector<std::string>>& out) {
  if (!o || o == Py_None) return true;
  // A str is itself a sequence, so without this check "ab" would be taken as the list of "a" and
  // "b".
  if (PyUnicode_Check(o)) {
    PyErr_Format(
        PyExc_TypeError,
        "argument '%s': a str cannot be taken as a list of strings; pass a list or tuple of str",
        name);
    return false;
  }
  if (!PySequence_Check(o) || PyDict_Check(o)) return conversion_error(o, name, "Sequence[str]");
  Py_ssize_t n = PySequence_Size(o);
  if (n < 0) return false;
  std::vector<std::string> items;
  items.reserve(static_cast<std::size_t>(n));
  for (Py_ssize_t i = 0; i < n; ++i) {
    // This is a new reference, so every way out of the loop body has to drop it.
    PyObject* item = PySequence_GetItem(o, i);
    if (!item) return false;
    if (!PyUnicode_Check(item)) {
      conversion_error(item, name, "str");
      Py_DECREF(item);
      return false;
    }
    Py_ssize_t size;
    const char* text = PyUnicode_AsUTF8AndSize(item, &size);
    // The text belongs to the item, so it is copied before the item is released.
    if (text) items.emplace_back(text, static_cast<std::size_t>(size));
    Py_DECREF(item);
    if (!text) return false;
  }
  // Assigned only after every item has converted; a bad item leaves the target unchanged.
  out = std::move(items);
  return true;
}

std::string signature_default(const std::string& value) { return "\"" + value + "\""; }

std::string signature_default(bool value) { return value ? "True" : "False"; }

std::string signature_default(const std::vector<std::string>& value) {
  std::string text = "[";
  for (std::size_t i = 0; i < value.size(); ++i)
    text += (i > 0 ? ", " : "") + signature_default(value[i]);
  return text + "]";
}

bool check_optional_dict(PyObject* o, const char* name) {
  if (!o || o == Py_None || PyDict_Check(o)) return true;
  return conversion_error(o, name, "dict");
}

}  // namespace tessellon::python::arguments

namespace tessellon::python::arguments {

bool to_count(PyObject* o, const char* name, std::size_t& out) {
  if (!o) return true;
  // In Python bool is a subclass of int, so True would otherwise pass as 1.
  if (!PyLong_Check(o) || PyBool_Check(o)) {
    const std::string text =
        std::string(name) + " must be a non-negative int, not '" + Py_TYPE(o)->tp_name + "'";
    PyErr_SetString(PyExc_TypeError, text.c_str());
    return false;
  }
  int overflow = 0;
  const long long small = PyLong_AsLongLongAndOverflow(o, &overflow);
  // A negative overflow means a number below the range of long long; a positive one may still fit
  // size_t and is tried next.
  const bool negative = overflow < 0 || (overflow == 0 && small < 0);
  if (!negative) {
    out = PyLong_AsSize_t(o);
    // PyLong_AsSize_t returns this value both on failure and for the largest size_t itself; only
    // the error indicator tells them apart.
    if (out != static_cast<std::size_t>(-1) || !PyErr_Occurred()) return true;
    // Drops the interpreter's overflow error so that the message below, which names the argument
    // and the limit, replaces it.
    PyErr_Clear();
  }
  PyObject* text = PyObject_Str(o);
  if (!text) return false;
  if (const char* digits = PyUnicode_AsUTF8(text)) {
    const std::string message =
        negative ? std::string(name) + " must be a non-negative int, not " + digits
                 : std::string(name) + " must be at most " +
                       std::to_string(static_cast<std::size_t>(-1)) + ", not " + digits;
    PyErr_SetString(PyExc_ValueError, message.c_str());
  }
  Py_DECREF(text);
  return false;
}

}  // namespace tessellon::python::arguments
