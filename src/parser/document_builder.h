// DocumentBuilder: builds the Value tree of one YAML document from the
// reader's node events, with an explicit stack of open sequences and
// mappings (no recursion). The children of the open levels wait on two
// scratch stacks; each list or map is made once, at its final size, when
// its level closes. An alias becomes a second handle to its anchored
// node's value (shared, never copied). Bounds kept while building: nesting
// at most kMaxDepth levels (counting the levels an alias brings in), and the
// values that aliases stand for at most alias_budget(text size). Nodes that cannot
// become values are carried as faults until the document ends, since a
// later duplicate key may still replace them.
#pragma once

#include <yaml.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/value/block_memory.h"
#include "inventory/value/value.h"
#include "parser/fault.h"
#include "parser/scalar.h"
#include "parser/yaml.h"
#include "result.h"

namespace tessellon::parser::yaml {

// A reader mark (0-based line and column) as a 1-based Position.
Position position_of(const yaml_mark_t& mark);

class DocumentBuilder {
 public:
  // With `detect_references`, every string that lands as a value (not as a
  // key) is classified into references and queries as it is delivered.
  // `text_bytes`: the size of the text read, which sets the alias budget.
  // The values under the top-level keys in `kept` are cut from the thread's
  // slabs.
  explicit DocumentBuilder(bool detect_references = false, std::size_t text_bytes = 0,
                           std::span<const std::string_view> kept = {});
  ~DocumentBuilder();
  DocumentBuilder(const DocumentBuilder&) = delete;
  DocumentBuilder& operator=(const DocumentBuilder&) = delete;

  // One node event of the document: scalar, alias, or the start or end of a
  // sequence or mapping. An error ends the reading of the text.
  Result<void, Error> feed(const yaml_event_t& event);

  // After the document's last node event: the document's value, or the
  // conversion error of the fault it holds.
  Result<inventory::value::Value, Error> finish();

 private:
  struct Open;
  struct Anchor;
  struct NameHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };
  using Anchors = std::unordered_map<std::string, Anchor, NameHash, std::equal_to<>>;

  Result<void, Error> on_scalar(const yaml_event_t& event);
  Result<void, Error> on_alias(const yaml_event_t& event);
  Result<void, Error> on_start(const yaml_event_t& event, bool mapping, const yaml_char_t* anchor);
  void on_end();

  // Counts the values an alias stands for into the running total of the
  // open levels and charges them to the alias budget. (A node read from the
  // text counts one, with no budget to check: `++expanded_`.)
  Result<void, Error> count_aliased(std::uint64_t nodes, const yaml_mark_t& mark);
  // Classifies a string delivered as a value, then places the item.
  void deliver(Item&& item, std::size_t height, Position start);
  // Whether a string delivered now lands as a value and is classified.
  bool classifies_strings() const;
  void place(Item&& item, std::size_t height, Position start);
  void take_key(Open& open, Item&& item, Position start);
  // A plain key scalar (not anchored) straight into the open mapping's key;
  // false when the scalar is not in a key position or fits no Key.
  bool take_scalar_key(Open& open, const ScalarType& type, std::string_view text, Position start);
  // The open level's children, taken off the scratch stacks.
  inventory::value::ValueList take_items(Open& open);
  inventory::value::Value take_entries(Open& open);
  void fault_sequence(Open& open, const Fault& first);
  void fault_mapping(Open& open);
  void add_fault_entry(Open& open, Item&& value);
  Item finish_faulty_mapping(Open& open);
  Fault* new_fault(Fault::Shape shape);
  // The one shared text of a string key of this document: keys that repeat
  // (every entry of a list of maps has the same few) share one allocation.
  inventory::value::Text intern_key(std::string_view text);

  Open& top();  // the innermost open level (depth_ > 0)
  const Open& top() const;

  // What the builder works in, reused from document to document: one per
  // thread (a builder made while another is in use on the thread gets its
  // own), so that reading a file allocates none of it again.
  struct Scratch {
    // Children of the open levels, innermost last: each level owns the
    // elements from its `first` on (sequences in items, mappings in entries).
    std::vector<inventory::value::Value> items;
    std::vector<std::pair<inventory::value::Key, inventory::value::Value>> entries;
    // Open level records, the first depth_ in use; a record is reset when
    // its level opens.
    std::vector<Open> levels;
    // Interned key texts of the current document, found by their characters
    // (the views point into the texts they map to, which the map keeps
    // alive). Emptied when the document's builder goes.
    std::unordered_map<std::string_view, inventory::value::Text> keys;
    bool busy = false;
  };
  // The thread's scratch when it is free, else a new one held in `own`.
  static Scratch& claim_scratch(std::unique_ptr<Scratch>& own);

  std::unique_ptr<Scratch> own_scratch_;
  Scratch& scratch_;
  std::size_t depth_ = 0;
  Anchors anchors_;
  std::vector<std::unique_ptr<Fault>> faults_;  // every fault lives until the builder goes
  std::uint64_t expanded_ = 0;                  // nodes so far, aliases expanded
  std::uint64_t aliased_ = 0;                   // values the aliases so far stand for
  std::uint64_t alias_budget_ = 0;
  std::uint64_t generation_ = 0;  // stamps anchor definitions
  Item root_;
  bool has_root_ = false;
  bool detect_references_ = false;
  std::span<const std::string_view> kept_;
  std::size_t kept_depth_ = 0;  // the level of the kept value being read; 0: none
  inventory::value::BlockSlabs slabs_{false};
};

}  // namespace tessellon::parser::yaml
