// The resolution walk shared by reference resolution and deferred merges.
// One Resolution lives for one interpolation call: it holds the read-only
// root, the merge settings, the resolution stack (the paths being resolved,
// innermost last, for cycle detection and locations), the nesting depth,
// which never exceeds kMaxNestingDepth, the count of values that references
// brought in (at most kMaxReferencedValues), and the error of a failed walk.
// Walk steps answer with a one-byte outcome and leave a failure's error in
// the Resolution, so that the recursion carries no large return values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "inventory/interpolation/interpolation.h"

namespace tessellon::inventory::interpolation {

inline constexpr std::string_view kLogTarget = "tessellon::inventory::interpolation";

// Where queries are evaluated: the exports of all nodes and the environment
// of the node being merged, and the answers shared by the merges against
// that inventory when there are any. Walks without one leave queries as
// they are.
struct QueryContext {
  const inv_query::ExportsInventory& inventory;
  std::string_view environment;
  inv_query::AnswerMemo* answers = nullptr;

  value::Value evaluate(const inv_query::InvQueryData& query, const value::Map& root) const;
};

// The outcome of walking one value. Unchanged: the value (and every
// container in it) is as it was; Changed: it was edited or replaced;
// Failed: the error is in Resolution::failure and the value may be partly
// resolved (callers discard it).
enum class Walk : std::uint8_t { Unchanged, Changed, Failed };

// The outcome of resolving a reference path: Found (the path text is
// written), Recorded (a missing nested reference went to the error list;
// there is no path), Failed (the error is in Resolution::failure).
enum class PathOutcome : std::uint8_t { Found, Recorded, Failed };

struct Resolution {
  Resolution(const value::Map& root_map, const options::MergeConfig& merge_config)
      : root(root_map), config(merge_config) {}

  const value::Map& root;
  const options::MergeConfig& config;
  std::vector<std::string> stack;
  std::size_t depth = 0;
  std::optional<Error> failure;
  // How often each path is on `stack`, kept only while the stack is deeper
  // than kStackScanLimit: shallow stacks (nearly all) are scanned, which is
  // cheaper than hashing every path; deep ones are counted, so that the
  // cycle test of every hop stays O(1) (a scan made a chain of n references
  // cost O(n^3) over a tree).
  static constexpr std::size_t kStackScanLimit = 16;
  std::unordered_map<std::string, std::uint32_t> on_stack;
  // Values walked inside the targets of references (see kMaxReferencedValues).
  std::uint64_t referenced_values = 0;
  // Strings popped off `stack`, kept with their capacity for the next path
  // or text to be built: once the walk is under way, resolving a reference
  // allocates no string. Never more than the deepest stack.
  std::vector<std::string> spare;

  // An empty string, with room from an earlier path when there is one.
  std::string scratch() {
    if (spare.empty()) return {};
    std::string s = std::move(spare.back());
    spare.pop_back();
    s.clear();
    return s;
  }
  void recycle(std::string s) { spare.push_back(std::move(s)); }

  // Counts `n` values of the answer; only values inside a reference's
  // target (something is being resolved) count. False, with the walk
  // failed by AnswerTooLarge, once the count passes the bound.
  bool count_values(std::uint64_t n) {
    if (stack.empty()) return true;
    referenced_values += n;
    if (referenced_values <= kMaxReferencedValues) return true;
    fail(Error::answer_too_large(std::string()));
    return false;
  }
  // On the way up from a failed step: an AnswerTooLarge error learns the
  // key or list position under which it happened.
  void locate_failure(std::string_view segment) {
    if (failure && failure->kind() == Error::Kind::AnswerTooLarge)
      failure->prepend_location(segment);
  }

  void push(std::string path) {
    stack.push_back(std::move(path));
    if (stack.size() <= kStackScanLimit) return;
    if (on_stack.empty()) {
      for (const std::string& p : stack) ++on_stack[p];
    } else {
      ++on_stack[stack.back()];
    }
  }
  void pop() {
    if (stack.size() > kStackScanLimit) {
      if (stack.size() == kStackScanLimit + 1) {
        on_stack.clear();
      } else {
        auto it = on_stack.find(stack.back());
        if (--it->second == 0) on_stack.erase(it);
      }
    }
    recycle(std::move(stack.back()));
    stack.pop_back();
  }
  bool is_on_stack(const std::string& path) const {
    if (stack.size() <= kStackScanLimit) {
      for (const std::string& p : stack)
        if (p == path) return true;
      return false;
    }
    return on_stack.count(path) != 0;
  }

  Walk fail(Error error) {
    failure = std::move(error);
    return Walk::Failed;
  }
  // Takes the error of the last failed step.
  Error take_failure() {
    Error error = std::move(*failure);
    failure.reset();
    return error;
  }
};

// Keeps one path on the resolution stack for as long as it lives: pushed
// on construction, popped on destruction, so every way out of a step
// (success, failure, an early return) leaves the stack as it found it.
class ResolvingPath {
 public:
  ResolvingPath(Resolution& r, std::string path) : r_(r) { r_.push(std::move(path)); }
  ~ResolvingPath() { r_.pop(); }
  ResolvingPath(const ResolvingPath&) = delete;
  ResolvingPath& operator=(const ResolvingPath&) = delete;

 private:
  Resolution& r_;
};

// Counts one level of nesting for as long as it lives.
class NestingLevel {
 public:
  explicit NestingLevel(Resolution& r) : r_(r) { ++r_.depth; }
  ~NestingLevel() { --r_.depth; }
  NestingLevel(const NestingLevel&) = delete;
  NestingLevel& operator=(const NestingLevel&) = delete;
  bool too_deep() const { return r_.depth > kMaxNestingDepth; }

 private:
  Resolution& r_;
};

// The error for a walk that crossed kMaxNestingDepth: it names the innermost
// reference being resolved.
Error nesting_error(const Resolution& r);

// Walks `value` in place. `errors` (when present) collects missing
// references instead of failing; `queries` (when present) evaluates queries.
Walk interpolate_value_inner(value::Value& value, Resolution& r, ResolveErrorList* errors,
                             const QueryContext* queries);

// Writes the path text of a reference into `path`: the segments joined with
// ":", nested references resolved (their targets walked without queries)
// and rendered as path text.
PathOutcome resolve_path_segments(value::SegmentView segments, Resolution& r,
                                  ResolveErrorList* errors, std::string& path);

// The value at a path split at every ":" (empty pieces stay); only string
// keys of nested hashes are reachable.
const value::Value* lookup_path(std::string_view path, const value::Map& root);

// The cycle key of a nested reference: its path as written.
std::string format_segments_for_cycle(value::SegmentView segments);

// Replaces the DeferredMerge `value` by the merge of its resolved elements
// (see deferred_merge.cc). Changed or Failed.
Walk interpolate_deferred_merge(value::Value& value, Resolution& r, ResolveErrorList* errors,
                                const QueryContext* queries);

// Decides the failure of one deferred-merge element (the error in
// r.failure): tolerated (logged and kept in `saved`) or recorded in
// `errors`, both answering true with r.failure cleared; or kept in
// r.failure, answering false.
bool try_suppress_ref_not_found(Resolution& r, bool is_last, bool accumulator_is_container,
                                bool tolerate, ResolveErrorList* errors,
                                std::optional<Error>& saved);

}  // namespace tessellon::inventory::interpolation
