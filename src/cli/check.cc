/*
 * Checks a whole inventory in three passes and turns what it found into a report. The first pass
 * merges every node with recording on, noting failures, the classes that resolved and the keys
 * written with the override prefix. The second pass merges again the nodes that hold inventory
 * queries, since their answers need the exports of the others. The third adds context notes to the
 * errors and gathers the warnings. The passes share vectors indexed by a node's position in the
 * table, and the resulting Findings are then rendered as either JSON data or text.
 */
#include "cli/check.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "cli/error_report.h"
#include "cli/json_output.h"
#include "cli/terminal.h"
#include "inventory/merge.h"
#include "provenance/definitions.h"
#include "provenance/merge_record.h"
#include "provenance/repeated_failures.h"
#include "provenance/source_lines.h"
#include "request/error.h"

namespace tessellon::cli {
namespace {

namespace prov = provenance;
using inventory::Error;
using inventory::value::Key;
using inventory::value::Map;
using inventory::value::Value;
using inventory::value::ValueList;

struct Failure {
  std::string node;
  request::NotedError noted;
};

// One key written with the override prefix, over every node that merged it.
struct OverrideUse {
  std::string where;
  std::string source;
  std::string path;
  // Starts false and turns true for good once one merging node has an earlier value at the path,
  // so a single such node is enough to silence the warning.
  bool overrode = false;
};

struct Findings {
  std::size_t nodes = 0;
  std::vector<Failure> failures;
  std::vector<std::pair<std::string, std::string>> unused_classes;  // name, file
  std::vector<OverrideUse> empty_overrides;
  // Nodes that fail their own merge, as queries see them when some node
  // queries: left out of the exports inventory with --skip-failed-nodes,
  // failing every querying node without it.
  std::vector<std::string> query_skips;
  std::size_t querying = 0;
  bool skipping = false;
};

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again: "a\nb" with "\n" to "\n  " gives "a\n  b" and stops. `from` must not be empty,
// because an empty text is found at every position.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos;
       at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

Findings run_checks(const inventory::Inventory& inv) {
  Findings f;
  const std::size_t n = inv.nodes.size();
  f.nodes = n;
  // Filled in up to two rounds: a node's own merge failure first, then failures of its queries. An
  // empty entry at the end means the node merged.
  std::vector<std::optional<Error>> errors(n);
  std::vector<bool> querying(n, false);
  std::vector<std::string> names;
  names.reserve(n);
  std::set<std::string> used;
  std::map<std::string, OverrideUse> overrides;  // by file and written path
  std::vector<std::string> override_order;
  prov::SourceLines lines;

  ProgressLine progress("checking", n);
  std::size_t i = 0;
  for (auto entry : inv.nodes) {
    names.push_back(entry.key);
    prov::RecordedMerge r = prov::record_merge(inv, entry.key, nullptr);
    // The steps are read before the result is looked at, so classes that a failing node resolved
    // still count as used.
    for (const prov::ClassStep& s : r.record.steps)
      if (s.resolved) used.insert(*s.resolved);
    const auto& layers = r.record.layers;
    for (std::size_t l = 0; l < layers.size(); ++l) {
      for (prov::Tree tree : {prov::Tree::Parameters, prov::Tree::Exports}) {
        for (const prov::Definition& d : prov::overrides_in(layers[l], tree, inv.merge_config)) {
          const std::string where = lines.where(d, tree);
          // Nodes that share a class reach the same definition again and again; this key folds
          // them into one entry. The NUL between the parts keeps them apart: without it "a" with
          // "bc" and "ab" with "c" would give the same key.
          const std::string key =
              where + '\0' + prov::join_path(d.written_path) + '\0' + prov::layer_name(layers[l]);
          auto [it, fresh] = overrides.try_emplace(key);
          if (fresh) {
            it->second = OverrideUse{where, prov::layer_name(layers[l]),
                                     (tree == prov::Tree::Parameters ? "parameter " : "export ") +
                                         prov::join_path(d.path),
                                     false};
            // The map sorts by key, so the order in which overrides were first met is kept
            // separately for the warnings.
            override_order.push_back(key);
          }
          if (!it->second.overrode)
            it->second.overrode =
                !prov::definitions_of(layers, tree, d.path, inv.merge_config, l).empty();
        }
      }
    }
    if (!r.result.ok()) {
      errors[i] = std::move(r.result.error());
    } else {
      // Only a node that merged can be marked as querying, so up to the second pass no node has
      // both an error and this mark.
      querying[i] = inventory::merge::holds_inv_query(r.result.value());
    }
    progress.update(++i);
  }

  // Querying nodes, as Salt answers them: the exports inventory is built in
  // table order and fails at the first node that does not merge.
  f.skipping = inv.merge_config.skip_failed_nodes;
  f.querying = static_cast<std::size_t>(std::count(querying.begin(), querying.end(), true));
  // Collected before the query pass adds its own errors, so the list holds nodes whose own merge
  // failed and not those that fail merely through a query.
  if (f.querying > 0)
    for (std::size_t k = 0; k < n; ++k)
      if (errors[k]) f.query_skips.push_back(names[k]);
  // Stays empty when failed nodes are skipped. Otherwise it is the lowest failing index: with
  // nodes a, b, c where a queries and b fails, it is 1, and a is then reported as failing because
  // of b.
  std::optional<std::size_t> first_failed;
  for (std::size_t k = 0; k < n && !first_failed && !f.skipping; ++k)
    if (errors[k]) first_failed = k;
  std::optional<inventory::inv_query::ExportsInventory> exports;
  std::optional<inventory::inv_query::AnswerMemo> answers;
  for (std::size_t k = 0; k < n; ++k) {
    if (!querying[k]) continue;
    if (first_failed) {
      errors[k] = Error::node_not_found(names[*first_failed], *errors[*first_failed]);
      continue;
    }
    // Built at the first querying node that needs it and shared by the later ones, so an inventory
    // without queries never pays for it. If building fails, `exports` stays empty and the next
    // querying node tries again, which gives it an error of its own.
    if (!exports) {
      auto built = inv.build_inventory_map();
      if (!built.ok()) {
        errors[k] = std::move(built.error());
        continue;
      }
      exports = std::move(built.value());
      answers.emplace(*exports);
    }
    // Only the error of this second merge matters; the merged value is dropped. The memo is passed
    // to each querying node so that they share it.
    auto again = inv.merge_node(names[k], {.exports_inventory = &*exports, .answers = &*answers});
    if (!again.ok()) errors[k] = std::move(again.error());
  }
  progress.done();

  // This loop moves the errors out, so it has to come after the query pass, which still reads the
  // error of the first failed node.
  for (std::size_t k = 0; k < n; ++k) {
    if (!errors[k]) continue;
    // Must be worked out before the next statement moves the error away.
    const bool hidden_by_failure =
        first_failed && querying[k] && errors[k]->kind() == Error::Kind::NodeNotFound;
    request::NotedError noted = request::merge_failure(inv, names[k], std::move(*errors[k]));
    if (hidden_by_failure) {
      // The node whose merge broke the queries is reported with its own
      // context above: its lines (indented) are not repeated here.
      std::vector<std::string> kept;
      // A note is dropped only when it begins with two spaces; an empty note or one with a single
      // leading space stays.
      for (std::string& note : noted.notes)
        if (note.compare(0, 2, "  ") != 0) kept.push_back(std::move(note));
      noted.notes = std::move(kept);
    }
    f.failures.push_back(Failure{names[k], std::move(noted)});
  }
  for (auto entry : inv.classes)
    if (!used.count(entry.key))
      f.unused_classes.emplace_back(entry.key, prov::SourceLines::file_of(entry.value.source));
  // Each key in the order list was inserted into the map along with it, so the lookup by [] never
  // creates an entry.
  for (const std::string& key : override_order)
    if (!overrides[key].overrode) f.empty_overrides.push_back(overrides[key]);
  return f;
}

// The lists are written even when empty, so a reader of the JSON finds the same keys for every
// inventory that was checked. A node has at most one failure, so the subtraction for "merged"
// cannot go below zero.
Value as_data(const Findings& f) {
  Map out;
  out.insert(Key("nodes"), Value::integer(static_cast<std::int64_t>(f.nodes)));
  out.insert(Key("merged"), Value::integer(static_cast<std::int64_t>(f.nodes - f.failures.size())));
  ValueList failures;
  for (const Failure& failure : f.failures) {
    Map m;
    m.insert(Key("node"), Value::string(failure.node));
    m.insert(Key("error"), Value::string(failure.noted.error.to_string()));
    ValueList causes, notes;
    for (const std::string& c : cause_lines(failure.noted.error))
      causes.push_back(Value::string(c));
    for (const std::string& note : failure.noted.notes) notes.push_back(Value::string(note));
    m.insert(Key("causes"), Value::array(std::move(causes)));
    m.insert(Key("notes"), Value::array(std::move(notes)));
    failures.push_back(Value::hash(std::move(m)));
  }
  out.insert(Key("failed"), Value::array(std::move(failures)));
  Map skips;
  ValueList skipped;
  for (const std::string& name : f.query_skips) skipped.push_back(Value::string(name));
  skips.insert(Key("nodes"), Value::array(std::move(skipped)));
  skips.insert(Key("skipping"), Value::boolean(f.skipping));
  out.insert(Key("query_skips"), Value::hash(std::move(skips)));
  // Both kinds of warning go into one list, unused classes first; "kind" tells a reader which
  // other keys to expect.
  ValueList warnings;
  for (const auto& [name, file] : f.unused_classes) {
    Map m;
    m.insert(Key("kind"), Value::string("unused class"));
    m.insert(Key("class"), Value::string(name));
    m.insert(Key("file"), Value::string(file));
    warnings.push_back(Value::hash(std::move(m)));
  }
  for (const OverrideUse& o : f.empty_overrides) {
    Map m;
    m.insert(Key("kind"), Value::string("override of nothing"));
    m.insert(Key("path"), Value::string(o.path));
    m.insert(Key("where"), Value::string(o.where));
    m.insert(Key("source"), Value::string(o.source));
    warnings.push_back(Value::hash(std::move(m)));
  }
  out.insert(Key("warnings"), Value::array(std::move(warnings)));
  return Value::hash(std::move(out));
}

// Failures come first, then warnings, the line on skipped nodes and last the totals. Unlike the
// JSON form, errors and causes go through the counted_text and counted_causes helpers.
std::string as_text(const Findings& f, const Style& style) {
  std::string out;
  for (const Failure& failure : f.failures) {
    out += style.red("error") + ": node " + style.bold(failure.node) + ": " +
           prov::counted_text(failure.noted.error) + "\n";
    // A cause of several lines (a list of resolve errors) keeps its items
    // indented under its first line.
    for (const std::string& c : prov::counted_causes(failure.noted.error))
      out += "  caused by: " + replace_all(c, "\n", "\n  ") + "\n";
    for (const std::string& note : failure.noted.notes) out += "  " + note + "\n";
  }
  for (const auto& [name, file] : f.unused_classes)
    out += style.yellow("warning") + ": class '" + name + "' (" + file + ") is used by no node\n";
  for (const OverrideUse& o : f.empty_overrides)
    out += style.yellow("warning") + ": " + o.path + " is written with the override prefix in " +
           o.where + " (" + o.source + "), but no node that merges it has an earlier value there\n";
  // The list is filled only when some node queries, so this line is absent from an inventory
  // without queries even if nodes fail.
  if (!f.query_skips.empty()) {
    const std::string count =
        f.query_skips.size() == 1 ? "1 node that fails" : std::to_string(f.query_skips.size()) + " nodes that fail";
    if (f.skipping)
      out += "queries skip " + count + " to merge (--skip-failed-nodes)\n";
    else
      out += "queries would skip " + count + " to merge if --skip-failed-nodes were given; " +
             "without it every querying node fails\n";
  }
  // With 5 nodes, 2 failures and one unused class the last line reads "5 nodes checked: 3 merged,
  // 2 failed; 1 warning".
  const std::size_t warnings = f.unused_classes.size() + f.empty_overrides.size();
  out += std::to_string(f.nodes) +
         " nodes checked: " + std::to_string(f.nodes - f.failures.size()) + " merged, " +
         std::to_string(f.failures.size()) + " failed; " + std::to_string(warnings) +
         (warnings == 1 ? " warning\n" : " warnings\n");
  return out;
}

}  // namespace

Report check(Session& session, const CommandLine& command_line) {
  const Findings f = run_checks(session.inventory());
  const int status = f.failures.empty() ? 0 : 1;
  // The JSON branch returns before a Style is made, so no colour can get into the document.
  if (command_line.json) return Report{status, to_json(as_data(f)), {}, {}};
  return Report{status, as_text(f, Style(stdout, command_line.no_color)), {}, {}};
}

}  // namespace tessellon::cli
