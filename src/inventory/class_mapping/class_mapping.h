// ClassMapping: a pattern over node names (or paths) and the class names it
// adds to every node it matches. A parsed mapping always holds a compiled
// pattern and at least one class name; a glob must match the whole subject,
// a regex anywhere in it, and a regex mapping's names may hold \0-\9.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "inventory/class_mapping/glob.h"
#include "inventory/regex/regex.h"
#include "result.h"

namespace tessellon::inventory::class_mapping {

// Why a mapping text was refused. The display text names the mapping part at
// fault; the engine's own message (the cause) travels along for callers that
// want to show it, but to_string() never includes it.
class Error {
 public:
  enum class Kind { InvalidFormat, InvalidGlob, InvalidRegex };

  static Error invalid_format(std::string message);
  static Error invalid_glob(std::string pattern, std::string cause);
  static Error invalid_regex(std::string pattern, std::string cause);

  Kind kind() const { return kind_; }
  // The format message, or the glob pattern or regex expression at fault.
  const std::string& text() const { return text_; }
  // The glob matcher's or regex engine's message; empty for InvalidFormat.
  const std::string& cause() const { return cause_; }

  // "invalid class mapping format: {}", "invalid glob pattern '{}'",
  // "invalid regex pattern '{}'".
  std::string to_string() const;

 private:
  Kind kind_ = Kind::InvalidFormat;
  std::string text_;
  std::string cause_;
};

// What a subject must match: a whole-subject glob or an unanchored regex.
using MappingPattern = std::variant<Glob, regex::Regex>;

class ClassMapping {
 public:
  // "glob class..." or "/regex/class...", white space (Unicode) trimmed at
  // both ends and separating the parts.
  static Result<ClassMapping, Error> parse(std::string_view text);

  // The class names for a subject, back-references expanded; nothing when
  // the pattern does not match.
  std::optional<std::vector<std::string>> matches(std::string_view subject) const;

  const MappingPattern& pattern() const { return pattern_; }
  const std::vector<std::string>& classes() const { return classes_; }
  // The mapping text it was parsed from, white space trimmed at both ends.
  const std::string& text() const { return text_; }

 private:
  ClassMapping(MappingPattern pattern, std::vector<std::string> classes, std::string text)
      : pattern_(std::move(pattern)), classes_(std::move(classes)), text_(std::move(text)) {}

  MappingPattern pattern_;
  std::vector<std::string> classes_;
  std::string text_;
};

// A class name template with \0-\9 replaced by the captures of one match
// (one digit per reference; a missing or non-participating group inserts
// nothing; a backslash before any other character inserts that character; a
// trailing backslash is dropped).
std::string expand_backreferences(std::string_view name_template, const regex::Captures& captures);

// The class names that the mappings add to one node, in mapping order, each
// name once (first occurrence kept). The subject is the node's path when
// match_path is set and the node has one, else its name. Never fails.
std::vector<std::string> resolve_class_mappings(const std::vector<ClassMapping>& mappings,
                                                std::string_view name,
                                                std::optional<std::string_view> path,
                                                bool match_path);

}  // namespace tessellon::inventory::class_mapping
