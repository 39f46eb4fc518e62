/*
 * Explains a failed merge or a failed load in extra lines that say where the cause was written.
 * For a merge, the node is merged again with recording, and the recorded steps, layers and merged
 * trees are searched for the class, key or reference the error names; the definitions found are
 * then turned into file positions. A failure nested inside another node's exports is explained the
 * same way, indented below it. For a load, the failing path is matched against the storage
 * settings so that the note can name the setting to look at. When no place can be found, the notes
 * say less instead of failing.
 */
#include "provenance/error_notes.h"

#include <algorithm>
#include <filesystem>
#include <optional>
#include <utility>

#include "inventory/interpolation/interpolation.h"
#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory/value/reference.h"
#include "provenance/definitions.h"
#include "provenance/merge_record.h"
#include "provenance/repeated_failures.h"
#include "provenance/source_lines.h"

namespace tessellon::provenance {
namespace {

using inventory::value::Value;

// Query failures nest one merge error inside another; deeper nesting than
// this is not followed.
constexpr int kMaxNoteDepth = 4;
// Values interpolated alone while looking for the one that holds a failed
// reference: beyond this many the search gives up (each trial may walk a
// long reference chain).
constexpr std::size_t kMaxHolderTrials = 4096;

std::string in_quotes(std::string_view s) { return "'" + std::string(s) + "'"; }

std::string kind_name(const Value& v) {
  const Value* inner = &v;
  // A marked value is named by what it wraps. A reference comes out as "scalar", which is why
  // conflict_pair also asks holds_reference. The words must equal those in MergeConflict, as they
  // are compared as text.
  if (const auto* o = v.get_if<inventory::value::OverrideMarker>()) inner = &*o->inner;
  if (const auto* c = v.get_if<inventory::value::ConstantMarker>()) inner = &*c->inner;
  if (inner->is<inventory::value::Array>()) return "list";
  if (inner->is<inventory::value::Hash>()) return "dictionary";
  return "scalar";
}

std::string tree_word(Tree tree) { return tree == Tree::Parameters ? "parameter" : "export"; }

// "classes/web.yml:4 (class 'web')".
std::string written_in(SourceLines& lines, const Definition& d, Tree tree) {
  // When both texts are equal, one is enough; otherwise the line would read "x (x)".
  const std::string where = lines.where(d, tree);
  const std::string who = layer_name(*d.layer);
  if (where == who) return where;
  return where + " (" + who + ")";
}

std::string node_line(const inventory::Inventory& inventory, std::string_view name) {
  std::string line = "while merging node " + in_quotes(name);
  if (const inventory::elements::Node* node = inventory.get_node(name); node && node->source)
    line += " (" + SourceLines::file_of(node->source) + ")";
  return line;
}

bool holds_reference(const Value& v) {
  // Looks only through markers: a list or dictionary counts as holding no reference even when an
  // element inside it does.
  switch (v.kind()) {
    case inventory::value::Kind::Reference:
    case inventory::value::Kind::StringWithReference: return true;
    case inventory::value::Kind::OverrideMarker:
      return holds_reference(*v.get<inventory::value::OverrideMarker>().inner);
    case inventory::value::Kind::ConstantMarker:
      return holds_reference(*v.get<inventory::value::ConstantMarker>().inner);
    default: return false;
  }
}

// A value walked alone sits fewer levels deep than inside its tree, so a
// nesting error names another reference there: the kind is what matches.
bool same_error(const inventory::interpolation::Error& a,
                const inventory::interpolation::Error& b) {
  if (a.kind() != b.kind()) return false;
  return a.kind() == inventory::interpolation::Error::Kind::NestingTooDeep ||
         a.to_string() == b.to_string();
}

// Whether interpolating `v` alone gives `target` (or a list holding it).
bool fails_with(Value v, const inventory::value::Map& root,
                const inventory::options::MergeConfig& config,
                const inventory::inv_query::ExportsInventory* exports,
                const inventory::interpolation::Error& target) {
  // With an exports inventory at hand the value is interpolated against it, so that inventory
  // queries meet the same exports as in the recorded merge.
  auto walked =
      exports ? inventory::interpolation::interpolate_with_inventory(v, root, config, *exports, "")
              : inventory::interpolation::interpolate(v, root, config);
  if (walked.ok()) return false;
  const inventory::interpolation::Error& e = walked.error();
  // One walk can collect several failures, and the target may be any of them.
  if (e.kind() == inventory::interpolation::Error::Kind::Multiple) {
    for (const inventory::interpolation::Error& item : e.errors())
      if (same_error(item, target)) return true;
    return false;
  }
  return same_error(e, target);
}

// An address in the merged trees: the tree and the key texts from its top, in the form
// definitions_of takes.
struct Holder {
  Tree tree;
  std::vector<std::string> path;
};

// The innermost parameter (or export) whose value, interpolated alone,
// fails with `target`: the hash levels are descended one at a time.
std::optional<Holder> find_holder(const MergeRecord& record,
                                  const inventory::options::MergeConfig& config,
                                  const inventory::inv_query::ExportsInventory* exports,
                                  const inventory::interpolation::Error& target) {
  // Both merged trees are expected to be present together: this test stands for the exports read
  // below as well.
  if (!record.merged_parameters) return std::nullopt;
  // Exports are also interpolated against the merged parameters, since that is where their
  // references point.
  const inventory::value::Map& root = *record.merged_parameters;
  std::size_t trials = 0;
  for (Tree tree : {Tree::Parameters, Tree::Exports}) {
    const inventory::value::Map* level = tree == Tree::Parameters ? &root : &*record.merged_exports;
    Holder holder{tree, {}};
    while (level) {
      const inventory::value::Map* next = nullptr;
      bool found = false;
      for (auto entry : *level) {
        // The count runs across all levels and both trees. Passing the limit drops even a path
        // already partly found, so the caller names no holder.
        if (++trials > kMaxHolderTrials) return std::nullopt;
        if (!fails_with(entry.value, root, config, exports, target)) continue;
        // For a failure at a:b, entry a fails alone and is descended into, then b fails and ends
        // the walk if it is no hash. If no child fails alone, the path stops at the hash, the
        // innermost place that still shows the error.
        holder.path.push_back(entry.key.path_text());
        found = true;
        if (const auto* hash = entry.value.get_if<inventory::value::Hash>()) next = &*hash->map;
        break;
      }
      if (!found) break;
      level = next;
    }
    if (!holder.path.empty()) return holder;
  }
  return std::nullopt;
}

// Whether `v` (or an element of a deferred merge, or a marked value) holds
// a reference written with exactly this path.
bool writes_reference(const Value& v, const std::string& path) {
  switch (v.kind()) {
    case inventory::value::Kind::Reference:
      return inventory::value::format_segments(v.get<inventory::value::Reference>().segments) ==
             path;
    case inventory::value::Kind::StringWithReference:
      for (const inventory::value::ReferencePart& p :
           v.get<inventory::value::StringWithReference>().parts)
        if (p.kind() == inventory::value::ReferencePart::Kind::Reference &&
            inventory::value::format_segments(p.segments()) == path)
          return true;
      return false;
    case inventory::value::Kind::OverrideMarker:
      return writes_reference(*v.get<inventory::value::OverrideMarker>().inner, path);
    case inventory::value::Kind::ConstantMarker:
      return writes_reference(*v.get<inventory::value::ConstantMarker>().inner, path);
    case inventory::value::Kind::DeferredMerge:
      // Only references and marked values among the items are looked into, so lists and
      // dictionaries waiting to be merged are not searched.
      for (const Value& item : *v.get<inventory::value::DeferredMerge>().items)
        if (item.is<inventory::value::Reference>() ||
            item.is<inventory::value::StringWithReference>() ||
            item.is<inventory::value::OverrideMarker>() ||
            item.is<inventory::value::ConstantMarker>()) {
          if (writes_reference(item, path)) return true;
        }
      return false;
    default: return false;
  }
}

// Parameters (then exports) of the merged trees whose value writes a
// reference to `path`; a list counts as its parameter. At most a few.
constexpr std::size_t kMaxWriters = 8;
std::vector<Holder> writers_of(const MergeRecord& record, const std::string& path) {
  std::vector<Holder> out;
  if (!record.merged_parameters) return out;
  for (Tree tree : {Tree::Parameters, Tree::Exports}) {
    struct Pending {
      const Value* value;
      std::vector<std::string> path;
    };
    std::vector<Pending> stack;
    const inventory::value::Map& top =
        tree == Tree::Parameters ? *record.merged_parameters : *record.merged_exports;
    for (auto entry : top) stack.push_back(Pending{&entry.value, {entry.key.path_text()}});
    // The stack is popped from the back, so the order is reversed to visit keys as the document
    // has them: a, b, c becomes c, b, a and a is popped first.
    std::reverse(stack.begin(), stack.end());
    // The list of holders is shared by both trees, so parameters can use up the whole limit before
    // exports are searched.
    while (!stack.empty() && out.size() < kMaxWriters) {
      // The pending values are pointers into the merged trees, which must stay unchanged during
      // the walk.
      Pending p = std::move(stack.back());
      stack.pop_back();
      if (const auto* h = p.value->get_if<inventory::value::Hash>()) {
        std::vector<Pending> children;
        for (auto entry : *h->map) {
          std::vector<std::string> child = p.path;
          child.push_back(entry.key.path_text());
          children.push_back(Pending{&entry.value, std::move(child)});
        }
        for (auto it = children.rbegin(); it != children.rend(); ++it)
          stack.push_back(std::move(*it));
      } else if (const auto* a = p.value->get_if<inventory::value::Array>()) {
        // Elements carry the path of their list, as a holder's path has no list indices.
        for (auto it = a->items->rbegin(); it != a->items->rend(); ++it)
          stack.push_back(Pending{&*it, p.path});
      } else if (writes_reference(*p.value, path)) {
        // Neighbouring elements of one list that write the same reference are thus reported once;
        // only the last holder is compared.
        if (out.empty() || out.back().path != p.path || out.back().tree != tree)
          out.push_back(Holder{tree, p.path});
      }
    }
  }
  return out;
}

// Gives at least one piece, an empty one for empty text. The separator must not be empty, or the
// search would never move forward.
std::vector<std::string> split(const std::string& text, std::string_view separator) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    std::size_t at = text.find(separator, start);
    out.push_back(text.substr(start, at == std::string::npos ? std::string::npos : at - start));
    if (at == std::string::npos) break;
    start = at + separator.size();
  }
  return out;
}

