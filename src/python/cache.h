// The opt-in cache as Python sees it: the `cache` and `cache_validation`
// keywords that ext_pillar and top take through **kwargs, and the module
// functions cache_clear(), cache_info() and cache_budget() (outside
// __all__). A cached call
// holds the cache's lock from the request to the last converted object, so
// value trees kept by the cache are only ever touched under it; while it
// waits for the lock it lets other Python threads run.
#pragma once

#include <Python.h>

#include <functional>

#include "cache/inventory_cache.h"
#include "request/request.h"

namespace tessellon::python::cache {

// `cache` (bool) and `cache_validation` ("stat" or "watch") from the extra
// keywords (null when none) into the settings; a keyword not given leaves
// its setting at the default. TypeError for a wrong type, ValueError
// "cache_validation must be 'stat' or 'watch', not '{}'" for another text;
// false with the error set.
bool choice_from_kwargs(PyObject* kwargs, tessellon::request::RequestSettings& settings);

// `answer` applied to the request the settings select: read afresh, or
// through the process's cache when settings.cache is set. Null with the
// Python error set on failure.
using Answer = std::function<PyObject*(tessellon::request::Request&)>;
PyObject* answer(const tessellon::request::RequestSettings& settings, const Answer& answer);

// cache_clear, cache_info, cache_budget and the tests' watch limit hook.
PyMethodDef* function_defs();
inline constexpr int kFunctionCount = 4;

}  // namespace tessellon::python::cache
