#include "cli/graph.h"

#include <cstdio>
#include <map>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "cli/terminal.h"
#include "provenance/class_tree.h"
#include "provenance/merge_record.h"
#include "provenance/repeated_failures.h"
#include "request/error.h"

namespace tessellon::cli {
namespace {

namespace prov = provenance;
using inventory::merge::ClassHandling;
using inventory::merge::ClassListing;

// The name the merge used, or the name as written when it did not resolve.
const std::string& shown_name(const prov::ClassTreeEntry& e) {
  return e.resolved ? *e.resolved : e.written;
}

// The written form when it differs from the name used.
std::optional<std::string> written_form(const prov::ClassTreeEntry& e) {
  if (!e.resolved || *e.resolved == e.written) return std::nullopt;
  return "written '" + e.written + "'";
}

// "added by class mapping '...'" for a class a mapping gave the node.
std::optional<std::string> mapping_origin(const inventory::Inventory& inventory,
                                          const prov::ClassTree& tree,
                                          const prov::ClassTreeEntry& e) {
  if (e.listing != ClassListing::Mapped) return std::nullopt;
  return "added by " + prov::mapping_of(inventory, tree.node, e.index);
}

// "a -> b -> a" of the cycle the merge stopped at.
std::string cycle_chain(const prov::ClassTree& tree) {
  if (tree.error)
    if (const auto* cycle = tree.error->get_if<inventory::Error::ClassInheritanceCycle>())
      return cycle->chain;
  return {};
}

// The bracketed mark of what the merge did with a class; empty for a class
// merged where it stands.
std::string handling_mark(const prov::ClassTree& tree, const prov::ClassTreeEntry& e) {
  switch (e.handling) {
    case ClassHandling::Merging: return {};
    case ClassHandling::AlreadyMerged: return "[seen above]";
    case ClassHandling::MissingSkipped: return "[not found, skipped]";
    case ClassHandling::Missing: return "[not found: the merge fails here]";
    case ClassHandling::Unresolved: return "[reference does not resolve: the merge fails here]";
    case ClassHandling::InProgress:
      return "[cycle " + cycle_chain(tree) + ": the merge fails here]";
  }
  return {};
}

std::string text_of(const inventory::Inventory& inventory, const prov::ClassTree& tree,
                    const Style& style) {
  std::string out = style.bold(tree.node) + "\n";
  for (const prov::ClassTreeEntry& e : tree.entries) {
    std::string line(2 * (e.depth + 1), ' ');
    line += style.cyan(shown_name(e));
    if (auto written = written_form(e)) line += " (" + *written + ")";
    if (auto mapping = mapping_origin(inventory, tree, e)) line += " (" + *mapping + ")";
    const std::string mark = handling_mark(tree, e);
    if (!mark.empty()) {
      line += " ";
      switch (e.handling) {
        case ClassHandling::AlreadyMerged: line += style.dim(mark); break;
        case ClassHandling::MissingSkipped: line += style.yellow(mark); break;
        default: line += style.red(mark); break;
      }
    }
    out += line + "\n";
  }
  if (tree.error && !tree.failed_at_last_entry()) {
    // The error as the tool prints it, each of its lines marked.
    const std::string text = "the merge fails: " + prov::counted_chain(*tree.error);
    std::size_t start = 0;
    while (start <= text.size()) {
      std::size_t end = text.find('\n', start);
      if (end == std::string::npos) end = text.size();
      out += "  " + style.red("! " + text.substr(start, end - start)) + "\n";
      start = end + 1;
    }
  }
  return out;
}

// A quoted Graphviz string: backslashes and quotes escaped, line breaks as \n.
std::string dot_quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "\"";
}

// The Graphviz drawing of many class trees: each node and each class is one
// vertex, each (from, to, written form) one edge, all in the order first met.
class DotGraph {
 public:
  explicit DotGraph(const inventory::Inventory& inventory) : inventory_(inventory) {}

  void add(const prov::ClassTree& tree) {
    std::vector<std::string> attributes{"label=" + dot_quoted(tree.node), "shape=ellipse"};
    if (tree.error) {
      attributes.push_back("color=red");
      attributes.push_back("tooltip=" + dot_quoted(prov::counted_chain(*tree.error)));
    }
    const std::string node_id = vertex("node " + tree.node, std::move(attributes));
    std::vector<std::string> ids;  // of each entry's vertex
    for (const prov::ClassTreeEntry& e : tree.entries) {
      ids.push_back(class_vertex(e));
      const std::string& from = e.parent ? ids[*e.parent] : node_id;
      Edge& edge = add_edge(from, ids.back(), written_form(e) ? e.written : std::string());
      if (auto mapping = mapping_origin(inventory_, tree, e)) edge.mapping = *mapping;
      edge.closes_cycle = edge.closes_cycle || e.handling == ClassHandling::InProgress;
    }
  }

