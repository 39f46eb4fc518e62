/*
 * Answers a query in one pass over the inventory, building a fresh result and keeping nothing
 * between calls. For each node in view, `evaluate` looks up the wanted value in the node's
 * exports, folds the condition's tests over them, or does both, as the query type demands. Each
 * test turns its two operands into borrowed pointers and compares what they point to, so a null
 * pointer is how "not there" travels up from the path lookup.
 */
#include "inventory/inv_query/evaluate.h"

#include <algorithm>
#include <charconv>
#include <cstdint>

namespace tessellon::inventory::inv_query {
namespace {

using value::Value;

bool integer_equals_text(std::int64_t number, std::string_view text) {
  // The longest 64-bit integer, -9223372036854775808, takes 20 characters, so the conversion
  // cannot run out of room and `ec` needs no check.
  char buf[24];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, number);
  // Only the plain decimal form matches: 7 equals "7" but neither "07" nor "+7".
  return std::string_view(buf, static_cast<std::size_t>(end - buf)) == text;
}

bool node_is_looked_at(const InvQueryData& query, const NodeInventory& node,
                       std::string_view environment) {
  return query.needs_all_envs || node.environment == environment;
}

// The tests folded strictly left to right, each one evaluated.
bool condition_holds(const LogicTest& condition, const value::Map& root,
                     const value::Map& exports) {
  // Needs at least one test, and one operator fewer than tests.
  bool result = evaluate_equality_test(condition.tests.front(), root, exports);
  for (std::size_t i = 1; i < condition.tests.size(); ++i) {
    bool next = evaluate_equality_test(condition.tests[i], root, exports);
    // Operator i - 1 stands between tests i - 1 and i. No precedence applies: true or false and
    // false is (true or false) and false, which gives false.
    if (condition.operators[i - 1] == LogicalOp::Or)
      result = result || next;
    else
      result = result && next;
  }
  return result;
}

}  // namespace

std::size_t answer_entries(const Value& answer) {
  if (const auto* h = answer.get_if<value::Hash>()) return h->map->size();
  if (const auto* a = answer.get_if<value::Array>()) return a->items->size();
  return 0;
}

const Value* lookup_export_path(const value::Map& map, const std::vector<std::string>& path) {
  if (path.empty()) return nullptr;
  const Value* current = map.find(std::string_view(path.front()));
  // Each further step needs a Hash to descend into; the last value found may be of any kind.
  for (std::size_t i = 1; current && i < path.size(); ++i) {
    const value::Hash* hash = current->get_if<value::Hash>();
    if (!hash) return nullptr;
    current = hash->map->find(std::string_view(path[i]));
  }
  return current;
}

const Value* resolve_operand(const Operand& operand, const value::Map& root,
                             const value::Map& exports) {
  switch (operand.kind) {
    case Operand::Kind::ExportPath: return lookup_export_path(exports, operand.path);
    case Operand::Kind::SelfPath: return lookup_export_path(root, operand.path);
    case Operand::Kind::Literal: return &operand.literal;
  }
  return nullptr;
}

bool evaluate_equality_test(const EqualityTest& test, const value::Map& root,
                            const value::Map& exports) {
  const Value* left = resolve_operand(test.left, root, exports);
  const Value* right = resolve_operand(test.right, root, exports);
  // Decided before the operator is looked at, so `!=` is not the plain negation of `==`: with a
  // missing operand both are false.
  if (!left || !right) return false;
  bool equal = values_equal(*left, *right);
  return test.op == ComparisonOp::Equal ? equal : !equal;
}

bool values_equal(const Value& a, const Value& b) {
  using value::Kind;
  switch (a.kind()) {
    case Kind::Boolean:
      return b.is<value::Boolean>() &&
             a.get<value::Boolean>().value == b.get<value::Boolean>().value;
    case Kind::Integer:
      if (const auto* i = b.get_if<value::Integer>())
        return a.get<value::Integer>().value == i->value;
      if (const auto* s = b.get_if<value::String>())
        return integer_equals_text(a.get<value::Integer>().value, s->text);
      return false;
    case Kind::String:
      if (const auto* s = b.get_if<value::String>()) return a.get<value::String>().text == s->text;
      if (const auto* i = b.get_if<value::Integer>())
        return integer_equals_text(i->value, a.get<value::String>().text);
      return false;
    case Kind::Real:
      // Compared as written, so 1.0 and 1.00 differ.
      return b.is<value::Real>() && a.get<value::Real>().text == b.get<value::Real>().text;
    case Kind::Null: return b.is_null();
    // Two lists with the same content also end here, so `==` between them is false and `!=` true.
    default: return false;
  }
}

Value evaluate(const InvQueryData& query, const value::Map& root, const ExportsInventory& inventory,
               std::string_view environment) {
  switch (query.query_type) {
    case QueryType::Value:
    case QueryType::Test: {
      value::Map result;
      // A query lacking a part it needs gets an empty Hash, which also makes the dereferences
      // below valid.
      if (!query.value_path || (query.query_type == QueryType::Test && !query.condition))
        return Value::hash(std::move(result));
      for (auto node : inventory) {
        if (!node_is_looked_at(query, node.value, environment)) continue;
        const Value* found = lookup_export_path(node.value.exports, *query.value_path);
        // Tested before the condition: a node without the value is left out whatever its condition
        // would say.
        if (!found) continue;
        if (query.query_type == QueryType::Test &&
            !condition_holds(*query.condition, root, node.value.exports))
          continue;
        result.insert_new(value::Key(node.key), *found);
      }
      return Value::hash(std::move(result));
    }
    case QueryType::ListTest: {
      value::ValueList names;
      if (!query.condition) return Value::array(std::move(names));
      std::vector<const std::string*> matching;
      for (auto node : inventory) {
        if (!node_is_looked_at(query, node.value, environment)) continue;
        if (condition_holds(*query.condition, root, node.value.exports))
          matching.push_back(&node.key);
      }
      // Compares the names, not the pointers, so the order does not depend on addresses: "node10"
      // comes before "node2".
      std::sort(matching.begin(), matching.end(),
                [](const std::string* a, const std::string* b) { return *a < *b; });
      names.reserve(matching.size());
      for (const std::string* name : matching) names.push_back(Value::string(*name));
      return Value::array(std::move(names));
    }
  }
  return Value::hash();
}

}  // namespace tessellon::inventory::inv_query
