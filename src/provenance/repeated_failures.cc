/*
 * Turns errors into text in which a repeated resolve failure is shown once with its count.
 * distinct_failures does the grouping; counted_text and counted_line lay its result out over
 * several lines or one, and leave errors that are not lists to their own text. counted_chain adds
 * the wrapped causes gathered by counted_causes.
 */
#include "provenance/repeated_failures.h"

#include <utility>

namespace tessellon::provenance {
namespace {

using Kind = inventory::interpolation::Error::Kind;

// The pointer refers into `error`, so it is valid only while that error lives; null means another
// kind of error.
const inventory::interpolation::Error* resolve_error(const inventory::Error& error) {
  const auto* i = error.get_if<inventory::Error::Interpolation>();
  return i ? &i->error : nullptr;
}

}  // namespace

std::vector<CountedFailure> distinct_failures(const inventory::interpolation::Error& error) {
  if (error.kind() != Kind::Multiple) return {CountedFailure{error, 1}};
  std::vector<CountedFailure> out;
  std::vector<std::string> texts;
  for (const inventory::interpolation::Error& item : error.errors()) {
    // Two failures are the same when their display texts are equal; the first one met is the one
    // kept.
    const std::string text = item.to_string();
    std::size_t at = 0;
    while (at < texts.size() && texts[at] != text) ++at;
    if (at == texts.size()) {
      texts.push_back(text);
      // `texts` and `out` grow together, so `at` indexes both. A new entry starts at 0 because the
      // increment below counts its first occurrence too: a, b, a gives a 2 and b 1.
      out.push_back(CountedFailure{item, 0});
    }
    ++out[at].times;
  }
  return out;
}

std::string times_suffix(std::size_t times) {
  return times > 1 ? " (" + std::to_string(times) + " times)" : std::string();
}

std::string counted_text(const inventory::Error& error) {
  const inventory::interpolation::Error* resolve = resolve_error(error);
  if (!resolve || resolve->kind() != Kind::Multiple) return error.to_string();
  std::string out = "multiple resolve errors:";
  for (const CountedFailure& f : distinct_failures(*resolve))
    out += "\n  " + f.error.to_string() + times_suffix(f.times);
  return out;
}

std::string counted_line(const inventory::Error& error) {
  const inventory::interpolation::Error* resolve = resolve_error(error);
  if (!resolve || resolve->kind() != Kind::Multiple) return error.to_string();
  std::string out;
  for (const CountedFailure& f : distinct_failures(*resolve)) {
    if (!out.empty()) out += "; ";
    out += f.error.to_string() + times_suffix(f.times);
  }
  return out;
}

std::vector<std::string> counted_causes(const inventory::Error& error) {
  std::vector<std::string> out;
  // The chain is walked, not recursed: each link wraps at most one error.
  for (const inventory::Error* e = &error; e != nullptr;) {
    // Stays null unless a cause is found, which ends the loop; a storage error therefore always
    // ends the chain.
    const inventory::Error* next = nullptr;
    if (const auto* s = e->get_if<inventory::Error::Storage>()) {
      out.push_back(s->cause.describe());
    } else if (const auto* n = e->get_if<inventory::Error::NodeNotFound>(); n && n->cause) {
      out.push_back(counted_text(*n->cause));
      next = n->cause.get();
    }
    e = next;
  }
  return out;
}

std::string counted_chain(const inventory::Error& error) {
  std::string out = counted_text(error);
  for (const std::string& cause : counted_causes(error)) out += "\ncaused by: " + cause;
  return out;
}

}  // namespace tessellon::provenance
