// Fault: a YAML node that cannot become a Value: a plain scalar whose
// standard tag does not fit its text, an alias inside its own anchored node,
// or a sequence or mapping holding such a node or a key that no Key can
// stand for (a floating-point number, a sequence, a mapping or a fault).
// A fault keeps what the node held, so it can still be rendered in the
// debug notation of YAML nodes (as a key in an error text) and still be
// replaced by a later duplicate key; it becomes the document's error only if
// it survives into the finished document.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/value/value.h"
#include "parser/yaml.h"

namespace tessellon::parser::yaml {

struct Fault;

// One finished node: a value, or (when `fault` is set) a fault; the value of
// a faulty node is meaningless.
struct Item {
  inventory::value::Value value;
  const Fault* fault = nullptr;
};

// One entry of a faulty mapping, in the mapping's order.
struct FaultEntry {
  inventory::value::Key key;  // when the key fits a Key
  Item key_item;              // when it does not (`key_fails`)
  bool key_fails = false;
  bool live = true;  // false once a later duplicate key replaced it
  Position key_position;
  Item value;
};

struct Fault {
  enum class Shape { BadScalar, Sequence, Mapping };
  Shape shape = Shape::BadScalar;
  // The conversion error this node raises where a value is needed.
  std::string message;
  Position position;
  std::vector<Item> items;          // Sequence
  std::vector<FaultEntry> entries;  // Mapping
};

// Longest rendering of a node in an error text; longer ones end in "...".
inline constexpr std::size_t kMaxRenderedNode = 4096;

// The node in debug notation: Real("1.5"), Array([Integer(1)]),
// Hash({String("a"): Null}), BadValue. Walks with an explicit stack and stops
// after `limit` characters, so shared (alias-expanded) trees cost O(limit).
std::string render_node(const Item& item, std::size_t limit = kMaxRenderedNode);

}  // namespace tessellon::parser::yaml
