// Report: the answer of a command that prints its own text (check,
// explain, diff) and decides its own exit status: the text goes to
// standard output as a whole, a message to standard error, and the status
// is the tool's.
#pragma once

#include <string>

namespace tessellon::cli {

struct Report {
  int status = 0;
  std::string text;
  std::string message;  // for standard error, after "tessellon: "; empty when none
};

}  // namespace tessellon::cli
