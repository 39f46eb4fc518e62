// How many threads a piece of work may use: a count asked for, where 0
// means the cores this process may run on (its CPU affinity, at least 1).
// One thread means the work runs on the calling thread and none is started.
#pragma once

#include <cstddef>

namespace tessellon::parallel {

// The cores this process may run on now (at least 1).
std::size_t available_cores();

// `requested`, or available_cores() for 0.
std::size_t thread_count(std::size_t requested);

}  // namespace tessellon::parallel
