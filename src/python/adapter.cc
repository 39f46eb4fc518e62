#include "python/adapter.h"

#include <nanobind/nanobind.h>

#include <utility>

#include "request/request.h"
#include "log/log.h"
#include "python/arguments.h"
#include "python/cache.h"
#include "python/error.h"
#include "python/inventory.h"
#include "python/value.h"

namespace tessellon::python::adapter {
namespace {

namespace inv = tessellon::inventory;

constexpr std::string_view kTarget = "tessellon::python::adapter";

// ---------------------------------------------------------------------------
// Arguments

// The settings shared by all three functions, at their defaults.
struct LoadArgs {
  std::string storage_type = "yaml_fs";
  std::string inventory_base_uri = "/etc/layrix";
  std::string nodes_uri = "nodes";
  std::string classes_uri = "classes";
  std::optional<std::vector<std::string>> class_mappings;
  bool class_mappings_match_path = false;
  bool compose_node_name = false;
  std::string default_environment = "base";
  bool ignore_class_notfound = false;
};

// The eight settings from storage_type to default_environment, which every
// function declares consecutively and in this order.
bool convert_storage_args(PyObject* const* p, LoadArgs& a) {
  return arguments::to_str(p[0], "storage_type", a.storage_type) &&
         arguments::to_str(p[1], "inventory_base_uri", a.inventory_base_uri) &&
         arguments::to_str(p[2], "nodes_uri", a.nodes_uri) &&
         arguments::to_str(p[3], "classes_uri", a.classes_uri) &&
         arguments::to_optional_str_list(p[4], "class_mappings", a.class_mappings) &&
         arguments::to_bool(p[5], "class_mappings_match_path", a.class_mappings_match_path) &&
         arguments::to_bool(p[6], "compose_node_name", a.compose_node_name) &&
         arguments::to_str(p[7], "default_environment", a.default_environment);
}

constexpr const char* kExtPillarNames[] = {
    "minion_id",      "pillar",           "pillarenv",                  "storage_type",
    "inventory_base_uri", "nodes_uri",    "classes_uri",                "class_mappings",
    "class_mappings_match_path", "compose_node_name", "default_environment",
    "allow_adapter_env_override", "ignore_class_notfound"};
constexpr arguments::Signature kExtPillarSignature{"ext_pillar", kExtPillarNames, 13, 1, true};

constexpr const char* kTopNames[] = {
    "minion_id",         "pillarenv",     "storage_type",      "inventory_base_uri",
    "nodes_uri",         "classes_uri",   "class_mappings",    "class_mappings_match_path",
    "compose_node_name", "default_environment", "allow_adapter_env_override", "ignore_class_notfound"};
constexpr arguments::Signature kTopSignature{"top", kTopNames, 12, 0, true};

constexpr const char* kLoadNames[] = {
    "storage_type",      "inventory_base_uri", "nodes_uri",   "classes_uri", "class_mappings",
    "class_mappings_match_path", "compose_node_name", "default_environment", "ignore_class_notfound"};
constexpr arguments::Signature kLoadSignature{"load", kLoadNames, 9, 0, false};

// ---------------------------------------------------------------------------
// Preparing the inventory

// The request settings of the converted arguments; null with the Python
// error set when storage_type is refused, before any file is read.
std::optional<request::RequestSettings> request_settings(const LoadArgs& a) {
  auto storage = build_storage_options(a.storage_type, a.inventory_base_uri, a.nodes_uri,
                                       a.classes_uri, a.compose_node_name, a.default_environment);
  if (!storage) {
    error::raise_value_error(storage.error());
    return std::nullopt;
  }
  request::RequestSettings settings;
  settings.storage = std::move(storage).value();
  settings.ignore_class_notfound = a.ignore_class_notfound;
  settings.class_mappings = a.class_mappings;
  settings.class_mappings_match_path = a.class_mappings_match_path;
  return settings;
}

// The pillarenv text when the override is allowed and one was given.
std::optional<std::string> environment_override(bool allowed, const std::optional<std::string>& pillarenv) {
  if (!allowed) return std::nullopt;
  return pillarenv;
}

// ---------------------------------------------------------------------------
// Answers

PyObject* pillar_to_py(request::Request& request, const std::string& minion_id) {
  auto pillar = request.pillar(minion_id);
  if (!pillar) return error::raise(pillar.error());
  return value::map_to_py(*pillar);
}

PyObject* top_to_py(request::Request& request, const std::optional<std::string>& minion_id) {
  if (minion_id) {
    auto top = request.top(*minion_id);
    if (!top) return error::raise(top.error());
    return value::single_top_to_py(top->environment, top->applications);
  }
  request::SkipObserver observer;
  observer.skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget, [&] { return "Skipping node '" + key + "': " + error.to_string(); });
  };
  observer.query_skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget, [&] {
      return "Skipping node '" + key + "': inv query render failed: " + error.to_string();
    });
  };
  auto top = request.top_of_every_node(&observer);
  if (!top) return error::raise(top.error());
  return value::top_to_py(**top);
}

// ---------------------------------------------------------------------------
// The entry functions

