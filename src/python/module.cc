// The extension module `tessellon`: creates the module with its docstring and
// registers its members, each appended to `__all__` in registration order:
// Inventory, Node, ext_pillar, top, load. The module is created and filled
// once per process and retained: a later import in the same interpreter
// (after removal from sys.modules) gets that same object back. An import
// from any other interpreter fails with ImportError.
#include <nanobind/nanobind.h>

#include <stdexcept>

#include "python/adapter.h"
#include "python/cache.h"
#include "python/error.h"
#include "python/inventory.h"
#include "python/logging.h"
#include "python/node.h"
#include "python/released.h"
#include "python/threads.h"

namespace nb = nanobind;
namespace py = tessellon::python;

namespace {

constexpr const char* kModuleDoc = R"(The `tessellon` Python module.

Usage from Python:

```python
import tessellon

# Salt ext_pillar interface
pillar = tessellon.ext_pillar("node1.example.com", inventory_base_uri="/srv/layrix")

# Salt master_tops interface (single minion)
top = tessellon.top(minion_id="node1.example.com")

# Salt master_tops interface (full inventory)
all_tops = tessellon.top(minion_id=None)

# Low-level inventory access
inv = tessellon.load()
node = inv.merge_node("node1.example.com")
```
)";

void append_to_all(nb::module_& m, const char* name) {
  if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
  nb::list(m.attr("__all__")).append(name);
}

// The module serves the interpreter that first imported it: value trees
// and the forwarded loggers belong to that interpreter alone.
bool in_first_interpreter() {
  static PyInterpreterState* first = nullptr;
  PyInterpreterState* current = PyInterpreterState_Get();
  if (!first) first = current;
  if (current == first) return true;
  PyErr_SetString(PyExc_ImportError,
                  "tessellon does not support sub-interpreters: it can only be imported in the "
                  "interpreter that imported it first");
  return false;
}

void fill(nb::module_& m) {
  m.doc() = kModuleDoc;

  PyObject* fault = py::error::internal_fault_type();
  if (!fault) throw nb::python_error();
  m.attr("InternalFault") = nb::handle(fault);
  py::logging::install();
  py::remember_main_thread();

  py::inventory::register_class(m);
  append_to_all(m, "Inventory");
  py::node::register_class(m);
  append_to_all(m, "Node");

  PyMethodDef* defs = py::adapter::function_defs();
  for (int i = 0; i < py::adapter::kFunctionCount; ++i) {
    nb::object function = nb::steal(PyCFunction_NewEx(&defs[i], nullptr, m.attr("__name__").ptr()));
    if (!function.is_valid()) throw nb::python_error();
    m.attr(defs[i].ml_name) = function;
    append_to_all(m, defs[i].ml_name);
  }
  // The cache's functions stay outside __all__.
  PyMethodDef* cache_defs = py::cache::function_defs();
  for (int i = 0; i < py::cache::kFunctionCount; ++i) {
    nb::object function =
        nb::steal(PyCFunction_NewEx(&cache_defs[i], nullptr, m.attr("__name__").ptr()));
    if (!function.is_valid()) throw nb::python_error();
    m.attr(cache_defs[i].ml_name) = function;
  }
  PyMethodDef* thread_defs = py::threads::function_defs();
  for (int i = 0; i < py::threads::kFunctionCount; ++i) {
    nb::object function =
        nb::steal(PyCFunction_NewEx(&thread_defs[i], nullptr, m.attr("__name__").ptr()));
    if (!function.is_valid()) throw nb::python_error();
    m.attr(thread_defs[i].ml_name) = function;
  }
}

// The module once filled; a strong reference kept for the life of the process.
PyObject* retained = nullptr;

// Multi-phase initialisation: the create slot hands out the retained module
// (a new reference) once there is one, and the exec slot fills a module only
// the first time.
PyObject* create_module(PyObject* found, PyModuleDef*) {
  if (!in_first_interpreter()) return nullptr;
  if (retained) return Py_NewRef(retained);
  PyObject* name = PyObject_GetAttrString(found, "name");
  if (!name) return nullptr;
  PyObject* module = PyModule_NewObject(name);
  Py_DECREF(name);
  return module;
}

int exec_module(PyObject* module) {
  if (module == retained) return 0;
  if (!nb::register_module(module)) return -1;
  try {
    nb::module_ m = nb::borrow<nb::module_>(module);
    fill(m);
  } catch (nb::python_error& e) {
    e.restore();
    return -1;
  } catch (const std::exception& e) {
    PyErr_SetString(PyExc_ImportError, e.what());
    return -1;
  }
  retained = Py_NewRef(module);
  return 0;
}

PyModuleDef_Slot module_slots[] = {
    {Py_mod_create, reinterpret_cast<void*>(create_module)},
    {Py_mod_exec, reinterpret_cast<void*>(exec_module)},
    {0, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT,
    "tessellon",  // m_name
    nullptr,      // m_doc: set while filling, so a re-import leaves it alone
    0,            // m_size: no per-module state
    nullptr,      // m_methods
    module_slots,
    nullptr,  // m_traverse
    nullptr,  // m_clear
    nullptr,  // m_free
};

}  // namespace

extern "C" NB_EXPORT PyObject* PyInit_tessellon() { return PyModuleDef_Init(&module_def); }
