#include "inventory/merge.h"

#include <algorithm>
#include <atomic>
#include <cassert>
#include <utility>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/elements/inheritance_chain.h"
#include "inventory/interpolation/interpolation.h"
#include "inventory/inventory.h"
#include "inventory/value/block_memory.h"
#include "inventory/value/kept_past_merge.h"
#include "inventory/value/reference.h"
#include "inventory/value_merge/value_merge.h"
#include "log/log.h"
#include "parallel/thread_count.h"

namespace tessellon::inventory::merge {
namespace {

constexpr std::string_view kTarget = "tessellon::inventory::merge";
constexpr std::string_view kInventoryTarget = "tessellon::inventory";

using value::Map;
using value::Value;

// Lays `incoming` over `target` (a whole parameter or export map).
Result<void, Error> merge_map_into(Map& target, const Map& incoming,
                                   const options::MergeConfig& config) {
  auto merged = value_merge::merge_hash_direct(std::move(target), incoming, config);
  if (!merged) return err(Error::merge_conflict(std::move(merged).error()));
  target = std::move(merged).value();
  return {};
}

// Lays a map no one else needs over `target`: taken whole when `target` is
// empty and laying it there would give it back unchanged, its values moved
// where they land whole otherwise.
Result<void, Error> merge_map_into(Map& target, Map&& incoming,
                                   const options::MergeConfig& config) {
  auto merged = value_merge::merge_hash_direct(std::move(target), std::move(incoming), config);
  if (!merged) return err(Error::merge_conflict(std::move(merged).error()));
  target = std::move(merged).value();
  return {};
}

// Everything of a layer but its class names: the environment (a layer
// without one leaves the settled one), the applications, then the
// parameters and the exports. A layer handed over (a finished class's
// accumulator) gives up its maps where they can be taken whole.
template <class Layer>
Result<void, Error> merge_fields_after_classes(MergeAccumulator& target, Layer&& layer,
                                               std::string_view environment,
                                               const options::MergeConfig& config) {
  if (!environment.empty())
    target.environment = environment;
  else if (target.environment.empty())
    target.environment = kUnnamedEnvironment;
  target.applications.merge_unique(std::forward<Layer>(layer).applications);
  auto params = merge_map_into(target.parameters, std::forward<Layer>(layer).parameters, config);
  if (!params) return params;
  return merge_map_into(target.exports, std::forward<Layer>(layer).exports, config);
}

// Whether resolve_class_name gives `written` back as it stands (an absolute
// name without references).
bool resolves_as_written(std::string_view written) {
  return !elements::is_relative_class_name(written) && written.find("${") == std::string_view::npos;
}

// Classes in the order they joined, each found by its place: by a scan
// while few (a node's walk meets a few dozen), through a hash table once
// many, so that a walk of thousands of classes stays linear.
class ClassList {
 public:
  static constexpr std::size_t npos = static_cast<std::size_t>(-1);

  std::size_t find(const elements::Class* cls) const {
    if (index_.empty()) {
      auto it = std::find(items_.begin(), items_.end(), cls);
      return it == items_.end() ? npos : static_cast<std::size_t>(it - items_.begin());
    }
    auto it = index_.find(cls);
    return it == index_.end() ? npos : it->second;
  }
  bool contains(const elements::Class* cls) const { return find(cls) != npos; }
  // `cls` is not in the list.
  void push_back(const elements::Class* cls) {
    items_.push_back(cls);
    if (!index_.empty()) {
      index_.emplace(cls, items_.size() - 1);
    } else if (items_.size() > kScanLimit) {
      for (std::size_t i = 0; i < items_.size(); ++i) index_.emplace(items_[i], i);
    }
  }
  void pop_back() {
    if (!index_.empty()) {
      index_.erase(items_.back());
      if (items_.size() - 1 <= kScanLimit) index_.clear();
    }
    items_.pop_back();
  }
  std::size_t size() const { return items_.size(); }
  // Empty again; a large list's table goes with it.
  void clear() {
    items_.clear();
    if (!index_.empty()) std::unordered_map<const elements::Class*, std::size_t>().swap(index_);
  }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.end(); }

