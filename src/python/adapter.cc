#include "python/adapter.h"

#include <nanobind/nanobind.h>

#include <utility>

#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory/provenance/error_notes.h"
#include "log/log.h"
#include "python/arguments.h"
#include "python/error.h"
#include "python/inventory.h"
#include "python/value.h"

namespace tessellon::python::adapter {
namespace {

namespace inv = tessellon::inventory;
using inv::elements::Node;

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

// Storage options, options, merge settings, load, compiled settings, class
// mappings, in this order: a bad storage_type fails before any file is read,
// and a failed load before any mapping is parsed. Null with the Python error
// set on failure.
std::optional<inv::Inventory> prepare(const LoadArgs& a) {
  auto storage = build_storage_options(a.storage_type, a.inventory_base_uri, a.nodes_uri,
                                       a.classes_uri, a.compose_node_name, a.default_environment);
  if (!storage) {
    error::raise_value_error(storage.error());
    return std::nullopt;
  }
  inv::options::Options options;
  options.storage = std::move(storage).value();
  options.ignore_class_notfound = a.ignore_class_notfound;
  inv::options::MergeConfig merge_config = options.build_merge_config();

  auto loaded = inv::load(options);
  if (!loaded) {
    error::raise(loaded.error(), inv::provenance::load_error_notes(options.storage, loaded.error()));
    return std::nullopt;
  }
  inv::Inventory inventory = std::move(loaded).value();

  merge_config.compile_regexps();
  inventory.merge_config = std::move(merge_config);

  if (a.class_mappings) {
    auto mappings = parse_class_mappings(*a.class_mappings);
    if (!mappings) return std::nullopt;
    inventory.class_mappings = std::move(*mappings);
    inventory.class_mappings_match_path = a.class_mappings_match_path;
  }
  return inventory;
}

// With the override allowed and a pillarenv given, that text becomes the
// environment of the named node (every node when `name` is null) before any
// merge, so the automatic parameters, the query environment filter and the
// reported environment all follow it.
void apply_environment_override(inv::Inventory& inventory, const std::optional<std::string>& name,
                                bool allowed, const std::optional<std::string>& pillarenv) {
  if (!allowed || !pillarenv) return;
  if (name) {
    if (Node* node = inventory.nodes.find(*name)) node->environment = inv::types::Environment(*pillarenv);
    return;
  }
  for (auto entry : inventory.nodes) entry.value.environment = inv::types::Environment(*pillarenv);
}

// ---------------------------------------------------------------------------
// Merging

// The node merged, and merged again with the exports inventory when its
// values hold queries. Null with the Python error set on failure.
std::optional<Node> merge_one(const inv::Inventory& inventory, std::string_view name) {
  std::optional<inv::inv_query::ExportsInventory> exports;
  auto merged = inv::merge::merge_node_evaluating_queries(inventory, name, exports);
  if (!merged) {
    error::raise(merged.error(), inv::provenance::merge_error_notes(inventory, name, merged.error()));
    return std::nullopt;
  }
  return std::move(merged).value();
}

// What top over all nodes keeps of one merged node.
struct TopEntry {
  std::string name;
  std::string environment;
  std::vector<std::string> applications;
};

// Every node, in node-table order, grouped by environment. The core merges
// every node once and builds the exports inventory from those merges, so
// only the nodes holding queries are merged a second time; errors come out
// as a node-by-node walk would raise them.
PyObject* top_all(const inv::Inventory& inventory) {
  std::vector<std::optional<TopEntry>> entries(inventory.nodes.size());
  inv::merge::EveryNodeSink sink;
  sink.take = [&](std::size_t position, const std::string&, Node node) {
    entries[position] = TopEntry{std::move(node.name), node.environment.str(), node.applications.items()};
  };
  sink.skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget, [&] { return "Skipping node '" + key + "': " + error.to_string(); });
  };
  sink.query_skipped = [](const std::string& key, const inv::Error& error) {
    log::event(log::Level::Warn, kTarget, [&] {
      return "Skipping node '" + key + "': inv query render failed: " + error.to_string();
    });
  };
  std::string failed;
  sink.failed = [&](const std::string& key) { failed = key; };
  auto merged = inv::merge::merge_every_node(inventory, sink);
  if (!merged) return error::raise(merged.error(), inv::provenance::merge_error_notes(inventory, failed, merged.error()));

  value::TopMap result;
  for (std::optional<TopEntry>& entry : entries) {
    if (!entry) continue;  // skipped
    // An environment seen before moves behind the others.
    value::TopNodes nodes;
    if (auto previous = result.erase(entry->environment)) nodes = std::move(*previous);
    nodes.insert(std::move(entry->name), std::move(entry->applications));
    result.insert(entry->environment, std::move(nodes));
  }
  return value::top_to_py(result);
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
    if (!arguments::to_str(p[0], "minion_id", minion_id) ||
        !arguments::check_optional_dict(p[1], "pillar") ||
        !arguments::to_optional_str(p[2], "pillarenv", pillarenv) || !convert_storage_args(p + 3, a) ||
        !arguments::to_bool(p[11], "allow_adapter_env_override", allow_override) ||
        !arguments::to_bool(p[12], "ignore_class_notfound", a.ignore_class_notfound))
      return nullptr;

    std::optional<inv::Inventory> inventory = prepare(a);
    if (!inventory) return nullptr;
    apply_environment_override(*inventory, minion_id, allow_override, pillarenv);
    std::optional<Node> node = merge_one(*inventory, minion_id);
    if (!node) return nullptr;
    return value::parameters_to_pillar_dict(node->parameters, minion_id, node->classes,
                                            node->applications.items(), node->environment.str());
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
    if (!arguments::to_optional_str(p[0], "minion_id", minion_id) ||
        !arguments::to_optional_str(p[1], "pillarenv", pillarenv) || !convert_storage_args(p + 2, a) ||
        !arguments::to_bool(p[10], "allow_adapter_env_override", allow_override) ||
        !arguments::to_bool(p[11], "ignore_class_notfound", a.ignore_class_notfound))
      return nullptr;

    std::optional<inv::Inventory> inventory = prepare(a);
    if (!inventory) return nullptr;
    apply_environment_override(*inventory, minion_id, allow_override, pillarenv);
    if (!minion_id) return top_all(*inventory);
    std::optional<Node> node = merge_one(*inventory, *minion_id);
    if (!node) return nullptr;
    return value::single_top_to_py(node->environment.str(), node->applications.items());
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
    std::optional<inv::Inventory> inventory = prepare(a);
    if (!inventory) return nullptr;
    return python::inventory::wrap(std::move(*inventory)).release().ptr();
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

std::optional<std::vector<inv::class_mapping::ClassMapping>> parse_class_mappings(
    const std::vector<std::string>& texts) {
  std::vector<inv::class_mapping::ClassMapping> mappings;
  mappings.reserve(texts.size());
  for (const std::string& text : texts) {
    auto parsed = inv::class_mapping::ClassMapping::parse(text);
    if (!parsed) {
      error::raise_value_error("invalid class_mapping '" + text + "': " + parsed.error().to_string());
      return std::nullopt;
    }
    mappings.push_back(std::move(parsed).value());
  }
  return mappings;
}

PyMethodDef* function_defs() { return kFunctions; }

}  // namespace tessellon::python::adapter
