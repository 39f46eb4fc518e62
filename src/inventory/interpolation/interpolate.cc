// The resolution walk. Containers are edited lazily: a list or map is made
// unique only once one of its elements actually changed, so subtrees without
// references stay shared with the root (and with the loaded definitions).
// The root itself is never edited. The walk recurses once per level of
// nesting (containers, reference hops, nested references, markers, deferred
// merges) and stops with NestingTooDeep beyond kMaxNestingDepth. The
// recursive path runs through a small dispatcher and one small step per
// kind; anything with bulky temporaries lives in leaf functions off that path.
#include <algorithm>
#include <cassert>
#include <cstdint>
#include <optional>
#include <utility>

#include "inventory/interpolation/interpolation.h"
#include "inventory/interpolation/walk.h"
#include "inventory/inv_query/evaluate.h"
#include "inventory/value/reference.h"

namespace tessellon::inventory::interpolation {

using value::Value;

namespace {

// Scalars never change under the walk; they are skipped without a copy.
bool is_settled(const Value& v) {
  switch (v.kind()) {
    case value::Kind::Boolean:
    case value::Kind::Integer:
    case value::Kind::Null:
    case value::Kind::Real:
    case value::Kind::String: return true;
    default: return false;
  }
}

// A subtree of lists, maps and scalars only (no reference, query, marker or
// deferred merge anywhere in it) never changes under the walk: the walk
// skips it whole, counting what walking it would have counted. Whether a
// list or map is such a subtree is remembered in its memo word, which any
// edit clears, so a subtree shared by many nodes' merges (every class's
// parameters are) is examined once for all of them.
struct SettledSubtree {
  std::uint64_t count;   // what count_values would have been given below
  std::uint32_t height;  // container levels, the subtree's own included
};

// The memo word: kUnsettledMemo, or kSettledMemo with the height and the
// count packed below it. A subtree whose figures do not fit is remembered
// as unsettled: the walk goes through it like any other.
constexpr std::uint32_t kUnsettledMemo = 1;
constexpr std::uint32_t kSettledMemo = std::uint32_t{1} << 31;
constexpr unsigned kHeightShift = 21;
constexpr std::uint32_t kCountMask = (std::uint32_t{1} << kHeightShift) - 1;
constexpr std::uint32_t kHeightMask = 0x3ff;
// Deeper than this, the examination stops (and remembers nothing), so that
// it never recurses further than the walk itself would.
constexpr std::size_t kSettledScanDepth = 256;

std::optional<SettledSubtree> settled_subtree(const Value& v, std::size_t depth);

template <class F>
void for_each_child(const value::Map& map, F&& f) {
  for (auto entry : map)
    if (!f(entry.value)) return;
}
template <class F>
void for_each_child(const value::ValueList& items, F&& f) {
  for (const Value& item : items)
    if (!f(item)) return;
}

template <class T>
std::optional<SettledSubtree> settled_container(const value::Shared<T>& handle, std::size_t depth) {
  const std::uint32_t memo = handle.memo();
  if (memo == kUnsettledMemo) return std::nullopt;
  if (memo & kSettledMemo)
    return SettledSubtree{memo & kCountMask,
                          static_cast<std::uint32_t>((memo >> kHeightShift) & kHeightMask)};
  if (depth >= kSettledScanDepth) return std::nullopt;
  SettledSubtree total{handle->size(), 1};
  bool settled = true;
  bool cut = false;  // a child lay past the examined depth: nothing to remember
  for_each_child(*handle, [&](const Value& child) {
    std::optional<SettledSubtree> below = settled_subtree(child, depth + 1);
    if (!below) {
      settled = false;
      cut = depth + 1 >= kSettledScanDepth;
      return false;
    }
    total.count += below->count;
    total.height = std::max(total.height, below->height + 1);
    return true;
  });
  if (settled && total.count <= kCountMask && total.height <= kHeightMask) {
    handle.set_memo(kSettledMemo | (total.height << kHeightShift) |
                    static_cast<std::uint32_t>(total.count));
    return total;
  }
  if (!cut) handle.set_memo(kUnsettledMemo);
  return std::nullopt;
}

std::optional<SettledSubtree> settled_subtree(const Value& v, std::size_t depth) {
  if (is_settled(v)) return SettledSubtree{0, 0};
  switch (v.kind()) {
    case value::Kind::Hash: return settled_container(v.get<value::Hash>().map, depth);
    case value::Kind::Array: return settled_container(v.get<value::Array>().items, depth);
    default: return std::nullopt;
  }
}

// Whether the walk may pass over the list or map `v` (already entered, one
// nesting level deep) untouched: a settled subtree whose levels stay within
// the nesting bound and whose values stay within the answer's bound. Counts
// its values when it may.
bool passes_settled(const Value& v, Resolution& r) {
  std::optional<SettledSubtree> settled = settled_subtree(v, 0);
  if (!settled) return false;
  if (r.depth + settled->height > kMaxNestingDepth + 1) return false;
  if (!r.stack.empty() && r.referenced_values + settled->count > kMaxReferencedValues) return false;
  return r.count_values(settled->count);
}

// Whether walking `v` replaces it whatever it resolves to (or fails): a
// reference, a string built around one, a marker, a deferred merge, or a
// query when queries are evaluated.
bool always_changes(const Value& v, const QueryContext* queries) {
  switch (v.kind()) {
    case value::Kind::Reference:
    case value::Kind::StringWithReference:
    case value::Kind::DeferredMerge:
    case value::Kind::OverrideMarker:
    case value::Kind::ConstantMarker: return true;
    case value::Kind::InvQuery:
    case value::Kind::StringWithInvQuery: return queries != nullptr;
    default: return false;
  }
}

// passes_settled for a list or map met inside the one being walked, as the
// walk would ask it one level down, without taking a copy of it first.
bool passes_settled_below(const Value& v, Resolution& r) {
  if (!v.is_container()) return false;
  NestingLevel level(r);
  return !level.too_deep() && passes_settled(v, r);
}

// "a -> b -> a": the stack from the first occurrence of `path` to the top,
// then `path` again. Fails the walk when `path` is being resolved already.
[[gnu::noinline]] bool fails_as_cycle(Resolution& r, const std::string& path) {
  if (!r.is_on_stack(path)) return false;
  auto first = std::find(r.stack.begin(), r.stack.end(), path);
  if (first == r.stack.end()) return false;
  std::string chain;
  for (auto it = first; it != r.stack.end(); ++it) {
    chain += *it;
    chain += " -> ";
  }
  chain += path;
  r.fail(Error::circular_reference(std::move(chain)));
  return true;
}

// A string built around references counts one value per this many bytes.
constexpr std::size_t kBytesPerCountedValue = 64;

// A failure below list position `i` or map key `key`: passed up, with the
// position or key added to the location of an AnswerTooLarge error.
[[gnu::noinline]] Walk failed_at_position(Resolution& r, std::size_t i) {
  r.locate_failure(std::to_string(i));
  return Walk::Failed;
}
[[gnu::noinline]] Walk failed_at_key(Resolution& r, const value::Key& key) {
  r.locate_failure(key.path_text());
  return Walk::Failed;
}

// Table A: a resolved reference inside a string.
void append_reference_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case value::Kind::Null: return;
    case value::Kind::String: out += v.get<value::String>().text; return;
    case value::Kind::Real: out += v.get<value::Real>().text; return;
    default: out += v.to_string(); return;
  }
}

