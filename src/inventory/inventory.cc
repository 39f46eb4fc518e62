#include "inventory/inventory.h"

#include <optional>

#include "inventory/value/text_sharing.h"
#include "log/log.h"
#include "parallel/thread_count.h"
#include "storage/file_system/classes_iterator.h"
#include "storage/file_system/nodes_iterator.h"
#include "storage/file_system/repository.h"
#include "storage/file_system/yaml_file_repository.h"

namespace tessellon::inventory {

namespace fsys = storage::file_system;

namespace {

constexpr std::string_view kTarget = "tessellon::inventory";

void event_with_path(const char* message, const std::filesystem::path& path) {
  if (!log::enabled(log::Level::Debug, kTarget)) return;
  log::debug(kTarget, message, {{"path", fsys::path_text(path)}});
}

Result<Inventory, Error> load_yaml_file(const options::YamlFileStorageOptions& opts) {
  const std::string& source = opts.inventory_file;
  auto repo = fsys::YamlFileRepository::create(opts);
  if (!repo) return err(Error::storage(std::move(repo).error(), source));
  event_with_path("loading from YAML file", source);
  auto defs = repo.value().load();
  if (!defs) return err(Error::storage(std::move(defs).error(), source));

  Inventory inv;
  for (elements::Class& cls : defs.value().classes) inv.add_class(std::move(cls));
  for (elements::Node& node : defs.value().nodes) {
    auto added = inv.add_node(std::move(node));
    if (!added) return err(std::move(added).error());
  }
  return inv;
}

// Reads into `inv`, which holds what was read when the load fails. With a
// memo, a class replaced by a later one of the same name is set aside there.
Result<void, Error> load_yaml_fs(const options::YamlFsStorageOptions& opts,
                                 fsys::DefinitionMemo* memo, std::size_t threads,
                                 Inventory& inv) {
  const std::string& source = opts.inventory_base_uri;
  auto repo = fsys::YamlFsRepository::create(opts);
  if (!repo) return err(Error::storage(std::move(repo).error(), source));

  event_with_path("loading classes", opts.classes_path());
  fsys::ClassesIterator classes(repo.value(), memo, threads);
  // Reading ahead on helpers, the node directory is walked meanwhile (a walk
  // logs nothing; its files are read from the first node taken on).
  std::optional<fsys::NodesIterator> nodes;
  if (!memo && threads > 1) nodes.emplace(repo.value(), memo, threads, false);
  // Tables made at their final size: growing one on the way holds the old
  // block beside the new one, and a large table leaves room unused.
  inv.classes.reserve(inv.classes.size() + classes.definition_files());
  while (auto item = classes.next()) {
    if (!item->ok()) return err(Error::storage(std::move(*item).error(), source));
    elements::Class cls = std::move(*item).value();
    if (memo) {
      if (elements::Class* earlier = inv.classes.find(cls.name))
        memo->set_aside(std::move(*earlier));
    }
    inv.add_class(std::move(cls));
  }

  event_with_path("loading nodes", opts.nodes_path());
  if (!nodes) nodes.emplace(repo.value(), memo, threads);
  inv.nodes.reserve(inv.nodes.size() + nodes->definition_files());
  while (auto item = nodes->next()) {
    if (!item->ok()) return err(Error::storage(std::move(*item).error(), source));
    elements::Node node = std::move(*item).value();
    if (memo && inv.get_node(node.name)) {
      // Refused as a second node of its name, but read well: the memo
      // keeps it with the rest of the failed load.
      auto refused = inv.add_node(node);
      memo->salvage(std::move(node));
      return err(std::move(refused).error());
    }
    auto added = inv.add_node(std::move(node));
    if (!added) return err(std::move(added).error());
  }
  return {};
}

}  // namespace

void Inventory::add_class(elements::Class cls) {
  std::string name = cls.name;
  classes.insert(std::move(name), std::move(cls));
}

Result<void, Error> Inventory::add_node(elements::Node node) {
  if (const elements::Node* stored = nodes.find(node.name)) {
    return err(Error::duplicate_node(node.name, stored->uri().value_or(std::string()),
                                     node.uri().value_or(std::string())));
  }
  std::string name = node.name;
  nodes.insert_new(std::move(name), std::move(node));
  return {};
}

const elements::Class* Inventory::get_class(std::string_view name) const {
  return classes.find(name);
}

const elements::Node* Inventory::get_node(std::string_view name) const { return nodes.find(name); }

Result<Inventory, Error> load(const options::Options& options, fsys::DefinitionMemo* memo) {
  // Names of parameters and classes recur from file to file.
  value::TextSharing sharing;
  if (options.storage.storage_type == options::StorageType::YamlFile) {
    return load_yaml_file(options.storage.yaml_file);
  }
  Inventory inv;
  if (memo) memo->begin_load();
  auto loaded =
      load_yaml_fs(options.storage.yaml_fs, memo, parallel::thread_count(options.threads), inv);
  if (memo) {
    if (!loaded) {
      // What the failed load read is not read again while its files stay.
      for (auto entry : inv.classes) memo->salvage(std::move(entry.value));
      for (auto entry : inv.nodes) memo->salvage(std::move(entry.value));
    }
    memo->end_load(loaded.ok());
  }
  if (!loaded) return err(std::move(loaded).error());
  return inv;
}

Inventory Inventory::copy() const {
  Inventory copy;
  copy.merge_config = merge_config;
  copy.class_mappings = class_mappings;
  copy.classes = classes;
  copy.nodes = nodes;
  copy.pillar_data = pillar_data;
  copy.class_mappings_match_path = class_mappings_match_path;
  return copy;
}

value::Map create_automatic_parameters(std::string_view node_name,
                                       const types::Environment& environment) {
  std::string_view short_name = node_name.substr(0, node_name.find('.'));
  value::Map name;
  name.insert_new(value::Key("full"), value::Value::string(value::Text(node_name)));
  name.insert_new(value::Key("short"), value::Value::string(value::Text(short_name)));
  value::Map middle;
  middle.insert_new(value::Key("name"), value::Value::hash(std::move(name)));
  middle.insert_new(value::Key("environment"), value::Value::string(environment.text()));
  value::Map top;
  top.insert_new(value::Key("_layrix_"), value::Value::hash(std::move(middle)));
  return top;
}

}  // namespace tessellon::inventory
