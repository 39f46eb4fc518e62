/*
 * Converts between number texts and doubles, and tests a text for the narrow float form.
 * real_number() first settles whether the text counts as a number at all, while float_text()
 * starts from the shortest digits and adds the point they may lack. The functions share no state
 * and do not call each other.
 */
#include "cli/real_number.h"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "inventory/value/real_text.h"
#include "text/ascii.h"

namespace tessellon::cli {

using text::skip_ascii_digits;

std::optional<double> real_number(std::string_view text) {
  std::string_view unsigned_text = text;
  bool negative = false;
  if (!unsigned_text.empty() && (unsigned_text[0] == '+' || unsigned_text[0] == '-')) {
    negative = unsigned_text[0] == '-';
    unsigned_text.remove_prefix(1);
  }
  // Has to come before strtod, which would skip leading blanks, accept hexadecimal and stop
  // silently at trailing text, since no end pointer is passed.
  if (!inventory::value::is_float_text(text)) return std::nullopt;
  using text::equals_ignoring_ascii_case;
  if (equals_ignoring_ascii_case(unsigned_text, "inf") ||
      equals_ignoring_ascii_case(unsigned_text, "infinity")) {
    double inf = std::numeric_limits<double>::infinity();
    return negative ? -inf : inf;
  }
  if (equals_ignoring_ascii_case(unsigned_text, "nan")) {
    double nan = std::numeric_limits<double>::quiet_NaN();
    return negative ? -nan : nan;
  }
  // The tool never changes the C locale, so the point is '.'; strtod rounds
  // correctly and gives infinities or zero (with ERANGE) out of range.
  std::string copy(text);
  return std::strtod(copy.c_str(), nullptr);
}

std::string float_text(double value) {
  char buffer[64];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, end);
  std::size_t exponent = text.find('e');
  std::size_t mantissa_end = exponent == std::string::npos ? text.size() : exponent;
  // The point goes in before an exponent: 1000 becomes 1000.0, and 1e+300 becomes 1.0e+300. An
  // infinity would turn into inf.0, hence the need for a finite value.
  if (text.find('.') == std::string::npos) text.insert(mantissa_end, ".0");
  // Searched again because the insertion above may have moved the exponent.
  exponent = text.find('e');
  if (exponent != std::string::npos && exponent + 1 < text.size() && text[exponent + 1] != '-' &&
      text[exponent + 1] != '+')
    text.insert(exponent + 1, "+");
  return text;
}

bool portable_float_text(std::string_view s) {
  std::size_t i = 0;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) ++i;
  std::size_t start = i;
  i = skip_ascii_digits(s, i);
  // Digits must precede the point but need not follow it: "1." passes, ".5" and "1e+5" do not.
  if (i == start || i >= s.size() || s[i] != '.') return false;
  i = skip_ascii_digits(s, i + 1);
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i >= s.size() || (s[i] != '+' && s[i] != '-')) return false;
    std::size_t exponent = i + 1;
    i = skip_ascii_digits(s, exponent);
    if (i == exponent) return false;
  }
  return i == s.size();
}

}  // namespace tessellon::cli
