#include "inventory/options/options.h"

namespace tessellon::inventory::options {

// The ignore settings travel only together: without ignore_class_notfound the
// config keeps its own patterns and warning flag, which then have no effect.
MergeConfig Options::build_merge_config() const {
  MergeConfig config;
  if (ignore_class_notfound) {
    config.ignore_class_notfound = true;
    config.ignore_class_notfound_patterns = ignore_class_notfound_patterns;
    config.warn_on_ignored_class = warn_on_ignored_class;
  }
  config.collect_resolve_errors = collect_resolve_errors;
  config.tolerate_overwritten_missing_refs = tolerate_overwritten_missing_refs;
  config.skip_failed_nodes = skip_failed_nodes;
  config.skip_failed_query_renders = skip_failed_query_renders;
  return config;
}

}  // namespace tessellon::inventory::options