PyObject* ext_pillar(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    PyObject* p[13];
    if (!arguments::bind(kExtPillarSignature, args, kwargs, p)) return nullptr;
    std::string minion_id;
    std::optional<std::string> pillarenv;
    LoadArgs a;
    bool allow_override = false;
    cache::CacheChoice choice;
    if (!arguments::to_str(p[0], "minion_id", minion_id) ||
        !arguments::check_optional_dict(p[1], "pillar") ||
        !arguments::to_optional_str(p[2], "pillarenv", pillarenv) || !convert_storage_args(p + 3, a) ||
        !arguments::to_bool(p[11], "allow_adapter_env_override", allow_override) ||
        !arguments::to_bool(p[12], "ignore_class_notfound", a.ignore_class_notfound) ||
        !cache::choice_from_kwargs(kwargs, choice))
      return nullptr;

    std::optional<request::RequestSettings> settings = request_settings(a);
    if (!settings) return nullptr;
    settings->environment_override = environment_override(allow_override, pillarenv);
    return cache::answer(*settings, choice, [&](request::Request& request) { return pillar_to_py(request, minion_id); });
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* top(PyObject*, PyObject* args, PyObject* kwargs) {
  try {
    PyObject* p[12];
    if (!arguments::bind(kTopSignature, args, kwargs, p)) return nullptr;
    std::optional<std::string> minion_id;
    std::optional<std::string> pillarenv;
    LoadArgs a;
    bool allow_override = false;
    cache::CacheChoice choice;
    if (!arguments::to_optional_str(p[0], "minion_id", minion_id) ||
        !arguments::to_optional_str(p[1], "pillarenv", pillarenv) || !convert_storage_args(p + 2, a) ||
        !arguments::to_bool(p[10], "allow_adapter_env_override", allow_override) ||
        !arguments::to_bool(p[11], "ignore_class_notfound", a.ignore_class_notfound) ||
        !cache::choice_from_kwargs(kwargs, choice))
      return nullptr;

    std::optional<request::RequestSettings> settings = request_settings(a);
    if (!settings) return nullptr;
    settings->environment_override = environment_override(allow_override, pillarenv);
    return cache::answer(*settings, choice, [&](request::Request& request) { return top_to_py(request, minion_id); });
  } catch (...) {
    return error::from_current_exception();
  }
}

PyObject* load(PyObject*, PyObject* const* args, Py_ssize_t nargs, PyObject* kwnames) {
  try {
    PyObject* p[9];
    if (!arguments::bind_vector(kLoadSignature, args, nargs, kwnames, p)) return nullptr;
    LoadArgs a;
    if (!convert_storage_args(p, a) ||
        !arguments::to_bool(p[8], "ignore_class_notfound", a.ignore_class_notfound))
      return nullptr;
    std::optional<request::RequestSettings> settings = request_settings(a);
    if (!settings) return nullptr;
    auto request = request::Request::open(*settings);
    if (!request) return error::raise(request.error());
    inv::Inventory inventory = std::move(*request->prepared()).take_inventory();
    return python::inventory::wrap(std::move(inventory)).release().ptr();
  } catch (...) {
    return error::from_current_exception();
  }
}

template <class F>
PyCFunction as_cfunction(F f) {
  return reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(f));
}

PyMethodDef kFunctions[] = {
    {"ext_pillar", as_cfunction(ext_pillar), METH_VARARGS | METH_KEYWORDS,
     "ext_pillar(minion_id, pillar=None, pillarenv=None, storage_type=\"yaml_fs\", "
     "inventory_base_uri=\"/etc/layrix\", nodes_uri=\"nodes\", classes_uri=\"classes\", "
     "class_mappings=None, class_mappings_match_path=False, compose_node_name=False, "
     "default_environment=\"base\", allow_adapter_env_override=False, "
     "ignore_class_notfound=False, **kwargs)\n"
     "--\n"
     "\n"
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
     "future release."},
    {"top", as_cfunction(top), METH_VARARGS | METH_KEYWORDS,
     "top(minion_id=None, pillarenv=None, storage_type=\"yaml_fs\", "
     "inventory_base_uri=\"/etc/layrix\", nodes_uri=\"nodes\", classes_uri=\"classes\", "
     "class_mappings=None, class_mappings_match_path=False, compose_node_name=False, "
     "default_environment=\"base\", allow_adapter_env_override=False, "
     "ignore_class_notfound=False, **kwargs)\n"
     "--\n"
     "\n"
     "Return top data for the Salt `master_tops` interface.\n"
     "\n"
     "When `minion_id` is provided, returns `{environment: [applications]}` for\n"
     "that single minion.\n"
     "\n"
     "When `minion_id` is `None`, returns `{environment: {node: [applications]}}`\n"
     "for all nodes in the inventory."},
    {"load", as_cfunction(load), METH_FASTCALL | METH_KEYWORDS,
     "load(storage_type=\"yaml_fs\", inventory_base_uri=\"/etc/layrix\", nodes_uri=\"nodes\", "
     "classes_uri=\"classes\", class_mappings=None, class_mappings_match_path=False, "
     "compose_node_name=False, default_environment=\"base\", ignore_class_notfound=False)\n"
     "--\n"
     "\n"
     "Low-level inventory loader.\n"
     "\n"
     "Returns a [`PyInventory`] object that can be queried for node names\n"
     "and merged nodes."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

Result<inv::options::StorageOptions, std::string> build_storage_options(
    std::string_view storage_type, std::string_view inventory_base_uri, std::string_view nodes_uri,
    std::string_view classes_uri, bool compose_node_name, std::string_view default_environment) {
  inv::options::StorageOptions storage;
  if (storage_type == "yaml_fs") {
    storage.storage_type = inv::options::StorageType::YamlFs;
  } else if (storage_type == "yaml_file") {
    storage.storage_type = inv::options::StorageType::YamlFile;
  } else {
    return err("unknown storage_type '" + std::string(storage_type) + "'");
  }
  storage.yaml_fs.inventory_base_uri = std::string(inventory_base_uri);
  storage.yaml_fs.nodes_uri = std::string(nodes_uri);
  storage.yaml_fs.classes_uri = std::string(classes_uri);
  storage.yaml_fs.compose_node_name = compose_node_name;
  storage.yaml_fs.default_environment = std::string(default_environment);
  return storage;
}

PyMethodDef* function_defs() { return kFunctions; }

}  // namespace tessellon::python::adapter
