// Report: the answer of a command that prints its own text (check,
// explain, diff) and decides its own exit status: the text goes to
// standard output as a whole; a message, then an error with its notes, go
// to standard error; and the status is the tool's. A report may carry both
// text and an error: the part of the answer that could be made (a JSON
// document that holds the error, an explanation up to a failed merge).
#pragma once

#include <optional>
#include <string>

#include "request/error.h"

namespace tessellon::cli {

struct Report {
  int status = 0;
  std::string text;
  std::string message;  // for standard error, after "tessellon: "; empty when none
  std::optional<request::NotedError> error;  // for standard error, after the message
};

}  // namespace tessellon::cli
