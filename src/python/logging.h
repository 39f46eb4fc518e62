// Forwarding of the core's log events to Python's `logging`: target
// "tessellon::inventory::merge" goes to the logger "tessellon.inventory.merge"
// at the matching level, with the message "text name=value ..." (values as
// plain text) and the named fields also in the record attribute `fields`.
// No handler is installed; a level the logger does not enable costs one
// `isEnabledFor` call and no formatting.
#pragma once

#include "log/log.h"

namespace tessellon::python::logging {

// Installs the forwarding sink for the whole process; later calls do nothing.
void install();

// The `logging` level of a core level: TRACE 5, DEBUG 10, INFO 20,
// WARNING 30, ERROR 40.
int python_level(log::Level level);

}  // namespace tessellon::python::logging
