/*
 * Writes a node, value or fault, as debug text cut to a limit. render_node hands the root to a
 * Renderer; its emit writes a scalar at once or opens a container and pushes it on the stack, and
 * its step moves the innermost container on by one element. The walk ends when the stack is empty
 * or the text has passed the limit. Stack records hold plain pointers and iterators into the tree,
 * so the tree must stay alive and unchanged until render_node returns.
 */
#include "parser/fault.h"

#include <cassert>

#include "inventory/value/render.h"

namespace tessellon::parser::yaml {
namespace {

using inventory::value::Array;
using inventory::value::Hash;
using inventory::value::Map;
using inventory::value::Value;

// One open container of the walk, and the position of its next element.
struct Open {
  // Tells what `container` really points to: step casts the pointer by this tag, so a push must
  // pair the two correctly.
  enum class Type { Array, Hash, FaultItems, FaultEntries, EntryValue };
  Type type;
  const void* container;  // EntryValue: the Item still to write after ": "
  std::size_t next = 0;
  std::size_t written = 0;
  // Used by Hash alone; the vector-backed kinds go by index through `next`.
  Map::const_iterator it{nullptr, nullptr};
  Map::const_iterator end{nullptr, nullptr};
};

class Renderer {
 public:
  Renderer(std::string& out, std::size_t limit) : out_(out), limit_(limit) {}

  // The limit is tested between steps, so one long scalar or key can carry the text past it;
  // render_node trims the excess.
  void run(const Item& root) {
    emit(root);
    while (!stack_.empty() && out_.size() <= limit_) step();
  }

 private:
  // Writes a scalar whole, or a container's opening and pushes it.
  void emit(const Item& item) {
    if (item.fault != nullptr) {
      const Fault& f = *item.fault;
      switch (f.shape) {
        case Fault::Shape::BadScalar: out_ += "BadValue"; return;
        case Fault::Shape::Sequence:
          out_ += "Array([";
          stack_.push_back(Open{Open::Type::FaultItems, &f.items});
          return;
        case Fault::Shape::Mapping:
          out_ += "Hash({";
          stack_.push_back(Open{Open::Type::FaultEntries, &f.entries});
          return;
      }
    }
    if (const Array* a = item.value.get_if<Array>()) {
      out_ += "Array([";
      // Points at the list behind the handle, not into the Item, because step passes emit a
      // temporary Item that is gone before the next step.
      stack_.push_back(Open{Open::Type::Array, &*a->items});
      return;
    }
    if (const Hash* h = item.value.get_if<Hash>()) {
      out_ += "Hash({";
      Open open{Open::Type::Hash, &*h->map};
      open.it = h->map->begin();
      open.end = h->map->end();
      stack_.push_back(open);
      return;
    }
    inventory::value::append_debug(out_, item.value);
  }

  // Writes the next element of the innermost container, or closes it.
  void step() {
    // emit may push, which can move the stack's storage and leave this reference dangling. So the
    // cursor is advanced before emit is called, and `open` is not touched after it.
    Open& open = stack_.back();
    const bool first = open.next == 0;
    switch (open.type) {
      case Open::Type::Array: {
        const auto& items = *static_cast<const inventory::value::ValueList*>(open.container);
        if (open.next == items.size()) return close("])");
        const Value& v = items[open.next++];
        separate(first);
        emit(Item{v, nullptr});
        return;
      }
      case Open::Type::FaultItems: {
        const auto& items = *static_cast<const std::vector<Item>*>(open.container);
        if (open.next == items.size()) return close("])");
        const Item& item = items[open.next++];
        separate(first);
        emit(item);
        return;
      }
      case Open::Type::Hash: {
        if (open.it == open.end) return close("})");
        auto entry = *open.it;
        ++open.it;
        ++open.next;
        separate(first);
        out_ += entry.key.debug();
        out_ += ": ";
        emit(Item{entry.value, nullptr});
        return;
      }
      case Open::Type::FaultEntries: {
        const auto& entries = *static_cast<const std::vector<FaultEntry>*>(open.container);
        while (open.next < entries.size() && !entries[open.next].live) ++open.next;
        if (open.next == entries.size()) return close("})");
        const FaultEntry& e = entries[open.next++];
        separate(open.written++ == 0);
        if (e.key_fails) {
          // The value follows once the key (perhaps a container) is written.
          stack_.push_back(Open{Open::Type::EntryValue, &e.value});
          emit(e.key_item);
        } else {
          out_ += e.key.debug();
          out_ += ": ";
          emit(e.value);
        }
        return;
      }
      case Open::Type::EntryValue: {
        const Item& value = *static_cast<const Item*>(open.container);
        // Popped before the value is written, since emit may push the value's own container, which
        // must then be on top. `value` refers to the fault's entry, not to the popped record.
        stack_.pop_back();
        out_ += ": ";
        emit(value);
        return;
      }
    }
  }

  void separate(bool first) {
    if (!first) out_ += ", ";
  }

  void close(const char* closer) {
    out_ += closer;
    stack_.pop_back();
  }

  std::string& out_;
  std::size_t limit_;
  std::vector<Open> stack_;
};

}  // namespace

std::string render_node(const Item& item, std::size_t limit) {
  std::string out;
  Renderer(out, limit).run(item);
  if (out.size() > limit) {
    // out[cut] is the first byte to drop. If it continues a UTF-8 character, the cut moves back to
    // that character's lead byte: with limit 4096 and a three-byte character at bytes 4095 to
    // 4097, 4095 bytes remain. The dots come on top of the limit.
    std::size_t cut = limit;
    while (cut > 0 && (static_cast<unsigned char>(out[cut]) & 0xc0) == 0x80) --cut;
    out.resize(cut);
    out += "...";
  }
  return out;
}

}  // namespace tessellon::parser::yaml
