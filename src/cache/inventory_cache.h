// InventoryCache: the prepared inventories that cached requests reuse, at
// most kMaxInventories of them, the least recently used dropped first. Each
// is kept under the cache key of its settings (request::cache_key: every
// setting that changes an answer, and the validation mode). Before reuse the
// files are checked: by walking and stat-ing them ("stat"), or by draining
// an inotify queue and walking only when it reports something ("watch":
// a watched directory that moves or a queue that overflows makes that walk
// watch every directory afresh; only a watch that cannot be placed falls
// back to "stat" for good, with one warning; a process forked after the
// watches were made starts afresh with its own queue). On any change every
// merged node and exports inventory is dropped and only changed files are
// parsed again. Failures are never kept. Merged nodes are kept within one
// byte budget for all kept inventories together, the least recently used
// dropped first; the budget keys nothing. All use goes through one mutex,
// held for as long as a request and its answers are in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "request/kept_nodes.h"
#include "request/request.h"
#include "result.h"

namespace tessellon::cache {

using Validation = request::CacheValidation;

inline constexpr std::size_t kMaxInventories = 4;

struct InventoryInfo {
  std::string source;     // base directory or inventory file
  Validation validation;  // in use now (stat after a fallback)
  std::size_t files = 0;
  std::size_t merged_nodes = 0;
  std::size_t merged_bytes = 0;  // charged against the budget
};

struct CacheInfo {
  std::vector<InventoryInfo> inventories;  // most recently used first
  std::size_t files = 0;
  std::size_t merged_nodes = 0;
  std::size_t merged_bytes = 0;    // at most `budget`
  std::size_t budget = 0;          // for merged nodes, in bytes
  std::uint64_t hits = 0;          // requests answered from a kept inventory
  std::uint64_t misses = 0;        // requests that had to (re)inventory::load
  std::uint64_t files_reread = 0;  // files parsed again after a change
};

class InventoryCache {
 public:
  using Lock = std::unique_lock<std::mutex>;

  // The cache of this process.
  static InventoryCache& process_wide();

  // The lock to hold while using anything the cache hands out.
  std::mutex& mutex() { return mutex_; }

  // A request over the inventory the settings select, its files checked
  // the way settings.cache_validation says: the kept one when its files are
  // unchanged, otherwise one prepared now (reusing the definitions of
  // unchanged files). Errors are exactly those of request::Request::open.
  Result<request::Request, request::PrepareError> request(const Lock& held,
                                                          const request::RequestSettings& settings);

  // Drops every inventory and merged node and resets the counts; the
  // budget stays.
  void clear(const Lock& held);
  CacheInfo info(const Lock& held) const;

  // The byte budget of merged nodes; a smaller one drops the least recently
  // used nodes down to it at once.
  std::size_t budget(const Lock& held) const;
  void set_budget(const Lock& held, std::size_t bytes);

  InventoryCache();
  ~InventoryCache();
  InventoryCache(const InventoryCache&) = delete;
  InventoryCache& operator=(const InventoryCache&) = delete;

 private:
  struct Kept;

  std::mutex mutex_;
  request::KeptNodes kept_nodes_;          // outlives the inventories that keep nodes in it
  std::list<std::unique_ptr<Kept>> kept_;  // most recently used first
  std::uint64_t hits_ = 0;
  std::uint64_t misses_ = 0;
  std::uint64_t files_reread_ = 0;
};

}  // namespace tessellon::cache
