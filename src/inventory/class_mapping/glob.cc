/*
 * Translates a glob into an anchored regular expression and compiles it. The Translator reads the
 * pattern once from left to right, one UTF-8 character at a time, and appends the matching piece
 * of expression to its output. It carries two facts along: how many braces are open, which decides
 * what a comma means, and whether the position follows a separator, which decides what "**" means.
 * The first syntax error ends the pass, and the regex engine may still refuse the result.
 */
#include "inventory/class_mapping/glob.h"

#include <cstdio>
#include <utility>
#include <vector>

#include "text/utf8.h"

namespace tessellon::inventory::class_mapping {

namespace {

namespace utf8 = text::utf8;

constexpr char32_t kSeparator = U'/';

// Matches across "/": a whole-component "**" at the end of the pattern, and
// the same followed by its "/" (zero or more whole components).
constexpr std::string_view kAnyText = "(?s:.*)";
constexpr std::string_view kAnyComponents = "(?:(?s:.*)/)?";
constexpr std::string_view kAnyRunInComponent = "[^/]*";
constexpr std::string_view kAnyCharInComponent = "[^/]";
// An empty negative lookahead, which fails at every position.
constexpr std::string_view kNothing = "(?!)";

void append_code_point_escape(std::string& out, char32_t cp) {
  // Large enough for any 32-bit value: 3 characters of prefix, at most 8 hex digits, the brace and
  // the terminating null make 13.
  char buf[16];
  std::snprintf(buf, sizeof buf, "\\x{%X}", static_cast<unsigned>(cp));
  out += buf;
}

// Appends a character that matches only itself.
void append_literal(std::string& out, std::string_view text, std::size_t pos, utf8::Char c) {
  const char32_t cp = c.code_point;
  const bool word = (cp >= U'0' && cp <= U'9') || (cp >= U'a' && cp <= U'z') ||
                    (cp >= U'A' && cp <= U'Z') || cp == U'_';
  // Letters and digits must go without a backslash, since "\d" or "\b" would gain a meaning;
  // punctuation gets one, so "." becomes "\." and loses its meaning.
  if (word || cp >= 0x80) {
    out.append(text.substr(pos, c.length));
  } else if (cp >= 0x20 && cp < 0x7F) {
    // A backslash before any other printable ASCII character is a literal.
    out += '\\';
    out += static_cast<char>(cp);
  } else {
    append_code_point_escape(out, cp);
  }
}

struct CodePointRange {
  char32_t first;
  char32_t last;
};

class Translator {
 public:
  explicit Translator(std::string_view glob) : glob_(glob) {}

  Result<std::string, GlobError> run() {
    out_.reserve(glob_.size() * 2 + 8);
    // "\A" and "\z" tie the match to the true ends of the subject; "$" would also match before a
    // final line break.
    out_ += "\\A";
    std::size_t pos = 0;
    while (pos < glob_.size()) {
      utf8::Char c = decode(pos);
      if (!c.well_formed()) return invalid_utf8(pos);
      // Cases that work out the next position themselves use continue; those that break have used
      // one character and advance by its length below.
      switch (c.code_point) {
        case U'\\': {
          const std::size_t next = pos + 1;
          if (next >= glob_.size())
            return err(GlobError{"dangling backslash at the end of the pattern"});
          utf8::Char escaped = decode(next);
          if (!escaped.well_formed()) return invalid_utf8(next);
          append_literal(out_, glob_, next, escaped);
          after_separator_ = escaped.code_point == kSeparator;
          pos = next + escaped.length;
          continue;
        }
        case U'*': pos = stars(pos); continue;
        case U'?':
          out_ += kAnyCharInComponent;
          after_separator_ = false;
          break;
        case U'[': {
          auto end = set(pos);
          if (!end) return err(std::move(end).error());
          pos = *end;
          after_separator_ = false;
          continue;
        }
        case U'{':
          ++open_braces_;
          out_ += "(?:";
          after_separator_ = false;
          break;
        case U',':
          if (open_braces_ > 0) {
            // The alternation belongs to the innermost open group, so nested braces need no more
            // than a counter.
            out_ += '|';
          } else {
            append_literal(out_, glob_, pos, c);
          }
          // A comma does not start a component, so the "**" in "{a,**}" acts as a single star.
          after_separator_ = false;
          break;
        case U'}':
          if (open_braces_ == 0) return err(GlobError{"unopened alternate group; unexpected '}'"});
          --open_braces_;
          out_ += ')';
          after_separator_ = false;
          break;
        case kSeparator:
          out_ += '/';
          after_separator_ = true;
          break;
        default:
          append_literal(out_, glob_, pos, c);
          after_separator_ = false;
          break;
      }
      pos += c.length;
    }
    if (open_braces_ > 0) return err(GlobError{"unclosed alternate group; missing '}'"});
    out_ += "\\z";
    return std::move(out_);
  }

 private:
  utf8::Char decode(std::size_t pos) const { return utf8::decode_char(glob_, pos); }

  Err<GlobError> invalid_utf8(std::size_t pos) const {
    return err(GlobError{"invalid UTF-8 at byte " + std::to_string(pos)});
  }

