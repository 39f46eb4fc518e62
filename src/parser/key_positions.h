// Key positions: where each mapping key and sequence item of a YAML text
// sits (line and column), found by reading the text's events once. Paths
// are the key texts as written (a sequence item's is its decimal index).
// Only the first document is read; a text the reader rejects yields the
// positions found before the fault. The walk keeps an explicit stack, so
// no nesting depth can exhaust the call stack.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessellon::parser::yaml {

struct KeyPosition {
  std::size_t line = 1;    // 1-based
  std::size_t column = 1;  // 1-based
};

class KeyPositions {
 public:
  // The position of the key (or item) at the end of `path`.
  std::optional<KeyPosition> find(const std::vector<std::string>& path) const;

  static KeyPositions read(std::string_view text);

 private:
  std::unordered_map<std::string, KeyPosition> positions_;  // path joined with '\0'
};

}  // namespace tessellon::parser::yaml
