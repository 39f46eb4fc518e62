// The extension module `tessellon`: creates the module with its docstring and
// registers its members, each appended to `__all__` in registration order.
#include <nanobind/nanobind.h>

namespace nb = nanobind;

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

}  // namespace

NB_MODULE(tessellon, m) {
  m.doc() = kModuleDoc;
  if (!nb::hasattr(m, "__all__")) m.attr("__all__") = nb::list();
}
