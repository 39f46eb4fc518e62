// Glob: a shell-style pattern that must match a whole node name or path,
// compiled to a PCRE2 expression anchored at both ends. No wildcard, set or
// single-character match ever matches "/": a "/" in the subject is matched
// only by a "/" in the pattern or by a "**" standing as a whole component.
#pragma once

#include <string>
#include <string_view>

#include "inventory/regex/regex.h"
#include "result.h"

namespace tessellon::inventory::class_mapping {

// Translation rules, glob -> expression (matching is case-sensitive and runs
// on Unicode characters, never on bytes):
//
//   *          any run of characters other than "/" (possibly empty).
//   ?          exactly one character other than "/".
//   **         when it stands as a whole component - the whole pattern, at the
//              start before "/", at the end after "/", or between two "/" -
//              it crosses "/": "**/b" matches "b" and "x/y/b"; "a/**/b"
//              matches "a/b", "a/x/b" and "a/x/y/b" (zero or more
//              components); "a/**" matches "a/" followed by anything. A
//              component is delimited only by "/" and the pattern's ends, so
//              a "**" next to a brace or comma is not a whole component. Any
//              other run of stars ("a**", "***") acts as a single "*".
//   [set]      one character from the set; [!set] one character not in it.
//              "!" negates only right after "["; "^" is an ordinary member.
//              "]" right after "[" or "[!" is a member ("[]]", "[!]]"); any
//              later "]" closes the set. "a-z" is an inclusive range of code
//              points ("-" first or last is a member; a range whose end is
//              below its start is an error). A backslash inside a set takes
//              the next character as a member ("[\]]", "[a\-z]"). "[" inside
//              a set is an ordinary member; there are no named classes. No
//              set, negated or not, matches "/", even when it lists it.
//   {a,b}      any one of the comma-separated alternatives. Alternatives may
//              hold any glob syntax, including nested braces and "/"; an empty
//              alternative matches the empty text ("{,s}" matches "" and "s",
//              "{}" matches only ""). Outside braces a comma is ordinary.
//   \c         the character c itself, whatever it is.
//   other      the character itself (regex metacharacters are quoted).
//
// Errors (the message is the glob error's text): an unclosed "[" or "{", a
// "}" that closes no brace, a reversed range, a trailing lone backslash, text
// that is not valid UTF-8, and whatever the regex engine refuses (for example
// braces nested past its parenthesis limit).

struct GlobError {
  std::string message;
};

class Glob {
 public:
  static Result<Glob, GlobError> compile(std::string_view pattern);

  // Whether the glob matches the whole subject.
  bool matches(std::string_view subject) const { return regex_.search(subject); }

  // The expression the glob was translated to.
  const std::string& expression() const { return regex_.pattern(); }

 private:
  explicit Glob(regex::Regex regex) : regex_(std::move(regex)) {}
  regex::Regex regex_;
};

}  // namespace tessellon::inventory::class_mapping