// Table B: a resolved nested reference as path text.
void append_path_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case value::Kind::Null: out += "Null"; return;
    case value::Kind::String: out += v.get<value::String>().text; return;
    default: out += v.to_string(); return;
  }
}

// Table C: a query result inside a string.
void append_query_text(std::string& out, const Value& v) {
  switch (v.kind()) {
    case value::Kind::Null: return;
    case value::Kind::Hash:
      if (v.get<value::Hash>().map->empty()) return;
      out += v.to_string();
      return;
    default: out += v.to_string(); return;
  }
}

// Whether the path of `segments` splits at its colons into exactly those
// segments: each is literal text without a colon of its own (an escaped
// one, or text a nested reference brings, splits where the segments do not).
bool spells_keys(value::SegmentView segments) {
  for (const value::ReferencePathSegment& segment : segments) {
    if (segment.kind() != value::ReferencePathSegment::Kind::Literal) return false;
    if (segment.text().view().find(':') != std::string_view::npos) return false;
  }
  return true;
}

// lookup_path for the path `segments` spell (see spells_keys), each segment
// looked up as the text it is.
const Value* lookup_keys(value::SegmentView segments, const value::Map& root) {
  const value::Map* map = &root;
  const Value* current = nullptr;
  for (const value::ReferencePathSegment& segment : segments) {
    if (current) {
      const value::Hash* hash = current->get_if<value::Hash>();
      if (!hash) return nullptr;
      map = &*hash->map;
    }
    current = map->find(segment.text());
    if (!current) return nullptr;
  }
  return current;
}

