// Interpolation: replaces every ${...} reference in a merged tree by the
// value it names in a read-only root map, finishes deferred merges, and, with
// an exports inventory, evaluates $[ ... ] queries. The root is never
// changed: every edit goes through copy on write. Nesting of the walk
// (tree levels plus reference hops) is bounded by kMaxNestingDepth, so no
// input, however long its reference chains, can exhaust the stack. The
// values that references bring into the answer are counted and bounded by
// kMaxReferencedValues, so no input can make the answer grow without bound.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/inv_query/answer_memo.h"
#include "inventory/inv_query/exports_inventory.h"
#include "inventory/options/merge_options.h"
#include "inventory/value/value.h"
#include "inventory/value_merge/value_merge.h"
#include "result.h"

namespace tessellon::inventory::interpolation {

// Deepest nesting the walk accepts: every container level, reference hop,
// nested reference in a path, marker and deferred merge counts one level.
// Trees read from YAML are at most 1,000 levels deep, so a tree holding a
// reference to another tree of full depth still fits; a reference chain of
// any length ends in a NestingTooDeep error instead of a stack overflow.
// The walk stays well inside a 2 MB thread stack at this depth.
inline constexpr std::size_t kMaxNestingDepth = 3000;

// Most values that references may bring into the answer of one
// interpolation: every element of a list or map walked inside a reference's
// target counts one (a reference to a scalar replaces one value by one and
// counts nothing), a string built around references counts one per 64 bytes
// of its text, and a query result inside a reference counts its entries.
// Values written in the definitions do not count: they are bounded by the
// size of the files. Real nodes stay far below; a few lines of references
// fanning out to each other, which would expand to millions of values, end
// in an AnswerTooLarge error instead.
inline constexpr std::uint64_t kMaxReferencedValues = 1'000'000;

class ResolveErrorList;

class Error {
 public:
  enum class Kind : std::uint8_t {
    CircularReference,
    ReferenceNotFound,
    ConstantModified,
    TypeConflict,
    Multiple,
    NestingTooDeep,
    AnswerTooLarge,
  };

  static Error circular_reference(std::string chain);
  static Error reference_not_found(std::string path);
  static Error constant_modified(std::string location);
  static Error type_conflict(value_merge::MergeConflict conflict);
  static Error multiple(ResolveErrorList errors);
  // `path` is the reference being resolved when the bound was crossed
  // (empty when no reference was being resolved).
  static Error nesting_too_deep(std::string path);
  // `location`: the path (keys and list positions joined with ":") of the
  // value being walked when the count passed kMaxReferencedValues; callers
  // on the way up prepend their own key with `prepend_location`.
  static Error answer_too_large(std::string location);

  // AnswerTooLarge: puts `segment` in front of the location.
  void prepend_location(std::string_view segment);
  // AnswerTooLarge: names the node whose answer it is.
  void set_node(std::string node);
  // AnswerTooLarge: the node named by set_node (empty when none was).
  const std::string& node() const;

  Error();

  Kind kind() const { return kind_; }
  // The chain, path or location; empty for TypeConflict and Multiple.
  const std::string& text() const { return text_; }
  // The conflict record (TypeConflict only).
  const value_merge::MergeConflict& conflict() const;
  // The collected errors (Multiple only; empty for every other kind).
  const ResolveErrorList& errors() const;

  // "circular reference: {}", "reference not found: {}", "constant parameter
  // was modified at {}", "type conflict while resolving references",
  // "multiple resolve errors:\n{}" with the list's text,
  // "reference nesting deeper than {N} levels at {}", and "answer of node
  // '{}' too large: references expand it to more than {N} values (at {})"
  // (without a node: "answer too large: ...").
  std::string to_string() const;

 private:
  struct Detail;
  // An error of a kind that carries only its text (path, chain or location).
  static Error with_text(Kind kind, std::string text);
  Kind kind_ = Kind::ReferenceNotFound;
  std::string text_;
  // Conflict record or error list; immutable and shared between copies so
  // that an Error stays small (it travels up every frame of the walk).
  std::shared_ptr<const Detail> detail_;
};

// Errors collected in the order they occurred (missing references, when
// collect_resolve_errors is set).
class ResolveErrorList {
 public:
  void push(Error error) { errors_.push_back(std::move(error)); }
  // Appends the other list's errors, in order.
  void merge(ResolveErrorList other);

  // None: success; exactly one: that error; more: Multiple holding them all.
  Result<void, Error> into_result() &&;

  // Each error's text after two blanks, one per line, no trailing newline.
  std::string to_string() const;

  bool empty() const { return errors_.empty(); }
  std::size_t size() const { return errors_.size(); }
  const Error& operator[](std::size_t i) const { return errors_[i]; }
  std::vector<Error>::const_iterator begin() const { return errors_.begin(); }
  std::vector<Error>::const_iterator end() const { return errors_.end(); }

 private:
  std::vector<Error> errors_;
};

// Whether `v` is a list or map that a walk has examined and remembered as
// settled: lists, maps and scalars all through, so no reference, query or
// marker anywhere in it. False for anything else, and for a container not
// examined yet or edited since.
bool remembered_settled(const value::Value& v);

// Resolves `value` in place against `root`; queries stay unevaluated.
Result<void, Error> interpolate(value::Value& value, const value::Map& root,
                                const options::MergeConfig& config);
// The same, evaluating queries against the exports of all nodes, seen from a
// node of `environment`; answers shared with other merges against the same
// inventory are taken from `answers` when given (a memo of `inventory`).
Result<void, Error> interpolate_with_inventory(value::Value& value, const value::Map& root,
                                               const options::MergeConfig& config,
                                               const inv_query::ExportsInventory& inventory,
                                               std::string_view environment,
                                               inv_query::AnswerMemo* answers = nullptr);

}  // namespace tessellon::inventory::interpolation
