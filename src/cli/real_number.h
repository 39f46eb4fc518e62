// Real numbers in output. A Real keeps the text it was written with; it
// shows as a floating-point number exactly when that text is a decimal
// number (sign, digits with at most one point, optional exponent) or inf,
// infinity or nan in any letter case, optionally signed. Any other text
// (the YAML spellings .inf and .nan among them) shows as a string. This is
// the same reading that Python callers of the module get.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessellon::cli {

// The number the text stands for (out-of-range values become infinities or
// zero), or nothing when the text shows as a string.
std::optional<double> real_number(std::string_view text);

// The shortest decimal text that reads back as exactly `value`, always with
// a point and a signed exponent when it has one ("1000.0", "1.5e+300"), so
// that readers of YAML 1.1, YAML 1.2 and JSON all take it as a float.
// `value` must be finite.
std::string float_text(double value);

// Whether `text` reads as a float in YAML 1.1 and YAML 1.2 readers alike:
// sign, digits, a point, digits, and an exponent with a sign.
bool portable_float_text(std::string_view text);

}  // namespace tessellon::cli
