#include "inventory/elements/exclusive_bytes.h"

#include <string>
#include <vector>

namespace tessellon::inventory::elements {
namespace {

using value::Map;
using value::Text;
using value::Value;
using value::ValueList;

// The count and memo word in front of what a shared list or marker holds (a
// map's block and a long text's allocation have headers of their own).
constexpr std::size_t kHeaderBytes = 16;

std::size_t text_bytes(const Text& text) { return text.heap_bytes(); }

std::size_t strings_bytes(const std::vector<std::string>& strings) {
  std::size_t bytes = strings.capacity() * sizeof(std::string);
  for (const std::string& s : strings) bytes += exclusive_heap_bytes(s);
  return bytes;
}

// Sums what values hold alone; the values still to look into wait on an
// explicit stack.
class ExclusiveWalk {
 public:
  // A map held by value: its block and what its keys and values hold alone.
  void add_map(const Map& map) {
    count_map(map);
    drain();
  }
  void add_value(const Value& value) {
    pending_.push_back(&value);
    drain();
  }

  std::size_t bytes() const { return bytes_; }

 private:
  void drain() {
    while (!pending_.empty()) {
      const Value& v = *pending_.back();
      pending_.pop_back();
      look_into(v);
    }
  }

  void count_map(const Map& map) {
    if (map.empty()) return;  // no block
    bytes_ += Map::kHeaderBytes + map.size() * Map::kSlotBytes;
    for (const auto& entry : map) {
      if (entry.key.is_string()) bytes_ += text_bytes(entry.key.as_string());
      pending_.push_back(&entry.value);
    }
  }
  void add_list(const value::Shared<ValueList>& list) {
    if (list.use_count() != 1) return;
    bytes_ += kHeaderBytes + list->size() * sizeof(Value);
    for (const Value& item : *list) pending_.push_back(&item);
  }
  void add_marker(const value::Shared<Value>& inner) {
    if (inner.use_count() != 1) return;
    bytes_ += kHeaderBytes + sizeof(Value);
    pending_.push_back(&*inner);
  }

  void look_into(const Value& v) {
    if (const auto* s = v.get_if<value::String>()) {
      bytes_ += text_bytes(s->text);
    } else if (const auto* r = v.get_if<value::Real>()) {
      bytes_ += text_bytes(r->text);
    } else if (const auto* h = v.get_if<value::Hash>()) {
      if (h->map.use_count() != 1) return;
      count_map(*h->map);
    } else if (const auto* a = v.get_if<value::Array>()) {
      add_list(a->items);
    } else if (const auto* d = v.get_if<value::DeferredMerge>()) {
      add_list(d->items);
    } else if (const auto* o = v.get_if<value::OverrideMarker>()) {
      add_marker(o->inner);
    } else if (const auto* c = v.get_if<value::ConstantMarker>()) {
      add_marker(c->inner);
    }
    // The reference and query carriers are made only when a document is
    // read and never changed: a merged value holds copies of the
    // definitions' parts.
  }

  std::vector<const Value*> pending_;
  std::size_t bytes_ = 0;
};

}  // namespace

std::size_t exclusive_heap_bytes(const std::string& s) {
  static const std::size_t inline_capacity = std::string().capacity();
  return s.capacity() > inline_capacity ? s.capacity() + 1 : 0;
}

std::size_t exclusive_heap_bytes(const Value& value) {
  ExclusiveWalk walk;
  walk.add_value(value);
  return walk.bytes();
}

std::size_t exclusive_heap_bytes(const Node& node) {
  std::size_t bytes = exclusive_heap_bytes(node.name) +
                      node.environment.heap_bytes() + strings_bytes(node.classes) +
                      strings_bytes(node.applications.items()) +
                      strings_bytes(node.applications.negated());
  for (const auto* s : {&node.short_name, &node.path})
    if (*s) bytes += exclusive_heap_bytes(**s);
  if (node.source)
    bytes += node.source->exclusive_heap_bytes();
  ExclusiveWalk walk;
  walk.add_map(node.parameters);
  walk.add_map(node.exports);
  return bytes + walk.bytes();
}

}  // namespace tessellon::inventory::elements
