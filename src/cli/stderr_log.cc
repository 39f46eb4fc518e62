/*
 * Formats log events as single lines and installs a process-wide sink that writes them to standard
 * error, filtered by a level worked out once from the verbosity.
 */
#include "cli/stderr_log.h"

#include <cstdio>

#include "log/plain_text.h"

namespace tessellon::cli {
namespace {

const char* level_name(log::Level level) {
  switch (level) {
    case log::Level::Trace: return "TRACE";
    case log::Level::Debug: return "DEBUG";
    case log::Level::Info: return "INFO";
    case log::Level::Warn: return "WARN";
    case log::Level::Error: return "ERROR";
  }
  return "?";
}

// Verbosity 1 goes straight to Debug, which lets Info through as well; 2 and above all give Trace.
log::Level threshold(int verbosity) {
  if (verbosity < 0) return log::Level::Error;
  if (verbosity == 0) return log::Level::Warn;
  if (verbosity == 1) return log::Level::Debug;
  return log::Level::Trace;
}

}  // namespace

std::string log_line(const log::Event& event) {
  std::string line = level_name(event.level);
  line += ' ';
  line += event.target;
  line += ": ";
  line += log::plain_text(event);
  return line;
}

void install_stderr_log(int verbosity) {
  log::Level least = threshold(verbosity);
  log::set_sink(
      [](const log::Event& event) {
        std::string line = log_line(event);
        line += '\n';
        // The line and its break go out in one call, so that output from another thread does not
        // land between them.
        std::fwrite(line.data(), 1, line.size(), stderr);
      },
      [least](log::Level level, std::string_view) { return level >= least; });
}

}  // namespace tessellon::cli