  // Whether a "/" (plain or escaped) starts at pos.
  bool separator_at(std::size_t pos) const {
    if (pos < glob_.size() && glob_[pos] == '/') return true;
    return pos + 1 < glob_.size() && glob_[pos] == '\\' && glob_[pos + 1] == '/';
  }

  // A run of stars starting at pos; returns the position after what it used.
  std::size_t stars(std::size_t pos) {
    std::size_t end = pos;
    while (end < glob_.size() && glob_[end] == '*') ++end;
    const bool whole_component =
        end - pos == 2 && after_separator_ && (end == glob_.size() || separator_at(end));
    if (!whole_component) {
      out_ += kAnyRunInComponent;
      after_separator_ = false;
      return end;
    }
    if (end == glob_.size()) {
      out_ += kAnyText;
      return end;
    }
    // "**/" takes its separator along: zero or more whole components.
    out_ += kAnyComponents;
    after_separator_ = true;
    // Skips one byte for "/" or two for "\/".
    return end + (glob_[end] == '/' ? 1 : 2);
  }

  // One set member at pos (a backslash takes the next character as is);
  // returns its code point and the position after it.
  struct Member {
    char32_t code_point;
    std::size_t end;
  };
  Result<Member, GlobError> member(std::size_t pos) const {
    // Skipping the backslash makes the next character a plain member, even "]" or "-"; a backslash
    // that ends the pattern leaves the set unclosed.
    if (glob_[pos] == '\\') ++pos;
    if (pos >= glob_.size()) return unclosed_set();
    utf8::Char c = decode(pos);
    if (!c.well_formed()) return invalid_utf8(pos);
    return Member{c.code_point, pos + c.length};
  }

  static Err<GlobError> unclosed_set() {
    return err(GlobError{"unclosed character class; missing ']'"});
  }

  // A set "[...]" starting at pos; returns the position after its "]".
  Result<std::size_t, GlobError> set(std::size_t open) {
    std::size_t pos = open + 1;
    bool negated = false;
    if (pos < glob_.size() && glob_[pos] == '!') {
      negated = true;
      ++pos;
    }
    // The vector is shared by all sets of the pattern, so members of an earlier set must go first.
    ranges_.clear();
    bool first = true;
    for (;;) {
      if (pos >= glob_.size()) return unclosed_set();
      // A "]" in first place falls through and becomes a member, so "[]" alone is an unclosed set.
      if (glob_[pos] == ']' && !first) break;
      first = false;
      const std::size_t member_start = pos;
      auto low = member(pos);
      if (!low) return err(std::move(low).error());
      pos = low->end;
      char32_t last = low->code_point;
      // A "-" makes a range only if something other than "]" follows it: "[a-c]" is a range, while
      // "[a-]" holds "a" and "-".
      if (pos + 1 < glob_.size() && glob_[pos] == '-' && glob_[pos + 1] != ']') {
        auto high = member(pos + 1);
        if (!high) return err(std::move(high).error());
        if (high->code_point < low->code_point) {
          return err(GlobError{"invalid range '" +
                               std::string(glob_.substr(member_start, high->end - member_start)) +
                               "' in character class"});
        }
        last = high->code_point;
        pos = high->end;
      }
      add_range(low->code_point, last);
    }
    emit_set(negated);
    return pos + 1;
  }

  // Adds a range without its "/": no set ever matches the separator.
  void add_range(char32_t first, char32_t last) {
    // Splits a range around the separator: "[--0]" runs from 2D to 30 in hex, and becomes 2D to 2E
    // plus 30 alone. The two tests avoid a reversed range when "/" is itself an end.
    if (first <= kSeparator && kSeparator <= last) {
      if (first < kSeparator) ranges_.push_back({first, kSeparator - 1});
      if (last > kSeparator) ranges_.push_back({kSeparator + 1, last});
      return;
    }
    ranges_.push_back({first, last});
  }

  void emit_set(bool negated) {
    // "[/]" leaves no ranges, and an empty "[]" is not a valid expression, so a piece that cannot
    // match is written. The negated "[!/]" needs no such case: it becomes "[^/]".
    if (!negated && ranges_.empty()) {
      out_ += kNothing;
      return;
    }
    out_ += negated ? "[^/" : "[";
    for (const CodePointRange& r : ranges_) {
      // Members are written as hex escapes, so "]", "^" or "-" cannot act as class syntax.
      // "[!a-c]" becomes "[^/\x{61}-\x{63}]".
      append_code_point_escape(out_, r.first);
      if (r.last != r.first) {
        out_ += '-';
        append_code_point_escape(out_, r.last);
      }
    }
    out_ += ']';
  }

  std::string_view glob_;
  std::string out_;
  std::vector<CodePointRange> ranges_;
  std::size_t open_braces_ = 0;
  bool after_separator_ = true;  // the pattern's start counts as a component start
};

}  // namespace

Result<Glob, GlobError> Glob::compile(std::string_view pattern) {
  auto expression = Translator(pattern).run();
  if (!expression) return err(std::move(expression).error());
  auto compiled = regex::Regex::compile(*expression);
  // Only the engine's message is passed on; its offset would count in the translated expression,
  // not in the glob.
  if (!compiled) return err(GlobError{std::move(compiled).error().message});
  return Glob(std::move(compiled).value());
}

}  // namespace tessellon::inventory::class_mapping
