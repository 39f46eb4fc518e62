// Applications: the application list of a definition or a merged node.
// `items` keeps first-added order without duplicates; `negated` records the
// names removed with a leading "~". A negated name never re-enters `items`,
// neither from this list nor from one merged into it.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessellon::inventory::elements {

class Applications {
 public:
  Applications() = default;

  // "~name" negates name (drops it from items, remembers it); any other name
  // is appended unless it is negated or present already. Exact comparison.
  void append_if_new(std::string_view name);

  // Folds `other` in: its negations first (each removes the name here and is
  // remembered), then its items through append_if_new, in order.
  void merge_unique(const Applications& other);

  const std::vector<std::string>& items() const { return items_; }
  const std::vector<std::string>& negated() const { return negated_; }
  bool empty() const { return items_.empty() && negated_.empty(); }

  bool operator==(const Applications&) const = default;

 private:
  void negate(std::string_view name);

  std::vector<std::string> items_;
  std::vector<std::string> negated_;
};

}  // namespace tessellon::inventory::elements
