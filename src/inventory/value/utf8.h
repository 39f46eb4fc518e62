// UTF-8 character boundaries over byte strings. Every function accepts any
// bytes: a byte that does not start a complete, well-formed sequence counts
// as a character of its own, so a cursor always advances by 1 to 4 bytes and
// never moves past the end of the text.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessellon::inventory::value::utf8 {

// Length announced by a lead byte: 1 to 4, or 1 for a byte that cannot lead.
inline std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xe) return 3;
  if ((c >> 3) == 0x1e) return 4;
  return 1;
}

// Decodes the character starting at s[i] (i < s.size()) and stores its byte
// length in `len`. An ill-formed sequence yields its first byte as the code
// point with length 1.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  unsigned char c = static_cast<unsigned char>(s[i]);
  len = lead_length(c);
  if (len == 1 || i + len > s.size()) {
    len = 1;
    return c;
  }
  char32_t cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) {
      len = 1;
      return c;
    }
    cp = (cp << 6) | (d & 0x3f);
  }
  return cp;
}

// Byte length of the character starting at s[i]; 0 at or past the end.
inline std::size_t char_length(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  std::size_t len;
  decode(s, i, len);
  return len;
}

}  // namespace tessellon::inventory::value::utf8
