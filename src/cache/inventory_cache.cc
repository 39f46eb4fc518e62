#include "cache/inventory_cache.h"

#include <filesystem>
#include <optional>
#include <utility>

#include "inventory/options/options.h"
#include "log/log.h"
#include "storage/file_system/definition_memo.h"
#include "storage/file_system/directory_watch.h"
#include "storage/file_system/error.h"
#include "storage/file_system/file_stamp.h"
#include "storage/file_system/repository.h"
#include "storage/file_system/text_file.h"

namespace tessellon::cache {
namespace {

namespace fs = std::filesystem;
namespace fsys = storage::file_system;

constexpr std::string_view kTarget = "tessellon::cache";

}  // namespace

// One kept inventory with what tells whether its files changed.
struct InventoryCache::Kept {
  std::string key;
  request::RequestSettings settings;  // the override left out
  bool single_file = false;
  std::string source;
  Validation validation;  // in use: stat once a watch broke
  fsys::DefinitionMemo memo;
  std::optional<fsys::FileReading> file_reading;  // single file
  std::optional<fsys::DirectoryWatch> watch;
  std::shared_ptr<request::PreparedInventory> prepared;
  // The inventory last built, given up for a whole load that is not done
  // yet (or failed): the memo offers its definitions to the next load, and
  // it goes when a new inventory replaces it.
  std::shared_ptr<const request::PreparedInventory> donor;
  request::KeptNodes& kept_nodes;
  bool loaded_once = false;

  Kept(std::string k, const request::RequestSettings& s, request::KeptNodes& nodes)
      : key(std::move(k)), settings(s), validation(s.cache_validation), kept_nodes(nodes) {
    settings.pillarenv.reset();
    const auto& storage = settings.options.storage;
    single_file = storage.storage_type == inventory::options::StorageType::YamlFile;
    source = single_file ? storage.yaml_file.inventory_file : storage.yaml_fs.inventory_base_uri;
    memo.directory_observer = [this](const fs::path& directory) {
      if (watch) watch->watch(directory);
    };
  }

  void fall_back_to_stat(std::string reason) {  // a copy: it may live in the watch
    watch.reset();
    validation = Validation::Stat;
    log::event(log::Level::Warn, kTarget, [&] {
      return "falling back to stat validation for the inventory at '" + source + "': " + reason;
    });
  }

  // A queue of this process's own, when watching; true when it is new (so
  // nothing it could have reported is known).
  bool ensure_watch() {
    if (validation != Validation::Watch) return false;
    if (watch && watch->opened_here()) return false;
    if (watch) {
      // Made before a fork: the queue is the parent's.
      watch.reset();
    }
    auto opened = fsys::DirectoryWatch::open();
    if (!opened) {
      fall_back_to_stat(opened.error());
      return false;
    }
    watch.emplace(std::move(opened).value());
    return true;
  }

  // The directories holding where a load starts (the classes and nodes
  // directories, or the single file), watched before every check or load:
  // a walk watches its start and what lies below it, so only the holder
  // sees the start itself made, removed, renamed or swapped (a symbolic
  // link retargeted).
  void watch_load_starts() {
    if (!watch) return;
    if (single_file) {
      if (auto file = fsys::absolute_source_path(source)) watch->watch(file.value().parent_path());
      return;
    }
    auto repository = fsys::YamlFsRepository::create(settings.options.storage.yaml_fs);
    if (!repository) return;
    for (const fs::path* start :
         {&repository.value().classes_path(), &repository.value().nodes_path()}) {
      fs::path directory = start->lexically_normal();
      if (!directory.has_filename()) directory = directory.parent_path();  // a trailing separator
      watch->watch(directory.parent_path());
    }
  }

  // Readings of files stamped close to their reading keep the bytes read
  // until a check finds the stamps far enough behind; a quiet watch never
  // checks, so it lets them compare and forget here instead, at most once
  // a clock tick.
  void settle() {
    if (!bytes_held) return;
    const std::int64_t now = fsys::wall_clock_ns();
    if (now - settled_at < fsys::kStampTickNs) return;
    settled_at = now;
    if (single_file) {
      const fs::path file(source);
      if (auto stamp = fsys::stamp_of(file); stamp && file_reading)
        file_reading->still_matches(file, *stamp);
      bytes_held = file_reading && file_reading->holds_bytes();
    } else {
      memo.settle();
      bytes_held = memo.readings_with_bytes() > 0;
    }
  }
  bool bytes_held = true;  // until settle() finds none
  std::int64_t settled_at = 0;

  // How the kept inventory stands against the files now: answering as a
  // fresh load would (Valid), behind on files changed in place (Stale, see
  // `stale`), or to be loaded again (Invalid).
  enum class Freshness { Valid, Stale, Invalid };
  std::vector<fsys::DefinitionMemo::StaleFile> stale;

