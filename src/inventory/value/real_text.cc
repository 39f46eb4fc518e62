#include "inventory/value/real_text.h"

#include <cstddef>

namespace tessellon::inventory::value {
namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

std::size_t skip_digits(std::string_view s, std::size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

}  // namespace

bool equals_ignoring_ascii_case(std::string_view text, std::string_view lower) {
  if (text.size() != lower.size()) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

bool is_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  const std::string_view rest = s.substr(i);
  if (equals_ignoring_ascii_case(rest, "inf") || equals_ignoring_ascii_case(rest, "infinity") ||
      equals_ignoring_ascii_case(rest, "nan"))
    return true;
  const std::size_t start = i;
  i = skip_digits(s, i);
  std::size_t digits = i - start;
  if (i < s.size() && s[i] == '.') {
    const std::size_t fraction = i + 1;
    i = skip_digits(s, fraction);
    digits += i - fraction;
  }
  if (digits == 0) return false;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
    const std::size_t exponent = i;
    i = skip_digits(s, exponent);
    if (i == exponent) return false;
  }
  return i == s.size();
}

}  // namespace tessellon::inventory::value
