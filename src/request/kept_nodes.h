// KeptNodes: merged nodes kept for later requests within one byte budget,
// shared by every prepared inventory that keeps answers through it. Each
// node is charged its record and what it holds alone
// (elements::exclusive_heap_bytes); the charges of the kept nodes never
// add up to more than the budget. Keeping a node drops the least recently
// used ones until it fits; a node whose charge alone exceeds the budget is
// not kept, so a budget of zero keeps none. Finding a node makes it the most
// recently used. Not locked: its holder serialises every use.
#pragma once

#include <compare>
#include <cstddef>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "inventory/elements/node.h"

namespace tessellon::request {

class PreparedInventory;

class KeptNodes {
 public:
  // Room for a few dozen merged nodes of a large inventory: a warm request
  // for a recently answered node stays a lookup, while a process that
  // answered every node holds little beyond the inventory (merging a node
  // again from the kept inventory costs a fraction of a millisecond).
  static constexpr std::size_t kDefaultBudget = std::size_t{1} << 20;

  // A node as one prepared inventory merged it under one override.
  struct Key {
    const PreparedInventory* owner = nullptr;
    std::string name;
    std::optional<std::string> environment_override;
    auto operator<=>(const Key&) const = default;
  };
  struct Usage {
    std::size_t nodes = 0;
    std::size_t bytes = 0;
  };

  explicit KeptNodes(std::size_t budget = kDefaultBudget) : budget_(budget) {}
  KeptNodes(const KeptNodes&) = delete;
  KeptNodes& operator=(const KeptNodes&) = delete;

  // The kept node, now the most recently used; null when none is kept.
  std::shared_ptr<const inventory::elements::Node> find(const Key& key);
  // Keeps `node` as the most recently used when its charge fits the budget,
  // after dropping the least recently used nodes that stand in the way.
  void keep(Key key, std::shared_ptr<const inventory::elements::Node> node);
  // Drops every node of one prepared inventory.
  void drop(const PreparedInventory* owner);
  void clear();

  std::size_t budget() const { return budget_; }
  // Sets the budget and drops the least recently used nodes down to it.
  void set_budget(std::size_t budget);

  Usage usage() const { return {entries_.size(), bytes_}; }
  Usage usage_of(const PreparedInventory* owner) const;

  // What keeping `node` under `key` costs against the budget.
  static std::size_t charge(const Key& key, const inventory::elements::Node& node);

 private:
  struct Entry {
    Key key;
    std::shared_ptr<const inventory::elements::Node> node;
    std::size_t bytes;
  };
  using Entries = std::list<Entry>;  // most recently used first

  void drop_least_recent_until(std::size_t room);

  std::size_t budget_;
  std::size_t bytes_ = 0;
  Entries entries_;
  std::map<Key, Entries::iterator> index_;
};

}  // namespace tessellon::request
