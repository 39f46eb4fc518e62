/*
 * Turns core errors, bad-argument texts and C++ exceptions into the interpreter's current
 * exception. Text goes through new_str and most raising through set_error, while an inventory
 * error is first built as an object by to_py_err so that a cause and notes can be attached before
 * it is set. The raising functions return null, which an entry point passes straight back to the
 * interpreter. A failure while building an exception leaves that failure's own error set instead.
 */
#include "python/error.h"

#include <nanobind/nanobind.h>

#include <cxxabi.h>
#include <exception>
#include <new>
#include <optional>
#include <string>
#include <vector>

namespace nb = nanobind;

namespace tessellon::python::error {
namespace {

// With "replace", bytes that are not valid UTF-8 become U+FFFD, so a badly encoded message cannot
// hide the error it describes behind a UnicodeDecodeError.
PyObject* new_str(std::string_view text) {
  return PyUnicode_DecodeUTF8(text.data(), static_cast<Py_ssize_t>(text.size()), "replace");
}

// RuntimeError(text), a new reference or null.
PyObject* new_runtime_error(std::string_view text) {
  PyObject* message = new_str(text);
  if (!message) return nullptr;
  PyObject* exc = PyObject_CallOneArg(PyExc_RuntimeError, message);
  Py_DECREF(message);
  return exc;
}

// PyErr_SetObject takes its own reference to the text, hence the release here.
PyObject* set_error(PyObject* type, std::string_view message) {
  PyObject* text = new_str(message);
  if (text) {
    PyErr_SetObject(type, text);
    Py_DECREF(text);
  }
  return nullptr;
}

}  // namespace

PyObject* internal_fault_type() {
  // Created once; module re-initialisation reuses it, so an `except` clause
  // written against an earlier import keeps catching it.
  static PyObject* type = PyErr_NewExceptionWithDoc(
      "tessellon.InternalFault",
      "An internal fault of the tessellon extension (a broken invariant or the\n"
      "use of an object from a thread that did not create it). Derives from\n"
      "BaseException: it is not meant to be handled as an ordinary error.",
      PyExc_BaseException, nullptr);
  return type;
}

PyObject* to_py_err(const tessellon::inventory::Error& error) {
  PyObject* exc = new_runtime_error(error.to_string());
  if (!exc) return nullptr;
  if (std::optional<std::string> cause_text = error.cause_text()) {
    PyObject* cause = new_runtime_error(*cause_text);
    if (!cause) {
      Py_DECREF(exc);
      return nullptr;
    }
    PyException_SetCause(exc, cause);  // steals `cause`
  }
  return exc;
}

PyObject* raise(const tessellon::request::NotedError& error) {
  PyObject* exc = to_py_err(error.error);
  if (!exc) return nullptr;
  if (const std::vector<std::string>& notes = error.notes; !notes.empty()) {
    PyObject* list = PyList_New(0);
    // Holds the first failure: later notes are skipped, and the half-built exception is dropped in
    // favour of the error already set.
    bool ok = list != nullptr;
    for (const std::string& note : notes) {
      if (!ok) break;
      PyObject* text = new_str(note);
      ok = text && PyList_Append(list, text) == 0;
      Py_XDECREF(text);
    }
    if (ok) ok = PyObject_SetAttrString(exc, "__notes__", list) == 0;
    Py_XDECREF(list);
    if (!ok) {
      Py_DECREF(exc);
      return nullptr;
    }
  }
  // The indicator takes its own references, so the one from to_py_err is given up.
  PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(exc)), exc);
  Py_DECREF(exc);
  return nullptr;
}

PyObject* raise(const tessellon::request::PrepareError& error) {
  if (const auto* mapping = std::get_if<tessellon::request::InvalidClassMapping>(&error))
    return raise_value_error(mapping->to_string());
  return raise(std::get<tessellon::request::NotedError>(error));
}

PyObject* raise_value_error(std::string_view message) {
  return set_error(PyExc_ValueError, message);
}

PyObject* raise_type_error(std::string_view message) { return set_error(PyExc_TypeError, message); }

PyObject* raise_internal_fault(std::string_view message) {
  PyObject* type = internal_fault_type();
  if (!type) return nullptr;
  return set_error(type, message);
}

PyObject* from_current_exception() {
  // Rethrowing lets the handlers sort the exception by type. The specific ones must precede
  // std::exception, which would otherwise catch them and turn a Python error or MemoryError into
  // an InternalFault.
  try {
    throw;
  } catch (const abi::__forced_unwind&) {
    throw;  // the thread is being ended: it goes on unwinding
  } catch (nb::python_error& e) {
    e.restore();
  } catch (const std::bad_alloc&) {
    PyErr_NoMemory();
  } catch (const std::exception& e) {
    raise_internal_fault(e.what());
  } catch (...) {
    raise_internal_fault("unknown internal fault");
  }
  return nullptr;
}

void report_unraisable(std::string_view message) {
  PyObject *type, *value, *traceback;
  // Fetching clears the indicator, so the report cannot overwrite a pending error; with none
  // pending, the three nulls restore to no error.
  PyErr_Fetch(&type, &value, &traceback);
  set_error(PyExc_RuntimeError, message);
  PyErr_WriteUnraisable(nullptr);
  PyErr_Restore(type, value, traceback);
}

}  // namespace tessellon::python::error
