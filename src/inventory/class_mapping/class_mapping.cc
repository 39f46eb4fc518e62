/*
 * Parses mapping texts into a compiled pattern plus class names, and works out which class names a
 * node gets. parse() tells a regex from a glob by the leading "/", compiles it and copies the
 * names. Matching then tests a subject: a glob hands its names over unchanged, while a regex
 * passes each name through expand_backreferences() with the captures of that match.
 * resolve_class_mappings() does this over a list of mappings and drops repeated names.
 */
#include "inventory/class_mapping/class_mapping.h"

#include <unordered_set>
#include <utility>

#include "text/white_space.h"

namespace tessellon::inventory::class_mapping {

Error Error::invalid_format(std::string message) {
  Error e;
  e.kind_ = Kind::InvalidFormat;
  e.text_ = std::move(message);
  return e;
}

Error Error::invalid_glob(std::string pattern, std::string cause) {
  Error e;
  e.kind_ = Kind::InvalidGlob;
  e.text_ = std::move(pattern);
  e.cause_ = std::move(cause);
  return e;
}

Error Error::invalid_regex(std::string pattern, std::string cause) {
  Error e;
  e.kind_ = Kind::InvalidRegex;
  e.text_ = std::move(pattern);
  e.cause_ = std::move(cause);
  return e;
}

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::InvalidFormat: return "invalid class mapping format: " + text_;
    case Kind::InvalidGlob: return "invalid glob pattern '" + text_ + "'";
    case Kind::InvalidRegex: return "invalid regex pattern '" + text_ + "'";
  }
  return {};
}

namespace {

using text::split_white_space;
using text::trim_white_space;

// Class names collected once each, in first-seen order. Lists stay short, so
// a scan is cheapest; a hashed index takes over once a list grows long.
class UniqueNames {
 public:
  void add(std::string_view name) {
    if (contains(name)) return;
    names_.emplace_back(name);
    // A non-empty index_ marks the switch from scanning to hashing. Names 1 to 16 are only
    // scanned; the 17th distinct name copies all 17 into the index, and after that each new name
    // is added to both containers, which must stay in step.
    if (!index_.empty() || names_.size() > kScanLimit) {
      if (index_.empty()) {
        index_.insert(names_.begin(), names_.end());
      } else {
        index_.insert(names_.back());
      }
    }
  }

  std::vector<std::string> take() && { return std::move(names_); }

 private:
  static constexpr std::size_t kScanLimit = 16;

  bool contains(std::string_view name) const {
    // The set is keyed by std::string, so a lookup has to build one; the scan below compares the
    // view directly.
    if (!index_.empty()) return index_.count(std::string(name)) != 0;
    for (const std::string& known : names_) {
      if (known == name) return true;
    }
    return false;
  }

  std::vector<std::string> names_;
  std::unordered_set<std::string> index_;
};

}  // namespace

Result<ClassMapping, Error> ClassMapping::parse(std::string_view text) {
  const std::string_view trimmed = trim_white_space(text);
  if (trimmed.empty()) return err(Error::invalid_format("mapping string is empty"));

  std::optional<MappingPattern> pattern;
  std::vector<std::string_view> names;
  if (trimmed.front() == '/') {
    // No escapes: the first "/" after the opening one closes the expression.
    const std::size_t close = trimmed.find('/', 1);
    if (close == std::string_view::npos) {
      return err(
          Error::invalid_format("missing closing / in regex mapping: " + std::string(trimmed)));
    }
    // For "/^web/a b" the closing slash is at index 5, so the expression is the 4 characters
    // "^web" and the names come from "a b".
    const std::string_view expression = trimmed.substr(1, close - 1);
    auto compiled = regex::Regex::compile(expression);
    if (!compiled) {
      const regex::CompileError& e = compiled.error();
      // The offset counts from the start of the expression, not of the mapping text.
      return err(Error::invalid_regex(std::string(expression),
                                      e.message + " at offset " + std::to_string(e.offset)));
    }
    pattern.emplace(std::in_place_type<regex::Regex>, std::move(compiled).value());
    names = split_white_space(trimmed.substr(close + 1));
  } else {
    // The first piece is the whole glob, so a glob cannot contain white space, whereas a regex
    // between slashes can. The trimmed text is not empty, so there is a first piece.
    std::vector<std::string_view> pieces = split_white_space(trimmed);
    auto glob = Glob::compile(pieces.front());
    if (!glob) {
      return err(Error::invalid_glob(std::string(pieces.front()), std::move(glob).error().message));
    }
    pattern.emplace(std::in_place_type<Glob>, std::move(glob).value());
    names.assign(pieces.begin() + 1, pieces.end());
  }
  // Tested after compiling, so a mapping with both a bad pattern and no names reports the pattern.
  if (names.empty()) {
    return err(Error::invalid_format("no class names in mapping: " + std::string(text)));
  }
  // The names are still views into the caller's text; copying them here lets the mapping outlive
  // it.
  return ClassMapping(std::move(*pattern), std::vector<std::string>(names.begin(), names.end()),
                      std::string(trimmed));
}

