// The plain-text form of a log event, as a person reads it on one line: the
// message, then " name=value" for each field. A field value written in debug
// form (a double-quoted string with backslash escapes) shows the text it
// stands for, without the quotes and escapes; any other value shows as is.
#pragma once

#include <string>
#include <string_view>

#include "log/log.h"

namespace tessellon::log {

// The text a field value stands for.
std::string plain_value(std::string_view value);

// "message name=value ..." with plain values.
std::string plain_text(const Event& event);

}  // namespace tessellon::log