 private:
  static constexpr std::size_t kScanLimit = 32;
  std::vector<const elements::Class*> items_;
  std::unordered_map<const elements::Class*, std::size_t> index_;  // kept while large
};

// One class being merged: its definition, its name as resolved, the
// accumulator receiving what it includes, and the next include to visit.
// `first_visit` is where the class's own walk starts in the visit order;
// `self_contained` stays true while nothing the walk met was merged before
// it started (nor skipped as missing).
struct Frame {
  const elements::Class* cls;
  const std::string* name;  // the class's own
  MergeAccumulator acc;
  std::size_t next_include = 0;
  std::size_t first_visit = 0;
  bool self_contained = true;
};

// The walk of one node's class inheritance. `visited` holds classes fully
// merged into some accumulator, each with its place in the visit order;
// `in_progress` the classes on the stack. With a memo, a class whose whole
// walk met only classes not merged before is remembered, and taken over
// whole wherever none of the classes it brings in is visited or in
// progress: its walk would go exactly as before.
class InheritanceWalk {
 public:
  InheritanceWalk(const Inventory& inventory, const options::MergeConfig& config,
                  MergeObserver* observer, ClassMergeMemo* memo = nullptr)
      : inventory_(inventory),
        config_(config),
        observer_(observer),
        memo_(observer ? nullptr : memo),
        scratch_(claim_scratch(own_scratch_)),
        stack_(scratch_.stack),
        visited_(scratch_.visited),
        in_progress_(scratch_.in_progress) {}
  ~InheritanceWalk() { scratch_.release(); }
  InheritanceWalk(const InheritanceWalk&) = delete;
  InheritanceWalk& operator=(const InheritanceWalk&) = delete;

  // Whether the walk may keep classes in a memo.
  bool keeps_classes() const { return memo_ != nullptr; }

  // The class step for one written name (at `index` of a node's or mapped
  // class list), merged into `target`.
  Result<void, Error> class_step(const std::string& written, std::string_view context,
                                 MergeAccumulator& target, ClassListing listing,
                                 std::size_t index) {
    auto opened = open(written, context, target, listing, nullptr, index);
    if (!opened) return err(std::move(opened).error());
    if (!*opened) return {};
    while (!stack_.empty()) {
      Frame& top = stack_.back();
      if (top.next_include < top.cls->classes.size()) {
        const std::size_t at = top.next_include++;
        auto next =
            open(top.cls->classes[at], top.cls->name, top.acc, ClassListing::Class, top.cls, at);
        if (!next) return err(std::move(next).error());
        continue;
      }
      // Everything the class includes is merged: now the class itself.
      const elements::Class& cls = *top.cls;
      if (observer_)
        observer_->layer(LayerKind::Class, *top.name, cls.source, cls.parameters, cls.exports);
      auto fields = merge_entity_fields(top.acc, cls, cls.environment.view(), config_);
      if (!fields) return fields;
      Frame done = std::move(stack_.back());
      stack_.pop_back();
      in_progress_.pop_back();  // the finished class was the innermost
      visit(done.cls);
      MergeAccumulator& receiver = stack_.empty() ? target : stack_.back().acc;
      // A class kept in the memo is kept as merged and read from there.
      const ClassMergeMemo::Entry* kept = nullptr;
      if (memo_ && done.self_contained && memo_->may_keep(place(done.cls))) kept = keep(done);
      auto descent = kept ? merge_descent_into(receiver, *kept, *done.name, config_)
                          : merge_descent_into(receiver, std::move(done.acc), *done.name, config_);
      if (!descent) return descent;
    }
    return {};
  }

