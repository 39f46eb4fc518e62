// Interpolation: replaces every ${...} reference in a merged tree by the
// value it names in a read-only root map, finishes deferred merges, and, with
// an exports inventory, evaluates $[ ... ] queries. The root is never
// changed; edits go through copy on write.
// (Interface fixed here; see interpolate.cc for the walk and its depth bound.)
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "inventory/inv_query/exports_inventory.h"
#include "inventory/options/merge_options.h"
#include "inventory/value/value.h"
#include "inventory/value_merge.h"
#include "result.h"

namespace tessellon::inventory::interpolation {

class Error;
using ResolveErrorList = std::vector<Error>;

class Error {
 public:
  enum class Kind { CircularReference, ReferenceNotFound, ConstantModified, TypeConflict, Multiple };

  static Error circular_reference(std::string chain);
  static Error reference_not_found(std::string path);
  static Error constant_modified(std::string location);
  static Error type_conflict(value_merge::MergeConflict conflict);
  static Error multiple(ResolveErrorList errors);

  Kind kind() const { return kind_; }
  // The chain, path or location; empty for TypeConflict and Multiple.
  const std::string& text() const { return text_; }
  const value_merge::MergeConflict& conflict() const { return conflict_; }
  const ResolveErrorList& errors() const { return errors_; }

  // "circular reference: {}", "reference not found: {}", "constant parameter
  // was modified at {}", "type conflict while resolving references",
  // "multiple resolve errors:\n  {}\n  {}".
  std::string to_string() const;

 private:
  Kind kind_ = Kind::ReferenceNotFound;
  std::string text_;
  value_merge::MergeConflict conflict_;
  ResolveErrorList errors_;
};

Result<void, Error> interpolate(value::Value& value, const value::Map& root,
                                const options::MergeConfig& config);
Result<void, Error> interpolate_with_inventory(value::Value& value, const value::Map& root,
                                               const options::MergeConfig& config,
                                               const inv_query::ExportsInventory& inventory,
                                               std::string_view environment);

}  // namespace tessellon::inventory::interpolation
