// `graph [NODE]`: the class tree of one node, or of every node in table
// order, as the merge walks it. Plain text: the node's name, then each class
// two spaces deeper than the class that includes it, in the order the merge
// meets them, with marks in brackets: a class merged earlier in the same
// walk is [seen above] and not expanded again; a missing class is
// [not found, skipped] or [not found: the merge fails here]; an include that
// closes a cycle, and a name whose reference does not resolve, end the
// tree where the merge ends. A failure after the class walk follows on
// lines starting with "!".
// With --dot: one Graphviz digraph of every node drawn (nodes as ellipses,
// classes as boxes, each class once), vertices and edges in the order first
// met. Exit status 0 whether or not the nodes merge; 1 when NODE does not
// exist.
#pragma once

#include "cli/command_line.h"
#include "cli/report.h"
#include "cli/session.h"

namespace tessellon::cli {

Report graph(Session& session, const CommandLine& command_line);

}  // namespace tessellon::cli
