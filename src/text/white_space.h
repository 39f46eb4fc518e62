// The Unicode White_Space property, the one table that trims and splits
// class-mapping texts, separates query words and trims the sections of a
// single-file inventory, and the stepping, trimming and splitting built on
// it. Only well-formed UTF-8 can be white space, except for the query
// tokenizer's loose reading (`loose_white_space_length`).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "text/utf8.h"

namespace tessellon::text {

inline bool is_white_space(char32_t cp) {
  switch (cp) {
    case 0x09:
    case 0x0a:
    case 0x0b:
    case 0x0c:
    case 0x0d:
    case 0x20:
    case 0x85:
    case 0xa0:
    case 0x1680:
    case 0x2028:
    case 0x2029:
    case 0x202f:
    case 0x205f:
    case 0x3000: return true;
    default: return cp >= 0x2000 && cp <= 0x200a;
  }
}

// Byte length of the white-space character starting at text[i], or 0 when
// the character there is not white space (or i is at or past the end).
inline std::size_t white_space_length(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const utf8::Char c = utf8::decode_char(text, i);
  return c.well_formed() && is_white_space(c.code_point) ? c.length : 0;
}

// The same, but whatever code point the bytes at text[i] decode to counts,
// so a broken byte 0x85 or 0xa0 and an overlong encoding of a blank are white
// space too. The query tokenizer reads texts this way; they come from YAML
// and are well-formed, where both readings agree.
inline std::size_t loose_white_space_length(std::string_view text, std::size_t i) {
  if (i >= text.size()) return 0;
  const utf8::Char c = utf8::decode_char(text, i);
  return is_white_space(c.code_point) ? c.length : 0;
}

// Byte length of the white-space character that ends text[0, end), or 0.
// Walks back over continuation bytes to the character's first byte (a
// white-space character is at most three bytes long).
inline std::size_t white_space_length_before(std::string_view text, std::size_t end) {
  for (std::size_t len = 1; len <= 3 && len <= end; ++len) {
    const std::size_t start = end - len;
    if (utf8::is_continuation(static_cast<unsigned char>(text[start]))) continue;
    return white_space_length(text.substr(0, end), start) == len ? len : 0;
  }
  return 0;
}

// The first position at or after pos that is not white space.
inline std::size_t skip_white_space(std::string_view text, std::size_t pos) {
  while (std::size_t n = white_space_length(text, pos)) pos += n;
  return pos;
}

// The text without white space at either end.
inline std::string_view trim_white_space(std::string_view text) {
  text.remove_prefix(skip_white_space(text, 0));
  while (std::size_t n = white_space_length_before(text, text.size())) text.remove_suffix(n);
  return text;
}

// The pieces of a text between runs of white space, without empty pieces.
inline std::vector<std::string_view> split_white_space(std::string_view text) {
  std::vector<std::string_view> pieces;
  std::size_t pos = skip_white_space(text, 0);
  while (pos < text.size()) {
    const std::size_t start = pos;
    while (pos < text.size() && white_space_length(text, pos) == 0)
      pos += utf8::char_length(text, pos);
    pieces.push_back(text.substr(start, pos - start));
    pos = skip_white_space(text, pos);
  }
  return pieces;
}

}  // namespace tessellon::text