// The target of a reference whose segments resolved to `path`.
const Value* lookup_reference(value::SegmentView segments, std::string_view path,
                              const value::Map& root) {
  return spells_keys(segments) ? lookup_keys(segments, root) : lookup_path(path, root);
}

// The start of a reference: its path, checked against cycles, looked up.
// Found: `path` and `target` are set; the caller keeps the path on the
// resolution stack (ResolvingPath) while it walks a copy of the target.
// Otherwise the reference resolves to nothing (Recorded, the value becomes
// Null or no text) or the walk fails.
[[gnu::noinline]] PathOutcome enter_reference(value::SegmentView segments, Resolution& r,
                                              ResolveErrorList* errors, std::string& path,
                                              const Value*& target) {
  PathOutcome outcome = resolve_path_segments(segments, r, errors, path);
  if (outcome != PathOutcome::Found) return outcome;
  if (fails_as_cycle(r, path)) return PathOutcome::Failed;
  target = lookup_reference(segments, path, r.root);
  if (!target) {
    if (!errors) {
      r.fail(Error::reference_not_found(std::move(path)));
      return PathOutcome::Failed;
    }
    errors->push(Error::reference_not_found(std::move(path)));
    return PathOutcome::Recorded;
  }
  return PathOutcome::Found;
}

// The value becomes the walked copy of the reference's target.
[[gnu::noinline]] Walk walk_reference(Value& value, Resolution& r, ResolveErrorList* errors,
                                      const QueryContext* queries) {
  std::string path = r.scratch();
  const Value* target = nullptr;
  switch (enter_reference(value.get<value::Reference>().segments, r, errors, path, target)) {
    case PathOutcome::Failed: return Walk::Failed;
    case PathOutcome::Recorded: value = Value::null(); return Walk::Changed;
    case PathOutcome::Found: break;
  }
  if (is_settled(*target)) {  // a scalar is taken as it stands
    value = *target;
    r.recycle(std::move(path));
    return Walk::Changed;
  }
  ResolvingPath resolving(r, std::move(path));
  value = *target;  // the segments are no longer needed
  if (interpolate_value_inner(value, r, errors, queries) == Walk::Failed) return Walk::Failed;
  return Walk::Changed;
}

[[gnu::noinline]] Walk walk_string_with_reference(Value& value, Resolution& r,
                                                  ResolveErrorList* errors,
                                                  const QueryContext* queries) {
  std::string text = r.scratch();
  Value resolved;
  for (const value::ReferencePart& part : value.get<value::StringWithReference>().parts) {
    if (part.kind() == value::ReferencePart::Kind::Literal) {
      text += part.text();
      continue;
    }
    std::string path = r.scratch();
    const Value* target = nullptr;
    switch (enter_reference(part.segments(), r, errors, path, target)) {
      case PathOutcome::Failed: return Walk::Failed;
      case PathOutcome::Recorded: continue;
      case PathOutcome::Found: break;
    }
    if (is_settled(*target)) {  // a scalar is rendered where it stands
      append_reference_text(text, *target);
      r.recycle(std::move(path));
      continue;
    }
    ResolvingPath resolving(r, std::move(path));
    resolved = *target;
    if (interpolate_value_inner(resolved, r, errors, queries) == Walk::Failed) return Walk::Failed;
    append_reference_text(text, resolved);
  }
  // The text grows with what its references stand for: inside another
  // reference it counts like the values it could hold.
  if (!r.count_values(text.size() / kBytesPerCountedValue)) return Walk::Failed;
  value = Value::string(value::Text(text));
  r.recycle(std::move(text));
  return Walk::Changed;
}

}  // namespace