 private:
  // Resolves a written name and pushes its class; false when there is
  // nothing to merge (already merged, or missing and skipped).
  Result<bool, Error> open(const std::string& written, std::string_view context,
                           MergeAccumulator& receiver, ClassListing listing,
                           const elements::Class* includer, std::size_t index) {
    // A name written absolute and without references is its own
    // resolution (nearly all are): it is looked up as written.
    std::string resolved_name;
    const bool as_written = resolves_as_written(written);
    if (!as_written) {
      auto resolved = resolve_class_name(written, context, receiver.parameters, config_);
      if (!resolved) {
        if (observer_) observer_->class_listed(listing, includer, index, written, nullptr);
        handled(ClassHandling::Unresolved);
        return err(std::move(resolved).error());
      }
      resolved_name = std::move(resolved).value();
    }
    const std::string& name = as_written ? written : resolved_name;
    if (observer_) observer_->class_listed(listing, includer, index, written, &name);
    // Classes seen before are known by their definition: a name that is
    // visited or in progress always names one.
    const elements::Class* cls = inventory_.get_class(name);
    if (cls) {
      if (std::size_t seen = visited_.find(cls); seen != ClassList::npos) {
        // Frames opened after it was merged would have merged it themselves.
        for (auto f = stack_.rbegin(); f != stack_.rend() && f->first_visit > seen; ++f)
          f->self_contained = false;
        handled(ClassHandling::AlreadyMerged);
        return false;
      }
      if (in_progress_.contains(cls)) {
        handled(ClassHandling::InProgress);
        return err(cycle_error(name));
      }
    }
    if (!cls) {
      if (!config_.should_ignore_class(name)) {
        handled(ClassHandling::Missing);
        return err(Error::class_not_found(name));
      }
      handled(ClassHandling::MissingSkipped);
      if (config_.warn_on_ignored_class)
        log::warn(kTarget, "Class not found: '" + name + "'. Skipped!");
      for (Frame& f : stack_) f.self_contained = false;
      return false;
    }
    if (memo_) {
      if (const ClassMergeMemo::Entry* kept = memo_->find(place(cls));
          kept && unmet(kept->classes)) {
        for (const elements::Class* c : kept->classes) visit(c);
        auto descent = merge_descent_into(receiver, *kept, name, config_);
        if (!descent) return err(std::move(descent).error());
        return false;
      }
    }
    handled(ClassHandling::Merging);
    if (!observer_ && is_plain_leaf(*cls)) {  // merged where it is listed, with no frame
      visit(cls);
      auto laid = merge_leaf_into(receiver, *cls, config_);
      if (!laid) return err(std::move(laid).error());
      return false;
    }
    in_progress_.push_back(cls);
    stack_.push_back(Frame{cls, &cls->name, MergeAccumulator(), 0, visited_.size(), true});
    return true;
  }

  // A class that includes none and whose keys carry no prefix.
  bool is_plain_leaf(const elements::Class& cls) const {
    return cls.classes.empty() && value_merge::lays_over_empty_unchanged(cls.parameters, config_) &&
           value_merge::lays_over_empty_unchanged(cls.exports, config_);
  }

  // Keeps a finished self-contained class in the memo, its class list as
  // pointers to the names the inventory holds: every name in it is the name
  // of a class (found in the class table) or a name a class its walk visited
  // lists. Nothing is kept (null) should a name be found in neither.
  const ClassMergeMemo::Entry* keep(Frame& done) {
    ClassMergeMemo::Entry entry;
    entry.classes.assign(visited_.begin() + static_cast<std::ptrdiff_t>(done.first_visit),
                         visited_.end());
    entry.names.reserve(done.acc.classes.size());
    for (const std::string& name : done.acc.classes) {
      const elements::Class* named = inventory_.get_class(name);
      const std::string* held = named ? &named->name : nullptr;
      for (auto c = entry.classes.begin(); !held && c != entry.classes.end(); ++c) {
        auto listed = std::find((*c)->classes.begin(), (*c)->classes.end(), name);
        if (listed != (*c)->classes.end()) held = &*listed;
      }
      if (!held) return nullptr;
      entry.names.push_back(held);
    }
    done.acc.classes = {};
    done.acc.class_set.reset();
    entry.acc = std::move(done.acc);
    // Kept for the rest of the merges: its maps at their size, without the
    // room merging left in them.
    entry.acc.parameters = Map(entry.acc.parameters);
    entry.acc.exports = Map(entry.acc.exports);
    return memo_->keep(place(done.cls), std::move(entry));
  }

