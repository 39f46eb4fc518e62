/*
 * Exposes the process-wide inventory cache to Python and runs a request's work around two locks,
 * the interpreter's and the cache's. cache_clear, cache_info and cache_budget take the cache's
 * lock through hold() and finish their result before letting go. answer() runs the core work with
 * the interpreter lock released, gets back a Convert, and calls it once that lock is held again to
 * build the Python object. choice_from_kwargs() fills settings that decide whether answer() uses
 * the cache, so it has to run first.
 */
#include "python/cache.h"

#include <mutex>
#include <string>

#include "python/arguments.h"
#include "python/error.h"
#include "python/logging.h"
#include "python/released.h"
#include "python/value.h"
#include "storage/file_system/directory_watch.h"

namespace tessellon::python::cache {
namespace {

namespace core = tessellon::cache;

// The cache's lock. Waiting happens with the interpreter lock released: the
// holder may need it back (log records reach Python logging) before it can
// let go.
core::InventoryCache::Lock hold(core::InventoryCache& cache) {
  core::InventoryCache::Lock lock(cache.mutex(), std::try_to_lock);
  if (!lock.owns_lock()) {
    // The two macros open and close a block of their own, and between them this thread does not
    // hold the interpreter lock, so no Python call may be placed here.
    Py_BEGIN_ALLOW_THREADS lock.lock();
    Py_END_ALLOW_THREADS
  }
  return lock;
}

// Sets `key: value` in `dict`, consuming the new reference `value`.
bool set_item(PyObject* dict, const char* key, PyObject* value) {
  // A constructor that failed passes null with its error already set, so calls can be nested
  // around it unchecked. The dict takes its own reference, hence the release on either result.
  if (!value) return false;
  int rc = PyDict_SetItemString(dict, key, value);
  Py_DECREF(value);
  return rc == 0;
}

PyObject* info_to_py(const core::CacheInfo& info) {
  PyObject* dict = PyDict_New();
  if (!dict) return nullptr;
  PyObject* modes = PyList_New(0);
  PyObject* sources = PyList_New(0);
  bool ok = modes && sources;
  for (const auto& one : info.inventories) {
    if (!ok) break;
    PyObject* mode = value::str_to_py(tessellon::request::cache_validation_text(one.validation));
    PyObject* source = value::str_to_py(one.source);
    // PyList_Append takes its own reference, so both strings are released below whether or not
    // they were added; either may be null.
    ok = mode && source && PyList_Append(modes, mode) == 0 && PyList_Append(sources, source) == 0;
    Py_XDECREF(mode);
    Py_XDECREF(source);
  }
  ok = ok && set_item(dict, "inventories", PyLong_FromSize_t(info.inventories.size())) &&
       set_item(dict, "files", PyLong_FromSize_t(info.files)) &&
       set_item(dict, "merged_nodes", PyLong_FromSize_t(info.merged_nodes)) &&
       set_item(dict, "merged_bytes", PyLong_FromSize_t(info.merged_bytes)) &&
       set_item(dict, "budget", PyLong_FromSize_t(info.budget)) &&
       set_item(dict, "hits", PyLong_FromUnsignedLongLong(info.hits)) &&
       set_item(dict, "misses", PyLong_FromUnsignedLongLong(info.misses)) &&
       set_item(dict, "files_reread", PyLong_FromUnsignedLongLong(info.files_reread));
  if (ok) {
    ok = set_item(dict, "validation", modes) && set_item(dict, "sources", sources);
  } else {
    // On this path neither list was handed to set_item, so both references are still held here,
    // and either may be null.
    Py_XDECREF(modes);
    Py_XDECREF(sources);
  }
  if (!ok) {
    Py_DECREF(dict);
    return nullptr;
  }
  return dict;
}

PyObject* cache_clear(PyObject*, PyObject*) {
  try {
    auto& cache = core::InventoryCache::process_wide();
    auto lock = hold(cache);
    cache.clear(lock);
    Py_RETURN_NONE;
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* cache_info(PyObject*, PyObject*) {
  try {
    auto& cache = core::InventoryCache::process_wide();
    auto lock = hold(cache);
    return info_to_py(cache.info(lock));
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* cache_budget(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"nbytes", nullptr};
  // None stands for an omitted argument too: cache_budget() and cache_budget(None) only read,
  // while cache_budget(1000) sets 1000 and then returns the budget read back.
  PyObject* given = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:cache_budget", const_cast<char**>(names),
                                   &given))
    return nullptr;
  try {
    std::size_t bytes = 0;
    // Converted before the lock is taken, so a refused value leaves the cache untouched.
    if (given != Py_None && !arguments::to_count(given, "nbytes", bytes)) return nullptr;
    auto& cache = core::InventoryCache::process_wide();
    auto lock = hold(cache);
    if (given != Py_None) cache.set_budget(lock, bytes);
    return PyLong_FromSize_t(cache.budget(lock));
  } catch (...) {
    return error::from_current_exception();
  }
}

// Tests only: _cache_watch_limit(n) makes placing more than n inotify
// watches fail as the per-user limit does; None lifts it.
PyObject* cache_watch_limit(PyObject*, PyObject* limit) {
  if (limit == Py_None) {
    storage::file_system::DirectoryWatch::set_watch_limit(std::nullopt);
    Py_RETURN_NONE;
  }
  const std::size_t n = PyLong_AsSize_t(limit);
  // The largest size_t is both the error result and a valid value; only a pending error tells them
  // apart. A negative int ends here with OverflowError.
  if (n == static_cast<std::size_t>(-1) && PyErr_Occurred()) return nullptr;
  storage::file_system::DirectoryWatch::set_watch_limit(n);
  Py_RETURN_NONE;
}

// Four entries before the terminator, the number kFunctionCount gives in the header; change both
// together. The cast hides a function's parameters from the compiler, so its flags must match them
// by hand.
PyMethodDef kFunctions[] = {
    {"cache_clear", cache_clear, METH_NOARGS,
     "cache_clear()\n--\n\nDrop every inventory, merged node and count the cache holds."},
    {"cache_info", cache_info, METH_NOARGS,
     "cache_info()\n--\n\n"
     "What the cache holds: a dict with the number of inventories, files and\n"
     "merged nodes held, the hits, misses and files re-read so far, and per\n"
     "inventory (most recently used first) its validation mode in use and its\n"
     "source; `merged_bytes` is what the merged nodes held are estimated to\n"
     "take, never more than `budget`, the budget in force (see cache_budget)."},
    {"cache_budget", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(cache_budget)),
     METH_VARARGS | METH_KEYWORDS,
     "cache_budget(nbytes=None)\n--\n\n"
     "The byte budget of the merged nodes the cache keeps, for every cached\n"
     "inventory of this process together; with `nbytes` (an int, 0 or more)\n"
     "it is set first. Within the budget the least recently used nodes are\n"
     "dropped first, at once when it shrinks; a node is merged again when it\n"
     "is asked for after being dropped, with the same answer. 0 keeps no\n"
     "merged node. The budget is not part of what keys a kept inventory."},
    {"_cache_watch_limit", cache_watch_limit, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

bool choice_from_kwargs(PyObject* kwargs, tessellon::request::RequestSettings& settings) {
  if (!kwargs) return true;
  // PyDict_GetItemString gives a borrowed reference, or null when absent, which keeps the default.
  // settings.cache may already be changed when a bad cache_validation makes this function return
  // false.
  if (!arguments::to_bool(PyDict_GetItemString(kwargs, "cache"), "cache", settings.cache))
    return false;
  PyObject* given = PyDict_GetItemString(kwargs, "cache_validation");
  if (!given) return true;
  std::string validation;
  if (!arguments::to_str(given, "cache_validation", validation)) return false;
  auto parsed = tessellon::request::cache_validation_from_text(validation);
  if (!parsed) {
    error::raise_value_error("cache_validation must be 'stat' or 'watch', not '" + validation +
                             "'");
    return false;
  }
  settings.cache_validation = *parsed;
  return true;
}

PyObject* answer(const tessellon::request::RequestSettings& settings, const Answer& answer) {
  logging::Gathered gathered;
  if (!settings.cache) {
    Convert convert = released([&]() -> Convert {
      auto request = tessellon::request::Request::open(settings);
      if (!request) return raising(std::move(request).error());
      // `request` ends with this lambda, so the Convert must own what it needs and not point into
      // it.
      return answer(request.value());
    });
    PyObject* out = convert();
    convert = nullptr;
    gathered.hand_over();
    return out;
  }
  auto& cache = core::InventoryCache::process_wide();
  // Declared out here so that the lock outlasts the lambda and still covers convert() below.
  // `convert` is declared later and so destroyed first: if convert() throws, what it holds is also
  // freed under the lock.
  core::InventoryCache::Lock lock(cache.mutex(), std::defer_lock);
  Convert convert = released([&]() -> Convert {
    // Waits with the interpreter lock released, because the current holder may need that lock to
    // finish its own convert().
    lock.lock();
    auto request = cache.request(lock, settings);
    if (!request) return raising(std::move(request).error());
    return answer(request.value());
  });
  PyObject* out = convert();
  convert = nullptr;  // what it holds may share the cache's trees
  lock.unlock();
  gathered.hand_over();
  return out;
}

PyMethodDef* function_defs() { return kFunctions; }

}  // namespace tessellon::python::cache
