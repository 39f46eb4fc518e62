// The module's entry functions `ext_pillar`, `top` and `load`. Each call
// converts its arguments into request settings, has the core's request
// answer and converts the answer; inventory errors surface as RuntimeError,
// bad argument values as ValueError, bad types as TypeError. A call reads
// afresh and keeps nothing, unless ext_pillar or top is asked for the cache
// (see python/cache.h). The interpreter lock is held throughout, except
// while a cached call waits for the cache's lock.
#pragma once

#include <Python.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/options/storage_options.h"
#include "result.h"

namespace tessellon::python::adapter {

// "yaml_fs" or "yaml_file" (exact, case-sensitive); anything else gives the
// message "unknown storage_type '{}'". The directory-tree settings are copied
// as given; the single-file settings keep their defaults.
Result<tessellon::inventory::options::StorageOptions, std::string> build_storage_options(
    std::string_view storage_type, std::string_view inventory_base_uri, std::string_view nodes_uri,
    std::string_view classes_uri, bool compose_node_name, std::string_view default_environment);

// The definitions of ext_pillar, top and load, in that order, each with its
// text signature at the head of its docstring.
PyMethodDef* function_defs();
inline constexpr int kFunctionCount = 3;

}  // namespace tessellon::python::adapter