// The newest definition of a path, preferring one that writes a reference.
const Definition* newest(const std::vector<Definition>& defs, bool want_reference) {
  // The result points into defs, so the caller has to keep that vector alive while using it.
  if (defs.empty()) return nullptr;
  // The newest definition that holds a reference is more likely the one to change than a later
  // plain value; without one, the newest of all is used.
  if (want_reference)
    for (auto it = defs.rbegin(); it != defs.rend(); ++it)
      if (holds_reference(it->value)) return &*it;
  return &defs.back();
}

// Collects the notes for one error, including the errors nested in it. The last recording, the
// exports inventory and the indentation are shared by its methods, so the order of calls matters:
// record has to run for a node before its steps, layers or exports are read.
class NoteBuilder {
 public:
  NoteBuilder(const inventory::Inventory& inventory, std::vector<std::string>& notes)
      : inventory_(inventory), config_(inventory.merge_config), notes_(notes) {}

  void merge_error(std::string_view name, const inventory::Error& error, int depth) {
    // The outermost error has depth 0, so at most five levels are described. Each case below reads
    // the payload that belongs to its kind; kinds without a case add no note.
    if (depth > kMaxNoteDepth) return;
    switch (error.kind()) {
      case inventory::Error::Kind::NodeNotFound:
        return node_not_found(name, *error.get_if<inventory::Error::NodeNotFound>(), depth);
      case inventory::Error::Kind::ClassNotFound:
        return class_not_found(name, error.get_if<inventory::Error::ClassNotFound>()->name);
      case inventory::Error::Kind::ClassInheritanceCycle:
        return cycle(name, error.get_if<inventory::Error::ClassInheritanceCycle>()->chain);
      case inventory::Error::Kind::MergeConflict:
        return conflict(name, error.get_if<inventory::Error::MergeConflict>()->conflict);
      case inventory::Error::Kind::Interpolation:
        return interpolation_error(name, error.get_if<inventory::Error::Interpolation>()->error);
      default: return;
    }
  }

