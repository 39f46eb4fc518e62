#include "cli/usage.h"

#ifndef TESSELLON_VERSION
#define TESSELLON_VERSION "unknown"
#endif

namespace tessellon::cli {

const std::string_view kHelpText = R"(Usage: tessellon [OPTIONS] COMMAND [NAME]

Merge the nodes of a configuration inventory through their classes and print
the result as YAML (or JSON with --json). The inventory is read afresh on
every run and never written.

Commands:
  node NAME       the pillar of one node, exactly as the Salt ext_pillar
                  interface returns it: the merged parameters with queries
                  evaluated, then "__layrix__" holding nodename, classes,
                  applications and environment
  top [NAME]      the Salt master_tops data: with NAME
                  {environment: [applications]}, without it
                  {environment: {node: [applications]}} for every node
  nodes           the node names, in inventory order
  inventory       every node merged: {node: pillar}, in inventory order

Inventory options (the same settings the Python functions take):
  -b, --inventory-base-uri DIR
                  the inventory directory, holding the nodes and classes
                  directories (default: /etc/layrix)
      --nodes-uri PATH
                  the nodes directory, relative to the inventory directory
                  unless absolute (default: nodes)
      --classes-uri PATH
                  the classes directory, likewise (default: classes)
      --storage-type TYPE
                  yaml_fs (a directory tree, the default) or yaml_file (one
                  YAML file holding every definition)
      --inventory-file FILE
                  the file of the yaml_file storage; selects that storage
                  unless --storage-type says otherwise
                  (default: /etc/layrix/inventory.yml)
      --class-mapping MAPPING
                  add classes to the nodes whose name matches: a glob or a
                  /regex/ followed by class names, for example
                  --class-mapping '* common' --class-mapping '/^web(\d+)/ web.n\1'
                  (repeatable; applied in the order given)
      --class-mappings-match-path
                  class mappings match the node's path below the nodes
                  directory instead of its name
      --compose-node-name
                  name nodes by their path below the nodes directory, with
                  "." between the parts
      --default-environment ENV
                  the environment of definitions that name none
                  (default: base)
      --ignore-class-notfound
                  skip classes that do not exist instead of failing, with
                  the warning "Class not found: 'NAME'. Skipped!" on
                  standard error for each (none with --quiet)
      --pillarenv ENV
                  the environment Salt asks for; takes effect only with
                  --allow-adapter-env-override
      --allow-adapter-env-override
                  let --pillarenv replace a node's own environment before
                  it is merged (automatic parameters, queries, "__layrix__"
                  and the top keys all see it): the named node's for node
                  and top NAME, every node's for top, and each node's in
                  turn for inventory, as Salt asks for each minion

Output and diagnostics:
      --json      print JSON instead of YAML
  -v, --verbose   print the log events to standard error: -v adds the debug
                  events, -vv everything (warnings are printed in any case,
                  unless --quiet)
  -q, --quiet     print no warnings on standard error, only errors (not
                  with --verbose)
  -h, --help      print this help and exit
      --version   print the version and exit

Options may stand anywhere on the line; "--" ends them.

Exit status: 0 on success; 1 when the inventory cannot be read or a node
cannot be merged (the message and its causes, with file, line and column,
go to standard error); 2 when the command line is wrong.
)";

std::string_view version_line() { return "tessellon " TESSELLON_VERSION; }

}  // namespace tessellon::cli
