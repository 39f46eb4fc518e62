// CommandLine: what one invocation of the tool asks for, parsed from its
// arguments. Options may stand before or after the command and its name;
// "--" ends the options. Parsing reads no file: it checks only what the
// arguments themselves say (option names, values, class mapping texts), so
// every UsageError is found before the inventory is touched.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "request/settings.h"
#include "result.h"

namespace tessellon::cli {

enum class Command { Node, Top, Nodes, Inventory, Check, Explain, Diff, Graph };
enum class Action { Run, Help, Version };

struct CommandLine {
  Action action = Action::Run;
  Command command = Command::Nodes;
  std::optional<std::string> node_name;     // node, explain: required; top, graph: optional
  std::optional<std::string> explain_path;  // explain: the parameter path (a:b) to explain
  // diff: the two inventory directories and the nodes to compare (all when empty).
  std::string diff_old;
  std::string diff_new;
  std::vector<std::string> diff_nodes;

  // The inventory settings and the pillarenv override; the class mapping
  // texts are checked while parsing.
  request::RequestSettings settings;

  bool json = false;
  bool dot = false;  // graph: Graphviz instead of an indented tree
  bool no_color = false;
  int verbosity = 0;   // the number of -v given
  bool quiet = false;  // no warnings on standard error
};

// A command line the tool cannot run; `cause` is extra detail (the regex
// engine's message for a class mapping), empty when there is none.
struct UsageError {
  std::string message;
  std::string cause;
};

// `args` are the arguments after the program name.
Result<CommandLine, UsageError> parse_command_line(const std::vector<std::string_view>& args);

}  // namespace tessellon::cli
