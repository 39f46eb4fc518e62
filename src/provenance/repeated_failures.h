// Repeated failures: an error as notes and the command-line tool show it.
// A list of resolve errors names the same failure once per value that met
// it (a missing key referenced from four parameters is four items); shown,
// each distinct failure appears once, in order of first occurrence, with
// how many times it occurred ("reference not found: host (4 times)"). The
// error's own display text, which the Python exception carries, is never
// changed by this.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "inventory/error.h"

namespace tessellon::provenance {

// One distinct failure of a list of resolve errors and how many items of
// the list are it.
struct CountedFailure {
  inventory::interpolation::Error error;
  std::size_t times = 0;
};

// The distinct failures of an interpolation error: of a list, each once in
// order of first occurrence; of any other error, the error itself once.
std::vector<CountedFailure> distinct_failures(const inventory::interpolation::Error& error);

// " (N times)" when a failure occurred more than once; empty otherwise.
std::string times_suffix(std::size_t times);

// The display text with each distinct resolve error listed once:
// "multiple resolve errors:\n  reference not found: host (4 times)".
std::string counted_text(const inventory::Error& error);

// The same on one line, for a note: the distinct resolve errors joined
// with "; " ("reference not found: host (4 times); reference not found: x").
std::string counted_line(const inventory::Error& error);

// The causes of an error, outermost first, each shown as counted_text (a
// storage cause by its own text); a cause may hold several lines.
std::vector<std::string> counted_causes(const inventory::Error& error);

// The error and its causes: the display text, then "caused by: " and each
// cause, as the command-line tool prints an error.
std::string counted_chain(const inventory::Error& error);

}  // namespace tessellon::provenance
