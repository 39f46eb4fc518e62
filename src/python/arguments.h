// Argument binding and conversion for the functions registered through the
// C API. Binding maps positional and keyword arguments onto the declared
// parameters with the interpreter's own TypeError wording; conversion is
// strict (no None for str or bool, no 0/1 for bool, no bare str for a list
// of str) and names the parameter in "argument '{}': {}". Every function
// returns false with the Python error set on failure. A function's
// parameters are declared once, in a Function table: its text signature,
// the binder's names and the conversion all come from it, and each default
// is read from the record the argument converts into.
#pragma once

#include <Python.h>

#include <array>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tessellon::python::arguments {

struct Signature {
  const char* function;      // as shown in messages, e.g. "ext_pillar"
  const char* const* names;  // parameter names in order
  std::size_t count;         // number of named parameters
  std::size_t required;      // the first `required` ones have no default
  bool extra_keywords;       // unknown keywords are accepted (and ignored)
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
// An int (not a bool) from 0 to the largest size: TypeError "{name} must be
// a non-negative int, not '{type}'", ValueError "{name} must be a
// non-negative int, not {value}" or "{name} must be at most {max}, not {value}".
bool to_count(PyObject* o, const char* name, std::size_t& out);
// None, or a sequence (list, tuple, ...) whose items are all str.
bool to_optional_str_list(PyObject* o, const char* name,
                          std::optional<std::vector<std::string>>& out);
// None or a dict (subclasses included); the value itself is not kept.
bool check_optional_dict(PyObject* o, const char* name);

// The conversions above chosen by the type of the destination.
inline bool convert(PyObject* o, const char* name, std::string& out) {
  return to_str(o, name, out);
}
inline bool convert(PyObject* o, const char* name, bool& out) { return to_bool(o, name, out); }
inline bool convert(PyObject* o, const char* name, std::optional<std::string>& out) {
  return to_optional_str(o, name, out);
}
inline bool convert(PyObject* o, const char* name, std::optional<std::vector<std::string>>& out) {
  return to_optional_str_list(o, name, out);
}

// A default as a text signature shows it: "text", True, False, None, or a
// list of texts. Texts are shown as they are (defaults hold no quote).
std::string signature_default(const std::string& value);
std::string signature_default(bool value);
std::string signature_default(const std::vector<std::string>& value);
template <class T>
std::string signature_default(const std::optional<T>& value) {
  return value ? signature_default(*value) : "None";
}

// One named parameter: its name, its default as the text signature shows
// it (null for a required parameter), and how a given argument converts
// into the call's Target (an argument not given leaves the Target alone).
template <class Target>
struct Parameter {
  const char* name;
  std::string (*default_text)();
  bool (*convert)(PyObject* argument, const char* name, Target& into);
};

// A parameter that converts into the Target's field that `field` (a
// function from Target& to the field) selects, by the field's type; its
// default is that field's value in a default Target.
template <class Target, auto field>
constexpr Parameter<Target> field_parameter(const char* name) {
  return {name,
          [] {
            Target defaults;
            return signature_default(field(defaults));
          },
          [](PyObject* o, const char* n, Target& into) {
            return arguments::convert(o, n, field(into));
          }};
}

// A function's parameters in order, declared once. The required ones come
// first; `extra_keywords` adds **kwargs. `doc` is the docstring after the
// text signature.
template <class Target, std::size_t N>
class Function {
 public:
  static constexpr std::size_t kCount = N;

  constexpr Function(const char* name, const Parameter<Target> (&parameters)[N],
                     bool extra_keywords, const char* doc)
      : name_(name), extra_keywords_(extra_keywords), doc_(doc) {
    for (std::size_t i = 0; i < N; ++i) {
      parameters_[i] = parameters[i];
      names_[i] = parameters[i].name;
      if (!parameters[i].default_text && required_ == i) ++required_;
    }
  }

  const char* name() const { return name_; }
  Signature signature() const { return {name_, names_.data(), N, required_, extra_keywords_}; }

  // The arguments bound by `signature()`, converted in parameter order; the
  // first that fails is reported.
  bool convert(PyObject* const* given, Target& into) const {
    for (std::size_t i = 0; i < N; ++i)
      if (!parameters_[i].convert(given[i], parameters_[i].name, into)) return false;
    return true;
  }

  // "name(a, b=default, **kwargs)", a line "--", a blank line, then `doc`:
  // the form from which the interpreter takes the text signature.
  std::string docstring() const {
    std::string text = std::string(name_) + "(";
    for (std::size_t i = 0; i < N; ++i) {
      if (i > 0) text += ", ";
      text += parameters_[i].name;
      if (parameters_[i].default_text) text += "=" + parameters_[i].default_text();
    }
    if (extra_keywords_) text += N > 0 ? ", **kwargs" : "**kwargs";
    return text + ")\n--\n\n" + doc_;
  }

 private:
  const char* name_;
  std::array<Parameter<Target>, N> parameters_{};
  std::array<const char*, N> names_{};
  std::size_t required_ = 0;
  bool extra_keywords_;
  const char* doc_;
};

}  // namespace tessellon::python::arguments
