// The extension module `tessellon`: creates the module with its docstring and
// registers its members, each appended to `__all__` in registration order:
// Inventory, Node, ext_pillar, top, load. Types, the internal-fault exception
// and the log forwarding are created once per process; a later
// initialisation (after removal from sys.modules) reuses them.
#include <nanobind/nanobind.h>

#include <stdexcept>

#include "python/adapter.h"
#include "python/cache.h"
#include "python/error.h"
#include "python/inventory.h"
#include "python/logging.h"
#include "python/node.h"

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
void require_first_interpreter() {
  static PyInterpreterState* first = nullptr;
  PyInterpreterState* current = PyInterpreterState_Get();
  if (!first) first = current;
  if (current != first)
    throw std::runtime_error("tessellon does not support sub-interpreters: it can only be "
                             "imported in the interpreter that imported it first");
}

}  // namespace

NB_MODULE(tessellon, m) {
  require_first_interpreter();
  m.doc() = kModuleDoc;

  PyObject* fault = py::error::internal_fault_type();
  if (!fault) throw nb::python_error();
  m.attr("InternalFault") = nb::handle(fault);
  py::logging::install();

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
    nb::object function = nb::steal(PyCFunction_NewEx(&cache_defs[i], nullptr, m.attr("__name__").ptr()));
    if (!function.is_valid()) throw nb::python_error();
    m.attr(cache_defs[i].ml_name) = function;
  }
}