 private:
  void add(std::string line) { notes_.push_back(indent_ + std::move(line)); }

  void node_not_found(std::string_view name, const inventory::Error::NodeNotFound& n, int depth) {
    // Without a cause there is no failed merge behind the missing node, and the error's own text
    // has to do.
    if (!n.cause) return;
    // The node asked for is named only when it differs from the one that failed; an empty name
    // means no single node was being answered.
    if (!name.empty() && name != n.name) {
      add("node being answered: " + in_quotes(name) +
          " (its queries need the exports of every node)");
    } else {
      add("while building the exports of every node for the queries");
    }
    add("node whose merge failed: " + in_quotes(n.name) + ": " + counted_line(*n.cause));
    // The nested notes are indented by two more spaces, and the old indentation is restored so
    // that later lines return to this level.
    const std::string outer = indent_;
    indent_ += "  ";
    merge_error(n.name, *n.cause, depth + 1);
    indent_ = outer;
  }

  // The node merged again while recording; a merge that fails only once its
  // queries are evaluated is merged a third time with the exports inventory.
  const RecordedMerge& record(std::string_view name) {
    // Replaces the previous recording, so a reference returned earlier dangles after the next
    // call. The exports inventory is handed over by address for the recording to fill.
    recorded_.emplace(record_merge(inventory_, name, &exports_));
    return *recorded_;
  }