  // A class's place in the inventory's class table, which keys the memo.
  std::size_t place(const elements::Class* cls) const { return inventory_.classes.place_of(cls); }

  void handled(ClassHandling handling) {
    if (observer_) observer_->class_handled(handling);
  }

  void visit(const elements::Class* cls) {
    visited_.push_back(cls);
  }
  // Whether none of `classes` was visited or is in progress.
  bool unmet(const std::vector<const elements::Class*>& classes) const {
    for (const elements::Class* c : classes)
      if (visited_.contains(c) || in_progress_.contains(c)) return false;
    return true;
  }

  Error cycle_error(const std::string& name) const {
    std::string chain;
    bool started = false;
    for (const Frame& f : stack_) {
      if (!started && *f.name != name) continue;
      started = true;
      chain += *f.name;
      chain += " -> ";
    }
    chain += name;
    return Error::class_inheritance_cycle(std::move(chain));
  }

  // The containers of a walk, kept by each thread from one walk to the next
  // with their room (frames are large, and a node's walk fills a few dozen
  // entries): a walk that starts while another is under way on the thread
  // gets its own.
  struct Scratch {
    std::vector<Frame> stack;
    ClassList visited;
    ClassList in_progress;
    bool busy = false;

    void release() {
      stack.clear();
      visited.clear();
      in_progress.clear();
      if (stack.capacity() > kKeptFrames) std::vector<Frame>().swap(stack);
      busy = false;
    }
  };
  static constexpr std::size_t kKeptFrames = 64;

  static Scratch& claim_scratch(std::unique_ptr<Scratch>& own) {
    thread_local Scratch scratch;
    Scratch& claimed = scratch.busy ? *(own = std::make_unique<Scratch>()) : scratch;
    claimed.busy = true;
    return claimed;
  }

  const Inventory& inventory_;
  const options::MergeConfig& config_;
  MergeObserver* observer_;
  ClassMergeMemo* memo_;
  std::unique_ptr<Scratch> own_scratch_;
  Scratch& scratch_;
  std::vector<Frame>& stack_;
  ClassList& visited_;      // merged into some accumulator, in visit order
  ClassList& in_progress_;  // the classes of stack_, outermost first
};

// Interpolates one merged map against `root`: the map is wrapped in a Hash
// value that shares it, so edits copy on write and `root` stays as merged.
Result<Map, interpolation::Error> interpolate_map(const value::Shared<Map>& map, const Map& root,
                                                  const options::MergeConfig& config,
                                                  const MergeSetup& setup,
                                                  const std::string& environment) {
  Value wrapped(value::Hash{map});
  auto walked = setup.exports_inventory
                    ? interpolation::interpolate_with_inventory(
                          wrapped, root, config, *setup.exports_inventory, environment, setup.answers)
                    : interpolation::interpolate(wrapped, root, config);
  if (!walked) return err(std::move(walked).error());
  return wrapped.get<value::Hash>().map.take();
}

// An answer that grew too large names the node and the map it grew in.
interpolation::Error located_in_node(interpolation::Error error, const std::string& node,
                                     std::string_view map_name) {
  if (error.kind() == interpolation::Error::Kind::AnswerTooLarge) {
    error.prepend_location(map_name);
    error.set_node(node);
  }
  return error;
}

Error combine_interpolation_errors(std::optional<interpolation::Error> params,
                                   std::optional<interpolation::Error> exports) {
  using Kind = interpolation::Error::Kind;
  if (params && exports && params->kind() == Kind::Multiple && exports->kind() == Kind::Multiple) {
    interpolation::ResolveErrorList all = params->errors();
    all.merge(exports->errors());
    return Error::interpolation(interpolation::Error::multiple(std::move(all)));
  }
  return Error::interpolation(params ? std::move(*params) : std::move(*exports));
}

}  // namespace

template <class Name>
void MergeAccumulator::add_class_name_as(Name&& name) {
  if (classes.size() < kLinearClassNames) {
    if (std::find(classes.begin(), classes.end(), name) == classes.end())
      classes.push_back(std::forward<Name>(name));
    return;
  }
  if (!class_set)
    class_set = std::make_unique<std::unordered_set<std::string>>(classes.begin(), classes.end());
  if (class_set->insert(name).second) classes.push_back(std::forward<Name>(name));
}

