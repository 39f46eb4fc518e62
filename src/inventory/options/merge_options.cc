#include "inventory/options/merge_options.h"

namespace tessellon::inventory::options {

// The patterns become one alternation, joined as written (no groups or
// anchors added), so checking a missing class is a single search. A list that
// does not compile leaves no expression, which lets every missing class be
// skipped.
void MergeConfig::compile_regexps() {
  ignore_class_notfound_regex.reset();
  if (!ignore_class_notfound || ignore_class_notfound_patterns.empty()) return;
  std::string joined;
  for (std::size_t i = 0; i < ignore_class_notfound_patterns.size(); ++i) {
    if (i > 0) joined += '|';
    joined += ignore_class_notfound_patterns[i];
  }
  auto compiled = regex::Regex::compile(joined);
  if (compiled) ignore_class_notfound_regex = std::move(compiled).value();
}

bool MergeConfig::should_ignore_class(std::string_view name) const {
  if (!ignore_class_notfound) return false;
  if (!ignore_class_notfound_regex) return true;
  return ignore_class_notfound_regex->search(name);
}

}  // namespace tessellon::inventory::options
