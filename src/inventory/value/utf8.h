// The one UTF-8 decoder of the code base. It accepts any bytes: a byte that
// does not start a complete lead-and-continuation sequence counts as a
// character of its own (`Form::Broken`, its byte value as the code point), so
// a cursor always advances by 1 to 4 bytes and never moves past the end of
// the text. A complete sequence that is overlong, a surrogate or above
// U+10FFFF decodes too but is `Form::Irregular`; only `Form::WellFormed`
// characters are valid UTF-8.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tessellon::inventory::value::utf8 {

enum class Form { WellFormed, Irregular, Broken };

struct Char {
  char32_t code_point;
  std::size_t length;  // bytes: 1 to 4
  Form form;

  bool well_formed() const { return form == Form::WellFormed; }
};

// Length announced by a lead byte: 1 to 4, or 1 for a byte that cannot lead.
inline std::size_t lead_length(unsigned char c) {
  if (c < 0x80) return 1;
  if ((c >> 5) == 0x6) return 2;
  if ((c >> 4) == 0xe) return 3;
  if ((c >> 3) == 0x1e) return 4;
  return 1;
}

// The character starting at s[i] (i < s.size()).
inline Char decode_char(std::string_view s, std::size_t i) {
  const unsigned char c = static_cast<unsigned char>(s[i]);
  if (c < 0x80) return {c, 1, Form::WellFormed};
  const std::size_t len = lead_length(c);
  if (len == 1 || len > s.size() - i) return {c, 1, Form::Broken};
  char32_t cp = len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (std::size_t k = 1; k < len; ++k) {
    const unsigned char d = static_cast<unsigned char>(s[i + k]);
    if ((d & 0xc0) != 0x80) return {c, 1, Form::Broken};
    cp = (cp << 6) | (d & 0x3f);
  }
  const char32_t shortest = len == 2 ? 0x80 : len == 3 ? 0x800 : 0x10000;
  const bool irregular = cp < shortest || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff);
  return {cp, len, irregular ? Form::Irregular : Form::WellFormed};
}

// Decodes the character starting at s[i] (i < s.size()) and stores its byte
// length in `len`. A broken sequence yields its first byte as the code
// point with length 1.
inline char32_t decode(std::string_view s, std::size_t i, std::size_t& len) {
  const Char c = decode_char(s, i);
  len = c.length;
  return c.code_point;
}

// Byte length of the character starting at s[i]; 0 at or past the end.
inline std::size_t char_length(std::string_view s, std::size_t i) {
  if (i >= s.size()) return 0;
  return decode_char(s, i).length;
}

// Appends the UTF-8 encoding of a code point (at most U+10FFFF).
inline void encode(char32_t c, std::string& out) {
  if (c < 0x80) {
    out.push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out.push_back(static_cast<char>(0xc0 | (c >> 6)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else if (c < 0x10000) {
    out.push_back(static_cast<char>(0xe0 | (c >> 12)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  } else {
    out.push_back(static_cast<char>(0xf0 | (c >> 18)));
    out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3f)));
    out.push_back(static_cast<char>(0x80 | (c & 0x3f)));
  }
}

}  // namespace tessellon::inventory::value::utf8
