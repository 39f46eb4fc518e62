#include "inventory/elements/applications.h"

#include <algorithm>

namespace tessellon::inventory::elements {
namespace {

bool holds(const std::vector<std::string>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

}  // namespace

void Applications::negate(std::string_view name) {
  auto it = std::find(items_.begin(), items_.end(), name);
  if (it != items_.end()) items_.erase(it);
  if (!holds(negated_, name)) negated_.emplace_back(name);
}

void Applications::append_if_new(std::string_view name) {
  if (!name.empty() && name.front() == '~') {
    negate(name.substr(1));
    return;
  }
  if (holds(negated_, name) || holds(items_, name)) return;
  items_.emplace_back(name);
}

void Applications::merge_unique(const Applications& other) {
  if (this == &other) return;  // folding a list into itself changes nothing
  for (const std::string& name : other.negated_) negate(name);
  for (const std::string& name : other.items_) append_if_new(name);
}

}  // namespace tessellon::inventory::elements