  void class_not_found(std::string_view name, const std::string& class_name) {
    add(node_line(inventory_, name));
    const RecordedMerge& r = record(name);
    const ClassStep* step = nullptr;
    // The scan runs to the end and keeps the last match, since a merge stops at its first error
    // and the failing step is therefore the latest. A name whose reference did not resolve is
    // compared as written.
    for (const ClassStep& s : r.record.steps)
      if ((s.resolved && *s.resolved == class_name) || (!s.resolved && s.written == class_name))
        step = &s;
    if (!step) {
      add("class " + in_quotes(class_name));
      return;
    }
    add(listed_line(name, *step));
  }

  std::string listed_line(std::string_view node, const ClassStep& s) {
    std::string line = "class " + in_quotes(s.resolved ? *s.resolved : s.written);
    // For a name written as app.${env} that resolved to app.prod, the line reads "class 'app.prod'
    // (written 'app.${env}')".
    if (s.resolved && s.written != *s.resolved)
      line += " (written " + in_quotes(s.written) + ")";
    else if (!s.resolved)
      line += " (its reference does not resolve)";
    // What the index counts depends on the listing: a place in the including class's list, in the
    // node's own list, or among the class mappings.
    switch (s.listing) {
      case inventory::merge::ClassListing::Class:
        line += " is listed in " + lines_.where_listed(s.includer_source, s.index) + " by class " +
                in_quotes(s.includer);
        break;
      case inventory::merge::ClassListing::Node: {
        const inventory::elements::Node* n = inventory_.get_node(node);
        // The node may be unknown or have no source, and where_listed then gets an empty optional.
        line += " is listed in " + lines_.where_listed(n ? n->source : std::nullopt, s.index) +
                " by the node";
        break;
      }
      case inventory::merge::ClassListing::Mapped:
        line += " was added by " + mapping_of(inventory_, node, s.index);
        break;
    }
    return line;
  }

  void cycle(std::string_view name, const std::string& chain) {
    add(node_line(inventory_, name));
    const RecordedMerge& r = record(name);
    const std::vector<std::string> classes = split(chain, " -> ");
    // A chain "a -> b -> a" gives the pairs a, b and b, a, and so two lines; a chain of one name
    // gives none.
    for (std::size_t i = 0; i + 1 < classes.size(); ++i) {
      const ClassStep* step = nullptr;
      // Only includes written in classes can be links of the cycle. If no step matches, the line
      // is still added, just without a place.
      for (const ClassStep& s : r.record.steps)
        if (s.listing == inventory::merge::ClassListing::Class && s.includer == classes[i] &&
            s.resolved && *s.resolved == classes[i + 1])
          step = &s;
      std::string line =
          "class " + in_quotes(classes[i]) + " includes " + in_quotes(classes[i + 1]);
      if (step) line += " (" + lines_.where_listed(step->includer_source, step->index) + ")";
      add(std::move(line));
    }
  }

