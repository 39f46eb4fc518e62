/*
 * Explains how one node's merge came to its result, by merging the node with a record of each step
 * and then working back from that record. explain_node turns away an unknown name and hands a
 * known one to an Explainer, whose run gives a reason for each class and a list of contributions
 * for each parameter leaf. A failed merge yields its error along with whatever the record already
 * held. The Explainer's methods share the recorded merge and the exports, so run has to fill these
 * before the others read them. Definitions are shown as written, with references and queries
 * unresolved, through written_text.
 */
#include "provenance/explanation.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory/value/inv_query.h"
#include "inventory/value/reference.h"
#include "provenance/definitions.h"
#include "provenance/merge_record.h"
#include "provenance/source_lines.h"

namespace tessellon::provenance {
namespace {

using inventory::value::Value;

// Containers deeper than this are written as "..." in a written value.
constexpr std::size_t kMaxWrittenDepth = 8;
// Node names listed in a query's rule before "and N more".
constexpr std::size_t kMaxListedNodes = 8;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string reference_text(inventory::value::SegmentView segments) {
  return "${" + inventory::value::format_segments(segments) + "}";
}

void append_operand(std::string& out, const inventory::inv_query::Operand& o) {
  switch (o.kind) {
    case inventory::inv_query::Operand::Kind::ExportPath:
      out += "exports:" + join_path(o.path);
      return;
    case inventory::inv_query::Operand::Kind::SelfPath: out += "self:" + join_path(o.path); return;
    // A literal goes back through written_text, so its depth count starts again at 0.
    case inventory::inv_query::Operand::Kind::Literal: out += written_text(o.literal); return;
  }
}

// Each part brings its own trailing space, so the closing bracket needs none: a query with no
// flags, path or condition gives "$[ ]".
std::string query_text(const inventory::inv_query::InvQueryData& q) {
  std::string out = "$[ ";
  if (q.needs_all_envs) out += "+AllEnvs ";
  if (q.ignore_failed_render) out += "+IgnoreErrors ";
  if (q.value_path) out += "exports:" + join_path(*q.value_path) + " ";
  if (q.condition) {
    out += "if ";
    const inventory::inv_query::LogicTest& c = *q.condition;
    for (std::size_t i = 0; i < c.tests.size(); ++i) {
      // operators[i - 1] joins test i to the one before it, so n tests need at least n - 1
      // operators. With two tests only operators[0] is read.
      if (i) out += c.operators[i - 1] == inventory::inv_query::LogicalOp::And ? "and " : "or ";
      append_operand(out, c.tests[i].left);
      out += c.tests[i].op == inventory::inv_query::ComparisonOp::Equal ? " == " : " != ";
      append_operand(out, c.tests[i].right);
      out += " ";
    }
  }
  return out + "]";
}

// Appends v in the form an administrator would recognise from the source. Scalars, references and
// queries return from the switch before the depth check, so they are written in full at whatever
// depth they stand. Strings get no quotes: the text "true" and the boolean look alike.
void append_written(std::string& out, const Value& v, std::size_t depth) {
  switch (v.kind()) {
    case inventory::value::Kind::Null: out += "null"; return;
    case inventory::value::Kind::Boolean:
      out += v.get<inventory::value::Boolean>().value ? "true" : "false";
      return;
    case inventory::value::Kind::Integer:
      out += std::to_string(v.get<inventory::value::Integer>().value);
      return;
    case inventory::value::Kind::Real: out += v.get<inventory::value::Real>().text; return;
    case inventory::value::Kind::String: out += v.get<inventory::value::String>().text; return;
    case inventory::value::Kind::Reference:
      out += reference_text(v.get<inventory::value::Reference>().segments);
      return;
    case inventory::value::Kind::StringWithReference:
      for (const inventory::value::ReferencePart& p :
           v.get<inventory::value::StringWithReference>().parts)
        out += p.kind() == inventory::value::ReferencePart::Kind::Literal
                   ? p.text().str()
                   : reference_text(p.segments());
      return;
    case inventory::value::Kind::InvQuery:
      out += query_text(v.get<inventory::value::InvQuery>().query.get());
      return;
    case inventory::value::Kind::StringWithInvQuery:
      for (const inventory::value::QueryPart& p :
           v.get<inventory::value::StringWithInvQuery>().parts)
        out += p.kind() == inventory::value::QueryPart::Kind::Literal ? p.text().str()
                                                                    : query_text(p.query().get());
      return;
    case inventory::value::Kind::OverrideMarker:
      // A marker is not a container, so the inner value keeps the same depth. The marker itself
      // leaves no trace in the text; explain_leaf names it in the rule.
      append_written(out, *v.get<inventory::value::OverrideMarker>().inner, depth);
      return;
    case inventory::value::Kind::ConstantMarker:
      append_written(out, *v.get<inventory::value::ConstantMarker>().inner, depth);
      return;
    default: break;
  }
  // The outermost container has depth 0, so eight nested levels (0 to 7) are written out and a
  // ninth becomes "...".
  if (depth >= kMaxWrittenDepth) {
    out += "...";
    return;
  }
  if (const auto* a = v.get_if<inventory::value::Array>()) {
    out += "[";
    bool first = true;
    for (const Value& item : *a->items) {
      if (!first) out += ", ";
      first = false;
      append_written(out, item, depth + 1);
    }
    out += "]";
    return;
  }
  if (const auto* h = v.get_if<inventory::value::Hash>()) {
    out += "{";
    bool first = true;
    for (auto entry : *h->map) {
      if (!first) out += ", ";
      first = false;
      out += entry.key.path_text() + ": ";
      append_written(out, entry.value, depth + 1);
    }
    out += "}";
    return;
  }
  out += v.to_string();
}

// Whether v itself is a reference or query, alone or inside a string, looking through markers. It
// does not look into containers: a list with a reference among its items answers false.
bool holds_carrier(const Value& v) {
  switch (v.kind()) {
    case inventory::value::Kind::Reference:
    case inventory::value::Kind::StringWithReference:
    case inventory::value::Kind::InvQuery:
    case inventory::value::Kind::StringWithInvQuery: return true;
    case inventory::value::Kind::OverrideMarker:
      return holds_carrier(*v.get<inventory::value::OverrideMarker>().inner);
    case inventory::value::Kind::ConstantMarker:
      return holds_carrier(*v.get<inventory::value::ConstantMarker>().inner);
    default: return false;
  }
}

// Takes off one marker, if there is one. The result refers to v or to a value v holds, so it must
// not outlive v.
const Value& unmarked(const Value& v) {
  if (const auto* o = v.get_if<inventory::value::OverrideMarker>()) return *o->inner;
  if (const auto* c = v.get_if<inventory::value::ConstantMarker>()) return *c->inner;
  return v;
}

// Ten names give the first eight and " and 2 more"; exactly eight give no tail, and an empty list
// gives "none".
std::string listed(const std::vector<std::string>& names) {
  std::string out;
  for (std::size_t i = 0; i < names.size() && i < kMaxListedNodes; ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  if (names.size() > kMaxListedNodes)
    out += " and " + std::to_string(names.size() - kMaxListedNodes) + " more";
  return out.empty() ? "none" : out;
}

// Explains a single node. Call run first: the other methods use recorded_ without checking that it
// is set. The node must exist in the inventory, because partial dereferences it unchecked.
class Explainer {
 public:
  Explainer(const inventory::Inventory& inventory, std::string_view name)
      : inventory_(inventory), name_(name) {}

  Result<Explanation, FailedExplanation> run(const std::vector<std::string>& under) {
    // exports_ goes in by address so that query_rule can later name the nodes a query looked at.
    // If it stays empty, query_rule gives a plain "query".
    recorded_.emplace(record_merge(inventory_, name_, &exports_));
    if (!recorded_->result.ok())
      return err(FailedExplanation{recorded_->result.error(), partial(under)});
    const inventory::elements::Node& merged = recorded_->result.value();
    Explanation out;
    out.node = merged.name;
    out.file = SourceLines::file_of(merged.source);
    out.environment = merged.environment.str();
    explain_classes(merged.classes, out);
    explain_parameters(Value::hash(merged.parameters), under, out);
    return out;
  }

 private:
  // What the failed merge recorded: the node as defined, the classes in the
  // order they were met (each once), the layers laid, and the parameters as
  // merged when the merge got as far as resolving them.
  Explanation partial(const std::vector<std::string>& under) {
    // The dereference relies on explain_node having refused unknown names before it builds an
    // Explainer.
    const inventory::elements::Node& node = *inventory_.get_node(name_);
    Explanation out;
    out.complete = false;
    out.node = node.name;
    out.file = SourceLines::file_of(node.source);
    out.environment = node.environment.str();
    std::vector<std::string> met;
    for (const ClassStep& s : recorded_->record.steps) {
      // A step that did not resolve stands under its written form. explain_classes matches names
      // by the same rule, so each name gathered here finds its step again.
      const std::string& c = s.resolved ? *s.resolved : s.written;
      if (std::find(met.begin(), met.end(), c) == met.end()) met.push_back(c);
    }
    explain_classes(met, out);
    for (const Layer& l : recorded_->record.layers)
      out.layers.push_back(layer_name(l) +
                           (l.source ? " (" + SourceLines::file_of(l.source) + ")" : ""));
    if (recorded_->record.merged_parameters)
      explain_parameters(Value::hash(*recorded_->record.merged_parameters), under, out);
    return out;
  }

  // Gives each name the reason of the first step that produced it; later listings of the same
  // class are not mentioned.
  void explain_classes(const std::vector<std::string>& names, Explanation& out) {
    const inventory::elements::Node* node = inventory_.get_node(name_);
    for (const std::string& c : names) {
      const ClassStep* step = nullptr;
      for (const ClassStep& s : recorded_->record.steps)
        if (s.resolved ? *s.resolved == c : s.written == c) {
          step = &s;
          break;
        }
      std::string reason;
      // No step ended up with this name, so it can only be explained as something written. If a
      // step wrote ${a} and it resolved to web, then web finds that step, while ${a} gets "the
      // written form of 'web', listed above". The general wording stays when no such step is
      // found.
      if (!step) {
        reason = "the written form of a class name listed above";
        for (const ClassStep& s : recorded_->record.steps)
          if (s.written == c && s.resolved) {
            reason = "the written form of " + in_quotes(*s.resolved) + ", listed above";
            break;
          }
      } else {
        // step->index is read against whatever did the listing, so each case pairs it with its own
        // source: the node's file, the including class's file or the class mappings.
        switch (step->listing) {
          case inventory::merge::ClassListing::Node:
            reason = "listed by the node in " +
                     lines_.where_listed(node ? node->source : std::nullopt, step->index);
            break;
          case inventory::merge::ClassListing::Class:
            reason = "included by class " + in_quotes(step->includer) + " (" +
                     lines_.where_listed(step->includer_source, step->index) + ")";
            break;
          case inventory::merge::ClassListing::Mapped:
            reason = "added by " + mapping_of(inventory_, name_, step->index);
            break;
        }
        // An unresolved step was matched by its written form, so repeating that form would add
        // nothing, and there is no class to look up.
        if (!step->resolved) {
          reason += "; its name did not resolve";
        } else {
          if (step->written != c) reason += ", written " + in_quotes(step->written);
          if (!inventory_.get_class(c))
            reason += inventory_.merge_config.should_ignore_class(c) ? "; not found, skipped"
                                                                     : "; not found";
        }
      }
      out.classes.push_back(ClassReason{c, std::move(reason)});
    }
  }

  // Every leaf of the final parameters (a value that is not a hash, or an
  // empty hash) at or below `under`, in map order.
  void explain_parameters(const Value& root, const std::vector<std::string>& under,
                          Explanation& out) {
    // value points into the tree under root, which must stay alive and unchanged during the walk.
    // The temporaries passed by run and partial live until the call returns.
    struct Pending {
      std::vector<std::string> path;
      const Value* value;
    };
    std::vector<Pending> stack{{{}, &root}};
    while (!stack.empty()) {
      Pending p = std::move(stack.back());
      stack.pop_back();
      // Compares only the keys that both paths have. With under = a, b: path a agrees so far and
      // is opened, path a, c is dropped, and path a, b, x is explained. An empty under lets every
      // path through.
      const bool above = p.path.size() < under.size();
      const std::size_t common = above ? p.path.size() : under.size();
      bool on_route = true;
      for (std::size_t i = 0; i < common; ++i) on_route = on_route && p.path[i] == under[i];
      if (!on_route) continue;
      const auto* hash = p.value->get_if<inventory::value::Hash>();
      // A hash above `under` is opened even if it came in whole, since the requested path could
      // not be reached otherwise. From `under` downwards, one that came in whole is kept as a
      // single parameter.
      if (hash && !hash->map->empty() &&
          !(p.path.size() >= under.size() && written_whole(p.path))) {
        std::vector<Pending> children;
        for (auto entry : *hash->map) {
          std::vector<std::string> path = p.path;
          path.push_back(entry.key.path_text());
          children.push_back(Pending{std::move(path), &entry.value});
        }
        // The stack gives back the last item pushed first, so children a, b, c are pushed as c, b,
        // a to come out in map order.
        for (auto it = children.rbegin(); it != children.rend(); ++it)
          stack.push_back(std::move(*it));
        continue;
      }
      // A leaf above `under` ends before the requested path does, such as a plain string at a when
      // a, b was asked for. An empty path here means that there are no parameters at all.
      if (above || p.path.empty()) continue;
      // Before resolution a reference or query is shown as written.
      const Value shown =
          holds_carrier(*p.value) ? Value::string(written_text(*p.value)) : *p.value;
      out.parameters.push_back(explain_leaf(p.path, shown));
    }
  }

  // Whether the newest definition of a hash-valued path is a reference or a
  // query: the hash came in whole, and is explained as one parameter.
  bool written_whole(const std::vector<std::string>& path) const {
    if (path.empty()) return false;
    auto defs =
        definitions_of(recorded_->record.layers, Tree::Parameters, path, inventory_.merge_config);
    // Definitions run from oldest to newest, so the last one decides: an older reference followed
    // by a plain hash does not count as written whole.
    return !defs.empty() && holds_carrier(unmarked(defs.back().value));
  }

  // Walks the definitions of one path from oldest to newest and gives each a rule that depends on
  // its marker, its kind and the definition before it. The contributions are returned newest
  // first.
  ParameterExplanation explain_leaf(const std::vector<std::string>& path,
                                    const Value& final_value) {
    ParameterExplanation out{path, final_value, {}};
    const MergeRecord& record = recorded_->record;
    const inventory::options::MergeConfig& config = inventory_.merge_config;
    std::vector<Definition> defs = definitions_of(record.layers, Tree::Parameters, path, config);
    std::string via;
    // A leaf that no layer wrote came in whole with a value written higher up
    // (a reference or a query that gave a hash).
    for (std::size_t len = path.size(); defs.empty() && len > 1; --len) {
      std::vector<std::string> prefix(path.begin(),
                                      path.begin() + static_cast<std::ptrdiff_t>(len - 1));
      auto higher = definitions_of(record.layers, Tree::Parameters, prefix, config);
      std::vector<Definition> kept;
      for (Definition& d : higher)
        if (!unmarked(d.value).is<inventory::value::Hash>()) kept.push_back(std::move(d));
      if (!kept.empty()) {
        defs = std::move(kept);
        via = " (the value of " + join_path(prefix) + ")";
      }
    }
    // A reference or query written higher up meets these definitions only
    // once it is resolved: their merge was deferred.
    std::string deferred;
    // Searches from the top key down and stops at the first reference or query; the full path is
    // excluded because the loop below judges its definitions itself. With `via` set, the
    // definitions already come from higher up, so no such note is wanted.
    for (std::size_t len = 1; via.empty() && deferred.empty() && len < path.size(); ++len) {
      std::vector<std::string> prefix(path.begin(),
                                      path.begin() + static_cast<std::ptrdiff_t>(len));
      for (const Definition& d : definitions_of(record.layers, Tree::Parameters, prefix, config))
        if (holds_carrier(unmarked(d.value))) {
          deferred = " (deferred: merged once " + written_text(d.value) + " at " +
                     join_path(prefix) + " was resolved)";
          break;
        }
    }
    std::vector<Contribution> oldest_first;
    // Points into defs, which must therefore not change during the loop.
    const Definition* previous = nullptr;
    bool constant_seen = false;
    for (const Definition& d : defs) {
      std::string rule;
      const Value& written = unmarked(d.value);
      const std::size_t last = d.written_path.size() - 1;
      // Both marker cases are tested before constant_seen, so a marked definition starts the list
      // afresh even after a constant. The rule has to be built before the clear, because dropped
      // reads the entries about to go.
      if (d.marked_with == inventory::value_merge::KeyMarker::Override) {
        rule = "overridden with ~" + marked_key(d, path, last) + dropped(oldest_first);
        oldest_first.clear();
        constant_seen = false;
      } else if (d.marked_with == inventory::value_merge::KeyMarker::Constant) {
        rule = "constant with =" + marked_key(d, path, last) + dropped(oldest_first);
        oldest_first.clear();
        constant_seen = true;
      } else if (constant_seen) {
        // An ignored definition still becomes a contribution, so an administrator can see why the
        // value they set had no effect.
        rule = "ignored: the value is a constant";
      } else if (holds_carrier(written)) {
        rule = carrier_rule(written, final_value);
        if (previous && !holds_carrier(unmarked(previous->value))) rule = "deferred, then " + rule;
      } else if (previous && holds_carrier(unmarked(previous->value))) {
        rule = "deferred: merged once the earlier reference was resolved";
      } else if (written.is<inventory::value::Array>()) {
        // A list after a list is "list appended", a list after a string is "replaced the earlier
        // value", and a list with nothing before it is "set".
        rule = previous && unmarked(previous->value).is<inventory::value::Array>()
                   ? "list appended"
                   : (previous ? "replaced the earlier value" : "set");
      } else if (written.is<inventory::value::Hash>()) {
        rule = "merged";
      } else {
        rule = previous ? "replaced the earlier value" : "set";
      }
      oldest_first.push_back(Contribution{lines_.where(d, Tree::Parameters), layer_name(*d.layer),
                                          written_text(d.value), rule + via + deferred});
      previous = &d;
    }
    // The list was built oldest first so that dropped could name the earlier entries; here it is
    // turned round.
    out.contributions.assign(oldest_first.rbegin(), oldest_first.rend());
    return out;
  }

  // " at backup (file:6)" when the prefix was written on a key above the
  // path; nothing when on the path's own key.
  std::string marked_key(const Definition& d, const std::vector<std::string>& path,
                         std::size_t last) {
    // marked_at is the index of the key that carries the prefix. With path a, b, c and marked_at
    // 0, last is 2, so the text names a, and the line is looked up with the written path cut to
    // its first key. With marked_at 2 nothing is added.
    if (d.marked_at == last) return {};
    const auto n = static_cast<std::ptrdiff_t>(d.marked_at + 1);
    Definition key = d;
    key.written_path.resize(d.marked_at + 1);
    return " at " + join_path(std::vector<std::string>(path.begin(), path.begin() + n)) + " (" +
           lines_.where(key, Tree::Parameters) + ")";
  }

  // "; earlier values dropped: a.yml:3, b.yml:7", or nothing.
  static std::string dropped(const std::vector<Contribution>& earlier) {
    if (earlier.empty()) return {};
    std::string out = "; earlier values dropped: ";
    for (std::size_t i = 0; i < earlier.size(); ++i) out += (i ? ", " : "") + earlier[i].where;
    return out;
  }

  // Expects a value already without its marker. After a failed merge the rule says just that,
  // since no resolved value exists to describe.
  std::string carrier_rule(const Value& written, const Value& final_value) {
    if (!recorded_->result.ok()) return "not resolved: the merge failed";
    switch (written.kind()) {
      case inventory::value::Kind::Reference: {
        const std::string p =
            inventory::value::format_segments(written.get<inventory::value::Reference>().segments);
        return "reference resolved from " + p;
      }
      case inventory::value::Kind::StringWithReference: {
        // Only the reference parts count: a string such as "${x}-${y}" gives "references resolved
        // from x, y".
        std::string paths;
        for (const inventory::value::ReferencePart& part :
             written.get<inventory::value::StringWithReference>().parts) {
          if (part.kind() != inventory::value::ReferencePart::Kind::Reference) continue;
          if (!paths.empty()) paths += ", ";
          paths += inventory::value::format_segments(part.segments());
        }
        return "references resolved from " + paths;
      }
      case inventory::value::Kind::InvQuery:
        return query_rule(written.get<inventory::value::InvQuery>().query.get(), final_value);
      case inventory::value::Kind::StringWithInvQuery: {
        for (const inventory::value::QueryPart& part :
             written.get<inventory::value::StringWithInvQuery>().parts)
          if (part.kind() == inventory::value::QueryPart::Kind::InvQuery)
            return query_rule(part.query().get(), Value());
        return "query evaluated";
      }
      default: return "set";
    }
  }

  // Names the nodes in the query's scope and those in its answer. With three exporting nodes, two
  // of them (a and b) in the node's environment prod, and an answer holding only a, it gives
  // "query evaluated over the 2 nodes of environment 'prod' (a, b); answered by a".
  std::string query_rule(const inventory::inv_query::InvQueryData& q, const Value& answer) {
    if (!exports_) return "query";
    const std::string environment =
        recorded_->result.ok() ? recorded_->result.value().environment.str() : "";
    std::vector<std::string> looked_at;
    for (auto entry : *exports_)
      if (q.needs_all_envs || entry.value.environment == environment)
        looked_at.push_back(entry.key);
    std::vector<std::string> answered;
    // A hash answer contributes its keys and a list answer its string items. Other kinds of answer
    // name no nodes, so listed writes "none".
    if (const auto* h = answer.get_if<inventory::value::Hash>()) {
      for (auto entry : *h->map) answered.push_back(entry.key.path_text());
    } else if (const auto* a = answer.get_if<inventory::value::Array>()) {
      for (const Value& item : *a->items)
        if (const auto* s = item.get_if<inventory::value::String>()) answered.push_back(s->text);
    }
    std::string scope =
        q.needs_all_envs ? "every environment" : "environment " + in_quotes(environment);
    return "query evaluated over the " + std::to_string(looked_at.size()) + " nodes of " + scope +
           " (" + listed(looked_at) + "); answered by " + listed(answered);
  }

  // Held by reference: the inventory must outlive the Explainer.
  const inventory::Inventory& inventory_;
  std::string name_;
  std::optional<RecordedMerge> recorded_;
  std::optional<inventory::inv_query::ExportsInventory> exports_;
  SourceLines lines_;
};

}  // namespace

std::string written_text(const Value& v) {
  std::string out;
  append_written(out, v, 0);
  return out;
}

// An unknown node comes back as an error with an empty explanation, before any merge is tried. An
// empty `under` explains every parameter.
Result<Explanation, FailedExplanation> explain_node(const inventory::Inventory& inventory,
                                                    std::string_view name,
                                                    const std::vector<std::string>& under) {
  if (!inventory.get_node(name))
    return err(FailedExplanation{inventory::Error::node_not_found(std::string(name)), {}});
  return Explainer(inventory, name).run(under);
}

}  // namespace tessellon::provenance
