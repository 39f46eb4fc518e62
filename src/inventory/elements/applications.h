// Applications: the application list of a definition or a merged node.
// `items` keeps first-added order without duplicates; `negated` records the
// names removed with a leading "~". A negated name never re-enters `items`,
// neither from this list nor from one merged into it. An empty list holds
// one null pointer: most definitions list no application, and every
// definition and merge holds a list.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tessellon::inventory::elements {

class Applications {
 public:
  Applications() = default;
  Applications(const Applications& other)
      : lists_(other.lists_ ? std::make_unique<Lists>(*other.lists_) : nullptr) {}
  Applications(Applications&&) noexcept = default;
  Applications& operator=(const Applications& other) {
    if (this != &other) *this = Applications(other);
    return *this;
  }
  Applications& operator=(Applications&&) noexcept = default;

  // "~name" negates name (drops it from items, remembers it); any other name
  // is appended unless it is negated or present already. Exact comparison.
  void append_if_new(std::string_view name);

  // Folds `other` in: its negations first (each removes the name here and is
  // remembered), then its items through append_if_new, in order. Folded
  // into an empty list, a list comes out as it was: it is then copied, or
  // taken whole when handed over.
  void merge_unique(const Applications& other);
  void merge_unique(Applications&& other);

  const std::vector<std::string>& items() const { return lists_ ? lists_->items : kNone; }
  const std::vector<std::string>& negated() const { return lists_ ? lists_->negated : kNone; }
  bool empty() const { return items().empty() && negated().empty(); }

  bool operator==(const Applications& o) const {
    return items() == o.items() && negated() == o.negated();
  }

 private:
  struct Lists {
    std::vector<std::string> items;
    std::vector<std::string> negated;
  };
  static const std::vector<std::string> kNone;

  void negate(std::string_view name);
  Lists& lists() {
    if (!lists_) lists_ = std::make_unique<Lists>();
    return *lists_;
  }

  std::unique_ptr<Lists> lists_;
};

}  // namespace tessellon::inventory::elements
