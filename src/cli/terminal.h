// Terminal styling for the tool's reports: colour and emphasis only when the
// stream is a terminal and --no-color was not given; otherwise every style
// returns its text unchanged, so piped output is plain text.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

namespace tessellon::cli {

bool is_terminal(std::FILE* stream);

class Style {
 public:
  Style(std::FILE* stream, bool no_color);
  bool enabled() const { return on_; }
  std::string bold(std::string_view s) const { return wrap("1", s); }
  std::string dim(std::string_view s) const { return wrap("2", s); }
  std::string red(std::string_view s) const { return wrap("31", s); }
  std::string green(std::string_view s) const { return wrap("32", s); }
  std::string yellow(std::string_view s) const { return wrap("33", s); }
  std::string cyan(std::string_view s) const { return wrap("36", s); }

 private:
  std::string wrap(std::string_view code, std::string_view s) const;
  bool on_;
};

// A line on standard error that rewrites itself ("checking 120/5000 nodes"):
// shown only when standard error is a terminal and the total is above
// kProgressThreshold; cleared by done().
class ProgressLine {
 public:
  static constexpr std::size_t kProgressThreshold = 300;
  ProgressLine(std::string_view what, std::size_t total);
  void update(std::size_t done_so_far);
  void done();

 private:
  std::string what_;
  std::size_t total_;
  std::size_t shown_percent_ = 101;
  bool on_;
};

}  // namespace tessellon::cli
