#include "parser/document_builder.h"

#include <algorithm>
#include <cassert>
#include <utility>

#include "inventory/value/reference.h"
#include "inventory/value/text_sharing.h"
#include "parser/scalar.h"

namespace tessellon::parser::yaml {

using inventory::value::Boolean;
using inventory::value::Integer;
using inventory::value::Key;
using inventory::value::Map;
using inventory::value::String;
using inventory::value::Value;
using inventory::value::ValueList;

namespace {

constexpr const char* kBadValue = "cannot convert bad value to value";

std::string_view text_of(const yaml_char_t* s) {
  return s == nullptr ? std::string_view() : std::string_view(reinterpret_cast<const char*>(s));
}

Error error_at(Error::Kind kind, std::string message, const yaml_mark_t& mark) {
  return Error{kind, std::move(message), position_of(mark)};
}

Value scalar_value(const ScalarType& type, std::string_view text) {
  switch (type.kind) {
    case ScalarType::Kind::Null: return Value::null();
    case ScalarType::Kind::Boolean: return Value::boolean(type.boolean);
    case ScalarType::Kind::Integer: return Value::integer(type.integer);
    case ScalarType::Kind::Real: return Value::real(std::string(text));
    case ScalarType::Kind::String: return Value::string(text);
    case ScalarType::Kind::Bad: break;
  }
  assert(false && "bad scalars are faults, not values");
  return Value::null();
}

ScalarType type_scalar(const yaml_event_t& event, std::string_view text) {
  const auto& s = event.data.scalar;
  if (s.style != YAML_PLAIN_SCALAR_STYLE) return ScalarType{};  // quoted and block: strings
  if (s.tag == nullptr) return type_plain_scalar(text);
  std::string_view tag = text_of(s.tag);
  if (tag.substr(0, kStandardTagPrefix.size()) == kStandardTagPrefix)
    return type_standard_tagged_scalar(tag.substr(kStandardTagPrefix.size()), text);
  return ScalarType{};  // a tag of another namespace: a string
}

struct KeyHash {
  std::size_t operator()(const Key& k) const { return k.hash(); }
};

}  // namespace

Position position_of(const yaml_mark_t& mark) {
  return Position{mark.index, mark.line + 1, mark.column + 1};
}

// Where a faulty mapping finds its entries: by Key, or (for keys that fit no
// Key) by their rendering.
struct MappingIndex {
  std::unordered_map<Key, std::size_t, KeyHash> keys;
  std::unordered_map<std::string, std::size_t> failing_keys;
};

// One open sequence or mapping.
struct DocumentBuilder::Open {
  bool mapping = false;
  Position start;
  std::uint64_t expanded_at_start = 0;
  std::size_t child_height = 0;  // tallest child so far (scalars are 0 tall)
  std::string anchor;            // empty: not anchored
  std::uint64_t generation = 0;
  // Where this level's children start on the builder's scratch stack
  // (scratch_.items or scratch_.entries), while none of them is a fault.
  std::size_t first = 0;
  // Mapping: the key that waits for its value.
  bool has_key = false;
  bool key_fails = false;
  Key key;
  Item key_item;
  Position key_position;
  // Set once the node holds a fault; `items` / `map` are then unused.
  Fault* fault = nullptr;
  std::unique_ptr<MappingIndex> index;