  std::string text() const {
    std::string out = "digraph classes {\n  rankdir=LR;\n  ordering=out;\n  node [shape=box];\n";
    for (const auto& [id, attributes] : vertices_) out += "  " + id + attributes + ";\n";
    for (const Edge& e : edges_) {
      std::vector<std::string> attributes;
      std::string label = e.written;
      if (e.closes_cycle) label += std::string(label.empty() ? "" : "\n") + "cycle";
      if (!label.empty()) attributes.push_back("label=" + dot_quoted(label));
      if (e.closes_cycle) attributes.push_back("color=red");
      if (!e.mapping.empty()) {
        attributes.push_back("style=dashed");
        attributes.push_back("tooltip=" + dot_quoted(e.mapping));
      }
      out += "  " + e.from + " -> " + e.to + bracketed(attributes) + ";\n";
    }
    return out + "}\n";
  }

 private:
  struct Edge {
    std::string from, to, written;
    std::string mapping;  // what added the class, for a mapped class
    bool closes_cycle = false;
  };

  static std::string bracketed(const std::vector<std::string>& attributes) {
    if (attributes.empty()) return {};
    std::string out = " [";
    for (std::size_t i = 0; i < attributes.size(); ++i) out += (i ? ", " : "") + attributes[i];
    return out + "]";
  }

  // The vertex of a class as the merge found it (or did not).
  std::string class_vertex(const prov::ClassTreeEntry& e) {
    const std::string& name = shown_name(e);
    std::vector<std::string> attributes;
    switch (e.handling) {
      case ClassHandling::MissingSkipped:
        attributes = {"label=" + dot_quoted(name + "\n(not found, skipped)"), "style=dashed",
                      "color=gray"};
        break;
      case ClassHandling::Missing:
        attributes = {"label=" + dot_quoted(name + "\n(not found)"), "color=red"};
        break;
      case ClassHandling::Unresolved:
        attributes = {"label=" + dot_quoted(name + "\n(reference does not resolve)"), "color=red"};
        break;
      default: attributes = {"label=" + dot_quoted(name)}; break;
    }
    return vertex("class " + name, std::move(attributes));
  }

  // The quoted id of a vertex, declared with `attributes` when first met.
  std::string vertex(const std::string& key, std::vector<std::string> attributes) {
    std::string id = dot_quoted(key);
    if (vertex_ids_.emplace(id, vertices_.size()).second)
      vertices_.emplace_back(id, bracketed(attributes));
    return id;
  }

  Edge& add_edge(const std::string& from, const std::string& to, const std::string& written) {
    auto [at, added] = edge_ids_.emplace(std::tie(from, to, written), edges_.size());
    if (added) edges_.push_back(Edge{from, to, written, {}, false});
    return edges_[at->second];
  }

  const inventory::Inventory& inventory_;
  std::vector<std::pair<std::string, std::string>> vertices_;  // id, attributes
  std::map<std::string, std::size_t> vertex_ids_;
  std::vector<Edge> edges_;
  std::map<std::tuple<std::string, std::string, std::string>, std::size_t> edge_ids_;
};

}  // namespace

Report graph(Session& session, const CommandLine& command_line) {
  const inventory::Inventory& inventory = session.inventory();
  std::vector<std::string> names;
  if (command_line.node_name) {
    names.push_back(*command_line.node_name);
  } else {
    for (auto entry : inventory.nodes) names.push_back(entry.key);
  }
  const Style style(stdout, command_line.no_color);
  DotGraph dot(inventory);
  std::string text;
  for (const std::string& name : names) {
    auto tree = prov::class_tree(inventory, name);
    if (!tree.ok())
      return Report{1, {}, {}, request::merge_failure(inventory, name, std::move(tree.error()))};
    if (command_line.dot) {
      dot.add(*tree);
    } else {
      text += text_of(inventory, *tree, style);
    }
  }
  return Report{0, command_line.dot ? dot.text() : std::move(text), {}, {}};
}

}  // namespace tessellon::cli
