#include "alloc_counter.h"

#include <malloc.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

namespace tessellon::bench {
namespace {

// Plain globals: the benchmarks are single-threaded, and atomics would
// weigh on the very allocations being counted.
AllocStats g_stats;

// Sizes come from malloc_usable_size, so blocks carry no header of ours and
// the resident size is that of the program as it ships; the bytes counted
// are what malloc hands out (the request rounded up to its size class).
void* counted_alloc(std::size_t n) {
  void* p = std::malloc(n == 0 ? 1 : n);
  if (p == nullptr) return nullptr;
  const std::size_t size = malloc_usable_size(p);
  ++g_stats.allocations;
  g_stats.bytes += size;
  g_stats.live += static_cast<std::int64_t>(size);
  if (g_stats.live > g_stats.peak_live) g_stats.peak_live = g_stats.live;
  return p;
}

void counted_free(void* p) {
  if (p == nullptr) return;
  g_stats.live -= static_cast<std::int64_t>(malloc_usable_size(p));
  std::free(p);
}

std::size_t status_field(const char* name) {
  std::FILE* f = std::fopen("/proc/self/status", "r");
  if (f == nullptr) return 0;
  char line[256];
  std::size_t kb = 0;
  const std::size_t len = std::strlen(name);
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, name, len) == 0 && line[len] == ':') {
      kb = std::strtoull(line + len + 1, nullptr, 10);
      break;
    }
  }
  std::fclose(f);
  return kb * 1024;
}

}  // namespace

AllocStats alloc_stats() { return g_stats; }
void reset_alloc_peak() { g_stats.peak_live = g_stats.live; }

std::size_t resident_bytes() { return status_field("VmRSS"); }
std::size_t peak_resident_bytes() { return status_field("VmHWM"); }

bool reset_peak_resident() {
  std::FILE* f = std::fopen("/proc/self/clear_refs", "w");
  if (f == nullptr) return false;
  const bool ok = std::fputs("5", f) >= 0;
  return std::fclose(f) == 0 && ok;
}

}  // namespace tessellon::bench

using tessellon::bench::counted_alloc;
using tessellon::bench::counted_free;

void* operator new(std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) {
  if (void* p = counted_alloc(n)) return p;
  throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return counted_alloc(n); }
void operator delete(void* p) noexcept { counted_free(p); }
void operator delete[](void* p) noexcept { counted_free(p); }
void operator delete(void* p, std::size_t) noexcept { counted_free(p); }
void operator delete[](void* p, std::size_t) noexcept { counted_free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { counted_free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { counted_free(p); }