Value QueryContext::evaluate(const inv_query::InvQueryData& query, const value::Map& root) const {
  return answers ? answers->evaluate(query, root, environment)
                 : inv_query::evaluate(query, root, inventory, environment);
}

namespace {

// A query's answer counts its first-level entries into the answer's bound.
[[gnu::noinline]] Walk walk_query(Value& value, Resolution& r, const QueryContext& queries) {
  value = queries.evaluate(value.get<value::InvQuery>().query.get(), r.root);
  if (!r.count_values(inv_query::answer_entries(value))) return Walk::Failed;
  return Walk::Changed;
}

[[gnu::noinline]] Walk walk_string_with_query(Value& value, Resolution& r,
                                              const QueryContext& queries) {
  std::string text;
  for (const value::QueryPart& part : value.get<value::StringWithInvQuery>().parts) {
    if (part.kind() == value::QueryPart::Kind::Literal) {
      text += part.text();
      continue;
    }
    append_query_text(text, queries.evaluate(part.query().get(), r.root));
  }
  if (!r.count_values(text.size() / kBytesPerCountedValue)) return Walk::Failed;
  value = Value::string(std::move(text));
  return Walk::Changed;
}

[[gnu::noinline]] Walk walk_array(Value& value, Resolution& r, ResolveErrorList* errors,
                                  const QueryContext* queries) {
  if (passes_settled(value, r)) return Walk::Unchanged;
  value::Shared<value::ValueList>& items = value.get<value::Array>().items;
  const std::size_t n = items->size();
  if (!r.count_values(n)) return Walk::Failed;
  std::size_t i = 0;
  Walk outcome = Walk::Unchanged;
  if (!items.is_unique()) {
    // Shared: walk copies until an element changes, then edit a unique list.
    Value copy;
    for (; i < n; ++i) {
      if (is_settled((*items)[i])) continue;
      copy = (*items)[i];
      Walk walked = interpolate_value_inner(copy, r, errors, queries);
      if (walked == Walk::Failed) return failed_at_position(r, i);
      if (walked == Walk::Changed) {
        items.make_unique()[i++] = std::move(copy);
        outcome = Walk::Changed;
        break;
      }
    }
    if (outcome == Walk::Unchanged) return outcome;
  }
  value::ValueList& list = items.make_unique();
  for (; i < n; ++i) {
    if (is_settled(list[i])) continue;
    Walk walked = interpolate_value_inner(list[i], r, errors, queries);
    if (walked == Walk::Failed) return failed_at_position(r, i);
    if (walked == Walk::Changed) outcome = Walk::Changed;
  }
  return outcome;
}

// Whether a hash entry is walked on its own terms: with an exports
// inventory, an entry holding a query that may fail silently is walked
// without the error list, and dropped from its hash if that fails.
bool may_drop(const Value& entry, const Resolution& r, const QueryContext* queries) {
  return queries && entry.has_inv_query() &&
         (entry.ignore_failed_render() || r.config.skip_failed_query_renders);
}

// Walks one hash entry; a failure of a droppable entry is answered as
// Changed with `dropped` set, its error discarded.
Walk walk_entry(Value& entry, Resolution& r, ResolveErrorList* errors, const QueryContext* queries,
                bool& dropped) {
  if (!may_drop(entry, r, queries)) return interpolate_value_inner(entry, r, errors, queries);
  if (interpolate_value_inner(entry, r, nullptr, queries) != Walk::Failed) return Walk::Changed;
  // An answer that grew too large is never dropped silently.
  if (r.failure->kind() == Error::Kind::AnswerTooLarge) return Walk::Failed;
  r.failure.reset();
  dropped = true;
  return Walk::Changed;
}

// Position `position` among the live entries of `map`.
value::Map::iterator entry_at(value::Map& map, std::size_t position) {
  auto it = map.begin();
  for (std::size_t k = 0; k < position; ++k) ++it;
  return it;
}

[[gnu::noinline]] Walk walk_hash(Value& value, Resolution& r, ResolveErrorList* errors,
                                 const QueryContext* queries) {
  if (passes_settled(value, r)) return Walk::Unchanged;
  value::Shared<value::Map>& map = value.get<value::Hash>().map;
  if (!r.count_values(map->size())) return Walk::Failed;
  std::vector<value::Key> dropped_keys;
  Walk outcome = Walk::Unchanged;
  std::size_t position = 0;  // entries visited so far
  bool editing = map.is_unique();
  if (!editing) {
    // Shared: walk copies until an entry changes; the map stays untouched
    // until then (its other holders keep it alive).
    Value copy;
    for (auto entry : *map) {
      if (always_changes(entry.value, queries)) {
        editing = true;  // walked in a unique copy from this entry on
        break;
      }
      ++position;
      if (is_settled(entry.value) || passes_settled_below(entry.value, r)) continue;
      copy = entry.value;
      bool dropped = false;
      Walk walked = walk_entry(copy, r, errors, queries, dropped);
      if (walked == Walk::Failed) return failed_at_key(r, entry.key);
      if (dropped) {
        dropped_keys.push_back(entry.key);
        outcome = Walk::Changed;
      } else if (walked == Walk::Changed) {
        // The unique copy keeps the order: the same entry sits at the same
        // position among the live entries.
        (*entry_at(map.make_unique(), position - 1)).value = std::move(copy);
        outcome = Walk::Changed;
        editing = true;
        break;
      }
    }
  }
  if (editing) {
    value::Map& unique = map.make_unique();
    for (auto it = entry_at(unique, position), end = unique.end(); it != end; ++it) {
      auto entry = *it;
      if (is_settled(entry.value)) continue;
      bool dropped = false;
      Walk walked = walk_entry(entry.value, r, errors, queries, dropped);
      if (walked == Walk::Failed) return failed_at_key(r, entry.key);
      if (dropped) dropped_keys.push_back(entry.key);
      if (walked == Walk::Changed) outcome = Walk::Changed;
    }
  }
  if (!dropped_keys.empty()) {
    value::Map& unique = map.make_unique();
    for (const value::Key& key : dropped_keys) (void)unique.erase(key);
  }
  return outcome;
}

[[gnu::noinline]] Walk walk_marker(Value& value, Resolution& r, ResolveErrorList* errors,
                                   const QueryContext* queries) {
  value::Shared<Value>& inner = value.is<value::OverrideMarker>()
                                    ? value.get<value::OverrideMarker>().inner
                                    : value.get<value::ConstantMarker>().inner;
  value = inner.take();
  if (interpolate_value_inner(value, r, errors, queries) == Walk::Failed) return Walk::Failed;
  return Walk::Changed;
}

}  // namespace

