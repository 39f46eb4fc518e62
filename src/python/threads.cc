/*
 * Keeps the process-wide default thread count and works out the count for a single call.
 * default_threads reads or sets that default from Python, and from_kwargs copies it into a call's
 * options before a `threads` keyword may replace it. Options already filled keep their number when
 * the default changes later.
 */
#include "python/threads.h"

#include <atomic>
#include <cstddef>

#include "inventory/merge.h"
#include "python/arguments.h"

namespace tessellon::python::threads {
namespace {

std::atomic<std::size_t> default_count{tessellon::inventory::options::Options{}.threads};

PyObject* default_threads(PyObject*, PyObject* args, PyObject* kwargs) {
  static const char* names[] = {"n", nullptr};
  PyObject* given = Py_None;
  if (!PyArg_ParseTupleAndKeywords(args, kwargs, "|O:default_threads", const_cast<char**>(names),
                                   &given))
    return nullptr;
  if (given != Py_None) {
    std::size_t n = 0;
    // Parsed into a local first, so a rejected `n` leaves the default as it was.
    if (!arguments::to_count(given, "n", n)) return nullptr;
    default_count.store(n);
  }
  return PyLong_FromSize_t(default_count.load());
}

// Tests and benchmarks only: _merges_across_threads(flag) turns the merges
// of many nodes on several threads on or off for the process (on unless
// turned off).
PyObject* merges_across_threads(PyObject*, PyObject* flag) {
  // Takes an object of any type; -1 means its truth test raised, and the switch then stays as it
  // was.
  const int on = PyObject_IsTrue(flag);
  if (on < 0) return nullptr;
  tessellon::inventory::merge::set_merges_across_threads(on != 0);
  Py_RETURN_NONE;
}

// The entries before the null one must match kFunctionCount, because the module registers them by
// that count and does not look for the terminator.
PyMethodDef kFunctions[] = {
    {"default_threads", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(default_threads)),
     METH_VARARGS | METH_KEYWORDS,
     "default_threads(n=None)\n--\n\n"
     "The number of threads a call may use to read and merge when it is not\n"
     "given `threads=` (and always for load): 0, the default, means the cores\n"
     "this process may run on; 1 starts no thread. With `n` (an int, 0 or\n"
     "more) it is set first, for the whole process. Answers never depend on it."},
    {"_merges_across_threads", merges_across_threads, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

// With a default of 4, no keywords or `threads=None` gives 4 and `threads=1` gives 1; the default
// itself stays 4.
bool from_kwargs(PyObject* kwargs, tessellon::inventory::options::Options& options) {
  options.threads = default_count.load();
  if (!kwargs) return true;
  PyObject* given = PyDict_GetItemString(kwargs, "threads");
  if (!given || given == Py_None) return true;
  return arguments::to_count(given, "threads", options.threads);
}

PyMethodDef* function_defs() { return kFunctions; }

}  // namespace tessellon::python::threads
