// The reference counts and memo words of shared value payloads (maps,
// lists, long texts, parsed queries). A count is changed plainly while no
// payload is shared between threads, and atomically while a section that
// shares them is open anywhere in the process (SharedAcrossThreads): one
// relaxed load of the section count decides. The thread that opens a
// section does so before starting the threads that share its values and
// closes it after joining them, so each count is only ever changed plainly
// or atomically at a time, never both. A memo word is written only with
// the same value by whoever computes it, so it is read and written as a
// relaxed atomic always (plain moves on common hardware). The top two bits
// of a count word are not part of the count: they tell where the block lives
// and what it was cut for (see block_memory.h), and no change of the count
// touches them.
#pragma once

#include <atomic>
#include <cstdint>

namespace tessellon::inventory::value {

// The place bits of a count word, and the bits that hold the count.
inline constexpr std::uint32_t kSlabBlockBit = std::uint32_t{1} << 31;
inline constexpr std::uint32_t kShortLivedBlockBit = std::uint32_t{1} << 30;
inline constexpr std::uint32_t kCountBits = kShortLivedBlockBit - 1;

namespace count_detail {
inline std::atomic<int> open_sections{0};
inline bool shared() { return open_sections.load(std::memory_order_relaxed) != 0; }
}  // namespace count_detail

// While one lives, counts are changed atomically (see above); `open`
// false makes it do nothing.
class SharedAcrossThreads {
 public:
  explicit SharedAcrossThreads(bool open) : open_(open) {
    if (open_) count_detail::open_sections.fetch_add(1, std::memory_order_seq_cst);
  }
  ~SharedAcrossThreads() {
    if (open_) count_detail::open_sections.fetch_sub(1, std::memory_order_seq_cst);
  }
  SharedAcrossThreads(const SharedAcrossThreads&) = delete;
  SharedAcrossThreads& operator=(const SharedAcrossThreads&) = delete;

 private:
  bool open_;
};

inline void count_up(std::uint32_t& refs) {
  if (count_detail::shared())
    std::atomic_ref<std::uint32_t>(refs).fetch_add(1, std::memory_order_relaxed);
  else
    ++refs;
}

// True when the count reached zero: the caller frees the payload.
inline bool count_down(std::uint32_t& refs) {
  if (count_detail::shared())
    return (std::atomic_ref<std::uint32_t>(refs).fetch_sub(1, std::memory_order_acq_rel) &
            kCountBits) == 1;
  return (--refs & kCountBits) == 0;
}

// The count now; 1 means the caller's handle is the only one, and what
// other threads did through theirs before letting go is visible.
inline std::uint32_t count_of(const std::uint32_t& refs) {
  if (count_detail::shared())
    return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(refs))
               .load(std::memory_order_acquire) &
           kCountBits;
  return refs & kCountBits;
}

// Whether the block of this count word was cut for a short-lived merge
// (the bit never changes; the word is read as counts may be changed).
inline bool short_lived_word(const std::uint32_t& refs) {
  return (std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(refs))
              .load(std::memory_order_relaxed) &
          kShortLivedBlockBit) != 0;
}

inline std::uint32_t memo_of(const std::uint32_t& memo) {
  return std::atomic_ref<std::uint32_t>(const_cast<std::uint32_t&>(memo))
      .load(std::memory_order_relaxed);
}

inline void set_memo_word(std::uint32_t& memo, std::uint32_t value) {
  std::atomic_ref<std::uint32_t>(memo).store(value, std::memory_order_relaxed);
}

}  // namespace tessellon::inventory::value
