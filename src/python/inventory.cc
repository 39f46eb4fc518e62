/*
 * Exposes a loaded inventory to Python as a class whose instances come from wrap() and not from a
 * constructor. Both methods reach the inventory through get(), which checks the calling thread
 * before anything is read. Merging and freeing run inside released(), with their log events
 * gathered and handed over afterwards, while listing names keeps the interpreter lock because it
 * builds Python objects throughout. C++ exceptions are turned into Python errors before they can
 * cross into the interpreter.
 */
#include "python/inventory.h"

#include <string>
#include <utility>

#include "python/arguments.h"
#include "python/error.h"
#include "python/logging.h"
#include "python/node.h"
#include "python/released.h"
#include "python/value.h"
#include "request/error.h"

namespace nb = nanobind;

namespace tessellon::python::inventory {
namespace {

constexpr const char* kClassDoc =
    "A loaded layrix inventory.\n"
    "\n"
    "Create one with [`load`] (or [`tessellon.load`]), then query individual\n"
    "nodes via [`merge_node`].\n"
    "\n"
    "**This type cannot be sent between threads**: it contains reference-counted\n"
    "value trees whose counts are not atomic, so it is bound to the thread that\n"
    "created it, and all access goes through the interpreter lock.";

// The held PyInventory of `self`; the method descriptors have already
// checked that `self` is an Inventory.
PyInventory& self_of(PyObject* self) { return *nb::inst_ptr<PyInventory>(self); }

constexpr const char* kMergeNodeNames[] = {"name"};
// One parameter, required, with no extra keywords: merge_node("a") and merge_node(name="a") bind,
// while merge_node() is a TypeError.
constexpr arguments::Signature kMergeNodeSignature{"merge_node", kMergeNodeNames, 1, 1, false};

PyObject* merge_node(PyObject* self, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    const tessellon::inventory::Inventory& inv = self_of(self).get();
    PyObject* bound[1];
    if (!arguments::bind_vector(kMergeNodeSignature, args, nargs, kwnames, bound)) return nullptr;
    // A C++ copy of the name, so the merge touches no Python object while the lock is released.
    std::string name;
    if (!arguments::to_str(bound[0], "name", name)) return nullptr;
    logging::Gathered gathered;
    auto merged = released([&] { return tessellon::request::merge_node(inv, name); });
    // Handed over before the result is looked at, so a failed merge still logs its events, and
    // logging runs before the merge's error is set.
    gathered.hand_over();
    if (!merged) return error::raise(merged.error());
    return node::wrap(std::move(merged).value()).release().ptr();
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* node_names(PyObject* self, PyObject*) {
  try {
    const tessellon::inventory::Inventory& inv = self_of(self).get();
    // The list starts with null slots, and PyList_SET_ITEM takes over each new name. On failure,
    // releasing the list therefore frees the names stored so far and skips the empty slots.
    PyObject* list = PyList_New(static_cast<Py_ssize_t>(inv.nodes.size()));
    if (!list) return nullptr;
    Py_ssize_t i = 0;
    for (const auto& entry : inv.nodes) {
      PyObject* name = value::str_to_py(entry.key);
      if (!name) {
        Py_DECREF(list);
        return nullptr;
      }
      PyList_SET_ITEM(list, i++, name);
    }
    return list;
  } catch (...) {
    return error::from_current_exception();
  }
}

PyMethodDef kMethods[] = {
    {"merge_node", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(merge_node)),
     METH_FASTCALL | METH_KEYWORDS,
     "merge_node($self, name)\n--\n\n"
     "Fully merge a single node and return the result.\n"
     "\n"
     "This resolves class inheritance, interpolation, and inventory queries.\n"
     "\n"
     "Raises `RuntimeError` if the node does not exist or merging fails."},
    {"node_names", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(node_names)),
     METH_NOARGS,
     "node_names($self)\n--\n\n"
     "Return the names of all loaded nodes in insertion order."},
    {nullptr, nullptr, 0, nullptr},
};

// Fills the type's tp_new slot, so calling Inventory() from Python raises instead of producing an
// object with no inventory behind it.
PyObject* no_constructor(PyTypeObject*, PyObject*, PyObject*) {
  PyErr_SetString(PyExc_TypeError, "No constructor defined for Inventory");
  return nullptr;
}

PyType_Slot kSlots[] = {
    {Py_tp_new, reinterpret_cast<void*>(no_constructor)},
    {Py_tp_methods, kMethods},
    {0, nullptr},
};

}  // namespace

PyInventory::PyInventory(tessellon::inventory::Inventory inventory)
    : inventory_(std::make_unique<tessellon::inventory::Inventory>(std::move(inventory))) {}

// Letting an inventory go is core work (every value of every definition is
// given back: tens of milliseconds for a large one), done with the
// interpreter lock released where a destructor may release it, so that
// other Python threads go on meanwhile.
PyInventory::~PyInventory() {
  // Null after a move, as with the temporary in wrap(), so only the last holder has anything to
  // free.
  if (!inventory_) return;
  // On refusal the pointer is given up without being freed: the inventory's memory stays allocated
  // and its reference counts are not touched from here.
  if (!thread_.may_release(kTypePath)) {
    (void)inventory_.release();
    return;
  }
  // Returning early still frees the inventory: the unique_ptr member is destroyed after this body,
  // with the lock held.
  if (!may_release_in_destructor()) return;
  logging::Gathered gathered;
  released([this] {
    inventory_.reset();
    return true;
  });
  gathered.hand_over();
}

// The check comes before the dereference, so a call from a wrong thread raises without reading the
// inventory. Must not be called on a moved-from object, whose pointer is null.
const tessellon::inventory::Inventory& PyInventory::get() const {
  thread_.check(kTypePath);
  return *inventory_;
}

void register_class(nb::module_& module) {
  // The handle is valid once the class has been registered in this process; a later module object
  // then gets the same type, so existing instances still match it.
  nb::handle existing = nb::type<PyInventory>();
  if (existing.is_valid()) {
    module.attr("Inventory") = existing;
    return;
  }
  nb::class_<PyInventory>(module, "Inventory", nb::type_slots(kSlots), kClassDoc);
}

nb::object wrap(tessellon::inventory::Inventory inventory) {
  return nb::cast(PyInventory(std::move(inventory)), nb::rv_policy::move);
}

}  // namespace tessellon::python::inventory
