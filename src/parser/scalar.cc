/*
 * Decides which kind of value a scalar's text makes. type_plain_scalar tries the possible readings
 * in a fixed order and falls back to a string, while type_standard_tagged_scalar tries only the
 * reading its tag names and answers Bad when the text does not fit. Both rest on the same word
 * tests and number readers, which keep no state between calls. Integers and booleans come back
 * with their value, a Real only as a kind.
 */
#include "parser/scalar.h"

#include <limits>

namespace tessellon::parser::yaml {
namespace {

using Kind = ScalarType::Kind;

constexpr ScalarType null_type() { return {Kind::Null, false, 0}; }
constexpr ScalarType boolean_type(bool b) { return {Kind::Boolean, b, 0}; }
constexpr ScalarType integer_type(std::int64_t i) { return {Kind::Integer, false, i}; }
constexpr ScalarType real_type() { return {Kind::Real, false, 0}; }
constexpr ScalarType string_type() { return {Kind::String, false, 0}; }
constexpr ScalarType bad_type() { return {Kind::Bad, false, 0}; }

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Letters count from 10 to 35 in either case. 99 lies above every base this can serve, so the
// caller's single test against the base also rejects characters that are no digits.
int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

bool is_null_word(std::string_view t) { return t.empty() || t == "~" || t == "null"; }

// 1 for the true words, 0 for the false words, -1 otherwise.
int boolean_word(std::string_view t) {
  if (t == "true" || t == "True" || t == "TRUE") return 1;
  if (t == "false" || t == "False" || t == "FALSE") return 0;
  return -1;
}

bool is_special_float(std::string_view t) {
  static constexpr std::string_view kWords[] = {
      ".inf",  ".Inf",  ".INF",  "+.inf", "+.Inf", "+.INF",
      "-.inf", "-.Inf", "-.INF", ".nan",  ".NaN",  ".NAN",
  };
  for (std::string_view w : kWords)
    if (t == w) return true;
  return false;
}

}  // namespace

// Reads the whole text or fails, and writes `out` only on success. The magnitude is gathered
// unsigned and the sign applied at the end.
bool read_signed_integer(std::string_view text, int base, std::int64_t& out) {
  std::size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  if (i == text.size()) return false;
  // The negative range reaches one further than the positive one, so the limit depends on the
  // sign.
  const std::uint64_t limit = negative ? std::uint64_t(std::numeric_limits<std::int64_t>::max()) + 1
                                       : std::uint64_t(std::numeric_limits<std::int64_t>::max());
  const std::uint64_t b = static_cast<std::uint64_t>(base);
  std::uint64_t acc = 0;
  for (; i < text.size(); ++i) {
    int d = digit_value(text[i]);
    if (d >= base) return false;
    std::uint64_t ud = static_cast<std::uint64_t>(d);
    // Tests for overflow before multiplying. For a positive text with acc 922337203685477580, a
    // last digit 7 gives (limit - 7) / 10 = 922337203685477580 and passes; a last digit 8 gives
    // 922337203685477579 and fails.
    if (acc > (limit - ud) / b) return false;
    acc = acc * b + ud;
  }
  if (!negative) {
    out = static_cast<std::int64_t>(acc);
  } else if (acc == limit) {
    // This magnitude has no positive int64 counterpart, so negating it as below would overflow.
    out = std::numeric_limits<std::int64_t>::min();
  } else {
    out = -static_cast<std::int64_t>(acc);
  }
  return true;
}

// Digits are counted on both sides of the point together: "1." and ".5" pass, "." and "+" do not.
// An exponent needs digits of its own, so "1e" fails. Plain integers pass too, so callers that
// tell the two apart must try the integer first.
bool is_float_text(std::string_view t) {
  if (is_special_float(t)) return true;
  std::size_t i = 0, n = t.size();
  if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
  std::size_t digits = 0;
  while (i < n && is_digit(t[i])) ++i, ++digits;
  if (i < n && t[i] == '.') {
    ++i;
    while (i < n && is_digit(t[i])) ++i, ++digits;
  }
  if (digits == 0) return false;
  if (i < n && (t[i] == 'e' || t[i] == 'E')) {
    ++i;
    if (i < n && (t[i] == '+' || t[i] == '-')) ++i;
    std::size_t exponent_digits = 0;
    while (i < n && is_digit(t[i])) ++i, ++exponent_digits;
    if (exponent_digits == 0) return false;
  }
  return i == n;
}

ScalarType type_plain_scalar(std::string_view t) {
  if (t.empty()) return null_type();
  // A word added to the null or boolean tests needs its first letter among the cases below, or it
  // becomes a string before those tests run, as "Null" does now.
  const char first = t[0];
  // Only these first characters can start anything but a string.
  switch (first) {
    case '0':
    case '1':
    case '2':
    case '3':
    case '4':
    case '5':
    case '6':
    case '7':
    case '8':
    case '9':
    case '+':
    case '-':
    case '.':
    case '~':
    case 'n':
    case 't':
    case 'T':
    case 'f':
    case 'F': break;
    default: return string_type();
  }
  std::int64_t i = 0;
  // "0x1F" gives 31 and "0o17" gives 15. A bare "0x" or one with wrong digits falls through the
  // later tests and ends as a string.
  if (first == '0' && t.size() > 1 && (t[1] == 'x' || t[1] == 'o')) {
    if (read_signed_integer(t.substr(2), t[1] == 'x' ? 16 : 8, i)) return integer_type(i);
  } else if (first == '+') {
    if (read_signed_integer(t.substr(1), 10, i)) return integer_type(i);
  }
  if (is_null_word(t)) return null_type();
  if (int b = boolean_word(t); b >= 0) return boolean_type(b == 1);
  // A leading zero does not change the base: "010" is ten.
  if (read_signed_integer(t, 10, i)) return integer_type(i);
  // Reached only when the integer reading failed, so "12" stays an Integer, while
  // "9223372036854775808", one past the int64 range, becomes a Real.
  if (is_float_text(t)) return real_type();
  return string_type();
}

// The int tag reads decimal only, so "0x10", an integer when untagged, is Bad here. The float tag
// also takes "3".
ScalarType type_standard_tagged_scalar(std::string_view tag_name, std::string_view t) {
  if (tag_name == "int") {
    std::int64_t i = 0;
    return read_signed_integer(t, 10, i) ? integer_type(i) : bad_type();
  }
  if (tag_name == "float") return is_float_text(t) ? real_type() : bad_type();
  if (tag_name == "bool") {
    int b = boolean_word(t);
    return b >= 0 ? boolean_type(b == 1) : bad_type();
  }
  if (tag_name == "null") return (t == "null" || t == "~") ? null_type() : bad_type();
  return string_type();
}

}  // namespace tessellon::parser::yaml