bool remembered_settled(const Value& v) {
  switch (v.kind()) {
    case value::Kind::Hash: return (v.get<value::Hash>().map.memo() & kSettledMemo) != 0;
    case value::Kind::Array: return (v.get<value::Array>().items.memo() & kSettledMemo) != 0;
    default: return false;
  }
}

Error nesting_error(const Resolution& r) {
  return Error::nesting_too_deep(r.stack.empty() ? std::string() : r.stack.back());
}

Walk interpolate_value_inner(Value& value, Resolution& r, ResolveErrorList* errors,
                             const QueryContext* queries) {
  if (is_settled(value)) return Walk::Unchanged;
  NestingLevel level(r);
  if (level.too_deep()) return r.fail(nesting_error(r));
  switch (value.kind()) {
    case value::Kind::Array: return walk_array(value, r, errors, queries);
    case value::Kind::Hash: return walk_hash(value, r, errors, queries);
    case value::Kind::Reference: return walk_reference(value, r, errors, queries);
    case value::Kind::StringWithReference:
      return walk_string_with_reference(value, r, errors, queries);
    case value::Kind::InvQuery: return queries ? walk_query(value, r, *queries) : Walk::Unchanged;
    case value::Kind::StringWithInvQuery:
      return queries ? walk_string_with_query(value, r, *queries) : Walk::Unchanged;
    case value::Kind::DeferredMerge: return interpolate_deferred_merge(value, r, errors, queries);
    case value::Kind::OverrideMarker:
    case value::Kind::ConstantMarker: return walk_marker(value, r, errors, queries);
    default: return Walk::Unchanged;
  }
}

