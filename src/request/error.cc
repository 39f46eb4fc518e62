/*
 * Wraps inventory errors with their notes for the callers of this namespace. A successful merge
 * passes through merge_node unchanged, and the work of making notes is done on the failure branch
 * alone.
 */
#include "request/error.h"

#include <utility>

#include "inventory/inventory.h"
#include "provenance/error_notes.h"

namespace tessellon::request {

NotedError load_failure(const inventory::options::StorageOptions& storage, inventory::Error error) {
  // The notes are made from `error` while it is still whole; the return below moves it away, so
  // the two steps cannot be swapped.
  std::vector<std::string> notes = provenance::load_error_notes(storage, error);
  return NotedError{std::move(error), std::move(notes)};
}

NotedError merge_failure(const inventory::Inventory& inventory, std::string_view name,
                         inventory::Error error) {
  std::vector<std::string> notes = provenance::merge_error_notes(inventory, name, error);
  return NotedError{std::move(error), std::move(notes)};
}

Result<inventory::elements::Node, NotedError> merge_node(const inventory::Inventory& inventory,
                                                         std::string_view name) {
  auto merged = inventory.merge_node(name);
  if (!merged) return err(merge_failure(inventory, name, std::move(merged).error()));
  return std::move(merged).value();
}

}  // namespace tessellon::request