Result<std::string, Error> resolve_class_name(std::string_view written, std::string_view context,
                                              const Map& parameters,
                                              const options::MergeConfig& config) {
  std::string name = elements::resolve_relative_class_name(written, context);
  if (name.find("${") == std::string::npos) return name;
  Value v = Value::string(name);
  v.detect_references();
  auto walked = interpolation::interpolate(v, parameters, config);
  if (!walked) return err(Error::class_not_found(std::move(name)));
  return v.to_string();
}

namespace {

// The end of every descent, once the finished class's own class list is in
// the target: the class itself, then its fields (a kept class's are only
// read; a class merged for this walk alone hands its maps over).
template <class Finished>
Result<void, Error> close_descent(MergeAccumulator& target, Finished&& finished,
                                  const std::string& class_name,
                                  const options::MergeConfig& config) {
  target.add_class_name(class_name);
  const std::string& environment = finished.environment;
  return merge_fields_after_classes(target, std::forward<Finished>(finished), environment, config);
}

}  // namespace

// The class list is taken over when the target has none yet (the usual case
// in a chain of includes, where moving instead of copying keeps a chain of
// n classes O(n), not O(n^2)).
Result<void, Error> merge_descent_into(MergeAccumulator& target, MergeAccumulator&& finished,
                                       const std::string& class_name,
                                       const options::MergeConfig& config) {
  if (target.classes.empty()) {
    target.classes = std::move(finished.classes);
    target.class_set = std::move(finished.class_set);
  } else {
    for (std::string& c : finished.classes) target.add_class_name(std::move(c));
  }
  return close_descent(target, std::move(finished), class_name, config);
}

Result<void, Error> merge_descent_into(MergeAccumulator& target,
                                       const ClassMergeMemo::Entry& finished,
                                       const std::string& class_name,
                                       const options::MergeConfig& config) {
  // The kept names are distinct: into an empty list they go as they are.
  if (target.classes.empty() && finished.names.size() < MergeAccumulator::kLinearClassNames) {
    target.classes.reserve(finished.names.size() + 1);
    for (const std::string* name : finished.names) target.classes.push_back(*name);
  } else {
    for (const std::string* name : finished.names) target.add_class_name(*name);
  }
  return close_descent(target, finished.acc, class_name, config);
}

Result<void, Error> merge_leaf_into(MergeAccumulator& target, const elements::Class& cls,
                                    const options::MergeConfig& config) {
  // Its own accumulator would settle on the class's environment, or keep the
  // unnamed one; the receiver then takes that.
  const std::string_view environment = cls.environment.view();
  target.add_class_name(cls.name);
  return merge_fields_after_classes(target, cls,
                                    environment.empty() ? kUnnamedEnvironment : environment,
                                    config);
}

Result<void, Error> merge_entity_fields(MergeAccumulator& target,
                                        const elements::DefinitionFields& entity,
                                        std::string_view environment,
                                        const options::MergeConfig& config) {
  for (const std::string& c : entity.classes) target.add_class_name(c);
  return merge_fields_after_classes(target, entity, environment, config);
}

