// The module's entry functions `ext_pillar`, `top` and `load`. Each call
// converts its arguments into request settings, has the core's request
// answer and converts the answer; inventory errors surface as RuntimeError,
// bad argument values as ValueError, bad types as TypeError. A call reads
// afresh and keeps nothing, unless ext_pillar or top is asked for the cache
// (see python/cache.h). The interpreter lock is held throughout, except
// while a cached call waits for the cache's lock.
#pragma once

#include <Python.h>

namespace tessellon::python::adapter {

// The definitions of ext_pillar, top and load, in that order, each with its
// text signature at the head of its docstring (made on the first call).
PyMethodDef* function_defs();
inline constexpr int kFunctionCount = 3;

}  // namespace tessellon::python::adapter
