/*
 * Checks the text in one left-to-right scan without converting it, so magnitude plays no part:
 * 1e999 passes.
 */
#include "inventory/value/real_text.h"

#include <cstddef>

#include "text/ascii.h"

namespace tessellon::inventory::value {

using text::equals_ignoring_ascii_case;
using text::skip_ascii_digits;

bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan"))
    return true;
  const std::size_t start = i;
  i = skip_ascii_digits(s, i);
  // Digits on both sides of the point count together, so "5." and ".5" pass while "." and an empty
  // text fail.
  std::size_t digits = i - start;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = i + 1;
    i = skip_ascii_digits(s, fraction);
    digits += i - fraction;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent = i;
    i = skip_ascii_digits(s, exponent);
    // An exponent marker needs a digit after it: "1e" and "1e+" fail.
    if (i == exponent) return false;
  }
  // Leftover text fails: "1.2.3" stops at index 3 of 5.
  return i == s.size();
}

}  // namespace tessellon::inventory::value
