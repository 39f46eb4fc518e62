// Evaluating a parsed query against the exports inventory. Nodes are looked
// at in inventory order, filtered by the querying node's environment unless
// the query asks for all environments; conditions combine their tests
// strictly left to right. Evaluation never fails: a missing path leaves a
// node out and a missing operand makes a test false.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/inv_query/exports_inventory.h"
#include "inventory/value/inv_query.h"
#include "inventory/value/value.h"

namespace tessellon::inventory::inv_query {

// The query's result: a Hash from node name to value (Value, Test) or the
// byte-sorted Array of matching node names (ListTest). `root` is the querying
// node's parameter map before interpolation; it serves `self` operands.
value::Value evaluate(const InvQueryData& query, const value::Map& root,
                      const ExportsInventory& inventory, std::string_view environment);

// Entries of a query's answer at its first level: the nodes of a Hash, the
// names of an Array (0 for anything else).
std::size_t answer_entries(const value::Value& answer);

// The value at `path` (string keys only, no splitting at colons); an empty
// path finds nothing.
const value::Value* lookup_export_path(const value::Map& map, const std::vector<std::string>& path);

// The operand's value: an export of the tested node, a parameter of the
// querying node, or the literal itself. Borrowed from `operand`, `root` or
// `exports`; absent when the path leads nowhere.
const value::Value* resolve_operand(const Operand& operand, const value::Map& root,
                                    const value::Map& exports);

// One comparison for the node whose exports are given; false whenever an
// operand is missing, for == and != alike.
bool evaluate_equality_test(const EqualityTest& test, const value::Map& root,
                            const value::Map& exports);

// Equality across kinds: Integer against String by decimal text, Real by its
// text, Null equals Null; every other pair of different kinds, and every
// container or carrier, is unequal.
bool values_equal(const value::Value& a, const value::Value& b);

}  // namespace tessellon::inventory::inv_query
