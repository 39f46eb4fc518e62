/*
 * Opens two inventories as separate sessions whose settings differ only in the inventory path,
 * then merges the nodes found on both sides and compares the results. read_side flattens a merged
 * node into parameter leaves keyed by path, compare turns two such sides into a NodeChanges, and
 * as_data or as_text writes the collected changes. A merge failure travels as data inside Side, so
 * one broken node does not stop the others; a load failure or an unknown node name ends the run
 * early.
 */
#include "cli/diff.h"

#include <cstdio>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string_view>
#include <system_error>
#include <utility>
#include <vector>

#include "cli/error_report.h"
#include "cli/json_output.h"
#include "cli/session.h"
#include "cli/terminal.h"

namespace tessellon::cli {
namespace {

using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;
using inventory::value::ValueList;

// One node as the comparison sees it: its parameter leaves by path (a:b), in
// order, each with its one-line JSON text; or the error of its merge.
struct Side {
  std::vector<std::pair<std::string, Value>> leaves;
  // Position in `leaves` of each path, so that compare can look a path up while `leaves` itself
  // keeps the parameter order for the output.
  std::map<std::string, std::size_t> index;
  std::vector<std::string> classes;
  std::vector<std::string> applications;
  std::string environment;
  // When set, the merge failed and the fields above are empty, so they must not be compared as if
  // the node had no parameters.
  std::optional<std::string> error;
};

// Merges one node and flattens its parameters depth first with an explicit stack instead of
// recursion. For {a: {b: 1, c: {}}, d: 2} the leaves are a:b, a:c and d, in that order.
Side read_side(Session& session, const std::string& name) {
  Side side;
  auto merged = session.merge(name);
  if (!merged.ok()) {
    side.error = merged.error().to_string();
    return side;
  }
  const inventory::elements::Node& node = merged.value();
  side.classes = node.classes;
  side.applications = node.applications.items();
  side.environment = node.environment.str();
  struct Pending {
    std::string path;
    Value value;
  };
  std::vector<Pending> stack;
  std::vector<Pending> top;
  for (auto entry : node.parameters) top.push_back(Pending{entry.key.path_text(), entry.value});
  // The stack gives back the last item pushed, so entries go on in reverse to come off in their
  // original order; the children below are pushed the same way.
  for (auto it = top.rbegin(); it != top.rend(); ++it) stack.push_back(std::move(*it));
  while (!stack.empty()) {
    Pending p = std::move(stack.back());
    stack.pop_back();
    const auto* hash = p.value.get_if<inventory::value::Hash>();
    // Only a non-empty hash is opened. An empty one stays a leaf, since it has no children to
    // stand for it and its path would otherwise vanish from the comparison. Lists are leaves too,
    // so a change to one item shows the whole list as changed.
    if (hash && !hash->map->empty()) {
      std::vector<Pending> children;
      for (auto entry : *hash->map)
        children.push_back(Pending{p.path + ":" + entry.key.path_text(), entry.value});
      for (auto it = children.rbegin(); it != children.rend(); ++it)
        stack.push_back(std::move(*it));
      continue;
    }
    // The index is written before the leaf is appended: the current size is the position the leaf
    // is about to take, and the path is moved away by the next line.
    side.index[p.path] = side.leaves.size();
    side.leaves.emplace_back(std::move(p.path), std::move(p.value));
  }
  return side;
}

Value strings(const std::vector<std::string>& items) {
  ValueList list;
  for (const std::string& s : items) list.push_back(Value::string(s));
  return Value::array(std::move(list));
}

std::string inline_list(const std::vector<std::string>& items) {
  return to_json_line(strings(items));
}

struct NodeChanges {
  std::vector<std::pair<std::string, Value>> added, removed;
  std::vector<std::tuple<std::string, Value, Value>> changed;
  // Set only when the two merge outcomes differ in their error text.
  std::optional<std::pair<std::string, std::string>> error;  // old, new ("" when it merges)
  bool classes = false, applications = false, environment = false;
  // Both sides are kept because the writers read the old and new classes, applications and
  // environment from them; the flags above only say which of these changed.
  Side old_side, new_side;
  // Decides whether the node is reported at all. A node that fails with the same message on both
  // sides has nothing set here and counts as unchanged.
  bool any() const {
    return !added.empty() || !removed.empty() || !changed.empty() || error || classes ||
           applications || environment;
  }
};

// Takes both sides by value so that they can be moved into the result once the comparison is
// finished.
NodeChanges compare(Side old_side, Side new_side) {
  NodeChanges c;
  // With a failure on either side the leaves are not compared: the failed side has none, so every
  // parameter of the other would show up as added or removed.
  if (old_side.error || new_side.error) {
    if (old_side.error != new_side.error)
      c.error = std::make_pair(old_side.error.value_or(""), new_side.error.value_or(""));
    c.old_side = std::move(old_side);
    c.new_side = std::move(new_side);
    return c;
  }
  // Removed and changed paths come out in the old side's order; the second loop finds the added
  // ones in the new side's order.
  for (const auto& [path, value] : old_side.leaves) {
    auto it = new_side.index.find(path);
    if (it == new_side.index.end()) {
      c.removed.emplace_back(path, value);
      continue;
    }
    const Value& now = new_side.leaves[it->second].second;
    // Values are compared by their JSON text, the same form the text report prints. The number 80
    // and the string "80" therefore differ.
    if (to_json_line(value) != to_json_line(now)) c.changed.emplace_back(path, value, now);
  }
  for (const auto& [path, value] : new_side.leaves)
    if (!old_side.index.count(path)) c.added.emplace_back(path, value);
  // These are plain vector comparisons, so order counts: classes [a, b] against [b, a] is a
  // change.
  c.classes = old_side.classes != new_side.classes;
  c.applications = old_side.applications != new_side.applications;
  c.environment = old_side.environment != new_side.environment;
  // The moves come last because the loops above still refer to the leaves and indexes of both
  // sides.
  c.old_side = std::move(old_side);
  c.new_side = std::move(new_side);
  return c;
}

Value change_pair(Value old_value, Value new_value) {
  Map m;
  m.insert(Key("old"), std::move(old_value));
  m.insert(Key("new"), std::move(new_value));
  return Value::hash(std::move(m));
}

Value as_data(const std::vector<std::string>& added, const std::vector<std::string>& removed,
              const std::vector<std::pair<std::string, NodeChanges>>& changed) {
  Map out;
  out.insert(Key("added"), strings(added));
  out.insert(Key("removed"), strings(removed));
  Map nodes;
  for (const auto& [name, c] : changed) {
    Map m;
    if (c.error) {
      // An empty message means that side merges, and it is written as null. A node that broke in
      // the new inventory gets {old: null, new: message}.
      m.insert(Key("error"),
               change_pair(c.error->first.empty() ? Value() : Value::string(c.error->first),
                           c.error->second.empty() ? Value() : Value::string(c.error->second)));
    }
    // The parameters entry is written for every changed node, even with all three maps empty,
    // while the error, classes, applications and environment entries appear only when they differ.
    Map params;
    Map a, r, ch;
    for (const auto& [path, v] : c.added) a.insert(Key(path), v);
    for (const auto& [path, v] : c.removed) r.insert(Key(path), v);
    for (const auto& [path, o, n] : c.changed) ch.insert(Key(path), change_pair(o, n));
    params.insert(Key("added"), Value::hash(std::move(a)));
    params.insert(Key("removed"), Value::hash(std::move(r)));
    params.insert(Key("changed"), Value::hash(std::move(ch)));
    m.insert(Key("parameters"), Value::hash(std::move(params)));
    if (c.classes)
      m.insert(Key("classes"),
               change_pair(strings(c.old_side.classes), strings(c.new_side.classes)));
    if (c.applications)
      m.insert(Key("applications"),
               change_pair(strings(c.old_side.applications), strings(c.new_side.applications)));
    if (c.environment)
      m.insert(Key("environment"), change_pair(Value::string(c.old_side.environment),
                                               Value::string(c.new_side.environment)));
    nodes.insert(Key(name), Value::hash(std::move(m)));
  }
  out.insert(Key("changed"), Value::hash(std::move(nodes)));
  return Value::hash(std::move(out));
}

std::string as_text(const std::vector<std::string>& added, const std::vector<std::string>& removed,
                    const std::vector<std::pair<std::string, NodeChanges>>& changed,
                    const Style& style) {
  std::string out;
  for (const auto& [name, c] : changed) {
    out += style.bold("changed node " + name) + "\n";
    if (c.error) {
      // The empty half of the pair tells the direction: an empty old message means the node merged
      // before and fails now, an empty new one means the reverse, and two messages mean it fails
      // on both sides with different text.
      if (c.error->first.empty()) {
        out += "  " + style.red("! no longer merges: " + c.error->second) + "\n";
      } else if (c.error->second.empty()) {
        out += "  " + style.green("! merges again (was: " + c.error->first + ")") + "\n";
      } else {
        out += "  " +
               style.yellow("! fails differently: " + c.error->first + " -> " + c.error->second) +
               "\n";
      }
    }
    if (c.environment)
      out += "  " +
             style.yellow("~ environment: " + c.old_side.environment + " -> " +
                          c.new_side.environment) +
             "\n";
    if (c.classes)
      out += "  " +
             style.yellow("~ classes: " + inline_list(c.old_side.classes) + " -> " +
                          inline_list(c.new_side.classes)) +
             "\n";
    if (c.applications)
      out += "  " +
             style.yellow("~ applications: " + inline_list(c.old_side.applications) + " -> " +
                          inline_list(c.new_side.applications)) +
             "\n";
    for (const auto& [path, o, n] : c.changed)
      out += "  " + style.yellow("~ " + path + ": " + to_json_line(o) + " -> " + to_json_line(n)) +
             "\n";
    for (const auto& [path, v] : c.added)
      out += "  " + style.green("+ " + path + ": " + to_json_line(v)) + "\n";
    for (const auto& [path, v] : c.removed)
      out += "  " + style.red("- " + path + ": " + to_json_line(v)) + "\n";
  }
  for (const std::string& name : added) out += style.green("added node " + name) + "\n";
  for (const std::string& name : removed) out += style.red("removed node " + name) + "\n";
  // `changed` holds only nodes with a difference, so the three sizes add up to the nodes reported.
  // Two changed and one added give "3 nodes differ (2 changed, 1 added, 0 removed)".
  const std::size_t total = changed.size() + added.size() + removed.size();
  if (total == 0) {
    out += "no differences\n";
  } else {
    out += std::to_string(total) + (total == 1 ? " node differs" : " nodes differ") + " (" +
           std::to_string(changed.size()) + " changed, " + std::to_string(added.size()) +
           " added, " + std::to_string(removed.size()) + " removed)\n";
  }
  return out;
}

// Status of a diff whose inventory cannot be loaded.
constexpr int kUnloaded = 2;

// The load error of one side, placed by the argument that named it (the
// argument stands in for the storage setting the notes would blame). An
// argument that names nothing is the whole story.
request::NotedError side_failure(request::NotedError noted, std::string_view argument,
                                 const std::string& path) {
  const std::string named = std::string(argument) + " (the " +
                            (argument == "OLD" ? "first" : "second") + " argument of diff)";
  std::error_code ec;
  if (!std::filesystem::exists(path, ec)) {
    noted.notes = {named + " names '" + path + "', which does not exist"};
    return noted;
  }
  // The path exists, so the original notes still help; the argument's note goes in front of them
  // to say which inventory they concern.
  noted.notes.insert(noted.notes.begin(), "in the inventory of " + named + ": '" + path + "'");
  return noted;
}

}  // namespace

Report diff(const CommandLine& command_line) {
  // Each side starts from a full copy of the command line, so options such as class mappings apply
  // equally to both and a difference can only come from the inventories.
  CommandLine old_line = command_line;
  CommandLine new_line = command_line;
  // The storage type decides which setting names the inventory, a single file or a base directory;
  // the arguments OLD and NEW replace whatever that setting held.
  if (command_line.settings.options.storage.storage_type ==
      inventory::options::StorageType::YamlFile) {
    old_line.settings.options.storage.yaml_file.inventory_file = command_line.diff_old;
    new_line.settings.options.storage.yaml_file.inventory_file = command_line.diff_new;
  } else {
    old_line.settings.options.storage.yaml_fs.inventory_base_uri = command_line.diff_old;
    new_line.settings.options.storage.yaml_fs.inventory_base_uri = command_line.diff_new;
  }
  // OLD is opened first and a failure returns at once, so when neither inventory loads only the
  // error of OLD is reported.
  auto old_session = Session::open(old_line);
  if (!old_session.ok())
    return error_report(kUnloaded,
                        side_failure(std::move(old_session.error()), "OLD", command_line.diff_old),
                        command_line.json);
  auto new_session = Session::open(new_line);
  if (!new_session.ok())
    return error_report(kUnloaded,
                        side_failure(std::move(new_session.error()), "NEW", command_line.diff_new),
                        command_line.json);
  const auto& old_nodes = old_session->inventory().nodes;
  const auto& new_nodes = new_session->inventory().nodes;

  std::vector<std::string> names;
  // Without named nodes, the old inventory's nodes come first in their order, followed by those
  // found only in the new one, so a node in both is listed once.
  if (command_line.diff_nodes.empty()) {
    for (auto entry : old_nodes) names.push_back(entry.key);
    for (auto entry : new_nodes)
      if (!old_nodes.find(entry.key)) names.push_back(entry.key);
  } else {
    // Names are checked before the first merge. A name in just one inventory is accepted and is
    // later reported as added or removed.
    for (const std::string& name : command_line.diff_nodes)
      if (!old_nodes.find(name) && !new_nodes.find(name))
        return Report{2, "", "node '" + name + "' is in neither inventory", {}};
    names = command_line.diff_nodes;
  }
  std::vector<std::string> added, removed;
  std::vector<std::pair<std::string, NodeChanges>> changed;
  ProgressLine progress("comparing", names.size());
  std::size_t done = 0;
  for (const std::string& name : names) {
    const bool in_old = old_nodes.find(name) != nullptr;
    const bool in_new = new_nodes.find(name) != nullptr;
    if (in_old && !in_new) removed.push_back(name);
    if (!in_old && in_new) added.push_back(name);
    if (in_old && in_new) {
      // Only a node present on both sides is merged; an added or removed one is reported by name
      // alone.
      NodeChanges c = compare(read_side(*old_session, name), read_side(*new_session, name));
      if (c.any()) changed.emplace_back(name, std::move(c));
    }
    progress.update(++done);
  }
  progress.done();
  // Status 1 covers differences of any kind, including a node whose merge error changed.
  const int status = changed.empty() && added.empty() && removed.empty() ? 0 : 1;
  if (command_line.json) return Report{status, to_json(as_data(added, removed, changed)), {}, {}};
  return Report{
      status, as_text(added, removed, changed, Style(stdout, command_line.no_color)), {}, {}};
}

}  // namespace tessellon::cli
