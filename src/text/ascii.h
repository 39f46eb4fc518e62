// ASCII character tests for the parts of the input whose grammar is ASCII
// (numbers, query keywords, YAML words): digits, and equality with a word
// written in lower case, in any ASCII letter case. No character outside
// ASCII lower-cases to an ASCII letter, so for ASCII words this equals a
// full Unicode case-insensitive comparison.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessellon::text {

inline bool is_ascii_digit(char c) { return c >= '0' && c <= '9'; }

// The position after the run of ASCII digits starting at `i`.
inline std::size_t skip_ascii_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_ascii_digit(s[i])) ++i;
  return i;
}

// Whether `text` equals `lower` (written in lower case) in any ASCII case.
inline bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

}  // namespace tessellon::text
