// A counting allocator for the benchmarks: replacing the global operator new
// and delete, it counts every allocation made through them (count and bytes)
// and tracks the live bytes and their peak. Only the programs that link
// alloc_counter.cc count; the library itself is unchanged. Memory that C
// libraries take with malloc (libyaml's own buffers) is not counted here;
// the resident size read from /proc covers it.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tessellon::bench {

struct AllocStats {
  std::uint64_t allocations = 0;  // calls of operator new
  std::uint64_t bytes = 0;        // bytes asked for by them
  std::int64_t live = 0;          // bytes allocated and not yet freed
  std::int64_t peak_live = 0;     // highest `live` since the last reset_peak
};

// The counters as they stand now.
AllocStats alloc_stats();
// Starts a new peak from the bytes live now.
void reset_alloc_peak();

// Resident set size and its high-water mark of this process, in bytes
// (from /proc/self/status; 0 where it cannot be read).
std::size_t resident_bytes();
std::size_t peak_resident_bytes();
// Clears the high-water mark so that the next peak_resident_bytes() is the
// peak from now on (writes /proc/self/clear_refs; false if not permitted).
bool reset_peak_resident();

}  // namespace tessellon::bench
