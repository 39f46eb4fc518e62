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

namespace tessellon::text::utf8 {

enum class Form { WellFormed, Irregular, Broken };

struct Char {
  char32_t code_point;
  std::size_t length;  // bytes: 1 to 4
  Form form;

  bool well_formed() const { return form == Form::WellFormed; }
};

// Whether a byte continues a multi-byte sequence (10xxxxxx) rather than
// starting a character.
inline bool is_continuation(unsigned char byte) { return (byte & 0xc0) == 0x80; }

// The character starting at s[i] (i < s.size()). Each length is spelled
// out: this decoder sits in the loop that checks every file read.
inline Char decode_char(std::string_view s, std::size_t i) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(s[i + k]); };
  const unsigned char c = byte(0);
  if (c < 0x80) return {c, 1, Form::WellFormed};
  const Char broken{c, 1, Form::Broken};
  const std::size_t left = s.size() - i;
  if ((c >> 5) == 0x6) {
    if (left < 2 || !is_continuation(byte(1))) return broken;
    const char32_t cp = (char32_t{c & 0x1fu} << 6) | (byte(1) & 0x3fu);
    return {cp, 2, cp < 0x80 ? Form::Irregular : Form::WellFormed};
  }
  if ((c >> 4) == 0xe) {
    if (left < 3 || !is_continuation(byte(1)) || !is_continuation(byte(2))) return broken;
    const char32_t cp =
        (char32_t{c & 0x0fu} << 12) | (char32_t{byte(1) & 0x3fu} << 6) | (byte(2) & 0x3fu);
    const bool irregular = cp < 0x800 || (cp >= 0xd800 && cp <= 0xdfff);
    return {cp, 3, irregular ? Form::Irregular : Form::WellFormed};
  }
  if ((c >> 3) == 0x1e) {
    if (left < 4 || !is_continuation(byte(1)) || !is_continuation(byte(2)) ||
        !is_continuation(byte(3)))
      return broken;
    const char32_t cp = (char32_t{c & 0x07u} << 18) | (char32_t{byte(1) & 0x3fu} << 12) |
                        (char32_t{byte(2) & 0x3fu} << 6) | (byte(3) & 0x3fu);
    const bool irregular = cp < 0x10000 || cp > 0x10ffff;
    return {cp, 4, irregular ? Form::Irregular : Form::WellFormed};
  }
  return broken;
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

}  // namespace tessellon::text::utf8
