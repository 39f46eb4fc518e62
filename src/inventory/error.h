// inventory::Error: the one error type of loading and merging. Its display
// text (`to_string`) is what users see; a wrapped cause (the storage error,
// or for NodeNotFound the merge error that hid the node) travels along
// intact and is rendered only by `describe`, which prints the whole chain.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "inventory/interpolation/interpolation.h"
#include "inventory/value_merge/value_merge.h"
#include "storage/file_system/error.h"

namespace tessellon::inventory {

class Error {
 public:
  enum class Kind {
    Storage,
    ClassNotFound,
    NodeNotFound,
    Interpolation,
    MergeConflict,
    DuplicateNode,
    ClassInheritanceCycle,
  };

  struct Storage {
    storage::file_system::Error cause;
    std::string path;  // the inventory source: base directory or file
  };
  struct ClassNotFound {
    std::string name;
  };
  struct NodeNotFound {
    std::string name;
    std::shared_ptr<const Error> cause;  // the merge error behind it, if any
  };
  struct Interpolation {
    interpolation::Error error;
  };
  struct MergeConflict {
    value_merge::MergeConflict conflict;
  };
  struct DuplicateNode {
    std::string name;
    std::string first_uri;
    std::string second_uri;
  };
  struct ClassInheritanceCycle {
    std::string chain;  // "a -> b -> a": the classes of the cycle, first repeated
  };
  using Payload = std::variant<Storage, ClassNotFound, NodeNotFound, Interpolation, MergeConflict,
                               DuplicateNode, ClassInheritanceCycle>;

  Error() : payload_(ClassNotFound{}) {}
  static Error storage(storage::file_system::Error cause, std::string path);
  static Error class_not_found(std::string name);
  static Error node_not_found(std::string name);
  static Error node_not_found(std::string name, Error cause);
  static Error interpolation(interpolation::Error error);
  static Error merge_conflict(value_merge::MergeConflict conflict);
  static Error duplicate_node(std::string name, std::string first_uri, std::string second_uri);
  static Error class_inheritance_cycle(std::string chain);

  Kind kind() const { return static_cast<Kind>(payload_.index()); }
  const Payload& payload() const { return payload_; }
  template <class T>
  const T* get_if() const {
    return std::get_if<T>(&payload_);
  }

  // The display text: "error loading repository at '{}'", "class '{}' not
  // found", "node '{}' not found", the interpolation error's text, "cannot
  // merge {} into {}{}", "node '{}' defined in both '{}' and '{}'",
  // "class inheritance cycle: {}".
  std::string to_string() const;

  // The display text followed by one "caused by: ..." line per wrapped cause.
  std::string describe() const;

  // The wrapped cause's own description (the chain below the display text),
  // or nothing when this error wraps none.
  std::optional<std::string> cause_text() const;

 private:
  explicit Error(Payload p) : payload_(std::move(p)) {}
  Payload payload_;
};

}  // namespace tessellon::inventory
