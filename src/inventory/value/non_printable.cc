#include "inventory/value/non_printable.h"

#include <algorithm>
#include <cstddef>
#include <iterator>

namespace tessellon::inventory::value {
namespace {

struct CodeRange {
  char32_t first;
  char32_t last;
};

constexpr CodeRange kNonPrintable[] = {
#include "inventory/value/non_printable_table.inc"
};

// Ranges ascend, and neither overlap nor touch (touching ones are merged).
constexpr bool well_ordered() {
  for (std::size_t i = 0; i < std::size(kNonPrintable); ++i) {
    if (kNonPrintable[i].first > kNonPrintable[i].last) return false;
    if (i > 0 && kNonPrintable[i - 1].last + 1 >= kNonPrintable[i].first) return false;
  }
  return true;
}
static_assert(well_ordered());

}  // namespace

bool is_non_printable(char32_t cp) {
  if (cp > 0x10FFFF) return true;
  // The last range starting at or before cp decides.
  auto it = std::upper_bound(std::begin(kNonPrintable), std::end(kNonPrintable), cp,
                             [](char32_t c, const CodeRange& r) { return c < r.first; });
  return it != std::begin(kNonPrintable) && cp <= std::prev(it)->last;
}

}  // namespace tessellon::inventory::value
