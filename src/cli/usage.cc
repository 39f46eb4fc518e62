/*
 * Holds the tool's fixed texts, the help and the version line, both as views of string literals
 * that last for the whole run and need no freeing. The help is plain data that no code here checks
 * against the option parser or the commands, so a change of behaviour elsewhere has to be carried
 * into it by hand. The version comes from a macro that the build may define, with a fallback when
 * it does not.
 */
#include "cli/usage.h"

#ifndef TESSELLON_VERSION
// Used only when the build passes no definition. A definition from the build has to be a quoted
// string literal like this one, because version_line joins it to its neighbour at compile time; a
// bare word or number would not compile.
#define TESSELLON_VERSION "unknown"
#endif

namespace tessellon::cli {

// A raw string, so the quotes in the JSON example and the backslashes in the class-mapping example
// print as written; doubling a backslash here would show two. The text ends at the first closing
// parenthesis directly followed by a double quote, so that pair must not appear inside. Several
// statements repeat rules kept in code: the 300 nodes of the progress line are
// ProgressLine::kProgressThreshold, the -v and --quiet levels come from threshold in
// cli/stderr_log.cc, and the section top prefers is picked in with_salt_config. Change them
// together.
const std::string_view kHelpText = R"(Usage: tessellon [OPTIONS] COMMAND [ARGUMENTS]

Merge the nodes of a configuration inventory through their classes and print
the result as YAML (or JSON with --json), or explain, check and compare
inventories and draw their class graphs. The inventory is read afresh on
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
  explain NODE [PATH]
                  why the node's parameters are what they are: its classes
                  in merge order, each with the reason it is there (listed
                  by the node, included by a class, added by a class
                  mapping), then every parameter (or those under PATH,
                  written a:b) with its final value and, newest first, each
                  definition that contributed: file:line, the value written
                  there and what the merge did with it (set, merged,
                  overridden with ~, constant with =, list appended,
                  deferred, reference resolved, query evaluated). For a
                  node that fails: as far as the merge got, then the error
  check           merge every node as Salt would, queries included, and
                  report every node that fails, each with the context of
                  its error; warn (without failing) about class files no
                  node uses and about keys written with ~ where no node had
                  a value to override. Exit status 1 when a node fails.
                  An inventory that does not load fails every call in
                  Salt: check says so first, with the entry at fault.
                  When some node queries, says how many failing nodes the
                  queries skip (or would skip with --skip-failed-nodes).
                  Shows a progress line on standard error when it is a
                  terminal and the inventory has more than 300 nodes
  diff OLD NEW [NODE...]
                  compare two inventories (OLD and NEW replace
                  --inventory-base-uri, or --inventory-file for the
                  yaml_file storage; every other option applies to both):
                  for every node, or the named ones, the parameter
                  paths added, removed and changed (old -> new), changes of
                  classes, applications and environment, a node that no
                  longer merges, and nodes added and removed. Exit status 0
                  when nothing differs, 1 when something does, 2 when an
                  inventory cannot be loaded (the message names OLD or NEW)
  graph [NODE]    the class tree of NODE, or of every node in inventory
                  order, exactly as the merge walks it (class mappings,
                  relative names and references in names resolved; queries
                  are not evaluated, they never change the classes): the
                  node's name, then each class it lists, each followed two
                  spaces deeper by the classes it includes, in the order
                  the merge meets them (a class is merged after the classes
                  it includes, the node last). After a class name:
                    (written '.x')        the name as written, when it was
                                          relative or held a reference
                    (added by class mapping '...')
                    [seen above]          merged earlier in this node's
                                          walk, where its includes are
                                          shown; not merged again here
                    [not found, skipped]  missing, skipped as
                                          --ignore-class-notfound allows
                    [not found: the merge fails here]
                    [cycle A -> B -> A: the merge fails here]
                                          it includes itself through these
                    [reference does not resolve: the merge fails here]
                  A failure after the classes (a merge conflict, a
                  reference that does not resolve) follows as lines
                  starting with "!". With --dot: one Graphviz digraph
                  (nodes as ellipses, classes as boxes, each class once,
                  so a class reached twice has two edges in; an edge is
                  labelled with the written name when it differs and
                  dashed when a class mapping added the class; missing
                  classes are red, or grey and dashed when skipped; the
                  edge closing a cycle is red and labelled "cycle"; a node
                  that fails is red). Exit status 0 even when a node fails
                  to merge (the failure is marked); 1 when NODE does not
                  exist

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
      --skip-failed-nodes
                  leave a node whose merge fails out of the exports that
                  queries read (and out of top and inventory of every node),
                  with the warning "Ignoring failed node 'NAME' during
                  inventory build", instead of failing every querying node
      --skip-failed-query-renders
                  drop a parameter or export whose query fails to render
                  instead of failing the node (and leave out of top and
                  inventory of every node a node whose queries fail)
      --pillarenv ENV
                  the environment Salt asks for; takes effect only with
                  --allow-adapter-env-override
      --allow-adapter-env-override
                  let --pillarenv replace a node's own environment before
                  it is merged (automatic parameters, queries, "__layrix__"
                  and the top keys all see it): the named node's for node
                  and top NAME, every node's for top, and each node's in
                  turn for inventory, as Salt asks for each minion
  -j, --jobs N    read and merge on N threads (every command; diff reads
                  both inventories so); 0, the default, means the cores
                  this process may run on, 1 starts no thread. Answers,
                  warnings and errors never depend on it, only how fast
                  they come; -v names the count taken. The threads
                  setting of a --salt-config entry sets it too

Settings from a Salt master:
      --salt-config FILE
                  take the inventory settings from the Salt master's
                  configuration FILE (such as /etc/salt/master, or the
                  directory holding it), read as the master reads it: the
                  file, then the files of its default_include (default
                  master.d/*.conf) and of its include, globs relative to
                  the including file, included files overriding the
                  file's options. The settings come from one tessellon
                  entry: top takes master_tops, every other command the
                  first tessellon entry of ext_pillar, each falling back
                  on the other. A line on standard error names the entry
                  taken when another holds other settings, and the tool
                  warns of an unknown setting as the plug-ins do. The
                  options given on the command line override the entry's
                  settings (a --class-mapping replaces its mappings). An
                  ext_pillar entry without pillarenv takes the master's
                  own pillarenv, as the master passes it
      --salt-entry ENTRY
                  the tessellon entry of --salt-config to take:
                  ext_pillar:N (the Nth tessellon entry of ext_pillar;
                  ext_pillar alone is the first) or master_tops

Output and diagnostics:
      --json      print JSON instead of YAML (explain, check and diff:
                  their report as JSON data; when the inventory cannot be
                  loaded, check and diff print {"error": {"message",
                  "causes", "notes", "file", "line", "column"}}, and
                  explain of a node that fails adds that "error" to its
                  partial report)
      --dot       graph: print a Graphviz digraph instead of the tree
      --no-color  no colours in the reports of explain, check, diff and graph
                  (they are coloured only when standard output is a
                  terminal)
  -v, --verbose   print the log events to standard error: -v adds the debug
                  events, -vv everything (warnings are printed in any case,
                  unless --quiet)
  -q, --quiet     print no warnings on standard error, only errors (not
                  with --verbose)
  -h, --help      print this help and exit
      --version   print the version and exit

Options may stand anywhere on the line; "--" ends them.

Exit status: 0 on success; 1 when the inventory cannot be read or a node
cannot be merged (the message, its causes and, indented below them, the
lines that say where to look: the node, the file and line, the parameter
path, go to standard error); 2 when the command line is wrong or
--salt-config gives no usable settings (a file that cannot be read, no
tessellon entry, a setting of the wrong type). check and diff use 1 for
what they found, and graph marks a node that does not merge in its output
instead, as said above.
)";

// Adjacent literals are joined by the compiler, so the view covers one constant text and nothing
// is built at run time. Without a build definition it reads "tessellon unknown". It carries no
// line break, whereas the help text ends with one.
std::string_view version_line() { return "tessellon " TESSELLON_VERSION; }

}  // namespace tessellon::cli
