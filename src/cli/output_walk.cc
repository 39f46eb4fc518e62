/*
 * Walks a value tree depth first and reports it to a visitor as a flat series of calls. visit()
 * handles one value: a scalar or carrier is reported at once, while a container is announced and
 * pushed as a frame. The loop in walk_output then advances the top frame by one item per turn and
 * reports the end of a container when its frame runs out. Frames point into the tree, so it must
 * stay alive and unchanged during the walk.
 */
#include "cli/output_walk.h"

#include <string>
#include <vector>

#include "inventory/value/inv_query.h"
#include "inventory/value/render.h"

namespace tessellon::cli {
namespace {

using namespace inventory::value;

struct Frame {
  // Exactly one of the two containers is set.
  const ValueList* list = nullptr;
  std::size_t index = 0;
  const Map* map = nullptr;
  // Placeholder iterators for list frames; visit() sets real ones for a map.
  Map::const_iterator it{nullptr, nullptr};
  Map::const_iterator end{nullptr, nullptr};
};

template <class List>
std::string debug_list(const List& items) {
  std::string text;
  append_debug_list(text, items);
  return text;
}

// Markers can wrap one another, so the loop goes on until neither kind matches. The result refers
// into the given value and copies nothing.
const Value& unwrap_markers(const Value& value) {
  const Value* v = &value;
  for (;;) {
    if (const auto* o = v->get_if<OverrideMarker>()) {
      v = &*o->inner;
    } else if (const auto* c = v->get_if<ConstantMarker>()) {
      v = &*c->inner;
    } else {
      return *v;
    }
  }
}

// Presents a scalar (or a carrier) to the visitor; pushes a frame for a
// container after announcing it.
void visit(const Value& value, OutputVisitor& visitor, std::vector<Frame>& stack) {
  const Value& v = unwrap_markers(value);
  switch (v.kind()) {
    case Kind::Null: visitor.null(); return;
    case Kind::Boolean: visitor.boolean(v.get<Boolean>().value); return;
    case Kind::Integer: visitor.integer(v.get<Integer>().value); return;
    case Kind::Real: visitor.real(v.get<Real>().text); return;
    case Kind::String: visitor.string(v.get<String>().text); return;
    case Kind::Array: {
      const ValueList& items = *v.get<Array>().items;
      visitor.begin_array(items.size());
      Frame frame;
      frame.list = &items;
      // Items are not visited here; the loop in walk_output takes them from the frame, which keeps
      // visit() free of recursion.
      stack.push_back(frame);
      return;
    }
    case Kind::Hash: {
      const Map& map = *v.get<Hash>().map;
      visitor.begin_hash(map.size());
      Frame frame;
      frame.map = &map;
      frame.it = map.begin();
      frame.end = map.end();
      stack.push_back(frame);
      return;
    }
    case Kind::Reference: visitor.string(debug_list(v.get<Reference>().segments)); return;
    case Kind::StringWithReference:
      visitor.string(debug_list(v.get<StringWithReference>().parts));
      return;
    case Kind::StringWithInvQuery:
      visitor.string(debug_list(v.get<StringWithInvQuery>().parts));
      return;
    case Kind::DeferredMerge: visitor.string(debug_list(*v.get<DeferredMerge>().items)); return;
    case Kind::InvQuery:
      visitor.string(inventory::inv_query::debug(v.get<InvQuery>().query.get()));
      return;
    case Kind::OverrideMarker:
    case Kind::ConstantMarker: break;  // unwrapped above
  }
}

}  // namespace

void walk_output(const Value& root, OutputVisitor& visitor) {
  std::vector<Frame> stack;
  visit(root, visitor, stack);
  while (!stack.empty()) {
    Frame& top = stack.back();
    if (top.list) {
      if (top.index == top.list->size()) {
        // `top` dangles once its frame is popped; the loop goes straight on to the parent, which
        // already points at its next item.
        stack.pop_back();
        visitor.end_array();
        continue;
      }
      // The index moves on before the visit, since a push may reallocate the stack and the frame
      // must resume at the following item.
      const Value& item = (*top.list)[top.index++];
      visit(item, visitor, stack);  // may grow the stack: `top` is not used after this
    } else {
      if (top.it == top.end) {
        stack.pop_back();
        visitor.end_hash();
        continue;
      }
      // The entry is taken out and the iterator advanced while `top` is still valid; the key is
      // reported first, then its value, which may open a container of its own.
      auto entry = *top.it;
      ++top.it;
      visitor.key(entry.key);
      visit(entry.value, visitor, stack);
    }
  }
}

}  // namespace tessellon::cli