Result<elements::Node, Error> merge_node_impl(const Inventory& inventory,
                                              const elements::Node& node,
                                              const std::vector<std::string>& mapped_classes,
                                              const options::MergeConfig& config,
                                              const Map* pillar_data, const MergeSetup& setup) {
  // Query answers shared with other merges outlive a short-lived one. Any
  // other merge takes its blocks from the heap, whatever the thread was
  // doing before.
  assert(!setup.short_lived || !setup.answers);
  value::BlockSlabs slabs(setup.short_lived, setup.short_lived);
  MergeObserver* const observer = setup.observer;
  const types::Environment own_environment = node.environment;
  InheritanceWalk walk(inventory, config, observer, setup.memo);
  MergeAccumulator acc;
  static const std::optional<elements::Source> kNoSource;

  {
    // The classes a memo keeps outlive the merge: a walk that may keep
    // some takes its blocks from the heap.
    std::optional<value::BlockSlabs> on_heap;
    if (setup.short_lived && walk.keeps_classes()) on_heap.emplace(false);
    for (std::size_t i = 0; i < mapped_classes.size(); ++i) {
      auto step = walk.class_step(mapped_classes[i], node.name, acc, ClassListing::Mapped, i);
      if (!step) return err(std::move(step).error());
    }
    if (pillar_data) {
      if (observer) observer->layer(LayerKind::PillarData, {}, kNoSource, *pillar_data, Map());
      auto merged = merge_map_into(acc.parameters, *pillar_data, config);
      if (!merged) return err(std::move(merged).error());
    }
    if (config.add_automatic_parameters) {
      const Map automatic = create_automatic_parameters(node.name, own_environment);
      if (observer)
        observer->layer(LayerKind::AutomaticParameters, {}, kNoSource, automatic, Map());
      auto merged = merge_map_into(acc.parameters, automatic, config);
      if (!merged) return err(std::move(merged).error());
    }
    for (std::size_t i = 0; i < node.classes.size(); ++i) {
      auto step = walk.class_step(node.classes[i], node.name, acc, ClassListing::Node, i);
      if (!step) return err(std::move(step).error());
    }
  }
  if (observer)
    observer->layer(LayerKind::Node, node.name, node.source, node.parameters, node.exports);
  auto fields = merge_entity_fields(acc, node, node.environment.view(), config);
  if (!fields) return err(std::move(fields).error());

  elements::Node result;
  result.name = node.name;
  result.source = node.source;
  result.short_name = node.short_name;
  result.path = node.path;
  result.classes = std::move(acc.classes);
  result.applications = std::move(acc.applications);
  result.environment = types::Environment(acc.environment);

  // Both maps are interpolated against the parameters as merged.
  auto root = value::Shared<Map>::make(std::move(acc.parameters));
  auto exports = value::Shared<Map>::make(std::move(acc.exports));
  if (observer) observer->merged(*root, *exports);
  auto params_out = interpolate_map(root, *root, config, setup, acc.environment);
  auto exports_out = interpolate_map(exports, *root, config, setup, acc.environment);
  if (!params_out || !exports_out) {
    std::optional<interpolation::Error> pe, ee;
    if (!params_out) pe = located_in_node(std::move(params_out).error(), node.name, "parameters");
    if (!exports_out) ee = located_in_node(std::move(exports_out).error(), node.name, "exports");
    return err(combine_interpolation_errors(std::move(pe), std::move(ee)));
  }
  result.parameters = std::move(params_out).value();
  result.exports = std::move(exports_out).value();
  return result;
}

Result<elements::Node, Error> merge_node_evaluating_queries(
    const Inventory& inventory, std::string_view name,
    std::optional<inv_query::ExportsInventory>& exports, MergeObserver* observer,
    std::size_t threads, bool short_lived) {
  {
    auto merged = inventory.merge_node(name, {.observer = observer, .short_lived = short_lived});
    if (!merged || !holds_inv_query(merged.value())) return merged;
  }
  if (!exports) {
    auto built = inventory.build_inventory_map(threads);
    if (!built) return err(std::move(built).error());
    exports = std::move(built).value();
  }
  if (observer) observer->merging_again();
  return inventory.merge_node(
      name, {.exports_inventory = &*exports, .observer = observer, .short_lived = short_lived});
}

ClassMergeMemo::ClassMergeMemo(std::size_t places, std::size_t room)
    : places_(places), room_(room), slots_(std::make_unique<std::atomic<Entry*>[]>(places)) {}

ClassMergeMemo::~ClassMergeMemo() {
  for (std::size_t i = 0; i < places_; ++i) delete slots_[i].load(std::memory_order_relaxed);
}

const ClassMergeMemo::Entry* ClassMergeMemo::keep(std::size_t place, Entry&& entry) {
  assert(place < places_);
  auto kept = std::make_unique<Entry>(std::move(entry));
  Entry* before = nullptr;
  if (!slots_[place].compare_exchange_strong(before, kept.get(), std::memory_order_acq_rel,
                                             std::memory_order_acquire))
    return before;
  kept_.fetch_add(1, std::memory_order_relaxed);
  return kept.release();
}

