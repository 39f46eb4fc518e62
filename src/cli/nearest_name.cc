#include "cli/nearest_name.h"

#include <cstddef>
#include <unordered_map>
#include <vector>

#include "text/utf8.h"

namespace tessellon::cli {
namespace {

constexpr double kCutoff = 0.6;
// From this length on, a code point of the word that occurs more often than
// once per hundred (plus one) is left out of the run search, as difflib's
// automatic junk heuristic does; the runs are then stretched over it.
constexpr std::size_t kPopularFrom = 200;

std::u32string code_points(std::string_view s) {
  std::u32string out;
  for (std::size_t i = 0; i < s.size();) {
    const auto c = text::utf8::decode_char(s, i);
    out += c.code_point;
    i += c.length;
  }
  return out;
}

struct Block {
  std::size_t a, b, size;
};

// The parts a_[alo, ahi) and b_[blo, bhi) still to match.
struct Range {
  std::size_t alo, ahi, blo, bhi;
};

class Matcher {
 public:
  Matcher(std::u32string a, std::u32string b) : a_(std::move(a)), b_(std::move(b)) {
    for (std::size_t j = 0; j < b_.size(); ++j) where_in_b_[b_[j]].push_back(j);
    if (b_.size() >= kPopularFrom) {
      const std::size_t most = b_.size() / 100 + 1;
      std::erase_if(where_in_b_, [&](const auto& entry) { return entry.second.size() > most; });
    }
  }

  // The code points of a_ in matching blocks: the longest common run, then
  // the same on the parts before and after it (an explicit work list).
  std::size_t matched() const {
    std::size_t total = 0;
    std::vector<Range> pending{{0, a_.size(), 0, b_.size()}};
    while (!pending.empty()) {
      const Range r = pending.back();
      pending.pop_back();
      const Block run = longest_run(r);
      if (run.size == 0) continue;
      total += run.size;
      if (r.alo < run.a && r.blo < run.b) pending.push_back({r.alo, run.a, r.blo, run.b});
      if (run.a + run.size < r.ahi && run.b + run.size < r.bhi)
        pending.push_back({run.a + run.size, r.ahi, run.b + run.size, r.bhi});
    }
    return total;
  }

  std::size_t total_length() const { return a_.size() + b_.size(); }

 private:
  // The longest run common to a_[alo, ahi) and b_[blo, bhi); of equally
  // long ones, the one that ends first in a_, then first in b_.
  Block longest_run(const Range& r) const {
    const auto [alo, ahi, blo, bhi] = r;
    Block best{alo, blo, 0};
    std::unordered_map<std::size_t, std::size_t> run_to;  // j -> length of the run ending at b_[j]
    for (std::size_t i = alo; i < ahi; ++i) {
      std::unordered_map<std::size_t, std::size_t> next;
      if (auto found = where_in_b_.find(a_[i]); found != where_in_b_.end()) {
        for (std::size_t j : found->second) {
          if (j < blo) continue;
          if (j >= bhi) break;
          auto before = j > 0 ? run_to.find(j - 1) : run_to.end();
          const std::size_t k = (before == run_to.end() ? 0 : before->second) + 1;
          next[j] = k;
          if (k > best.size) best = {i + 1 - k, j + 1 - k, k};
        }
      }
      run_to = std::move(next);
    }
    // Stretch over code points left out as popular.
    while (best.a > alo && best.b > blo && a_[best.a - 1] == b_[best.b - 1]) {
      --best.a;
      --best.b;
      ++best.size;
    }
    while (best.a + best.size < ahi && best.b + best.size < bhi &&
           a_[best.a + best.size] == b_[best.b + best.size])
      ++best.size;
    return best;
  }

  std::u32string a_, b_;
  std::unordered_map<char32_t, std::vector<std::size_t>> where_in_b_;
};

}  // namespace

double similarity(std::string_view candidate, std::string_view word) {
  Matcher matcher(code_points(candidate), code_points(word));
  if (matcher.total_length() == 0) return 1.0;
  return 2.0 * static_cast<double>(matcher.matched()) / static_cast<double>(matcher.total_length());
}

std::optional<std::string> nearest_name(std::string_view word,
                                        std::span<const std::string_view> candidates) {
  std::optional<std::string_view> best;
  double best_ratio = 0;
  for (std::string_view candidate : candidates) {
    const double ratio = similarity(candidate, word);
    if (ratio < kCutoff) continue;
    if (!best || ratio > best_ratio || (ratio == best_ratio && candidate > *best)) {
      best = candidate;
      best_ratio = ratio;
    }
  }
  if (!best) return std::nullopt;
  return std::string(*best);
}

}  // namespace tessellon::cli
