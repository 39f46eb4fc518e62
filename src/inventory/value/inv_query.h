// The inventory query record: what `$[ ... ]` asks for. A query is a value
// path into other nodes' exports (Value), the same restricted to nodes that
// pass a condition (Test), or the sorted names of the nodes that pass it
// (ListTest). Conditions are equality tests joined by and/or, applied
// strictly left to right. Records are owned and copied deeply.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "inventory/value/value.h"

namespace tessellon::inventory::inv_query {

enum class QueryType : std::uint8_t { Value, Test, ListTest };
enum class LogicalOp : std::uint8_t { And, Or };
enum class ComparisonOp : std::uint8_t { Equal, NotEqual };

struct Operand {
  enum class Kind : std::uint8_t { ExportPath, SelfPath, Literal };
  Kind kind = Kind::Literal;
  std::vector<std::string> path;  // ExportPath, SelfPath
  value::Value literal;           // Literal: Boolean, Integer, Real or String
};

struct EqualityTest {
  Operand left;
  ComparisonOp op = ComparisonOp::Equal;
  Operand right;
};

struct LogicTest {
  std::vector<EqualityTest> tests;   // never empty
  std::vector<LogicalOp> operators;  // one fewer than tests
};

struct InvQueryData {
  bool needs_all_envs = false;
  bool ignore_failed_render = false;
  QueryType query_type = QueryType::Value;
  std::optional<std::vector<std::string>> value_path;
  std::optional<LogicTest> condition;
};

// Debug form, e.g. InvQueryData { needs_all_envs: false, ignore_failed_render:
// false, query_type: Value, value_path: Some(["a"]), condition: None }.
std::string debug(const InvQueryData& q);
// A path in its debug form: ["a", "b"].
void append_debug_path(std::string& out, const std::vector<std::string>& path);
void append_debug(std::string& out, const InvQueryData& q);

}  // namespace tessellon::inventory::inv_query
