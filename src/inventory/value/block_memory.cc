#include "inventory/value/block_memory.h"

#include <pthread.h>
#include <sys/mman.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

namespace tessellon::inventory::value::slab_detail {
namespace {

// A slab starts with its header; blocks follow, each at a multiple of 8.
// `live` counts the blocks cut and not yet released, plus kCutterHold while
// a thread cuts from the slab: releases alone never bring it to zero then.
struct alignas(16) SlabHeader {
  std::atomic<std::uint64_t> live;
};
constexpr std::uint64_t kCutterHold = std::uint64_t{1} << 40;
constexpr std::size_t kBlockAlignment = 8;

static_assert((kSlabBytes & (kSlabBytes - 1)) == 0, "slabs are found by masking an address");
static_assert(kLargestSlabBlock + sizeof(SlabHeader) <= kSlabBytes);

// Slabs are carved from regions mapped for them (so that each sits at a
// multiple of its size without the heap splitting chunks around it), and
// come back to a list to be handed out again. A returned slab keeps its
// pages while the slabs resting so do not outnumber those in use (plus
// kRestingSlabs), so that loads that follow drops reuse them as they are;
// past that its pages go back to the system. Regions stay mapped (address
// space only, once their pages are given back).
class SlabPool;
SlabPool& pool();

class SlabPool {
 public:
  // A process that forks (a Salt master starting its workers) hands the
  // child a pool no other thread holds locked.
  SlabPool() {
    ::pthread_atfork([] { pool().mutex_.lock(); }, [] { pool().mutex_.unlock(); },
                     [] { pool().mutex_.unlock(); });
  }

  void* take() {
    std::lock_guard<std::mutex> hold(mutex_);
    void* slab;
    if (!resting_.empty()) {
      slab = resting_.back();
      resting_.pop_back();
    } else if (!emptied_.empty()) {
      slab = emptied_.back();
      emptied_.pop_back();
    } else {
      if (next_ == end_) map_region();  // may throw, leaving the pool as it was
      slab = next_;
      next_ += kSlabBytes;
    }
    ++in_use_;
    return slab;
  }

  std::size_t in_use() {
    std::lock_guard<std::mutex> hold(mutex_);
    return in_use_;
  }

  void give_back(void* slab) noexcept {
    {
      std::lock_guard<std::mutex> hold(mutex_);
      --in_use_;
      if (resting_.size() < in_use_ + kRestingSlabs) {
        resting_.push_back(slab);  // never allocates: room for every slab is reserved
        return;
      }
    }
    ::madvise(slab, kSlabBytes, MADV_DONTNEED);
    std::lock_guard<std::mutex> hold(mutex_);
    emptied_.push_back(slab);
  }

 private:
  static constexpr std::size_t kRegionBytes = 64 * kSlabBytes;
  static constexpr std::size_t kRestingSlabs = 64;

  void map_region() {
    // Every slab of every region may come back at once: the lists get room
    // for all of them first, so that giving one back never allocates.
    const std::size_t slabs = slabs_ + kRegionBytes / kSlabBytes;
    resting_.reserve(slabs);
    emptied_.reserve(slabs);
    // Mapped one slab larger, then trimmed to a multiple of the slab size.
    const std::size_t bytes = kRegionBytes + kSlabBytes;
    void* raw = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED) throw std::bad_alloc();
    const auto start = reinterpret_cast<std::uintptr_t>(raw);
    const std::uintptr_t aligned = (start + kSlabBytes - 1) & ~(std::uintptr_t{kSlabBytes} - 1);
    if (aligned > start) ::munmap(raw, aligned - start);
    const std::uintptr_t tail = aligned + kRegionBytes;
    if (start + bytes > tail) ::munmap(reinterpret_cast<void*>(tail), start + bytes - tail);
    next_ = reinterpret_cast<char*>(aligned);
    end_ = next_ + kRegionBytes;
    slabs_ = slabs;
  }

  std::mutex mutex_;
  char* next_ = nullptr;
  char* end_ = nullptr;
  std::size_t slabs_ = 0;        // carved or to carve, in all regions
  std::size_t in_use_ = 0;       // taken and not given back
  std::vector<void*> resting_;   // returned with their pages
  std::vector<void*> emptied_;   // returned, their pages given back
};

// Never destroyed: slabs may be released by threads still running at exit.
SlabPool& pool() {
  static SlabPool* const the_pool = new SlabPool();
  return *the_pool;
}

// Made while the library is loaded, before any of its threads runs: a fork
// never finds the pool half made by another thread (its child would wait
// for that thread forever), and the pool's fork handlers are in place
// before the first slab is cut.
[[maybe_unused]] SlabPool& pool_made_at_load = pool();

SlabHeader* slab_of(void* block) {
  return reinterpret_cast<SlabHeader*>(reinterpret_cast<std::uintptr_t>(block) &
                                       ~(std::uintptr_t{kSlabBytes} - 1));
}

void drop_count(SlabHeader* slab, std::uint64_t n) noexcept {
  if (slab->live.fetch_sub(n, std::memory_order_acq_rel) == n) {
    slab->~SlabHeader();
    pool().give_back(slab);
  }
}

// The slab a thread cuts from: blocks cut so far are counted here and
// handed to the slab's count when the thread moves on.
struct Cutter {
  SlabHeader* slab = nullptr;
  char* next = nullptr;
  char* end = nullptr;
  std::uint64_t cut = 0;

  void leave() noexcept {
    if (!slab) return;
    drop_count(slab, kCutterHold - cut);
    slab = nullptr;
    next = end = nullptr;
    cut = 0;
  }
  void start() {
    void* raw = pool().take();
    slab = new (raw) SlabHeader{kCutterHold};
    next = static_cast<char*>(raw) + sizeof(SlabHeader);
    end = static_cast<char*>(raw) + kSlabBytes;
  }
  ~Cutter() { leave(); }
};

thread_local Cutter cutter;

}  // namespace

void* cut(std::size_t bytes) {
  const std::size_t rounded = (bytes + kBlockAlignment - 1) & ~(kBlockAlignment - 1);
  if (static_cast<std::size_t>(cutter.end - cutter.next) < rounded) {
    cutter.leave();
    cutter.start();
  }
  void* block = cutter.next;
  cutter.next += rounded;
  ++cutter.cut;
  return block;
}

void release(void* block) noexcept { drop_count(slab_of(block), 1); }

std::size_t slabs_in_use() { return pool().in_use(); }

}  // namespace tessellon::inventory::value::slab_detail
