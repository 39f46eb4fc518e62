// Options: the settings of one call, filled from the entry functions'
// arguments; build_merge_config derives the inventory's MergeConfig.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/options/merge_options.h"
#include "inventory/options/storage_options.h"

namespace tessellon::inventory::options {

struct Options {
  StorageOptions storage;
  bool ignore_class_notfound = false;
  std::vector<std::string> ignore_class_notfound_patterns;
  bool warn_on_ignored_class = false;
  bool collect_resolve_errors = true;
  bool tolerate_overwritten_missing_refs = false;
  bool skip_failed_nodes = false;
  bool skip_failed_query_renders = false;
  // How many threads a load and a merge of many nodes may use; 0: the
  // cores the process may run on. Answers never depend on it.
  std::size_t threads = 0;

  // A MergeConfig whose ignore_class_notfound_regex is still absent.
  MergeConfig build_merge_config() const;
};

}  // namespace tessellon::inventory::options