  Freshness freshness() {
    const bool new_watch = ensure_watch();
    if (validation == Validation::Watch && !new_watch) {
      switch (watch->drain()) {
        case fsys::DirectoryWatch::Drained::Quiet:
          if (!prepared) break;
          settle();
          return Freshness::Valid;
        case fsys::DirectoryWatch::Drained::Changed: break;
        case fsys::DirectoryWatch::Drained::Rearm:
          // The check or load below walks every directory, watching each.
          log::event(log::Level::Debug, kTarget, [&] {
            return "re-arming the watches of the inventory at '" + source +
                   "': " + watch->rearm_reason();
          });
          break;
        case fsys::DirectoryWatch::Drained::Broken: fall_back_to_stat(watch->reason()); break;
      }
    }
    watch_load_starts();
    // Nothing kept: the whole load to come reads every file anyway.
    if (!prepared) return Freshness::Invalid;
    if (single_file) {
      const fs::path file(source);
      auto stamp = fsys::stamp_of(file);
      return file_reading && stamp && file_reading->still_matches(file, *stamp)
                 ? Freshness::Valid
                 : Freshness::Invalid;
    }
    auto repository = fsys::YamlFsRepository::create(settings.options.storage.yaml_fs);
    if (!repository) return Freshness::Invalid;
    switch (memo.check(repository.value(), stale)) {
      case fsys::DefinitionMemo::Verdict::Unchanged: return Freshness::Valid;
      case fsys::DefinitionMemo::Verdict::Stale: return Freshness::Stale;
      case fsys::DefinitionMemo::Verdict::Restructured: break;
    }
    return Freshness::Invalid;
  }

  // The kept inventory's definitions, its answers dropped: taken when
  // nothing else holds it, copied (sharing every value tree) when a request
  // in flight still does, which keeps answering from it as before.
  inventory::Inventory take_prepared() {
    inventory::Inventory inventory;
    if (prepared.use_count() == 1) {
      inventory = std::move(*prepared).take_inventory();
    } else {
      kept_nodes.drop(prepared.get());
      inventory = prepared->inventory().copy();
    }
    prepared.reset();
    return inventory;
  }

  // The kept inventory, if any, becomes the donor of a whole load (the
  // single file is always read again: it is dropped).
  void retire_prepared() {
    if (!prepared) return;
    if (single_file) {
      prepared.reset();
      return;
    }
    donor = std::make_shared<const request::PreparedInventory>(take_prepared());
  }

  // The donor's definitions offered to the load about to start.
  void offer_donor() {
    if (!donor) return;
    for (auto entry : donor->inventory().classes) memo.offer(entry.value);
    for (auto entry : donor->inventory().nodes) memo.offer(entry.value);
  }

  // The stale files read again and their definitions put in the places of
  // the old ones, every merged answer dropped. Same files in the same order
  // give the same names in the same table positions, so the inventory is
  // the one a whole load would build, as long as each stored definition
  // came from that file (a class name that two files give is left to a
  // whole load). The first file that fails is the error a whole load would
  // report: the files before it are unchanged. False when only a whole
  // load can tell. Short of success, the inventory as far as it was
  // patched is the donor of the whole load to come.
  Result<bool, inventory::Error> patch() {
    auto repository = fsys::YamlFsRepository::create(settings.options.storage.yaml_fs);
    if (!repository) return false;
    inventory::Inventory inventory = take_prepared();
    // A file read again takes the place of its old definition; false when
    // only a whole load can tell.
    auto put_back = [&](auto reread, auto& table) -> Result<bool, inventory::Error> {
      if (!reread) return false;
      if (!*reread) return err(inventory::Error::storage(std::move(*reread).error(), source));
      auto* stored = table.find(reread->value().name);
      if (!stored || stored->uri() != reread->value().uri()) {
        memo.set_aside(std::move(*reread).value());
        memo.end_load(false);
        return false;
      }
      *stored = std::move(*reread).value();
      return true;
    };
    for (const auto& file : stale) {
      auto put =
          file.is_class
              ? put_back(memo.reread_class(repository.value(), file.position), inventory.classes)
              : put_back(memo.reread_node(repository.value(), file.position), inventory.nodes);
      if (!put || !*put) {
        donor = std::make_shared<const request::PreparedInventory>(std::move(inventory));
        return put;
      }
    }
    donor.reset();
    prepared = std::make_shared<request::PreparedInventory>(std::move(inventory), &kept_nodes);
    return true;
  }

