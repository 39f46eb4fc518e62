// Typing of YAML scalars: which kind of value a scalar's text and tag make.
// Plain scalars without a tag are typed by their text (0x/0o integers, +N,
// the null and boolean words, 64-bit decimal integers, floating-point texts,
// anything else a string); plain scalars with a tag of the standard
// namespace by that tag, which the text must fit. Typing never allocates.
#pragma once

#include <cstdint>
#include <string_view>

namespace tessellon::parser::yaml {

// Tags of the standard namespace (what "!!name" stands for).
inline constexpr std::string_view kStandardTagPrefix = "tag:yaml.org,2002:";

struct ScalarType {
  enum class Kind : std::uint8_t { Null, Boolean, Integer, Real, String, Bad };
  Kind kind = Kind::String;
  bool boolean = false;      // Boolean
  std::int64_t integer = 0;  // Integer
};

// A plain scalar without a tag, typed by its text.
ScalarType type_plain_scalar(std::string_view text);

// A plain scalar tagged "!!<tag_name>": int, float, bool and null must fit
// their text (otherwise Bad); every other name makes a string.
ScalarType type_standard_tagged_scalar(std::string_view tag_name, std::string_view text);

// A signed integer in the given base (optional "+" or "-", then at least one
// digit), within 64 bits.
bool read_signed_integer(std::string_view text, int base, std::int64_t& out);

// The floating-point texts: the .inf/.nan spellings, or a decimal number with
// at least one digit (optional sign, digits with an optional point, optional
// exponent).
bool is_float_text(std::string_view text);

}  // namespace tessellon::parser::yaml
