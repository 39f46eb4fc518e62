#include "cli/plain_scalar.h"

#include <array>
#include <cassert>

#include "inventory/regex/regex.h"
#include "inventory/value/real_text.h"
#include "text/ascii.h"

namespace tessellon::cli {
namespace {

// Texts that some reader types as a number or a date. Generous on purpose:
// quoting a string that needed none costs two characters, while a missed
// number changes the value.
constexpr std::string_view kNumberLike =
    R"(^[-+]{0,2}(?:)"
    R"([0-9][0-9_]*(?::[0-5]?[0-9])*(?:\.[0-9_]*)?(?:[eE][-+]?[0-9]+)?)"  // ints, floats, 1:30
    R"(|\.[0-9][0-9_]*(?:[eE][-+]?[0-9]+)?)"                              // .5
    R"(|\.(?:inf|Inf|INF|nan|NaN|NAN))"
    R"(|0b[-+]?[01_]+|0x[-+]?[0-9a-fA-F_]+|0o[-+]?[0-7_]+)"
    R"()\z)"
    R"(|^[0-9]{4}-[0-9]{1,2}-[0-9]{1,2})";  // dates and timestamps

constexpr std::array<std::string_view, 9> kWords{"null", "true", "false", "yes", "no",
                                                 "on",   "off",  "y",     "n"};

const inventory::regex::Regex& number_like() {
  static const inventory::regex::Regex regex = [] {
    auto compiled = inventory::regex::Regex::compile(kNumberLike);
    assert(compiled.ok());
    return std::move(compiled.value());
  }();
  return regex;
}

bool may_start_number(char c) { return (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'; }

}  // namespace

bool reads_back_as_string(std::string_view text) {
  if (text.empty() || text == "~" || text == "<<" || text == "=") return false;
  for (std::string_view word : kWords)
    if (text::equals_ignoring_ascii_case(text, word)) return false;
  if (may_start_number(text[0]) && number_like().search(text)) return false;
  return true;
}

}  // namespace tessellon::cli
