// The accepted name nearest to a misspelt one, chosen exactly as the Salt
// plug-ins choose it (Python's difflib.get_close_matches with n=1 and the
// cutoff 0.6), so that the tool and the master's log suggest the same name.
// Similarity is 2*M/T over code points: T counts both names, M the code
// points in the matching blocks found by taking the longest common run and
// repeating on either side of it. The best ratio at or above the cutoff
// wins; of equal ratios, the greater name.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessellon::cli {

// The similarity ratio of two names, from 0 (nothing in common) to 1.
double similarity(std::string_view candidate, std::string_view word);

// The candidate nearest to `word`, or nothing when none reaches the cutoff.
std::optional<std::string> nearest_name(std::string_view word,
                                        std::span<const std::string_view> candidates);

}  // namespace tessellon::cli
