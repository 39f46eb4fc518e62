// Python exceptions of the module. Inventory errors become RuntimeError with
// their display text as the single argument and, when the core kept a cause,
// a chained RuntimeError (`__cause__`) naming what broke. Internal faults
// become InternalFault, which derives from BaseException so that ordinary
// `except Exception` handlers do not swallow them. Every helper here needs
// the interpreter lock and leaves exactly one Python error set.
#pragma once

#include <Python.h>

#include <string>
#include <string_view>

#include "inventory/error.h"
#include "request/error.h"
#include "request/request.h"

namespace tessellon::python::error {

// The internal-fault exception type, created on first use and kept for the
// life of the process (borrowed reference).
PyObject* internal_fault_type();

// A new RuntimeError instance for the error: args == (display text,), with
// `__cause__` set when the error wraps a cause. Null if building it failed
// (the Python error is then set).
PyObject* to_py_err(const tessellon::inventory::Error& error);

// Sets the RuntimeError of to_py_err for the noted error's inventory error
// as the current exception, with the notes (when there are any) as the
// exception's `__notes__` (shown under the message by every traceback);
// returns null so that callers can `return raise(e);`.
PyObject* raise(const tessellon::request::NotedError& error);

// A failed preparation: the noted load error as above, a refused class
// mapping text as ValueError "invalid class_mapping '{}': {}".
PyObject* raise(const tessellon::request::PrepareError& error);

PyObject* raise_value_error(std::string_view message);
PyObject* raise_type_error(std::string_view message);
PyObject* raise_internal_fault(std::string_view message);

// Inside a catch(...) block: turns the exception in flight into the matching
// Python error (a pending Python error is restored, allocation failure
// becomes MemoryError, anything else an InternalFault with its text).
// Returns null.
PyObject* from_current_exception();

// Reports `message` as an unraisable RuntimeError (sys.unraisablehook),
// keeping any error that was already set.
void report_unraisable(std::string_view message);

}  // namespace tessellon::python::error
