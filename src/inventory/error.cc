/*
 * Builds errors through factories that each store one payload alternative, and renders them at
 * three depths. to_string gives the display line alone, describe adds the causes beneath it, and
 * cause_text gives the causes without the outer line. The kind is the variant's index, so Kind and
 * Payload must list their entries in the same order.
 */
#include "inventory/error.h"

namespace tessellon::inventory {

Error Error::storage(storage::file_system::Error cause, std::string path) {
  return Error(Storage{std::move(cause), std::move(path)});
}
Error Error::class_not_found(std::string name) { return Error(ClassNotFound{std::move(name)}); }
Error Error::node_not_found(std::string name) {
  return Error(NodeNotFound{std::move(name), nullptr});
}
Error Error::node_not_found(std::string name, Error cause) {
  // The cause sits behind a pointer because an Error cannot contain itself by value; copies of the
  // outer error share this one const object.
  return Error(NodeNotFound{std::move(name), std::make_shared<const Error>(std::move(cause))});
}
Error Error::interpolation(interpolation::Error error) {
  return Error(Interpolation{std::move(error)});
}
Error Error::merge_conflict(value_merge::MergeConflict conflict) {
  return Error(MergeConflict{std::move(conflict)});
}
Error Error::duplicate_node(std::string name, std::string first_uri, std::string second_uri) {
  return Error(DuplicateNode{std::move(name), std::move(first_uri), std::move(second_uri)});
}

Error Error::class_inheritance_cycle(std::string chain) {
  return Error(ClassInheritanceCycle{std::move(chain)});
}

std::string Error::to_string() const {
  // Each std::get relies on the matching order of Kind and Payload; a mismatch would throw
  // std::bad_variant_access.
  switch (kind()) {
    case Kind::Storage:
      return "error loading repository at '" + std::get<Storage>(payload_).path + "'";
    case Kind::ClassNotFound:
      return "class '" + std::get<ClassNotFound>(payload_).name + "' not found";
    case Kind::NodeNotFound:
      return "node '" + std::get<NodeNotFound>(payload_).name + "' not found";
    case Kind::Interpolation: return std::get<Interpolation>(payload_).error.to_string();
    case Kind::MergeConflict: return std::get<MergeConflict>(payload_).conflict.to_string();
    case Kind::DuplicateNode: {
      const DuplicateNode& d = std::get<DuplicateNode>(payload_);
      return "node '" + d.name + "' defined in both '" + d.first_uri + "' and '" + d.second_uri +
             "'";
    }
    case Kind::ClassInheritanceCycle:
      return "class inheritance cycle: " + std::get<ClassInheritanceCycle>(payload_).chain;
  }
  return {};
}

std::string Error::describe() const {
  std::string out = to_string();
  // The chain is walked, not recursed: each link is an error wrapping at
  // most one further inventory error.
  for (const Error* e = this; e != nullptr;) {
    const Error* next = nullptr;
    if (const auto* s = e->get_if<Storage>()) {
      out += "\ncaused by: " + s->cause.describe();
    } else if (const auto* n = e->get_if<NodeNotFound>(); n && n->cause) {
      out += "\ncaused by: " + n->cause->to_string();
      // The cause's display line is already added, so the next round appends only what lies
      // beneath it. A storage error ends the chain, as next stays null.
      next = n->cause.get();
    }
    e = next;
  }
  return out;
}

std::optional<std::string> Error::cause_text() const {
  if (const auto* s = get_if<Storage>()) return s->cause.describe();
  // Uses describe rather than to_string, so causes nested deeper are included.
  if (const auto* n = get_if<NodeNotFound>(); n && n->cause) return n->cause->describe();
  return std::nullopt;
}

}  // namespace tessellon::inventory
