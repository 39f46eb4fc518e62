// CommandLine: what one invocation of the tool asks for, parsed from its
// arguments. Options may stand before or after the command and its name;
// "--" ends the options. Parsing reads no file: it checks only what the
// arguments themselves say (option names, values, class mapping texts), so
// every UsageError is found before the inventory is touched. The settings
// start from a given record (a Salt master's, see salt_settings.h), and
// every option given overrides what it holds.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/salt_entry_name.h"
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
  // The Salt master configuration file the settings start from, and the
  // tessellon entry of it chosen by name (else by the rule of salt_entry.h).
  std::optional<std::string> salt_config;
  std::optional<EntryName> salt_entry;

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

// `args` are the arguments after the program name; the options they give
// are applied over `settings` (a --class-mapping replaces its mappings).
Result<CommandLine, UsageError> parse_command_line(const std::vector<std::string_view>& args,
                                                   const request::RequestSettings& settings = {});

// Sets in `settings` what the inventory option --`long_name` sets on the
// command line: its value, or true for a flag (`value` unused). Only for
// the options that fill the settings record (a fault otherwise).
Result<void, UsageError> apply_inventory_option(std::string_view long_name, std::string_view value,
                                                request::RequestSettings& settings);

}  // namespace tessellon::cli