  // "in parameter a:b, the dictionary written in F1 meets the list written in F2".
  bool conflict_pair(const std::vector<Definition>& defs, Tree tree,
                     const std::vector<std::string>& path, const std::string& existing,
                     const std::string& incoming) {
    // A reference stands for whatever it resolves to: it may be either side.
    const Definition* before = nullptr;
    // Definitions come oldest first. With a dictionary in layer 1, a dictionary in layer 2 and a
    // list in layer 3, before moves to layer 2 and the line pairs layers 2 and 3, the nearest two
    // that clash.
    for (const Definition& d : defs) {
      const std::string kind = kind_name(d.value);
      const bool any = holds_reference(d.value);
      // Tested before the update below, so that a definition holding a reference, which fits
      // either side, is not paired with itself.
      if (before && (kind == incoming || any) && d.layer != before->layer) {
        add("in " + tree_word(tree) + " " + join_path(path) + ", the " + existing + " written in " +
            written_in(lines_, *before, tree) + " meets the " + incoming + " written in " +
            written_in(lines_, d, tree));
        return true;
      }
      if (kind == existing || any) before = &d;
    }
    return false;
  }

  void conflict(std::string_view name, const inventory::value_merge::MergeConflict& c) {
    add(node_line(inventory_, name));
    const RecordedMerge& r = record(name);
    // A conflict without a location gives an empty path, which has no definitions, so only the
    // node line remains.
    const std::vector<std::string> path = split_location(c.location);
    // The conflict does not say which tree it arose in, so parameters are tried first and the
    // first fitting pair is reported.
    for (Tree tree : {Tree::Parameters, Tree::Exports}) {
      const auto defs = definitions_of(r.record.layers, tree, path, config_);
      if (conflict_pair(defs, tree, path, c.existing, c.incoming)) return;
    }
    if (!path.empty()) add("at parameter " + join_path(path));
  }

  void interpolation_error(std::string_view name, const inventory::interpolation::Error& error) {
    add(node_line(inventory_, name));
    const RecordedMerge& r = record(name);
    // Read after record, the call that can fill exports_; while it is empty, the search
    // interpolates without an inventory.
    const inventory::inv_query::ExportsInventory* exports = exports_ ? &*exports_ : nullptr;
    // Each distinct failure once; a failure met along several paths that
    // comes down to one place says how many times it occurred there.
    for (const CountedFailure& failure : distinct_failures(error)) {
      const std::size_t before = notes_.size();
      one_interpolation_error(r, exports, failure.error);
      // The count is added only when the failure produced exactly one line; with several lines it
      // would seem to belong to the last one alone.
      if (notes_.size() == before + 1) notes_.back() += times_suffix(failure.times);
    }
  }

