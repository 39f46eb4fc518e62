// Forwarding of the core's log events to Python's `logging`: target
// "tessellon::inventory::merge" goes to the logger "tessellon.inventory.merge"
// at the matching level, with the message "text name=value ..." (values as
// plain text) and the named fields also in the record attribute `fields`.
// No handler is installed; a level the logger does not enable costs one
// `isEnabledFor` call and no formatting.
#pragma once

#include <optional>

#include "log/log.h"

namespace tessellon::python::logging {

// Installs the forwarding sink for the whole process; later calls do nothing.
void install();

// While one lives, the log events of its thread are kept, in order, instead
// of reaching `logging` (a log::Capture), so the work that emits them may
// run without the interpreter lock; whether a level is enabled is asked of
// `logging` once per target and level (taking the lock for that moment).
// hand_over(), with the interpreter lock held, ends the keeping and passes
// the kept events on in order, each as it would have been passed when it
// happened; the destructor (also with the lock held) does so if it was not
// called. Worker threads of the core ask whether a level is enabled through
// the interpreter lock, so work that starts threads runs with it released
// (released.h), as every call's core work does.
class Gathered {
 public:
  Gathered();
  ~Gathered();
  Gathered(const Gathered&) = delete;
  Gathered& operator=(const Gathered&) = delete;

  void hand_over();

 private:
  log::EnabledAnswers answers_;
  std::optional<log::Capture> capture_;
};

// The `logging` level of a core level: TRACE 5, DEBUG 10, INFO 20,
// WARNING 30, ERROR 40.
int python_level(log::Level level);

}  // namespace tessellon::python::logging