std::optional<std::vector<std::string>> ClassMapping::matches(std::string_view subject) const {
  if (const Glob* glob = std::get_if<Glob>(&pattern_)) {
    if (!glob->matches(subject)) return std::nullopt;
    // Glob mappings have no captures, so a backslash in their class names stays as written.
    return classes_;
  }
  const auto& expression = std::get<regex::Regex>(pattern_);
  std::optional<regex::Captures> captures = expression.search_captures(subject);
  if (!captures) return std::nullopt;
  // Repeated names are kept here: two templates that expand to the same text give two entries.
  std::vector<std::string> expanded;
  expanded.reserve(classes_.size());
  for (const std::string& name : classes_)
    expanded.push_back(expand_backreferences(name, *captures));
  return expanded;
}

std::string expand_backreferences(std::string_view name_template, const regex::Captures& captures) {
  std::string out;
  out.reserve(name_template.size());
  for (std::size_t i = 0; i < name_template.size(); ++i) {
    const char c = name_template[i];
    if (c != '\\') {
      out += c;
      continue;
    }
    if (++i == name_template.size()) break;  // a trailing backslash is dropped
    const char next = name_template[i];
    // Exactly one digit is read: with group 1 holding "db", "x\1" gives "xdb" and "\12" gives
    // "db2".
    if (next >= '0' && next <= '9') {
      const std::size_t group = static_cast<std::size_t>(next - '0');
      // The size test must come first, because a template may name a group that the expression
      // does not have.
      if (group < captures.size() && captures[group]) out += *captures[group];
    } else {
      // The escaped character itself; the rest of a multi-byte character
      // follows as ordinary bytes.
      out += next;
    }
  }
  return out;
}

std::vector<std::string> resolve_class_mappings(const std::vector<ClassMapping>& mappings,
                                                std::string_view name,
                                                std::optional<std::string_view> path,
                                                bool match_path) {
  // With match_path set but no path given, the name is matched instead.
  const std::string_view subject = match_path && path ? *path : name;
  UniqueNames result;
  for (const ClassMapping& mapping : mappings) {
    const MappingPattern& pattern = mapping.pattern();
    // Does the work of ClassMapping::matches() without building a list of names for each mapping.
    if (const Glob* glob = std::get_if<Glob>(&pattern)) {
      if (!glob->matches(subject)) continue;
      for (const std::string& class_name : mapping.classes()) result.add(class_name);
      continue;
    }
    std::optional<regex::Captures> captures =
        std::get<regex::Regex>(pattern).search_captures(subject);
    if (!captures) continue;
    // Expansion comes before the duplicate check, so names are compared in their final form: "\1"
    // that expands to "web" is dropped if "web" is already there.
    for (const std::string& class_name : mapping.classes()) {
      result.add(expand_backreferences(class_name, *captures));
    }
  }
  return std::move(result).take();
}

}  // namespace tessellon::inventory::class_mapping
