/*
 * Defines the three functions Python calls and the tables that describe their parameters. A call
 * binds its Python arguments to an array of slots, converts them in table order into a Call, and
 * then either hands a closure to cache::answer (ext_pillar and top) or opens the request itself
 * (load). The closures for cache::answer compute a C++ answer first and return a second closure
 * that builds the Python object from it, or a raising one when the request failed. The entry
 * functions return null when a Python error is set, and turn C++ exceptions into Python errors.
 */
#include "python/adapter.h"

#include <nanobind/nanobind.h>

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "log/log.h"
#include "python/arguments.h"
#include "python/cache.h"
#include "python/error.h"
#include "python/inventory.h"
#include "python/logging.h"
#include "python/released.h"
#include "python/threads.h"
#include "python/value.h"
#include "request/request.h"

namespace tessellon::python::adapter {
namespace {

namespace inv = tessellon::inventory;

// The log target under which the warnings about skipped nodes are written.
constexpr std::string_view kTarget = "tessellon::python::adapter";

// ---------------------------------------------------------------------------
// Arguments

// What one call's arguments say: the request settings, each at the default
// its record assigns until an argument sets it, and the node asked for.
struct Call {
  request::RequestSettings settings;
  // ext_pillar: required; top: None asks for every node.
  std::optional<std::string> minion_id;
  // The refusal of a storage_type text that names no storage, raised once
  // every argument has converted and before any file is read.
  std::optional<std::string> storage_type_refused;
};

using Parameter = arguments::Parameter<Call>;
// A parameter that converts into the field `field` selects from a call.
template <auto field>
constexpr Parameter setting(const char* name) {
  // The selector has to return a reference, hence `auto&` in the lambdas below: with a copy, the
  // converted value would never reach the call.
  return arguments::field_parameter<Call, field>(name);
}

std::string none_text() { return "None"; }

// ext_pillar's minion_id: a str, never None.
constexpr Parameter kMinionId{"minion_id", nullptr, [](PyObject* o, const char* name, Call& call) {
                                std::string id;
                                // to_str accepts only a str, so None is refused here with a
                                // TypeError, while the optional form used by top takes it.
                                if (!arguments::to_str(o, name, id)) return false;
                                call.minion_id = std::move(id);
                                return true;
                              }};
// top's minion_id: None (the default) asks for every node.
// The lambdas given as template arguments read best as written here.
// clang-format off
constexpr Parameter kOptionalMinionId = setting<[](Call& c) -> auto& { return c.minion_id; }>("minion_id");
// Type-checked, then unused.
constexpr Parameter kPillar{"pillar", none_text, [](PyObject* o, const char* name, Call&) {
                              return arguments::check_optional_dict(o, name);
                            }};
constexpr Parameter kPillarenv = setting<[](Call& c) -> auto& { return c.settings.pillarenv; }>("pillarenv");
// Shown and taken as its text; a text that names no storage is refused
// only after every other argument.
constexpr Parameter kStorageType{
    "storage_type",
    [] {
      // The default is read from a fresh Call, so the signature shown to Python follows the
      // settings record and cannot drift from it.
      const Call defaults;
      return arguments::signature_default(
          std::string(inv::options::storage_type_text(defaults.settings.options.storage.storage_type)));
    },
    [](PyObject* o, const char* name, Call& call) {
      // A null object means the argument was not given; the default already in the call stands.
      if (!o) return true;
      std::string text;
      if (!arguments::to_str(o, name, text)) return false;
      auto type = request::storage_type_from_text(text);
      if (type) {
        call.settings.options.storage.storage_type = *type;
      } else {
        // The refusal is only stored, and the converter still returns true, so that a wrong type
        // in a later argument is reported before it. convert raises it at the end.
        call.storage_type_refused = std::move(type).error();
      }
      return true;
    }};
constexpr Parameter kInventoryBaseUri = setting<[](Call& c) -> auto& {
  return c.settings.options.storage.yaml_fs.inventory_base_uri;
}>("inventory_base_uri");
constexpr Parameter kNodesUri =
    setting<[](Call& c) -> auto& { return c.settings.options.storage.yaml_fs.nodes_uri; }>("nodes_uri");
constexpr Parameter kClassesUri =
    setting<[](Call& c) -> auto& { return c.settings.options.storage.yaml_fs.classes_uri; }>("classes_uri");
constexpr Parameter kClassMappings =
    setting<[](Call& c) -> auto& { return c.settings.class_mappings; }>("class_mappings");
constexpr Parameter kClassMappingsMatchPath =
    setting<[](Call& c) -> auto& { return c.settings.class_mappings_match_path; }>("class_mappings_match_path");
constexpr Parameter kComposeNodeName = setting<[](Call& c) -> auto& {
  return c.settings.options.storage.yaml_fs.compose_node_name;
}>("compose_node_name");
constexpr Parameter kDefaultEnvironment = setting<[](Call& c) -> auto& {
  return c.settings.options.storage.yaml_fs.default_environment;
}>("default_environment");
constexpr Parameter kAllowAdapterEnvOverride =
    setting<[](Call& c) -> auto& { return c.settings.allow_adapter_env_override; }>("allow_adapter_env_override");
constexpr Parameter kIgnoreClassNotfound =
    setting<[](Call& c) -> auto& { return c.settings.options.ignore_class_notfound; }>("ignore_class_notfound");
// clang-format on

constexpr arguments::Function kExtPillar{
    "ext_pillar",
    {kMinionId, kPillar, kPillarenv, kStorageType, kInventoryBaseUri, kNodesUri, kClassesUri,
     kClassMappings, kClassMappingsMatchPath, kComposeNodeName, kDefaultEnvironment,
     kAllowAdapterEnvOverride, kIgnoreClassNotfound},
    true,
    "Return pillar data for a single Salt minion.\n"
    "\n"
    "Loads the inventory, merges the given node, injects `__layrix__` metadata\n"
    "(nodename, classes, applications, environment) and returns the parameters\n"
    "as a Python `dict`.\n"
    "\n"
    "The `pillarenv` parameter maps to the `allow_adapter_env_override` option:\n"
    "when `allow_adapter_env_override` is `False` (the default), `pillarenv` is\n"
    "ignored and the node's own environment is used; when it is `True`, a given\n"
    "`pillarenv` replaces the node's environment before the merge.\n"
    "\n"
    "`class_mappings` accepts a list of mapping strings such as `\"* default\"`\n"
    "or `\"/^www\\\\d+/ webserver\"` that auto-include classes for nodes matching\n"
    "the pattern.\n"
    "\n"
    "Note: the `pillar` and `propagate_pillar_data_to_layrix` parameters are\n"
    "accepted but ignored in this version; pillar propagation is planned for a\n"
    "future release."};

// The order of the list is the order of positional arguments, so changing it changes what existing
// calls mean. There is no pillar parameter here: the second positional argument is pillarenv,
// where ext_pillar takes pillar.
constexpr arguments::Function kTop{
    "top",
    {kOptionalMinionId, kPillarenv, kStorageType, kInventoryBaseUri, kNodesUri, kClassesUri,
     kClassMappings, kClassMappingsMatchPath, kComposeNodeName, kDefaultEnvironment,
     kAllowAdapterEnvOverride, kIgnoreClassNotfound},
    true,
    "Return top data for the Salt `master_tops` interface.\n"
    "\n"
    "When `minion_id` is provided, returns `{environment: [applications]}` for\n"
    "that single minion.\n"
    "\n"
    "When `minion_id` is `None`, returns `{environment: {node: [applications]}}`\n"
    "for all nodes in the inventory."};

// Takes no minion_id, pillarenv or allow_adapter_env_override, so those parts of the call keep
// their defaults.
constexpr arguments::Function kLoad{
    "load",
    {kStorageType, kInventoryBaseUri, kNodesUri, kClassesUri, kClassMappings,
     kClassMappingsMatchPath, kComposeNodeName, kDefaultEnvironment, kIgnoreClassNotfound},
    false,
    "Low-level inventory loader.\n"
    "\n"
    "Returns a [`PyInventory`] object that can be queried for node names\n"
    "and merged nodes."};

// The opt-ins that let a broken node spare the others, taken from the
// extra keywords: skip_failed_nodes and skip_failed_query_renders (booleans,
// off unless given). Both key the cache, as every merge setting does.
bool skip_failed_from_kwargs(PyObject* kwargs, inv::options::Options& options) {
  // Null kwargs means the call had no keyword dict, as is always the case for load, and both flags
  // keep their defaults.
  if (!kwargs) return true;
  // Each keyword is paired with a pointer to its flag, so one loop converts both.
  // PyDict_GetItemString gives a borrowed reference, or null for an absent key, and to_bool leaves
  // the flag as it was on null.
  for (auto [name, flag] : {std::pair{"skip_failed_nodes", &options.skip_failed_nodes},
                            std::pair{"skip_failed_query_renders", &options.skip_failed_query_renders}})
    if (!arguments::to_bool(PyDict_GetItemString(kwargs, name), name, *flag)) return false;
  return true;
}

// The bound arguments converted in parameter order, then the extra
// keywords (the cache's and the skip opt-ins, when the function takes
// them); a refused storage_type only after all of them. False with the
// Python error set.
template <std::size_t N>
bool convert(const arguments::Function<Call, N>& function, PyObject* const* given, PyObject* kwargs,
             Call& call) {
  // The order of these steps decides which error the caller sees when several arguments are wrong:
  // the declared parameters come first, then the extra keywords. Each step returns false with the
  // Python error already set, so nothing may run Python code between a failure and the return.
  if (!function.convert(given, call)) return false;
  if (!cache::choice_from_kwargs(kwargs, call.settings)) return false;
  if (!skip_failed_from_kwargs(kwargs, call.settings.options)) return false;
  if (!threads::from_kwargs(kwargs, call.settings.options)) return false;
  // Reached only when every other conversion succeeded, so a bad storage_type text never hides a
  // TypeError from another argument.
  if (call.storage_type_refused) {
    error::raise_value_error(*call.storage_type_refused);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Answers

cache::Convert pillar_answer(request::Request& request, const std::string& minion_id) {
  // The pillar is computed now, but the Python dict is built only when the returned closure is
  // called. A failure is also returned as a closure, so the caller handles both outcomes in the
  // same way.
  auto pillar = request.pillar(minion_id);
  if (!pillar) return cache::raising(std::move(pillar).error());
  // Holding the map through a shared pointer means that copying the closure copies a pointer and
  // not the whole pillar.
  return [pillar = std::make_shared<inv::value::Map>(std::move(*pillar))] {
    return value::map_to_py(*pillar);
  };
}

cache::Convert top_answer(request::Request& request, const std::optional<std::string>& minion_id) {
  // With a minion given, a failure of that node is the failure of the call. The skip observer
  // below is used only when every node is asked for.
  if (minion_id) {
    auto top = request.top(*minion_id);
    if (!top) return cache::raising(std::move(top).error());
    return [top = std::make_shared<request::NodeTop>(std::move(*top))] {
      return value::single_top_to_py(top->environment, top->applications);
    };
  }
  request::SkipObserver observer;
  // The two callbacks differ in their message, so the log tells a node that was skipped from one
  // whose inventory query failed to render. Both capture nothing and so do not depend on this
  // function's locals.
  observer.skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget,
               [&] { return "Skipping node '" + key + "': " + error.to_string(); });
  };
  observer.query_skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget, [&] {
      return "Skipping node '" + key + "': inv query render failed: " + error.to_string();
    });
  };
  auto top = request.top_of_every_node(&observer);
  if (!top) return cache::raising(std::move(top).error());
  // The answer is moved into the closure, since the local result is gone by the time the closure
  // is called.
  return [top = std::move(*top)] { return value::top_to_py(*top); };
}

