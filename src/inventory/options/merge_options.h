// MergeConfig: the merge behaviour one inventory carries, read (never
// changed) by merging, the value-merge rules, interpolation and queries.
// The ignore patterns are compiled once per call into one alternation.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/regex/regex.h"

namespace tessellon::inventory::options {

struct MergeConfig {
  std::vector<std::string> ignore_class_notfound_patterns{".*"};
  std::optional<std::string> override_prefix{"~"};
  std::optional<std::string> constant_prefix{"="};
  std::optional<regex::Regex> ignore_class_notfound_regex;
  bool use_override_prefix = true;
  bool use_constant_prefix = true;
  bool strict_constants = true;
  bool add_automatic_parameters = true;
  bool null_replaces_containers = false;
  bool ignore_class_notfound = false;
  bool warn_on_ignored_class = true;
  bool collect_resolve_errors = true;
  bool tolerate_overwritten_missing_refs = true;
  bool skip_failed_nodes = false;
  bool skip_failed_query_renders = false;

  // Fills (or clears) ignore_class_notfound_regex; never fails: patterns that
  // do not compile leave no expression.
  void compile_regexps();
  // Whether a class of this name that cannot be found may be skipped.
  bool should_ignore_class(std::string_view name) const;
};

}  // namespace tessellon::inventory::options
