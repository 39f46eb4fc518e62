/*
 * Turns a requested thread count into a usable one, reading the CPU affinity mask first.
 */
#include "parallel/thread_count.h"

#include <sched.h>

#include <thread>

namespace tessellon::parallel {

std::size_t available_cores() {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (sched_getaffinity(0, sizeof(set), &set) == 0) {
    const int count = CPU_COUNT(&set);
    if (count > 0) return static_cast<std::size_t>(count);
  }
  // Used when the mask cannot be read; the library may return 0 for unknown.
  const unsigned hardware = std::thread::hardware_concurrency();
  return hardware > 0 ? hardware : 1;
}

std::size_t thread_count(std::size_t requested) {
  return requested > 0 ? requested : available_cores();
}

}  // namespace tessellon::parallel