  // Back to a fresh level; the containers were moved out when it closed.
  void reset() {
    child_height = 0;
    anchor.clear();
    generation = 0;
    has_key = false;
    key_fails = false;
    fault = nullptr;
    index.reset();
  }
  // Drops whatever the level still holds of an abandoned document.
  void release() {
    reset();
    key = Key();
    key_item = Item{};
  }
};

// The latest definition of one anchor name. Incomplete while the anchored
// node is still open: an alias to it then stands inside its own node.
struct DocumentBuilder::Anchor {
  Item item;
  std::uint64_t size = 0;
  std::size_t height = 0;
  std::uint64_t generation = 0;
  bool complete = false;
};

DocumentBuilder::Scratch& DocumentBuilder::claim_scratch(std::unique_ptr<Scratch>& own) {
  thread_local Scratch scratch;
  Scratch& claimed = scratch.busy ? *(own = std::make_unique<Scratch>()) : scratch;
  claimed.busy = true;
  return claimed;
}

DocumentBuilder::DocumentBuilder(bool detect_references, std::size_t text_bytes,
                                 std::span<const std::string_view> kept)
    : scratch_(claim_scratch(own_scratch_)),
      alias_budget_(alias_budget(text_bytes)),
      detect_references_(detect_references),
      kept_(kept) {
  if (scratch_.levels.empty()) scratch_.levels.resize(32);
}

DocumentBuilder::~DocumentBuilder() {
  // A document that failed part way leaves children behind, and its open
  // records may still hold a key; none of it may outlive the document.
  scratch_.items.clear();
  scratch_.entries.clear();
  for (std::size_t i = 0; i < depth_; ++i) scratch_.levels[i].release();
  scratch_.keys.clear();
  scratch_.busy = false;
}

DocumentBuilder::Open& DocumentBuilder::top() { return scratch_.levels[depth_ - 1]; }
const DocumentBuilder::Open& DocumentBuilder::top() const { return scratch_.levels[depth_ - 1]; }

Result<void, Error> DocumentBuilder::feed(const yaml_event_t& event) {
  switch (event.type) {
    case YAML_SCALAR_EVENT: return on_scalar(event);
    case YAML_ALIAS_EVENT: return on_alias(event);
    case YAML_SEQUENCE_START_EVENT: return on_start(event, false, event.data.sequence_start.anchor);
    case YAML_MAPPING_START_EVENT: return on_start(event, true, event.data.mapping_start.anchor);
    case YAML_SEQUENCE_END_EVENT:
    case YAML_MAPPING_END_EVENT: on_end(); return {};
    default: return {};
  }
}

Result<inventory::value::Value, Error> DocumentBuilder::finish() {
  assert(depth_ == 0 && has_root_);
  if (root_.fault != nullptr)
    return err(Error{Error::Kind::Conversion, root_.fault->message, root_.fault->position});
  return std::move(root_.value);
}

Result<void, Error> DocumentBuilder::count_aliased(std::uint64_t nodes, const yaml_mark_t& mark) {
  expanded_ += nodes;
  aliased_ += nodes;
  if (aliased_ > alias_budget_) {
    return err(error_at(Error::Kind::TooLarge,
                        "document contains excessive aliasing: its aliases stand for more than " +
                            std::to_string(alias_budget_) + " values",
                        mark));
  }
  return {};
}

Result<void, Error> DocumentBuilder::on_scalar(const yaml_event_t& event) {
  ++expanded_;
  const auto& s = event.data.scalar;
  std::string_view text(reinterpret_cast<const char*>(s.value), s.length);
  const ScalarType type = type_scalar(event, text);
  const Position start = position_of(event.start_mark);
  if (s.anchor == nullptr && depth_ != 0 && take_scalar_key(top(), type, text, start)) return {};
  if (type.kind == ScalarType::Kind::String && s.anchor == nullptr && classifies_strings()) {
    // Classified from the event's text: a string holding references never
    // becomes a text of its own first.
    std::optional<Value> classified = inventory::value::classify_string(text);
    place(Item{classified ? std::move(*classified) : Value::string(text), nullptr}, 0, start);
    return {};
  }
  Item item{type.kind == ScalarType::Kind::Bad ? Value() : scalar_value(type, text), nullptr};
  if (type.kind == ScalarType::Kind::Bad) {
    Fault* f = new_fault(Fault::Shape::BadScalar);
    f->message = kBadValue;
    f->position = start;
    item.fault = f;
  }
  if (s.anchor != nullptr) {
    Anchor& a = anchors_[std::string(text_of(s.anchor))];
    a = Anchor{item, 1, 0, ++generation_, true};
  }
  deliver(std::move(item), 0, start);
  return {};
}

Result<void, Error> DocumentBuilder::on_alias(const yaml_event_t& event) {
  std::string_view name = text_of(event.data.alias.anchor);
  auto it = anchors_.find(name);
  if (it == anchors_.end()) {
    return err(error_at(Error::Kind::Syntax,
                        "alias *" + std::string(name) + " refers to no anchor defined before it",
                        event.start_mark));
  }
  const Anchor& a = it->second;
  const Position start = position_of(event.start_mark);
  if (!a.complete) {
    // The alias stands inside the node its anchor names.
    if (auto counted = count_aliased(1, event.start_mark); !counted) return counted;
    Fault* f = new_fault(Fault::Shape::BadScalar);
    f->message = kBadValue;
    f->position = start;
    deliver(Item{Value(), f}, 0, start);
    return {};
  }
  if (auto counted = count_aliased(a.size, event.start_mark); !counted) return counted;
  if (depth_ + a.height > kMaxDepth) {
    return err(error_at(Error::Kind::TooDeep,
                        "alias *" + std::string(name) + " nests deeper than " +
                            std::to_string(kMaxDepth) + " levels of sequences and mappings",
                        event.start_mark));
  }
  deliver(Item(a.item), a.height, start);  // shares the anchored value's containers
  return {};
}

Result<void, Error> DocumentBuilder::on_start(const yaml_event_t& event, bool mapping,
                                              const yaml_char_t* anchor) {
  if (depth_ + 1 > kMaxDepth) {
    return err(error_at(
        Error::Kind::TooDeep,
        "nested deeper than " + std::to_string(kMaxDepth) + " levels of sequences and mappings",
        event.start_mark));
  }
  const std::uint64_t before = expanded_++;
  // Open records are reused level by level: their containers were handed on
  // when the level closed, and the rest is reset here.
  if (depth_ == scratch_.levels.size()) scratch_.levels.emplace_back();
  Open& open = scratch_.levels[depth_++];
  open.reset();
  open.mapping = mapping;
  open.start = position_of(event.start_mark);
  open.expanded_at_start = before;
  open.first = mapping ? scratch_.entries.size() : scratch_.items.size();
  if (depth_ == 2 && kept_depth_ == 0 && !kept_.empty()) {
    const Open& root = scratch_.levels[0];
    if (root.mapping && root.has_key &&
        std::find(kept_.begin(), kept_.end(), root.key.as_string().view()) != kept_.end()) {
      kept_depth_ = depth_;
      slabs_.cut(true);
    }
  }
  if (anchor != nullptr) {
    open.anchor = std::string(text_of(anchor));
    open.generation = ++generation_;
    anchors_[open.anchor] = Anchor{Item{}, 0, 0, open.generation, false};
  }
  return {};
}

void DocumentBuilder::on_end() {
  assert(depth_ != 0);
  Open& open = top();
  Item item;
  if (!open.mapping) {
    if (open.fault != nullptr)
      item.fault = open.fault;
    else
      item.value = Value::array(take_items(open));
  } else {
    assert(!open.has_key);
    if (open.fault != nullptr)
      item = finish_faulty_mapping(open);
    else
      item.value = take_entries(open);
  }
  const std::size_t height = open.child_height + 1;
  const Position start = open.start;
  if (!open.anchor.empty()) {
    auto it = anchors_.find(open.anchor);
    // A redefinition inside the node keeps the name; the later one stands.
    if (it != anchors_.end() && it->second.generation == open.generation) {
      Anchor& a = it->second;
      a.item = item;
      a.size = expanded_ - open.expanded_at_start;
      a.height = height;
      a.complete = true;
    }
  }
  --depth_;
  deliver(std::move(item), height, start);
  if (kept_depth_ > depth_) {  // the kept value is read
    kept_depth_ = 0;
    slabs_.cut(false);
  }
}

// A string about to become a key stays as it is.
bool DocumentBuilder::classifies_strings() const {
  return detect_references_ && (depth_ == 0 || !top().mapping || top().has_key);
}

void DocumentBuilder::deliver(Item&& item, std::size_t height, Position start) {
  if (item.fault == nullptr) {
    auto* text = item.value.get_if<String>();
    if (text != nullptr && classifies_strings()) {
      if (std::optional<Value> classified = inventory::value::classify_string(text->text))
        item.value = std::move(*classified);
    }
  }
  place(std::move(item), height, start);
}

void DocumentBuilder::place(Item&& item, std::size_t height, Position start) {
  if (depth_ == 0) {
    root_ = std::move(item);
    has_root_ = true;
    return;
  }
  Open& open = top();
  open.child_height = std::max(open.child_height, height);
  if (!open.mapping) {
    if (open.fault != nullptr) {
      open.fault->items.push_back(std::move(item));
    } else if (item.fault != nullptr) {
      fault_sequence(open, *item.fault);
      open.fault->items.push_back(std::move(item));
    } else {
      scratch_.items.push_back(std::move(item.value));
    }
    return;
  }
  if (!open.has_key) {
    take_key(open, std::move(item), start);
    return;
  }
  open.has_key = false;
  if (open.fault == nullptr && !open.key_fails && item.fault == nullptr) {
    scratch_.entries.emplace_back(std::move(open.key), std::move(item.value));
    return;
  }
  if (open.fault == nullptr) fault_mapping(open);
  add_fault_entry(open, std::move(item));
}

bool DocumentBuilder::take_scalar_key(Open& open, const ScalarType& type, std::string_view text,
                                      Position start) {
  if (!open.mapping || open.has_key) return false;
  switch (type.kind) {
    case ScalarType::Kind::Null: open.key = Key::null(); break;
    case ScalarType::Kind::Boolean: open.key = Key::boolean(type.boolean); break;
    case ScalarType::Kind::Integer: open.key = Key::integer(type.integer); break;
    case ScalarType::Kind::String: open.key = Key(intern_key(text)); break;
    default: return false;  // Real and bad scalars take the general way
  }
  open.has_key = true;
  open.key_position = start;
  open.key_fails = false;
  return true;
}

void DocumentBuilder::take_key(Open& open, Item&& item, Position start) {
  open.has_key = true;
  open.key_position = start;
  open.key_fails = false;
  if (item.fault == nullptr) {
    Value& v = item.value;
    switch (v.kind()) {
      case inventory::value::Kind::Null: open.key = Key::null(); return;
      case inventory::value::Kind::Boolean: open.key = Key::boolean(v.get<Boolean>().value); return;
      case inventory::value::Kind::Integer: open.key = Key::integer(v.get<Integer>().value); return;
      case inventory::value::Kind::String: open.key = Key(intern_key(v.get<String>().text)); return;
      default: break;  // Real, Array, Hash: no Key stands for them
    }
  }
  open.key_fails = true;
  open.key_item = std::move(item);
}

ValueList DocumentBuilder::take_items(Open& open) {
  auto from = scratch_.items.begin() + static_cast<std::ptrdiff_t>(open.first);
  ValueList list(std::make_move_iterator(from), std::make_move_iterator(scratch_.items.end()));
  scratch_.items.erase(from, scratch_.items.end());
  return list;
}

Value DocumentBuilder::take_entries(Open& open) {
  auto from = scratch_.entries.begin() + static_cast<std::ptrdiff_t>(open.first);
  Value hash = Value::hash_sized(static_cast<std::size_t>(scratch_.entries.end() - from));
  Map& map = hash.get<inventory::value::Hash>().map.make_unique();
  // insert, not insert_new: a repeated key replaces the earlier entry and
  // takes the later position.
  for (auto it = from; it != scratch_.entries.end(); ++it)
    map.insert(std::move(it->first), std::move(it->second));
  scratch_.entries.erase(from, scratch_.entries.end());
  return hash;
}

void DocumentBuilder::fault_sequence(Open& open, const Fault& first) {
  Fault* f = new_fault(Fault::Shape::Sequence);
  f->message = first.message;
  f->position = first.position;
  ValueList items = take_items(open);
  f->items.reserve(items.size() + 1);
  for (Value& v : items) f->items.push_back(Item{std::move(v), nullptr});
  open.fault = f;
}

void DocumentBuilder::fault_mapping(Open& open) {
  Fault* f = new_fault(Fault::Shape::Mapping);
  open.index = std::make_unique<MappingIndex>();
  Value hash = take_entries(open);
  Map& map = hash.get<inventory::value::Hash>().map.make_unique();
  f->entries.reserve(map.size() + 1);
  for (auto e : map) {
    open.index->keys.emplace(e.key, f->entries.size());
    FaultEntry entry;
    entry.key = e.key;
    entry.value = Item{std::move(e.value), nullptr};
    f->entries.push_back(std::move(entry));
  }
  open.fault = f;
}

void DocumentBuilder::add_fault_entry(Open& open, Item&& value) {
  Fault& f = *open.fault;
  const std::size_t pos = f.entries.size();
  FaultEntry entry;
  entry.key_fails = open.key_fails;
  entry.key_position = open.key_position;
  entry.value = std::move(value);
  std::size_t* slot = nullptr;
  bool inserted = false;
  if (!open.key_fails) {
    entry.key = std::move(open.key);
    auto [it, fresh] = open.index->keys.try_emplace(entry.key, pos);
    slot = &it->second;
    inserted = fresh;
  } else {
    entry.key_item = std::move(open.key_item);
    auto [it, fresh] = open.index->failing_keys.try_emplace(render_node(entry.key_item), pos);
    slot = &it->second;
    inserted = fresh;
  }
  if (!inserted) {
    // A repeated key: the later entry wins and takes the later position.
    f.entries[*slot].live = false;
    *slot = pos;
  }
  f.entries.push_back(std::move(entry));
}

Item DocumentBuilder::finish_faulty_mapping(Open& open) {
  Fault* f = open.fault;
  open.index.reset();
  for (const FaultEntry& e : f->entries) {
    if (!e.live) continue;
    if (e.key_fails) {
      f->message = "cannot use " + render_node(e.key_item) + " as hash key";
      f->position = e.key_position;
      return Item{Value(), f};
    }
    if (e.value.fault != nullptr) {
      f->message = e.value.fault->message;
      f->position = e.value.fault->position;
      return Item{Value(), f};
    }
  }
  // Later duplicates replaced every fault: the mapping is sound after all.
  std::size_t live = 0;
  for (const FaultEntry& e : f->entries) live += e.live ? 1 : 0;
  Value hash = Value::hash_sized(live);
  Map& map = hash.get<inventory::value::Hash>().map.make_unique();
  for (FaultEntry& e : f->entries)
    if (e.live) map.insert_new(std::move(e.key), std::move(e.value.value));
  f->entries.clear();
  return Item{std::move(hash), nullptr};
}

inventory::value::Text DocumentBuilder::intern_key(std::string_view text) {
  // A short text lives inside its handle: there is nothing to share, and the
  // table's view of it would point into whichever handle it was read from.
  // A long text's view points into its shared allocation, which the table's
  // own copy keeps alive.
  if (text.size() <= inventory::value::Text::kInlineCapacity) return inventory::value::Text(text);
  auto it = scratch_.keys.find(text);
  if (it != scratch_.keys.end()) return it->second;
  inventory::value::Text shared = inventory::value::shared_text(text);
  scratch_.keys.emplace(shared.view(), shared);
  return shared;
}

Fault* DocumentBuilder::new_fault(Fault::Shape shape) {
  faults_.push_back(std::make_unique<Fault>());
  faults_.back()->shape = shape;
  return faults_.back().get();
}

}  // namespace tessellon::parser::yaml
