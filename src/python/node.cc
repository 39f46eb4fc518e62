/*
 * Hands one merged node to Python as a read-only object. wrap moves a core node into a PyNode, and
 * each property getter reaches it through get(), which checks the calling thread, then builds a
 * new Python object from it. A failed conversion yields null, which own() turns into a C++
 * exception. register_class must run before wrap, since nb::cast needs a registered type.
 */
#include "python/node.h"

#include <utility>

#include "python/value.h"

namespace nb = nanobind;

namespace tessellon::python::node {
namespace {

constexpr const char* kClassDoc =
    "A merged layrix node.\n"
    "\n"
    "Provides read-only access to the fully-merged parameters, classes,\n"
    "applications, and environment of a single inventory node.\n"
    "\n"
    "**This type cannot be sent between threads**: it contains reference-counted\n"
    "value trees whose counts are not atomic, so it is bound to the thread that\n"
    "created it, and all access goes through the interpreter lock.";

// A Python object from a new reference, or the pending Python error thrown.
nb::object own(PyObject* o) {
  if (!o) throw nb::python_error();
  return nb::steal(o);
}

PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for Node");
  return nullptr;
}

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {0, nullptr},
};

}  // namespace

PyNode::PyNode(tessellon::inventory::elements::Node node)
    : node_(std::make_unique<tessellon::inventory::elements::Node>(std::move(node))) {}

PyNode::~PyNode() {
  // node_ is null once its node has been moved out, as in the temporary wrap leaves behind, so
  // there is nothing to check. Off the owner thread, release() gives up the pointer without
  // running the node's destructor.
  if (node_ && !thread_.may_release(kTypePath)) (void)node_.release();
}

const tessellon::inventory::elements::Node& PyNode::get() const {
  thread_.check(kTypePath);
  return *node_;
}

void register_class(nb::module_& module) {
  // The lookup gives an invalid handle until the class is bound, so the first call binds it and a
  // later one only points the attribute at the same type.
  nb::handle existing = nb::type<PyNode>();
  if (existing.is_valid()) {
    module.attr("Node") = existing;
    return;
  }
  nb::class_<PyNode>(module, "Node", nb::type_slots(kSlots), kClassDoc)
      .def_prop_ro(
          "name", [](const PyNode& self) { return own(value::str_to_py(self.get().name)); },
          "The node name (e.g. `node1.example.com`).")
      .def_prop_ro(
          "classes",
          [](const PyNode& self) { return own(value::str_list_to_py(self.get().classes)); },
          "The list of classes this node inherits from.")
      .def_prop_ro(
          "applications",
          [](const PyNode& self) {
            return own(value::str_list_to_py(self.get().applications.items()));
          },
          "The list of applications (states) for this node.")
      .def_prop_ro(
          "environment",
          [](const PyNode& self) { return own(value::str_to_py(self.get().environment.str())); },
          "The node's environment (e.g. `base`, `production`).")
      .def_prop_ro(
          "parameters",
          [](const PyNode& self) { return own(value::map_to_py(self.get().parameters)); },
          "The node's merged parameters as a Python `dict`.\n\nInsertion order of keys is "
          "preserved.")
      .def_prop_ro(
          "exports", [](const PyNode& self) { return own(value::map_to_py(self.get().exports)); },
          "The node's exports as a Python `dict`.");
}

nb::object wrap(tessellon::inventory::elements::Node node) {
  // Only the pointer moves into the Python object, along with the owner thread recorded here, so
  // the thread that calls wrap is the one that may use it.
  return nb::cast(PyNode(std::move(node)), nb::rv_policy::move);
}

}  // namespace tessellon::python::node
