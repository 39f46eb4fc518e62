/*
 * Copies what a node merge reports into a record, and turns parts of that record into text. The
 * merge drives a MergeRecord through its observer methods, and each call copies its arguments, so
 * the record does not depend on how long they live. record_merge owns the record during the run
 * and returns it beside the result, whether that is a node or an error.
 */
#include "provenance/merge_record.h"

#include <utility>

#include "inventory/inventory.h"
#include "inventory/merge.h"

namespace tessellon::provenance {

void MergeRecord::class_listed(inventory::merge::ClassListing listing,
                               const inventory::elements::Class* includer, std::size_t index,
                               const std::string& written, const std::string* resolved) {
  // The resolved name starts absent and is set below only when the merge passed one, so a
  // reference that did not resolve stays distinguishable from an empty name.
  ClassStep step{listing, {}, std::nullopt, index, written, std::nullopt};
  if (includer) {
    step.includer = includer->name;
    step.includer_source = includer->source;
  }
  if (resolved) step.resolved = *resolved;
  steps.push_back(std::move(step));
}

void MergeRecord::layer(inventory::merge::LayerKind kind, std::string_view name,
                        const std::optional<inventory::elements::Source>& source,
                        const inventory::value::Map& parameters,
                        const inventory::value::Map& exports) {
  layers.push_back(Layer{kind, std::string(name), source, parameters, exports});
}

void MergeRecord::merged(const inventory::value::Map& parameters,
                         const inventory::value::Map& exports) {
  merged_parameters = parameters;
  merged_exports = exports;
}

// Replacing the whole object clears steps, layers and both merged maps at once; a field added
// later is reset too.
void MergeRecord::merging_again() { *this = MergeRecord(); }

RecordedMerge record_merge(
    const inventory::Inventory& inventory, std::string_view name,
    std::optional<inventory::inv_query::ExportsInventory>* evaluating_queries_with) {
  MergeRecord record;
  // The observer is a pointer to the local record, so the record may be moved out only after the
  // merge has returned.
  auto result = evaluating_queries_with ? inventory::merge::merge_node_evaluating_queries(
                                              inventory, name, *evaluating_queries_with, &record)
                                        : inventory.merge_node(name, {.observer = &record});
  return RecordedMerge{std::move(record), std::move(result)};
}

std::string layer_name(const Layer& layer) {
  switch (layer.kind) {
    case inventory::merge::LayerKind::Class: return "class '" + layer.name + "'";
    case inventory::merge::LayerKind::Node: return "node '" + layer.name + "'";
    case inventory::merge::LayerKind::PillarData: return "pillar data";
    case inventory::merge::LayerKind::AutomaticParameters: return "automatic parameters";
  }
  return {};
}

std::string mapping_of(const inventory::Inventory& inventory, std::string_view node_name,
                       std::size_t index) {
  const inventory::elements::Node* node = inventory.get_node(node_name);
  if (!node) return "a class mapping";
  std::string_view subject = node->name;
  // Mappings are tried against the path only when the option is on and the node has one; otherwise
  // the name is used.
  if (inventory.class_mappings_match_path && node->path) subject = *node->path;
  std::vector<std::string> seen;
  for (const inventory::class_mapping::ClassMapping& m : inventory.class_mappings) {
    auto names = m.matches(subject);
    if (!names) continue;
    for (std::string& n : *names) {
      bool again = false;
      for (const std::string& s : seen) again = again || s == n;
      if (again) continue;
      // The size of `seen` is the index of the next new name. If the first mapping gives a, b and
      // the second b, c, index 2 skips the repeated b, meets c with two names seen, and returns
      // the second mapping.
      if (seen.size() == index) return "class mapping '" + m.text() + "'";
      seen.push_back(std::move(n));
    }
  }
  return "a class mapping";
}

}  // namespace tessellon::provenance