namespace {

// One nested reference of a path, rendered onto `path`.
[[gnu::noinline]] PathOutcome append_nested_reference(value::SegmentView inner, Resolution& r,
                                                      ResolveErrorList* errors, std::string& path) {
  NestingLevel level(r);
  if (level.too_deep()) {
    r.fail(nesting_error(r));
    return PathOutcome::Failed;
  }
  std::string key = format_segments_for_cycle(inner);
  if (fails_as_cycle(r, key)) return PathOutcome::Failed;
  std::string inner_path = r.scratch();
  PathOutcome outcome = resolve_path_segments(inner, r, errors, inner_path);
  if (outcome != PathOutcome::Found) return outcome;
  const Value* target = lookup_reference(inner, inner_path, r.root);
  if (!target) {
    if (!errors) {
      r.fail(Error::reference_not_found(std::move(inner_path)));
      return PathOutcome::Failed;
    }
    errors->push(Error::reference_not_found(std::move(inner_path)));
    return PathOutcome::Recorded;
  }
  Value copy = *target;
  {
    ResolvingPath resolving(r, std::move(key));
    if (interpolate_value_inner(copy, r, errors, nullptr) == Walk::Failed)
      return PathOutcome::Failed;
  }
  append_path_text(path, copy);
  return PathOutcome::Found;
}

}  // namespace

PathOutcome resolve_path_segments(value::SegmentView segments, Resolution& r,
                                  ResolveErrorList* errors, std::string& path) {
  bool first = true;
  for (const value::ReferencePathSegment& segment : segments) {
    if (!first) path += ':';
    first = false;
    if (segment.kind() == value::ReferencePathSegment::Kind::Literal) {
      path += segment.text();
      continue;
    }
    PathOutcome outcome = append_nested_reference(segment.inner(), r, errors, path);
    if (outcome != PathOutcome::Found) return outcome;
  }
  return PathOutcome::Found;
}

const Value* lookup_path(std::string_view path, const value::Map& root) {
  std::size_t colon = path.find(':');
  const Value* current = root.find(path.substr(0, colon));
  while (current && colon != std::string_view::npos) {
    path.remove_prefix(colon + 1);
    colon = path.find(':');
    const value::Hash* hash = current->get_if<value::Hash>();
    if (!hash) return nullptr;
    current = hash->map->find(path.substr(0, colon));
  }
  return current;
}

std::string format_segments_for_cycle(value::SegmentView segments) {
  return value::format_segments(segments);
}

namespace {

Result<void, Error> interpolate_from_top(Value& value, const value::Map& root,
                                         const options::MergeConfig& config,
                                         const QueryContext* queries) {
  // Holding the original keeps every container shared for the whole call, so
  // the first edit of any of them copies it: a root that lives inside the
  // value being interpolated is never changed.
  const Value original = value;
  Resolution r(root, config);
  ResolveErrorList errors;
  if (interpolate_value_inner(value, r, config.collect_resolve_errors ? &errors : nullptr,
                              queries) == Walk::Failed)
    return err(r.take_failure());
  return std::move(errors).into_result();
}

}  // namespace

Result<void, Error> interpolate(Value& value, const value::Map& root,
                                const options::MergeConfig& config) {
  return interpolate_from_top(value, root, config, nullptr);
}

Result<void, Error> interpolate_with_inventory(Value& value, const value::Map& root,
                                               const options::MergeConfig& config,
                                               const inv_query::ExportsInventory& inventory,
                                               std::string_view environment,
                                               inv_query::AnswerMemo* answers) {
  assert(!answers || &answers->inventory() == &inventory);
  const QueryContext queries{inventory, environment, answers};
  return interpolate_from_top(value, root, config, &queries);
}

}  // namespace tessellon::inventory::interpolation
