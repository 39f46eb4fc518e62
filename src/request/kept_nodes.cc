/*
 * Keeps merged nodes in a list ordered by last use, with a map from key to list position beside
 * it. Both hold the same entries and bytes_ is the sum of their charges, so whatever adds or
 * removes an entry must update all three. Removing one list entry leaves the positions stored for
 * the others valid.
 */
#include "request/kept_nodes.h"

#include <utility>

#include "inventory/elements/exclusive_bytes.h"

namespace tessellon::request {
namespace {

// The bookkeeping of one kept node beyond its entry: the control block
// beside the node's record, a list link and an index node.
constexpr std::size_t kBookkeepingBytes = 96;

}  // namespace

std::size_t KeptNodes::charge(const Key& key, const inventory::elements::Node& node) {
  // The key is held twice: in the entry and in the index.
  std::size_t key_bytes = sizeof(Key) + inventory::elements::exclusive_heap_bytes(key.name);
  if (key.environment_override)
    key_bytes += inventory::elements::exclusive_heap_bytes(*key.environment_override);
  return sizeof(Entry) + kBookkeepingBytes + 2 * key_bytes + sizeof(inventory::elements::Node) +
         inventory::elements::exclusive_heap_bytes(node);
}

std::shared_ptr<const inventory::elements::Node> KeptNodes::find(const Key& key) {
  auto found = index_.find(key);
  if (found == index_.end()) return nullptr;
  // Splicing relinks the entry without moving it in memory, so the position held in the index
  // stays right.
  entries_.splice(entries_.begin(), entries_, found->second);
  return found->second->node;
}

void KeptNodes::keep(Key key, std::shared_ptr<const inventory::elements::Node> node) {
  const std::size_t bytes = charge(key, *node);
  if (bytes > budget_) return;
  // An entry under the same key gives its charge back before room is made. With a budget of 100,
  // 90 in use, an old charge of 40 and a new one of 50, usage falls to 50 and nothing else is
  // dropped.
  if (auto found = index_.find(key); found != index_.end()) {
    bytes_ -= found->second->bytes;
    entries_.erase(found->second);
    index_.erase(found);
  }
  drop_least_recent_until(budget_ - bytes);
  entries_.push_front(Entry{key, std::move(node), bytes});
  index_.emplace(std::move(key), entries_.begin());
  bytes_ += bytes;
}

void KeptNodes::drop(const PreparedInventory* owner) {
  for (auto entry = entries_.begin(); entry != entries_.end();) {
    if (entry->key.owner != owner) {
      ++entry;
      continue;
    }
    bytes_ -= entry->bytes;
    // The key lives in the list entry, so the index is cleared before the entry is erased.
    index_.erase(entry->key);
    entry = entries_.erase(entry);
  }
}

void KeptNodes::clear() {
  index_.clear();
  entries_.clear();
  bytes_ = 0;
}

void KeptNodes::set_budget(std::size_t budget) {
  budget_ = budget;
  drop_least_recent_until(budget_);
}

KeptNodes::Usage KeptNodes::usage_of(const PreparedInventory* owner) const {
  Usage usage;
  for (const Entry& entry : entries_) {
    if (entry.key.owner != owner) continue;
    ++usage.nodes;
    usage.bytes += entry.bytes;
  }
  return usage;
}

void KeptNodes::drop_least_recent_until(std::size_t room) {
  // Ends at the latest with an empty list, where bytes_ is 0, so back() has an entry to return.
  while (bytes_ > room) {
    bytes_ -= entries_.back().bytes;
    index_.erase(entries_.back().key);
    entries_.pop_back();
  }
}

}  // namespace tessellon::request