ParallelMerges::ParallelMerges(const Inventory& inventory, std::size_t threads)
    : inventory_(inventory),
      threads_(std::max<std::size_t>(threads, 1)),
      sharing_(threads_ > 1),
      memo_(inventory.classes.places(), inventory.nodes.size()) {
  keys_.reserve(inventory.nodes.size());
  for (auto entry : inventory.nodes) keys_.push_back(&entry.key);
}

ParallelMerges::~ParallelMerges() = default;

Result<elements::Node, Error> ParallelMerges::merge(std::size_t at,
                                                   const inv_query::ExportsInventory* exports,
                                                   inv_query::AnswerMemo* answers,
                                                   bool short_lived) const {
  return inventory_.merge_node(*keys_[at], {.exports_inventory = exports,
                                            .answers = answers,
                                            .memo = &memo_,
                                            .short_lived = short_lived});
}

namespace {
std::atomic<bool> merges_across_threads{true};

// What the first merge of a node leaves for the caller: whether it holds a
// query, its exports and environment for the exports inventory, and the
// node itself unless the sink took it where it was merged.
struct FirstMerge {
  bool querying = false;
  inv_query::NodeInventory inventory;
  std::optional<elements::Node> node;
};
}  // namespace

std::size_t merge_threads(std::size_t requested) {
  return merges_across_threads.load(std::memory_order_relaxed) ? parallel::thread_count(requested)
                                                                : 1;
}

void set_merges_across_threads(bool on) { merges_across_threads.store(on); }

Result<void, Error> merge_every_node(const Inventory& inventory, const EveryNodeSink& sink,
                                     std::size_t threads) {
  const options::MergeConfig& config = inventory.merge_config;
  const std::size_t n = inventory.nodes.size();
  ParallelMerges merges(inventory, merge_threads(threads));
  inv_query::ExportsInventory exports;
  exports.reserve(n);
  std::vector<std::size_t> querying;  // positions, in table order
  std::string first_querying;
  {
    parallel::OrderedWork<Result<FirstMerge, Error>> first(
        n, merges.threads(), [&](std::size_t at) -> Result<FirstMerge, Error> {
          const bool short_lived = !sink.keeps_values;
          auto merged = merges.merge(at, nullptr, nullptr, short_lived);
          if (!merged) return err(std::move(merged).error());
          elements::Node& node = merged.value();
          // The exports inventory outlives a short-lived merge.
          if (short_lived) value::keep_past_merge(node.exports);
          FirstMerge out;
          out.querying = holds_inv_query(node);
          if (out.querying) {
            out.inventory = {std::move(node.exports), node.environment.str()};
          } else {
            out.inventory = {node.exports, node.environment.str()};
            if (sink.take_anywhere)
              sink.take(at, merges.key(at), std::move(node));
            else
              out.node = std::move(node);
          }
          return out;
        });
    for (std::size_t at = 0; at < n; ++at) {
      const std::string& key = merges.key(at);
      auto merged = first.take(at);
      if (!merged) {
        if (config.skip_failed_nodes) {
          if (sink.skipped) sink.skipped(key, merged.error());
          continue;
        }
        if (sink.failed) sink.failed(querying.empty() ? key : first_querying);
        if (!querying.empty()) return err(Error::node_not_found(key, std::move(merged).error()));
        return err(std::move(merged).error());
      }
      FirstMerge& done = merged.value();
      if (done.querying) {
        if (querying.empty()) first_querying = key;
        querying.push_back(at);
      }
      exports.insert_new(key, std::move(done.inventory));
      if (done.node) sink.take(at, key, std::move(*done.node));
    }
  }
  if (querying.empty()) return {};
  if (config.skip_failed_nodes) {
    auto built = inventory.build_inventory_map(threads);
    if (!built) {
      if (sink.failed) sink.failed(first_querying);
      return err(std::move(built).error());
    }
    exports = std::move(built).value();
  }
  inv_query::AnswerMemo answers(exports);
  parallel::OrderedWork<Result<std::optional<elements::Node>, Error>> again(
      querying.size(), merges.threads(),
      [&](std::size_t k) -> Result<std::optional<elements::Node>, Error> {
        auto merged = merges.merge(querying[k], &exports, &answers);
        if (!merged) return err(std::move(merged).error());
        if (!sink.take_anywhere) return std::optional<elements::Node>(std::move(merged).value());
        sink.take(querying[k], merges.key(querying[k]), std::move(merged).value());
        return std::optional<elements::Node>();
      });
  for (std::size_t k = 0; k < querying.size(); ++k) {
    const std::string& key = merges.key(querying[k]);
    auto merged = again.take(k);
    if (!merged) {
      if (!config.skip_failed_query_renders) {
        if (sink.failed) sink.failed(key);
        return err(std::move(merged).error());
      }
      if (sink.query_skipped) sink.query_skipped(key, merged.error());
      continue;
    }
    if (merged.value()) sink.take(querying[k], key, std::move(*merged.value()));
  }
  return {};
}

