// MergeRecord: the work of one node merge, kept by the recording merge that
// explains a result or an error. It holds every class name the merge met
// (where it was listed, how it resolved) and every layer in the order it
// was laid over the others, each with its own parameter and export maps
// (copies sharing their containers with the definitions). The ordinary
// merge never builds one: it is made only on demand, by merging once more.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/elements/node.h"
#include "inventory/error.h"
#include "inventory/inv_query/exports_inventory.h"
#include "inventory/merge_observer.h"
#include "inventory/value/value.h"
#include "result.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::provenance {

struct ClassStep {
  inventory::merge::ClassListing listing;
  std::string includer;  // the including class (listing Class), else empty
  std::optional<inventory::elements::Source> includer_source;
  std::size_t index = 0;  // position in the list it was written in
  std::string written;
  std::optional<std::string> resolved;  // absent when its reference did not resolve
};

struct Layer {
  inventory::merge::LayerKind kind;
  std::string name;  // class or node name; empty for pillar data and automatic parameters
  std::optional<inventory::elements::Source> source;
  inventory::value::Map parameters;
  inventory::value::Map exports;
};

class MergeRecord final : public inventory::merge::MergeObserver {
 public:
  std::vector<ClassStep> steps;
  std::vector<Layer> layers;
  std::optional<inventory::value::Map> merged_parameters;  // before interpolation
  std::optional<inventory::value::Map> merged_exports;

  void class_listed(inventory::merge::ClassListing listing,
                    const inventory::elements::Class* includer, std::size_t index,
                    const std::string& written, const std::string* resolved) override;
  void layer(inventory::merge::LayerKind kind, std::string_view name,
             const std::optional<inventory::elements::Source>& source,
             const inventory::value::Map& parameters,
             const inventory::value::Map& exports) override;
  void merged(const inventory::value::Map& parameters,
              const inventory::value::Map& exports) override;
  // Forgets the first merge: the record is of the second alone.
  void merging_again() override;
};

// One node merged again while recording: once, as Inventory::merge_node
// merges it, when `evaluating_queries_with` is null; otherwise as
// merge::merge_node_evaluating_queries merges it with that exports
// inventory cache, and the record is that of the last merge run (the first
// when building the exports inventory failed, which is then the result).
struct RecordedMerge {
  MergeRecord record;
  Result<inventory::elements::Node, inventory::Error> result;
};
RecordedMerge record_merge(
    const inventory::Inventory& inventory, std::string_view name,
    std::optional<inventory::inv_query::ExportsInventory>* evaluating_queries_with);

// "class 'a'", "node 'n'", "pillar data" or "automatic parameters".
std::string layer_name(const Layer& layer);

// "class mapping '<text>'" for the mapping that gave the node its
// index-th mapped class (mapped names count first occurrences only).
std::string mapping_of(const inventory::Inventory& inventory, std::string_view node_name,
                       std::size_t index);

}  // namespace tessellon::provenance
