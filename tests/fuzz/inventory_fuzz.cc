// Fuzz target: a whole single-file inventory loaded, then every node merged
// the way ext_pillar merges one: with its classes and references resolved,
// and, when the result holds inventory queries, merged again against the
// exports of all nodes. Each step ends in a result or an inventory error;
// none may crash, leak, recurse without bound or run away.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory/options/options.h"

namespace inv = tessellon::inventory;

namespace {

// The inventory text lives in an anonymous in-memory file, reopened by the
// loader through its /proc path, so that no run touches the disk.
class MemoryFile {
 public:
  MemoryFile() : fd_(memfd_create("inventory.yml", 0)) {
    if (fd_ < 0) std::abort();
    path_ = "/proc/self/fd/" + std::to_string(fd_);
  }
  void write(const std::uint8_t* data, std::size_t size) {
    if (ftruncate(fd_, 0) != 0) std::abort();
    std::size_t done = 0;
    while (done < size) {
      ssize_t n = pwrite(fd_, data + done, size - done, static_cast<off_t>(done));
      if (n <= 0) std::abort();
      done += static_cast<std::size_t>(n);
    }
  }
  const std::string& path() const { return path_; }

 private:
  int fd_;
  std::string path_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static MemoryFile file;
  file.write(data, size);

  inv::options::Options options;
  options.storage.storage_type = inv::options::StorageType::YamlFile;
  options.storage.yaml_file.inventory_file = file.path();
  // Odd-sized inputs also try the tolerant settings, so both the failing and
  // the skipping paths of missing classes and references are explored.
  bool tolerant = size % 2 == 1;
  options.ignore_class_notfound = tolerant;
  options.tolerate_overwritten_missing_refs = tolerant;
  options.collect_resolve_errors = !tolerant;

  auto loaded = inv::load(options);
  if (!loaded) {
    (void)loaded.error().describe();
    return 0;
  }
  inv::Inventory inventory = std::move(loaded).value();
  inv::options::MergeConfig config = options.build_merge_config();
  config.compile_regexps();
  inventory.merge_config = std::move(config);

  std::optional<inv::inv_query::ExportsInventory> exports;
  bool exports_failed = false;
  for (const auto& entry : inventory.nodes) {
    auto merged = inventory.merge_node(entry.key);
    if (!merged) {
      (void)merged.error().describe();
      continue;
    }
    if (!inv::merge::holds_inv_query(merged.value()) || exports_failed) continue;
    if (!exports) {
      auto built = inventory.build_inventory_map();
      if (!built) {
        (void)built.error().describe();
        exports_failed = true;
        continue;
      }
      exports = std::move(built).value();
    }
    auto again = inventory.merge_node_with_inventory(entry.key, *exports);
    if (!again) (void)again.error().describe();
  }
  return 0;
}
