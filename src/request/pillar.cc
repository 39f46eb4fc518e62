/*
 * Builds the pillar on a copy of the parameters: the metadata entry is taken out, extended with
 * facts about the node and inserted again, which is what puts it last.
 */
#include "request/pillar.h"

#include <utility>

namespace tessellon::request {
namespace {

using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;

Value string_list(const std::vector<std::string>& items) {
  inventory::value::ValueList list;
  list.reserve(items.size());
  for (const auto& item : items) list.push_back(Value::string(item));
  return Value::array(std::move(list));
}

}  // namespace

Map pillar_parameters(const Map& parameters, std::string_view node_name,
                      const std::vector<std::string>& classes,
                      const std::vector<std::string>& applications, std::string_view environment) {
  Map pillar = parameters;
  Map metadata;
  // A value under this key that is not a hash is erased too, and the metadata then starts empty.
  if (auto own = pillar.erase(kPillarMetadataKey); own && own->is<inventory::value::Hash>()) {
    // Copies the map, because the hash may still be shared with the node's parameters and the
    // inserts below must not reach them.
    metadata = *own->get<inventory::value::Hash>().map;
  }
  metadata.insert(Key("nodename"), Value::string(std::string(node_name)));
  metadata.insert(Key("classes"), string_list(classes));
  metadata.insert(Key("applications"), string_list(applications));
  metadata.insert(Key("environment"), Value::string(std::string(environment)));
  pillar.insert(Key(kPillarMetadataKey), Value::hash(std::move(metadata)));
  return pillar;
}

}  // namespace tessellon::request
