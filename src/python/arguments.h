// Argument binding and conversion for the functions registered through the
// C API. Binding maps positional and keyword arguments onto the declared
// parameters with the interpreter's own TypeError wording; conversion is
// strict (no None for str or bool, no 0/1 for bool, no bare str for a list
// of str) and names the parameter in "argument '{}': {}". Every function
// returns false with the Python error set on failure.
#pragma once

#include <Python.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::python::arguments {

struct Signature {
  const char* function;       // as shown in messages, e.g. "ext_pillar"
  const char* const* names;   // parameter names in order
  std::size_t count;          // number of named parameters
  std::size_t required;       // the first `required` ones have no default
  bool extra_keywords;        // unknown keywords are accepted (and ignored)
};

// Call convention with an argument tuple and a keyword dict (either may be
// null). `out` receives `count` borrowed references, null where not given.
bool bind(const Signature& sig, PyObject* args, PyObject* kwargs, PyObject** out);

// Vector call convention: `nargs` positional values followed by one value
// per name in `kwnames` (which may be null).
bool bind_vector(const Signature& sig, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames,
                 PyObject** out);

// A missing argument (null) leaves `out` at its default.
bool to_str(PyObject* o, const char* name, std::string& out);
bool to_optional_str(PyObject* o, const char* name, std::optional<std::string>& out);
bool to_bool(PyObject* o, const char* name, bool& out);
// None, or a sequence (list, tuple, ...) whose items are all str.
bool to_optional_str_list(PyObject* o, const char* name,
                          std::optional<std::vector<std::string>>& out);
// None or a dict (subclasses included); the value itself is not kept.
bool check_optional_dict(PyObject* o, const char* name);

}  // namespace tessellon::python::arguments