  void one_interpolation_error(const RecordedMerge& r,
                               const inventory::inv_query::ExportsInventory* exports,
                               const inventory::interpolation::Error& e) {
    using Kind = inventory::interpolation::Error::Kind;
    if (e.kind() == Kind::ReferenceNotFound) {
      // The values that write the missing path themselves, when there are
      // any; others only reach it through them.
      std::vector<Holder> direct = writers_of(r.record, e.text());
      if (!direct.empty()) {
        for (const Holder& h : direct) {
          // A holder is a place in the merged tree; its definitions lead back to the layers, and
          // so to the files, that set it.
          auto defs = definitions_of(r.record.layers, h.tree, h.path, config_);
          std::string line =
              "reference ${" + e.text() + "} in " + tree_word(h.tree) + " " + join_path(h.path);
          if (const Definition* d = newest(defs, true))
            line += ", set in " + written_in(lines_, *d, h.tree);
          add(std::move(line));
        }
        return;
      }
    }
    // This search interpolates values one by one, so it runs only when no direct writer was found.
    std::optional<Holder> holder = find_holder(r.record, config_, exports, e);
    std::vector<Definition> defs;
    std::string where;
    if (holder) {
      defs = definitions_of(r.record.layers, holder->tree, holder->path, config_);
      where = tree_word(holder->tree) + " " + join_path(holder->path);
    }
    // Without a holder the definitions are empty, so the tree chosen here does not reach the text.
    const Tree tree = holder ? holder->tree : Tree::Parameters;
    switch (e.kind()) {
      case Kind::ReferenceNotFound: {
        // Reached only when no merged value writes this path itself; the holder, if found, is
        // where interpolation runs into it.
        std::string line = "reference ${" + e.text() + "}";
        if (holder) line += " in " + where;
        if (const Definition* d = newest(defs, true))
          line += ", set in " + written_in(lines_, *d, tree);
        add(std::move(line));
        return;
      }
      case Kind::CircularReference: {
        if (holder) {
          std::string line = "in " + where;
          if (const Definition* d = newest(defs, true))
            line += ", set in " + written_in(lines_, *d, tree);
          add(std::move(line));
        }
        std::string line = "the cycle: ";
        bool first = true;
        // Text such as "a:b -> c -> a:b" is cut into its paths, and each path into keys, so that
        // every link can show where it was written. Links are looked up in the parameters, where
        // references point.
        for (const std::string& p : split(e.text(), " -> ")) {
          if (!first) line += " -> ";
          first = false;
          line += p;
          auto path_defs =
              definitions_of(r.record.layers, Tree::Parameters, split(p, ":"), config_);
          // A link without definitions is still printed, only without its place.
          if (const Definition* d = newest(path_defs, true))
            line += " (" + lines_.where(*d, Tree::Parameters) + ")";
        }
        add(std::move(line));
        return;
      }
      case Kind::ConstantModified: {
        if (!holder) return;
        const Definition* constant = nullptr;
        const Definition* later = nullptr;
        for (const Definition& d : defs) {
          // Uses marked_with, not marker, because the constant prefix may stand on a key above the
          // path, which covers everything under it.
          if (d.marked_with == inventory::value_merge::KeyMarker::Constant &&
              d.marked_at != kNoMarker) {
            constant = &d;
            // A newer constant starts the search again: constant, plain, constant, plain ends with
            // the third layer as the constant and the fourth as the change. Of several changes
            // after one constant, the first is named.
            later = nullptr;
          } else if (constant && !later) {
            later = &d;
          }
        }
        std::string line = "in " + where;
        if (constant) line += ", the constant written in " + written_in(lines_, *constant, tree);
        if (later) line += " is changed in " + written_in(lines_, *later, tree);
        add(std::move(line));
        return;
      }
      case Kind::TypeConflict: {
        if (!holder) return;
        const inventory::value_merge::MergeConflict& c = e.conflict();
        // If the two sides cannot be told apart in the layers, the parameter alone is named.
        if (!conflict_pair(defs, tree, holder->path, c.existing, c.incoming)) add("in " + where);
        return;
      }
      default: {
        if (!holder) return;
        std::string line = "in " + where;
        // The newest definition may be missing even with a holder, when no layer reaches that
        // path; the line then ends after the parameter.
        if (const Definition* d = newest(defs, true))
          line += ", set in " + written_in(lines_, *d, tree);
        add(std::move(line));
        return;
      }
    }
  }

  // This and the next two are references, so the inventory and the caller's notes must outlive the
  // builder.
  const inventory::Inventory& inventory_;
  const inventory::options::MergeConfig& config_;
  std::vector<std::string>& notes_;
  // Put before each line by add; grows by two spaces for each nested node failure.
  std::string indent_;
  SourceLines lines_;
  // The recording of the node described last; the definitions in use point into its layers.
  std::optional<RecordedMerge> recorded_;
  // Kept when recorded_ is replaced, so a nested failure's recording receives the same object.
  std::optional<inventory::inv_query::ExportsInventory> exports_;
};

std::string lexical(const std::string& path) {
  // Works on the text alone without touching the disk: "inv/./nodes/../classes" becomes
  // "inv/classes", whether or not it exists.
  return std::filesystem::path(path).lexically_normal().string();
}

