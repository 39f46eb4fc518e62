// The Unicode knowledge the definition parser needs: full lower-casing of
// top-level keys (including the context-dependent final sigma and the
// two-character lower case of U+0130) and the alphabetic-or-numeric class of
// the key check. Tables follow Unicode 14.0. Bytes that are not valid UTF-8
// pass through lower-casing unchanged.
#pragma once

#include <string>
#include <string_view>

namespace tessellon::text::unicode {

// Lower case of every character of the text.
std::string to_lower(std::string_view text);

// Alphabetic (derived property) or numeric (general category N).
bool is_alphanumeric(char32_t c);

}  // namespace tessellon::text::unicode
