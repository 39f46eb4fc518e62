// Regex: a compiled PCRE2 expression (UTF + UCP, so \d and \w are
// Unicode-aware; JIT-compiled where the platform allows). Searches are
// unanchored unless the expression anchors itself. The compiled code is
// shared between copies; match data is made per search, so a Regex may be
// used from one thread at a time like every other value of the core.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "result.h"

namespace tessellon::inventory::regex {

// Capture groups of one match; group 0 is the whole match. A group that took
// no part in the match is absent.
using Captures = std::vector<std::optional<std::string_view>>;

struct CompileError {
  std::string message;  // the engine's message
  std::size_t offset;   // byte offset in the pattern where compiling stopped
};

class Regex {
 public:
  static Result<Regex, CompileError> compile(std::string_view pattern);

  // Whether the expression matches anywhere in the subject.
  bool search(std::string_view subject) const;
  // The leftmost match with its capture groups, or nothing.
  std::optional<Captures> search_captures(std::string_view subject) const;

  const std::string& pattern() const { return pattern_; }

 private:
  struct Code;
  Regex(std::shared_ptr<Code> code, std::string pattern)
      : code_(std::move(code)), pattern_(std::move(pattern)) {}
  std::shared_ptr<Code> code_;
  std::string pattern_;
};

}  // namespace tessellon::inventory::regex
