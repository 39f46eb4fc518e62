/*
 * Decides whether a stream gets colour codes and draws a self-rewriting progress line on standard
 * error.
 */
#include "cli/terminal.h"

#include <unistd.h>

namespace tessellon::cli {

bool is_terminal(std::FILE* stream) { return ::isatty(::fileno(stream)) == 1; }

Style::Style(std::FILE* stream, bool no_color) : on_(!no_color && is_terminal(stream)) {}

std::string Style::wrap(std::string_view code, std::string_view s) const {
  if (!on_) return std::string(s);
  return "\033[" + std::string(code) + "m" + std::string(s) + "\033[0m";
}

ProgressLine::ProgressLine(std::string_view what, std::size_t total)
    : what_(what), total_(total), on_(total > kProgressThreshold && is_terminal(stderr)) {}

void ProgressLine::update(std::size_t done_so_far) {
  if (!on_) return;
  // total_ is above 300 whenever on_ is set, so this cannot divide by zero; 120 of 5000 gives 2.
  const std::size_t percent = done_so_far * 100 / total_;
  // Redraws only when the whole percent changes. The starting value 101 matches no real
  // percentage, so 0% is drawn too.
  if (percent == shown_percent_) return;
  shown_percent_ = percent;
  std::fprintf(stderr, "\r%s %zu/%zu nodes (%zu%%)", what_.c_str(), done_so_far, total_, percent);
  std::fflush(stderr);
}

void ProgressLine::done() {
  if (!on_) return;
  std::fputs("\r\033[K", stderr);
  std::fflush(stderr);
  // Makes a second done() or a late update() do nothing, so the cleared line stays clear.
  on_ = false;
}

}  // namespace tessellon::cli