  // The single file as inventory::load reads it, with the reading recorded
  // (its bytes taken first when they must be kept: older bytes than those
  // parsed can only cause one more reading, never a missed change).
  Result<inventory::Inventory, inventory::Error> load_single_file(
      const inventory::options::Options& options) {
    file_reading.reset();
    const fs::path file(source);
    auto stamp = fsys::stamp_of(file);
    std::optional<fsys::FileReading> reading;
    if (stamp) {
      reading.emplace(*stamp, fsys::wall_clock_ns());
      if (reading->needs_bytes()) {
        auto text = fsys::read_text_file(file);
        if (text.ok()) {
          reading->keep_bytes(std::move(text).value());
        } else {
          reading.reset();
        }
      }
    }
    auto loaded = inventory::load(options);
    if (loaded.ok()) file_reading = std::move(reading);
    return loaded;
  }
};

InventoryCache::InventoryCache() = default;
InventoryCache::~InventoryCache() = default;

InventoryCache& InventoryCache::process_wide() {
  // Never destroyed: a thread may still answer while the process exits.
  static InventoryCache* cache = new InventoryCache();
  return *cache;
}

Result<request::Request, request::PrepareError> InventoryCache::request(
    const Lock&, const request::RequestSettings& settings) {
  std::string key = request::cache_key(settings);
  auto found = kept_.begin();
  while (found != kept_.end() && (*found)->key != key) ++found;
  if (found == kept_.end()) {
    kept_.push_front(std::make_unique<Kept>(std::move(key), settings, kept_nodes_));
    while (kept_.size() > kMaxInventories) kept_.pop_back();
  } else if (found != kept_.begin()) {
    kept_.splice(kept_.begin(), kept_, found);
  }
  Kept& kept = *kept_.front();

  const Kept::Freshness freshness = kept.freshness();
  if (freshness == Kept::Freshness::Valid) {
    ++hits_;
    return request::Request(kept.prepared, settings.environment_override(), settings.options.threads);
  }
  ++misses_;
  kept.bytes_held = true;  // new readings may keep bytes: settled a tick from now
  kept.settled_at = fsys::wall_clock_ns();
  if (freshness == Kept::Freshness::Stale) {
    const std::size_t read_before = kept.memo.files_read();
    auto patched = kept.patch();
    files_reread_ += kept.memo.files_read() - read_before;
    if (!patched)
      return err(request::PrepareError(
          request::load_failure(kept.settings.options.storage, std::move(patched).error())));
    if (patched.value()) return request::Request(kept.prepared, settings.environment_override(), settings.options.threads);
  }
  kept.retire_prepared();
  const std::size_t read_before = kept.memo.files_read();
  std::optional<inventory::Inventory> refused;
  auto prepared = request::prepare_inventory(
      kept.settings,
      [&](const inventory::options::Options& options) {
        if (kept.single_file) return kept.load_single_file(options);
        kept.offer_donor();
        return inventory::load(options, &kept.memo);
      },
      &refused);
  if (kept.loaded_once) {
    files_reread_ += kept.single_file ? 1 : kept.memo.files_read() - read_before;
  }
  if (!prepared) {
    // Read completely but refused: what the memo recorded lives there.
    if (refused && !kept.single_file)
      kept.donor = std::make_shared<const request::PreparedInventory>(std::move(*refused));
    return err(std::move(prepared).error());
  }
  kept.donor.reset();
  kept.loaded_once = true;
  kept.prepared =
      std::make_shared<request::PreparedInventory>(std::move(prepared).value(), &kept_nodes_);
  return request::Request(kept.prepared, settings.environment_override(), settings.options.threads);
}

void InventoryCache::clear(const Lock&) {
  kept_.clear();
  kept_nodes_.clear();
  hits_ = misses_ = files_reread_ = 0;
}

std::size_t InventoryCache::budget(const Lock&) const { return kept_nodes_.budget(); }

void InventoryCache::set_budget(const Lock&, std::size_t bytes) { kept_nodes_.set_budget(bytes); }

CacheInfo InventoryCache::info(const Lock&) const {
  CacheInfo info;
  info.hits = hits_;
  info.misses = misses_;
  info.files_reread = files_reread_;
  info.merged_bytes = kept_nodes_.usage().bytes;
  info.budget = kept_nodes_.budget();
  for (const auto& kept : kept_) {
    InventoryInfo one;
    one.source = kept->source;
    one.validation = kept->validation;
    one.files = kept->single_file ? (kept->file_reading ? 1 : 0) : kept->memo.files_held();
    const auto held = kept_nodes_.usage_of(kept->prepared.get());
    one.merged_nodes = held.nodes;
    one.merged_bytes = held.bytes;
    info.files += one.files;
    info.merged_nodes += one.merged_nodes;
    info.inventories.push_back(std::move(one));
  }
  return info;
}

}  // namespace tessellon::cache
