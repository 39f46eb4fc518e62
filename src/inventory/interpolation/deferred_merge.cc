// Finishing a deferred merge: each kept value is resolved on its own and the
// results are merged in order with the ordinary merge rules. Overrides
// replace whatever came before; a constant keeps later plain values and
// constants out (an error under strict_constants); a missing reference in a
// value that a later one replaces may be tolerated. The kept list is only
// read: each element is walked as a copy. The merge state lives on the heap
// so that the walk's recursion through deferred merges stays shallow.
#include <cassert>
#include <memory>
#include <utility>

#include "inventory/interpolation/walk.h"
#include "log/log.h"

namespace tessellon::inventory::interpolation {

using value::Value;

namespace {

void warn_overwritten(const std::string& path) {
  log::event(log::Level::Warn, kLogTarget,
             [&] { return "Reference '" + path + "' undefined (overwritten by later class)"; });
}

// The resolution stack joined with ".": where a constant was modified.
std::string stack_location(const std::vector<std::string>& stack) {
  std::string location;
  for (std::size_t i = 0; i < stack.size(); ++i) {
    if (i) location += '.';
    location += stack[i];
  }
  return location;
}

struct MergeState {
  std::optional<Value> accumulator;
  bool constant_seen = false;
  std::optional<Error> saved;
  Value walked;
};

// Laying the walked element over the accumulator; false (with the error in
// r.failure) on a kind conflict.
[[gnu::noinline]] bool merge_walked(MergeState& s, Resolution& r) {
  if (!s.accumulator) {
    s.accumulator = std::move(s.walked);
    return true;
  }
  auto merged = value_merge::merge(std::move(*s.accumulator), s.walked, r.config, r.stack);
  if (!merged) {
    r.fail(Error::type_conflict(std::move(merged).error()));
    return false;
  }
  s.accumulator = std::move(merged).value();
  return true;
}

}  // namespace

bool try_suppress_ref_not_found(Resolution& r, bool is_last, bool accumulator_is_container,
                                bool tolerate, ResolveErrorList* errors,
                                std::optional<Error>& saved) {
  assert(r.failure);
  const bool tolerable = tolerate && !is_last && !accumulator_is_container;
  const Error& error = *r.failure;
  switch (error.kind()) {
    case Error::Kind::ReferenceNotFound:
      if (tolerable) {
        warn_overwritten(error.text());
        saved = r.take_failure();
        return true;
      }
      if (!errors) return false;
      errors->push(r.take_failure());
      return true;
    case Error::Kind::Multiple:
      if (tolerable) {
        for (const Error& inner : error.errors())
          if (inner.kind() == Error::Kind::ReferenceNotFound) warn_overwritten(inner.text());
        saved = r.take_failure();
        return true;
      }
      if (!errors) return false;
      for (const Error& inner : error.errors()) errors->push(inner);
      r.failure.reset();
      return true;
    default: return false;
  }
}

Walk interpolate_deferred_merge(Value& value, Resolution& r, ResolveErrorList* errors,
                                const QueryContext* queries) {
  assert(value.is<value::DeferredMerge>());
  // Holding the list keeps the elements alive until `value` is replaced.
  const value::Shared<value::ValueList> items = value.get<value::DeferredMerge>().items;
  const auto s = std::make_unique<MergeState>();
  const options::MergeConfig& config = r.config;

  for (std::size_t i = 0, n = items->size(); i < n; ++i) {
    const Value& element = (*items)[i];
    const bool is_last = i + 1 == n;
    const bool accumulator_is_container = s->accumulator && s->accumulator->is_container();
    const bool is_override = element.is<value::OverrideMarker>();
    const bool is_constant = element.is<value::ConstantMarker>();

    if (!is_override && s->constant_seen) {
      // A later plain value or constant meets a constant.
      if (config.strict_constants) return r.fail(Error::constant_modified(stack_location(r.stack)));
      continue;
    }

    // Each element is walked without the error list: a missing reference
    // always comes back here to be tolerated, recorded or returned.
    s->walked = is_override   ? *element.get<value::OverrideMarker>().inner
                : is_constant ? *element.get<value::ConstantMarker>().inner
                              : element;
    if (interpolate_value_inner(s->walked, r, nullptr, queries) == Walk::Failed) {
      if (!try_suppress_ref_not_found(r, is_last, accumulator_is_container,
                                      config.tolerate_overwritten_missing_refs, errors, s->saved))
        return Walk::Failed;
      // A tolerated or recorded failure of a plain value or constant leaves
      // no constant in force (an override leaves the flag alone).
      if (!is_override) s->constant_seen = false;
      continue;
    }

    if (is_override) {
      s->accumulator = std::move(s->walked);
    } else if (is_constant) {
      s->accumulator = std::move(s->walked);
      s->constant_seen = true;
    } else {
      if (!merge_walked(*s, r)) return Walk::Failed;
      s->constant_seen = false;
    }
  }

  if (!s->accumulator) {
    value = Value::null();
    return Walk::Changed;
  }
  if (s->accumulator->is_container() && s->saved) return r.fail(std::move(*s->saved));
  value = std::move(*s->accumulator);
  return Walk::Changed;
}

}  // namespace tessellon::inventory::interpolation