// The setting's own text after the path it names, when it was written
// otherwise (relative): " 'inv'".
std::string as_written(const std::string& setting, const std::string& shown) {
  // Nothing is added when the setting already reads like the path shown, so the note does not
  // repeat it.
  return setting == shown ? std::string() : " " + in_quotes(setting);
}

bool same_path(const std::string& a, const std::filesystem::path& b) {
  std::error_code ec;
  // The overload with an error code reports failure without throwing, and the paths then count as
  // different.
  const std::filesystem::path abs = std::filesystem::absolute(b, ec);
  if (ec) return false;
  // Normalising keeps a trailing slash, so "/inv/" and "/inv" would differ without this; the root
  // "/" is left as it is.
  auto strip = [](std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
  };
  // Only b is made absolute. A relative a therefore does not match here, which is why the caller
  // also compares the base setting as plain text.
  return strip(lexical(a)) == strip(abs.lexically_normal().string());
}

}  // namespace

std::vector<std::string> merge_error_notes(const inventory::Inventory& inventory,
                                           std::string_view name, const inventory::Error& error) {
  std::vector<std::string> notes;
  // The temporary builder writes straight into notes, which is complete once the call returns.
  NoteBuilder(inventory, notes).merge_error(name, error, 0);
  return notes;
}

std::vector<std::string> load_error_notes(const inventory::options::StorageOptions& storage,
                                          const inventory::Error& error) {
  std::vector<std::string> notes;
  // Only storage errors carry a path to explain; other kinds give no notes.
  const auto* s = error.get_if<inventory::Error::Storage>();
  if (!s) return notes;
  const storage::file_system::Error& cause = s->cause;
  const std::string shown = shown_path(cause.path);
  // Checked first, because a parse error knows its exact line and column, which helps more than
  // the name of a setting.
  if (const auto* yaml = std::get_if<parser::yaml::Error>(&cause.payload)) {
    notes.push_back("in " + shown + " at line " + std::to_string(yaml->position.line) +
                    ", column " + std::to_string(yaml->position.column));
    return notes;
  }
  // Any other failure that is not Io concerns the file itself, so naming it is enough; only Io
  // failures are traced to a setting below.
  if (cause.kind() != storage::file_system::Error::Kind::Io) {
    notes.push_back("in " + shown);
    return notes;
  }
  if (storage.storage_type == inventory::options::StorageType::YamlFile) {
    notes.push_back("the inventory file " + in_quotes(shown) +
                    " is named by the setting inventory_file (--inventory-file)" +
                    as_written(storage.yaml_file.inventory_file, shown));
    return notes;
  }
  const auto& fs = storage.yaml_fs;
  const std::filesystem::path base(fs.inventory_base_uri);
  std::error_code ec;
  // Also true when the check itself fails, as is_directory then returns false.
  const bool base_missing = !std::filesystem::is_directory(base, ec);
  // The base is tested before its subdirectories: when it is missing, nodes and classes below it
  // cannot be found either, and the base setting is the one to name.
  if (base_missing || same_path(cause.path, base) || cause.path == fs.inventory_base_uri) {
    const std::string shown_base = shown_path(fs.inventory_base_uri);
    notes.push_back("the inventory directory " + in_quotes(shown_base) +
                    " is named by the setting inventory_base_uri (--inventory-base-uri)" +
                    as_written(fs.inventory_base_uri, shown_base));
  } else if (same_path(cause.path, base / fs.nodes_uri)) {
    notes.push_back("the nodes directory " + in_quotes(shown) +
                    " is named by the setting nodes_uri (--nodes-uri) " + in_quotes(fs.nodes_uri) +
                    ", below inventory_base_uri " + in_quotes(fs.inventory_base_uri));
  } else if (same_path(cause.path, base / fs.classes_uri)) {
    notes.push_back("the classes directory " + in_quotes(shown) +
                    " is named by the setting classes_uri (--classes-uri) " +
                    in_quotes(fs.classes_uri) + ", below inventory_base_uri " +
                    in_quotes(fs.inventory_base_uri));
  } else {
    // A failure on some other path, such as a single file inside one of the directories, is not
    // tied to a setting.
    notes.push_back("in " + shown);
  }
  return notes;
}

}  // namespace tessellon::provenance
