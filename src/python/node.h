// PyNode, the Python class `Node`: one merged node, held by value and never
// changed. Its read-only properties build new Python objects on every access.
// Bound to the thread that created it: use from another thread raises the
// internal-fault exception, and a release on another thread leaks the node
// (reported as unraisable) rather than touch its non-atomic counts.
#pragma once

#include <nanobind/nanobind.h>

#include <memory>
#include "inventory/elements/node.h"
#include "python/thread_bound.h"

namespace tessellon::python::node {

class PyNode {
 public:
  static constexpr const char* kTypePath = "tessellon::python::node::PyNode";

  explicit PyNode(tessellon::inventory::elements::Node node);
  PyNode(PyNode&&) noexcept = default;
  PyNode& operator=(PyNode&&) = delete;
  ~PyNode();

  // The held node, after checking the calling thread (raises otherwise).
  const tessellon::inventory::elements::Node& get() const;

 private:
  std::unique_ptr<tessellon::inventory::elements::Node> node_;
  ThreadBound thread_;
};

// Creates (or, on a later initialisation, reuses) the class and sets it as
// `module.Node`.
void register_class(nanobind::module_& module);

// A new Node object owning `node`.
nanobind::object wrap(tessellon::inventory::elements::Node node);

}  // namespace tessellon::python::node
