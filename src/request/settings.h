// RequestSettings: everything a caller sets for one request, declared once.
// The inventory options (storage, class skipping, merge behaviour) are the
// `options` record; the fields beside it are what lies beyond an inventory
// load: the class mapping texts, the environment override and the cache.
// Every default is the one its record assigns; a front end fills the
// fields from its own input and declares none of them again.
//
// cache_key() decides, field by field, which settings tell kept inventories
// apart. A field added to any of these records (or to the storage and
// option records inside) fails to compile until cache_key() says whether it
// keys and why.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "inventory/options/options.h"
#include "result.h"

namespace tessellon::request {

// How a cached request learns that files changed: by walking and stat-ing
// them, or from an inotify queue.
enum class CacheValidation { Stat, Watch };

// "stat" or "watch"; nothing for any other text.
std::optional<CacheValidation> cache_validation_from_text(std::string_view text);
std::string_view cache_validation_text(CacheValidation validation);

// The storage kind a storage_type text names (exact and case-sensitive);
// the message "unknown storage_type '{}'" for any other text.
Result<inventory::options::StorageType, std::string> storage_type_from_text(std::string_view text);

struct RequestSettings {
  inventory::options::Options options;
  // The mapping texts as given; none given leaves the inventory without
  // mappings and ignores class_mappings_match_path.
  std::optional<std::vector<std::string>> class_mappings;
  bool class_mappings_match_path = false;
  // The environment the caller asks for, which replaces the nodes' own only
  // when the override is allowed.
  std::optional<std::string> pillarenv;
  bool allow_adapter_env_override = false;
  // Whether the process's inventory cache serves the request, and how it
  // checks the files of a kept inventory.
  bool cache = false;
  CacheValidation cache_validation = CacheValidation::Stat;

  // The environment that replaces the nodes' own: pillarenv when the
  // override is allowed, otherwise nothing.
  std::optional<std::string> environment_override() const;
};

// The text under which the cache keeps the inventory these settings
// prepare: equal for two settings exactly when they prepare the same
// inventory from the same files and check it the same way. Paths key as
// absolute paths resolved against the working directory of the moment.
std::string cache_key(const RequestSettings& settings);

}  // namespace tessellon::request
