// OrderedWork: tasks 0 to count-1 run on up to `threads` threads (the
// caller's among them); the caller takes their results in index order, each
// after the log events its task emitted have been replayed on the caller's
// thread. So the caller sees results, exceptions, log records and their
// order exactly as running the tasks one after another on its own thread
// would give them. With one thread no thread is started: take(i) runs task
// i then and there. A task must be safe to run beside any other task; what
// the tasks share, the caller leaves alone until the work is destroyed.
// Destroying it abandons what was not taken: tasks not started never run,
// running ones are waited for, their results and events dropped.
#pragma once

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cxxabi.h>
#include <exception>
#include <functional>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

#include "log/log.h"

namespace tessellon::parallel {

template <class T>
class OrderedWork {
 public:
  using Task = std::function<T(std::size_t index)>;

  OrderedWork(std::size_t count, std::size_t threads, Task task)
      : task_(std::move(task)), slots_(threads > 1 ? count : 0) {
    if (threads <= 1) return;
    const std::size_t helpers = std::min(threads, count) - (count > 0 ? 1 : 0);
    workers_.reserve(helpers);
    try {
      for (std::size_t w = 0; w < helpers; ++w) workers_.emplace_back([this] { work(); });
    } catch (...) {
      // No more threads to be had: the ones started and the caller do it all.
    }
  }

  ~OrderedWork() {
    stop_.store(true);
    for (std::thread& worker : workers_) worker.join();
  }

  OrderedWork(const OrderedWork&) = delete;
  OrderedWork& operator=(const OrderedWork&) = delete;

  // The result of task `index`; indexes are taken in order from 0.
  T take(std::size_t index) {
    if (slots_.empty()) return task_(index);
    Slot& slot = slots_[index];
    // While task `index` is not finished, the caller runs tasks itself.
    while (!slot.done.load(std::memory_order_acquire)) {
      if (!run_one()) {
        std::unique_lock<std::mutex> lock(mutex_);
        finished_.wait(lock, [&] { return slot.done.load(std::memory_order_acquire); });
      }
    }
    log::replay(std::move(slot.events));
    if (slot.failure) std::rethrow_exception(slot.failure);
    T out = std::move(*slot.value);
    slot.value.reset();
    return out;
  }

 private:
  struct Slot {
    std::optional<T> value;
    std::exception_ptr failure;
    std::vector<log::Capture::Kept> events;
    std::atomic<bool> done{false};
  };

  // Claims and runs the next task not yet started; false when none is left.
  bool run_one() {
    if (stop_.load(std::memory_order_relaxed)) return false;
    const std::size_t index = next_.fetch_add(1);
    if (index >= slots_.size()) return false;
    Slot& slot = slots_[index];
    {
      log::Capture capture(answers_);
      try {
        slot.value.emplace(task_(index));
      } catch (const abi::__forced_unwind&) {
        throw;  // the thread is being ended (by an embedding interpreter)
      } catch (...) {
        slot.failure = std::current_exception();
      }
      slot.events = capture.take();
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      slot.done.store(true, std::memory_order_release);
    }
    finished_.notify_all();
    return true;
  }

  void work() {
    while (run_one()) {
    }
  }

  Task task_;
  std::vector<Slot> slots_;
  std::atomic<std::size_t> next_{0};
  std::atomic<bool> stop_{false};
  std::mutex mutex_;
  std::condition_variable finished_;
  log::EnabledAnswers answers_;
  std::vector<std::thread> workers_;
};

}  // namespace tessellon::parallel
