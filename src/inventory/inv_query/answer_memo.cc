#include "inventory/inv_query/answer_memo.h"

#include "inventory/inv_query/evaluate.h"

namespace tessellon::inventory::inv_query {
namespace {

// Kept answers hold at most this many entries per node of the inventory
// (and a floor for small ones): enough for the few distinct questions a
// fleet asks, while a fleet of distinct questions each answered by every
// node keeps no more than a few copies of the inventory's size.
constexpr std::size_t kKeptEntriesPerNode = 4;
constexpr std::size_t kKeptEntriesFloor = 4096;


// The query's full debug form (every field, literals with their kinds)
// and, unless it looks at every environment, the environment it is asked
// from: equal keys give equal answers.
std::string answer_key(const InvQueryData& query, std::string_view environment) {
  std::string key;
  append_debug(key, query);
  if (!query.needs_all_envs) {
    key += '\n';
    key += environment;
  }
  return key;
}

// Whether the query's answer depends on the asking node's parameters.
bool reads_querying_node(const InvQueryData& query) {
  if (!query.condition) return false;
  for (const EqualityTest& test : query.condition->tests)
    if (test.left.kind == Operand::Kind::SelfPath || test.right.kind == Operand::Kind::SelfPath)
      return true;
  return false;
}

}  // namespace

AnswerMemo::AnswerMemo(const ExportsInventory& inventory)
    : inventory_(inventory),
      room_(inventory.size() * kKeptEntriesPerNode + kKeptEntriesFloor) {}

value::Value AnswerMemo::evaluate(const InvQueryData& query, const value::Map& root,
                                  std::string_view environment) {
  if (reads_querying_node(query))
    return inv_query::evaluate(query, root, inventory_, environment);
  std::string key = answer_key(query, environment);
  {
    std::lock_guard<std::mutex> hold(mutex_);
    if (auto kept = answers_.find(key); kept != answers_.end()) return kept->second;
  }
  // Evaluated outside the lock: two threads asking the same question at
  // once both evaluate it, and the first answer kept serves later askers.
  value::Value answer = inv_query::evaluate(query, root, inventory_, environment);
  const std::size_t entries = answer_entries(answer);
  std::lock_guard<std::mutex> hold(mutex_);
  if (held_ + entries <= room_ && answers_.try_emplace(std::move(key), answer).second)
    held_ += entries;
  return answer;
}

}  // namespace tessellon::inventory::inv_query
