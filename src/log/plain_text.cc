/*
 * Renders an event as text, undoing debug-form quoting in field values. Unquoting is all or
 * nothing: one malformed escape and plain_value() returns the value untouched, quotes included.
 */
#include "log/plain_text.h"

#include <charconv>
#include <optional>

#include "text/utf8.h"

namespace tessellon::log {
namespace {

// The text inside a debug-form string, or nothing when `quoted` is not one.
std::optional<std::string> unquote(std::string_view quoted) {
  // The size check keeps a lone quote from counting as both opening and closing quote.
  if (quoted.size() < 2 || quoted.front() != '"' || quoted.back() != '"') return std::nullopt;
  std::string_view body = quoted.substr(1, quoted.size() - 2);
  std::string out;
  out.reserve(body.size());
  for (std::size_t i = 0; i < body.size(); ++i) {
    char c = body[i];
    // A bare quote inside means the outer two are not one pair, as in "a" "b".
    if (c == '"') return std::nullopt;
    if (c != '\\') {
      out += c;
      continue;
    }
    // A backslash at the end of the body had escaped the closing quote, so the string never ended.
    if (++i == body.size()) return std::nullopt;
    switch (body[i]) {
      case '"': out += '"'; break;
      case '\\': out += '\\'; break;
      case 't': out += '\t'; break;
      case 'r': out += '\r'; break;
      case 'n': out += '\n'; break;
      case '0': out += '\0'; break;
      case 'u': {
        std::size_t close = body.find('}', i);
        if (i + 1 >= body.size() || body[i + 1] != '{' || close == std::string_view::npos)
          return std::nullopt;
        unsigned cp = 0;
        const char* first = body.data() + i + 2;
        const char* last = body.data() + close;
        auto [end, ec] = std::from_chars(first, last, cp, 16);
        if (ec != std::errc() || end != last || first == last || cp > 0x10FFFF) return std::nullopt;
        text::utf8::encode(static_cast<char32_t>(cp), out);
        // Leaves i on the brace; the loop's increment then steps past it.
        i = close;
        break;
      }
      default: return std::nullopt;
    }
  }
  return out;
}

}  // namespace

std::string plain_value(std::string_view value) {
  if (std::optional<std::string> text = unquote(value)) return std::move(*text);
  return std::string(value);
}

std::string plain_text(const Event& event) {
  std::string line = event.message;
  for (const Field& field : event.fields) {
    line += ' ';
    line += field.name;
    line += '=';
    line += plain_value(field.value);
  }
  return line;
}

}  // namespace tessellon::log
