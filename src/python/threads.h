// The thread count of a call, as Python sets it: the `threads` keyword of
// ext_pillar and top (through **kwargs), and for calls that name none (and
// for load, whose signature has no room for it) the process's default,
// read and set by default_threads() (outside __all__). 0 means the cores
// the process may run on; 1 starts no thread. It never keys the cache.
#pragma once

#include <Python.h>

#include "inventory/options/options.h"

namespace tessellon::python::threads {

// The default, then `threads` from the extra keywords (null when none; None
// leaves the default); false with TypeError or ValueError set.
bool from_kwargs(PyObject* kwargs, tessellon::inventory::options::Options& options);

// default_threads and the tests' switch of merges across threads.
PyMethodDef* function_defs();
inline constexpr int kFunctionCount = 2;

}  // namespace tessellon::python::threads
