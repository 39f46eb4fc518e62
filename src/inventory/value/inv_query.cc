/*
 * Writes queries in their debug form and implements the box through which several holders share
 * one query. The append functions all add to the caller's string, going down from the query to its
 * condition, operands and paths. A QueryBox points to a counted block: copies count up, moves take
 * the pointer over, and the release that ends the last hold deletes the block.
 */
#include "inventory/value/inv_query.h"

#include "inventory/value/reference_count.h"
#include "inventory/value/render.h"

namespace tessellon::inventory::inv_query {
namespace {

// Each case leaves its parenthesis open for the shared close after the switch: a self path of a
// and b gives SelfPath(["a", "b"]).
void append_operand(std::string& out, const Operand& o) {
  switch (o.kind) {
    case Operand::Kind::ExportPath:
      out += "ExportPath(";
      append_debug_path(out, o.path);
      break;
    case Operand::Kind::SelfPath:
      out += "SelfPath(";
      append_debug_path(out, o.path);
      break;
    case Operand::Kind::Literal:
      out += "Literal(";
      value::append_debug(out, o.literal);
      break;
  }
  out += ')';
}

// Tests and operators are written as separate lists, so "x and y or z" ends with operators: [And,
// Or].
void append_logic(std::string& out, const LogicTest& t) {
  out += "LogicTest { tests: [";
  for (std::size_t i = 0; i < t.tests.size(); ++i) {
    if (i) out += ", ";
    const EqualityTest& e = t.tests[i];
    out += "EqualityTest { left: ";
    append_operand(out, e.left);
    out += ", operator: ";
    out += e.op == ComparisonOp::Equal ? "Equal" : "NotEqual";
    out += ", right: ";
    append_operand(out, e.right);
    out += " }";
  }
  out += "], operators: [";
  for (std::size_t i = 0; i < t.operators.size(); ++i) {
    if (i) out += ", ";
    out += t.operators[i] == LogicalOp::And ? "And" : "Or";
  }
  out += "] }";
}

}  // namespace

void append_debug(std::string& out, const InvQueryData& q) {
  out += "InvQueryData { needs_all_envs: ";
  out += q.needs_all_envs ? "true" : "false";
  out += ", ignore_failed_render: ";
  out += q.ignore_failed_render ? "true" : "false";
  out += ", query_type: ";
  out += q.query_type == QueryType::Value  ? "Value"
         : q.query_type == QueryType::Test ? "Test"
                                           : "ListTest";
  out += ", value_path: ";
  // An absent path and an empty one stay distinct: None against Some([]).
  if (q.value_path) {
    out += "Some(";
    append_debug_path(out, *q.value_path);
    out += ')';
  } else {
    out += "None";
  }
  out += ", condition: ";
  if (q.condition) {
    out += "Some(";
    append_logic(out, *q.condition);
    out += ')';
  } else {
    out += "None";
  }
  out += " }";
}

void append_debug_path(std::string& out, const std::vector<std::string>& path) {
  out += '[';
  for (std::size_t i = 0; i < path.size(); ++i) {
    if (i) out += ", ";
    value::append_debug_string(out, path[i]);
  }
  out += ']';
}

std::string debug(const InvQueryData& q) {
  std::string out;
  append_debug(out, q);
  return out;
}

}  // namespace tessellon::inventory::inv_query

namespace tessellon::inventory::value {

// One parsed query and the number of boxes that share it.
struct QueryBox::Block {
  inv_query::InvQueryData data;
  // Starts at 1, for the box that made the block.
  std::uint32_t refs;
};

QueryBox::QueryBox() : block_(nullptr) {}
QueryBox::QueryBox(inv_query::InvQueryData data) : block_(new Block{std::move(data), 1}) {}
QueryBox::QueryBox(const QueryBox& other) : block_(other.block_) {
  if (block_) count_up(block_->refs);
}
// The count stays as it was, since the source gives up its hold by becoming null.
QueryBox::QueryBox(QueryBox&& other) noexcept : block_(other.block_) { other.block_ = nullptr; }
QueryBox& QueryBox::operator=(const QueryBox& other) {
  if (other.block_) count_up(other.block_->refs);
  release();
  block_ = other.block_;
  return *this;
}
QueryBox& QueryBox::operator=(QueryBox&& other) noexcept {
  // Without this check a self-move would release the block and then store the null that release
  // leaves behind.
  if (this != &other) {
    release();
    block_ = other.block_;
    other.block_ = nullptr;
  }
  return *this;
}
QueryBox::~QueryBox() { release(); }
void QueryBox::release() {
  if (block_ && count_down(block_->refs)) delete block_;
  block_ = nullptr;
}
// Needs a box that holds a block; a default-made or moved-from one has a null pointer.
const inv_query::InvQueryData& QueryBox::get() const { return block_->data; }

QueryPart QueryPart::inv_query(inv_query::InvQueryData q) {
  return QueryPart(QueryBox(std::move(q)));
}

}  // namespace tessellon::inventory::value
