// The reading of a Real's text wherever a Real leaves the system as a
// number (a Python float, a number in the command-line tool's output). A
// Real keeps the text it was written with; it stands for a floating-point
// number exactly when that text is a decimal number (optional sign, digits
// with at most one point and at least one digit, optional exponent with
// digits) or inf, infinity or nan in any letter case, optionally signed.
// Any other text (the YAML spellings .inf and .nan among them) is a string.
#pragma once

#include <string_view>

namespace tessellon::inventory::value {

bool is_float_text(std::string_view text);

}  // namespace tessellon::inventory::value