// ---------------------------------------------------------------------------
// The entry functions

PyObject* ext_pillar(PyObject*, PyObject* args, PyObject* kwargs) {
  // The interpreter calls this through a C function pointer, and a C++ exception must not pass
  // through its frames; the whole body is therefore inside the try.
  try {
    // The array is left uninitialised because bind sets every slot to null before anything else.
    // The slots hold borrowed references, kept alive by `args` and `kwargs` for the length of the
    // call.
    std::array<PyObject*, kExtPillar.kCount> given;
    Call call;
    if (!arguments::bind(kExtPillar.signature(), args, kwargs, given.data()) ||
        !convert(kExtPillar, given.data(), kwargs, call))
      return nullptr;
    return cache::answer(call.settings, [&](request::Request& request) {
      // The dereference relies on two earlier steps: bind refuses a call without minion_id, and
      // the kMinionId converter sets the field or fails.
      return pillar_answer(request, *call.minion_id);
    });
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* top(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    std::array<PyObject*, kTop.kCount> given;
    Call call;
    if (!arguments::bind(kTop.signature(), args, kwargs, given.data()) ||
        !convert(kTop, given.data(), kwargs, call))
      return nullptr;
    return cache::answer(call.settings, [&](request::Request& request) {
      // The optional is passed on as it is; when empty, top_answer answers for every node.
      return top_answer(request, call.minion_id);
    });
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    std::array<PyObject*, kLoad.kCount> given;
    Call call;
    // The fast call convention passes keywords as a tuple of names and not a dict, so bind_vector
    // is used and convert gets null for kwargs.
    if (!arguments::bind_vector(kLoad.signature(), args, nargs, kwnames, given.data()) ||
        !convert(kLoad, given.data(), nullptr, call))
      return nullptr;
    logging::Gathered gathered;
    // The closure uses only C++ settings and hands errors back as a value. No Python object is
    // touched until it has returned.
    auto inventory = released([&]() -> Result<inv::Inventory, request::PrepareError> {
      auto request = request::Request::open(call.settings);
      if (!request) return err(std::move(request).error());
      return std::move(*request->prepared()).take_inventory();
    });
    // Comes before the check of the result, so a failed load hands over what was gathered just as
    // a successful one does.
    gathered.hand_over();
    if (!inventory) return error::raise(inventory.error());
    // release gives up the wrapper's ownership without dropping the reference, which passes to the
    // interpreter as the return value.
    return python::inventory::wrap(std::move(inventory).value()).release().ptr();
  } catch (...) {
    return error::from_current_exception();
  }
}

// The entry functions have signatures other than PyCFunction, so the pointer is cast, by way of a
// plain function pointer that compilers accept without a warning. The interpreter picks the real
// signature from the METH flags, so each flag set in the table below must match its function.
template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

}  // namespace

PyMethodDef* function_defs() {
  // Method definitions store bare char pointers, so the strings must live as long as the module
  // does. They are static for that reason, and declared before the table that points into them.
  static const std::string docs[] = {kExtPillar.docstring(), kTop.docstring(), kLoad.docstring()};
  // The interpreter finds the end of the table by its null entry, which must stay last. The
  // entries before it number kFunctionCount in the header; adding a function means changing both.
  static PyMethodDef functions[] = {
      {kExtPillar.name(), as_cfunction(ext_pillar), METH_VARARGS | METH_KEYWORDS, docs[0].c_str()},
      {kTop.name(), as_cfunction(top), METH_VARARGS | METH_KEYWORDS, docs[1].c_str()},
      {kLoad.name(), as_cfunction(load), METH_FASTCALL | METH_KEYWORDS, docs[2].c_str()},
      {nullptr, nullptr, 0, nullptr},
  };
  return functions;
}

}  // namespace tessellon::python::adapter
