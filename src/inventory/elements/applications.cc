/*
 * Keeps application names in order without repeats, together with the names that were negated. A
 * name with a leading "~" removes its plain form and is remembered, so a later append of that name
 * has no effect. Merging replays the other object's negations and then its items through the same
 * two methods, or takes its lists whole when this object is empty.
 */
#include "inventory/elements/applications.h"

#include <algorithm>
#include <utility>

namespace tessellon::inventory::elements {
namespace {

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

const std::vector<std::string> Applications::kNone;

void Applications::negate(std::string_view name) {
  Lists& lists = this->lists();
  auto it = std::find(lists.items.begin(), lists.items.end(), name);
  if (it != lists.items.end()) lists.items.erase(it);
  if (!holds(lists.negated, name)) lists.negated.emplace_back(name);
}

void Applications::append_if_new(std::string_view name) {
  if (!name.empty() && name.front() == '~') {
    negate(name.substr(1));
    return;
  }
  if (holds(negated(), name) || holds(items(), name)) return;
  lists().items.emplace_back(name);
}

void Applications::merge_unique(const Applications& other) {
  if (this == &other || !other.lists_) return;  // nothing to fold in
  if (empty()) {
    *this = other;
    return;
  }
  // Merging negated "a" and item "c" into items "a", "b" leaves items "b", "c" with "a" negated.
  for (const std::string& name : other.lists_->negated) negate(name);
  for (const std::string& name : other.lists_->items) append_if_new(name);
}

void Applications::merge_unique(Applications&& other) {
  if (this != &other && empty()) {
    lists_ = std::move(other.lists_);
    return;
  }
  // A move onto itself also ends up here, and the const overload returns at once.
  merge_unique(std::as_const(other));
}

}  // namespace tessellon::inventory::elements
