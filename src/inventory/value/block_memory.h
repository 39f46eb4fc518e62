// Where value blocks (long texts, lists, maps, shared holders) live. While
// a BlockSlabs scope on a thread says so (the reader does, for the values a
// definition keeps), the blocks the thread makes are cut one after another
// from slabs of kSlabBytes, the thread keeping one slab to cut from between
// documents; otherwise, and for blocks larger than kLargestSlabBlock, they
// come from the heap. A block carries its place in its count word's top bit
// (kSlabBlockBit), and in the next one whether it was cut for a short-lived
// merge, one whose values are all dropped before its call returns
// (kShortLivedBlockBit), so that what is kept past such a merge can be
// copied out of its slabs (value/kept_past_merge.h). A slab goes back to
// the process's slab pool once every block cut from it is released and no
// thread cuts from it any more; blocks may be released on any thread.
// Values kept together for as long as the inventory that holds them so cost
// no allocator header each and are freed without a call into the heap.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "inventory/value/reference_count.h"

namespace tessellon::inventory::value {

inline constexpr std::size_t kSlabBytes = 32 * 1024;
inline constexpr std::size_t kLargestSlabBlock = 2 * 1024;

namespace slab_detail {
// Whether blocks are cut from slabs on this thread now (a scope is open),
// and whether those are marked as cut for a short-lived merge.
inline thread_local bool cutting = false;
inline thread_local bool short_lived = false;
void* cut(std::size_t bytes);
void release(void* block) noexcept;
// Slabs holding blocks or cut from, in the whole process.
std::size_t slabs_in_use();
// Address checkers see every block as its own allocation.
#if defined(__SANITIZE_ADDRESS__)
#define TESSELLON_ADDRESS_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TESSELLON_ADDRESS_CHECKED 1
#endif
#endif
#if defined(TESSELLON_ADDRESS_CHECKED)
inline constexpr bool kSlabsUsed = false;
#undef TESSELLON_ADDRESS_CHECKED
#else
inline constexpr bool kSlabsUsed = true;
#endif
}  // namespace slab_detail

// Memory for a block of `bytes` whose alignment is at most 8; its count
// word starts at `refs` (1, with the place bits set when cut from a slab).
inline void* allocate_block(std::size_t bytes, std::uint32_t& refs) {
  if (slab_detail::kSlabsUsed && slab_detail::cutting && bytes <= kLargestSlabBlock) {
    refs = 1 | kSlabBlockBit | (slab_detail::short_lived ? kShortLivedBlockBit : 0);
    return slab_detail::cut(bytes);
  }
  refs = 1;
  return ::operator new(bytes);
}

// Gives back a block whose payload is destroyed; `refs` is its count word.
inline void release_block(void* block, std::uint32_t refs) noexcept {
  if (refs & kSlabBlockBit)
    slab_detail::release(block);
  else
    ::operator delete(block);
}

// While one lives, the blocks this thread makes are cut from slabs when
// it says so (from the start, or from cut(true) to cut(false)), marked as
// cut for a short-lived merge when `short_lived` says so; the thread goes
// back to what it did before when it ends.
class BlockSlabs {
 public:
  explicit BlockSlabs(bool cutting = true, bool short_lived = false)
      : was_cutting_(slab_detail::cutting), was_short_lived_(slab_detail::short_lived) {
    slab_detail::cutting = cutting;
    slab_detail::short_lived = short_lived;
  }
  ~BlockSlabs() {
    slab_detail::cutting = was_cutting_;
    slab_detail::short_lived = was_short_lived_;
  }
  void cut(bool on) { slab_detail::cutting = on; }
  BlockSlabs(const BlockSlabs&) = delete;
  BlockSlabs& operator=(const BlockSlabs&) = delete;

 private:
  bool was_cutting_;
  bool was_short_lived_;
};

}  // namespace tessellon::inventory::value