// Subtrees the interpolation found settled (most of a merged node: the
// definitions' shared lists and maps) hold no query and are not entered.
bool holds_inv_query(const elements::Node& merged) {
  for (auto e : merged.parameters)
    if (e.value.has_inv_query(&interpolation::remembered_settled)) return true;
  for (auto e : merged.exports)
    if (e.value.has_inv_query(&interpolation::remembered_settled)) return true;
  return false;
}

}  // namespace tessellon::inventory::merge

namespace tessellon::inventory {
namespace {

std::vector<std::string> mapped_classes_of(const Inventory& inventory, const elements::Node& node) {
  if (inventory.class_mappings.empty()) return {};
  std::optional<std::string_view> path;
  if (node.path) path = *node.path;
  return class_mapping::resolve_class_mappings(inventory.class_mappings, node.name, path,
                                               inventory.class_mappings_match_path);
}

}  // namespace

Result<elements::Node, Error> Inventory::merge_node(std::string_view name,
                                                    const merge::MergeSetup& setup) const {
  const elements::Node* node = get_node(name);
  if (!node) return err(Error::node_not_found(std::string(name)));
  const value::Map* pillar = pillar_data ? &*pillar_data : nullptr;
  return merge::merge_node_impl(*this, *node, mapped_classes_of(*this, *node), merge_config, pillar,
                                setup);
}

Result<elements::Node, Error> Inventory::merge_node_with_inventory(
    std::string_view name, const inv_query::ExportsInventory& inventory) const {
  return merge_node(name, {.exports_inventory = &inventory});
}

Result<inv_query::ExportsInventory, Error> Inventory::build_inventory_map(std::size_t threads) const {
  inv_query::ExportsInventory map;
  map.reserve(nodes.size());
  merge::ParallelMerges merges(*this, merge::merge_threads(threads));
  // Each node is merged short-lived: its exports are copied out of its
  // slabs where it was merged, and the rest of the node dropped there.
  parallel::OrderedWork<Result<inv_query::NodeInventory, Error>> work(
      nodes.size(), merges.threads(),
      [&](std::size_t at) -> Result<inv_query::NodeInventory, Error> {
        auto merged = merges.merge(at, nullptr, nullptr, /*short_lived=*/true);
        if (!merged) return err(std::move(merged).error());
        elements::Node& node = merged.value();
        value::keep_past_merge(node.exports);
        return inv_query::NodeInventory{std::move(node.exports), node.environment.str()};
      });
  for (std::size_t at = 0; at < nodes.size(); ++at) {
    const std::string& key = merges.key(at);
    auto merged = work.take(at);
    if (!merged) {
      if (merge_config.skip_failed_nodes) {
        log::warn(merge::kInventoryTarget,
                  "Ignoring failed node '" + key + "' during inventory build",
                  {{"error", merged.error().to_string()}});
        continue;
      }
      // The text stays "node '{}' not found"; the real merge error rides along.
      return err(Error::node_not_found(key, std::move(merged).error()));
    }
    map.insert_new(key, std::move(merged).value());
  }
  return map;
}

}  // namespace tessellon::inventory
