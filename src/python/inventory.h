// PyInventory, the Python class `Inventory`: one loaded inventory with the
// merge settings and class mappings that `load` installed, held by value and
// only read afterwards. `merge_node` runs the plain merge (queries are left
// unevaluated); `node_names` lists the node table. Bound to its creating
// thread like PyNode.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>

#include "inventory/inventory.h"
#include "python/thread_bound.h"

namespace tessellon::python::inventory {

class PyInventory {
 public:
  static constexpr const char* kTypePath = "tessellon::python::inventory::PyInventory";

  explicit PyInventory(tessellon::inventory::Inventory inventory);
  PyInventory(PyInventory&&) noexcept = default;
  PyInventory& operator=(PyInventory&&) = delete;
  ~PyInventory();

  // The held inventory, after checking the calling thread (raises otherwise).
  const tessellon::inventory::Inventory& get() const;

 private:
  std::unique_ptr<tessellon::inventory::Inventory> inventory_;
  ThreadBound thread_;
};

// Creates (or, on a later initialisation, reuses) the class and sets it as
// `module.Inventory`.
void register_class(nanobind::module_& module);

// A new Inventory object owning `inventory`.
nanobind::object wrap(tessellon::inventory::Inventory inventory);

}  // namespace tessellon::python::inventory
