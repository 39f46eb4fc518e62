// Answers of queries shared by the merges of many nodes against one exports
// inventory. A query that reads no parameter of the querying node (no
// `self:` operand) gives every node of one environment (of every
// environment, under +allenvs) the same answer: it is evaluated once and
// its answer shared, so merging n nodes that each ask it costs n copies of
// a handle, not n walks of the inventory. Answers are kept up to a number
// of entries in proportion to the inventory; past it they are evaluated as
// without the memo. Safe to use from several threads at once.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "inventory/inv_query/exports_inventory.h"
#include "inventory/value/inv_query.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::inv_query {

class AnswerMemo {
 public:
  // Valid while `inventory` lives unchanged.
  explicit AnswerMemo(const ExportsInventory& inventory);
  AnswerMemo(const AnswerMemo&) = delete;
  AnswerMemo& operator=(const AnswerMemo&) = delete;

  const ExportsInventory& inventory() const { return inventory_; }

  // What evaluate() gives for the query against this memo's inventory.
  value::Value evaluate(const InvQueryData& query, const value::Map& root,
                        std::string_view environment);

 private:
  const ExportsInventory& inventory_;
  std::size_t room_;  // entries of kept answers, in all
  std::mutex mutex_;
  std::size_t held_ = 0;
  std::unordered_map<std::string, value::Value> answers_;
};

}  // namespace tessellon::inventory::inv_query
