// The Unicode White_Space property, the one table that trims and splits
// class-mapping texts, separates query words and trims the sections of a
// single-file inventory. Only well-formed UTF-8 can be white space.
#pragma once

#include <cstddef>
#include <string_view>

#include "text/utf8.h"

namespace tessellon::text {

inline bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09: case 0x0a: case 0x0b: case 0x0c: case 0x0d: case 0x20:
    case 0x85: case 0xa0: case 0x1680: case 0x2028: case 0x2029:
    case 0x202f: case 0x205f: case 0x3000:
      return true;
    default:
      return cp >= 0x2000 && cp <= 0x200a;
  }
}

// Byte length of the white-space character starting at text[i], or 0 when
// the character there is not white space (or i is at or past the end).
inline std::size_t white_space_length(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const utf8::Char c = utf8::decode_char(text, i);
  return c.well_formed() && is_white_space(c.code_point) ? c.length : 0;
}

}  // namespace tessellon::text
