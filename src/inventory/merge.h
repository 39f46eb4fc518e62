// Node merge: a node's classes (and the classes they include, depth first,
// each class once per node, parents before children, the node last) are laid
// over each other with the merge rules, then references are resolved.
// Inheritance is walked with an explicit stack, so a deep chain of includes
// cannot exhaust the call stack; a class that includes itself, directly or
// through others, ends the merge with a class inheritance cycle error.
#pragma once

#include <atomic>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "inventory/elements/definition_fields.h"
#include "inventory/elements/node.h"
#include "inventory/error.h"
#include "inventory/inv_query/answer_memo.h"
#include "inventory/inv_query/exports_inventory.h"
#include "inventory/merge_observer.h"
#include "inventory/options/merge_options.h"
#include "inventory/value/reference_count.h"
#include "inventory/value/value.h"
#include "parallel/ordered_work.h"
#include "result.h"

namespace tessellon::inventory {
class Inventory;
}

namespace tessellon::inventory::merge {

// The state of one merge in progress: the definition fields gathered so
// far (`classes` in merge order, without duplicates) and the environment
// settled so far, which is never empty.
// The environment a merge settles on until a layer names one.
inline constexpr std::string_view kUnnamedEnvironment = "base";

struct MergeAccumulator : elements::DefinitionFields {
  // The names in `classes`, made once the list outgrows a linear search
  // (kLinearClassNames); none before (most merges never need one).
  std::unique_ptr<std::unordered_set<std::string>> class_set;
  static constexpr std::size_t kLinearClassNames = 32;
  std::string environment{kUnnamedEnvironment};

  // Appends `name` unless the list holds it already (a name handed over is
  // moved in, not copied).
  void add_class_name(const std::string& name) { add_class_name_as(name); }
  void add_class_name(std::string&& name) { add_class_name_as(std::move(name)); }

 private:
  template <class Name>
  void add_class_name_as(Name&& name);
};

// The written class name made absolute against `context` and, when it holds
// "${", resolved against `parameters`. A name that does not resolve is
// ClassNotFound carrying the name with the reference still in it.
Result<std::string, Error> resolve_class_name(std::string_view written, std::string_view context,
                                              const value::Map& parameters,
                                              const options::MergeConfig& config);

// Lays a finished class (its accumulator) over `target`: the classes it
// brought in and then its own name, and its fields as merge_entity_fields.
Result<void, Error> merge_descent_into(MergeAccumulator& target, MergeAccumulator&& finished,
                                       const std::string& class_name,
                                       const options::MergeConfig& config);

// Lays a class that includes no other over `target` as merge_descent_into
// would lay the accumulator it would be merged into on its own (its fields
// over an empty one), without that accumulator. Only for a class whose keys
// carry no prefix (value_merge::lays_over_empty_unchanged): over an empty
// accumulator its maps come out unchanged.
Result<void, Error> merge_leaf_into(MergeAccumulator& target, const elements::Class& cls,
                                    const options::MergeConfig& config);

// Lays a class or node definition over `target`: its class list as written,
// its environment (when not empty), applications, parameters and exports.
Result<void, Error> merge_entity_fields(MergeAccumulator& target,
                                        const elements::DefinitionFields& entity,
                                        std::string_view environment,
                                        const options::MergeConfig& config);

// Classes merged with everything they include, for the merges of many nodes
// of one inventory to take over whole: a class is kept when nothing its walk
// met was merged before it started, so its accumulator and the classes it
// brought in (in visit order, itself last) are the same in every node's
// walk that meets none of those classes before. Valid for one inventory as
// loaded, with one merge configuration.
// One memo serves merges running on any number of threads: a class is
// found by its place in the inventory's class table, an entry is published
// whole and never changed afterwards, and of two merges finishing the same
// class at once the first keeps its entry and the other takes that one
// (equal to its own by the rule above).
class ClassMergeMemo {
 public:
  struct Entry {
    // The class as merged, its class list left empty: `names` holds that
    // list, each name pointing at the inventory's own copy (a class's name
    // or a name its definition lists), so a kept class costs no string.
    MergeAccumulator acc;
    std::vector<const std::string*> names;
    std::vector<const elements::Class*> classes;
  };

  // For a class table of `places` places (OrderedMap::places). No more
  // classes are kept once `room` are: a class first met late is taken over
  // by few of the nodes left, and the kept classes weigh about as much as
  // the merged nodes of the same number. Merges of every node make it the
  // number of nodes.
  explicit ClassMergeMemo(std::size_t places, std::size_t room = static_cast<std::size_t>(-1));
  ~ClassMergeMemo();
  ClassMergeMemo(const ClassMergeMemo&) = delete;
  ClassMergeMemo& operator=(const ClassMergeMemo&) = delete;

  // The class kept at `place`, or null.
  const Entry* find(std::size_t place) const {
    return place < places_ ? slots_[place].load(std::memory_order_acquire) : nullptr;
  }
  // Whether the class at `place` may be kept: it lies in the class table
  // the memo was made for, none is kept for it yet, and there is room.
  bool may_keep(std::size_t place) const {
    return place < places_ && !find(place) && kept_.load(std::memory_order_relaxed) < room_;
  }
  // Keeps `entry` for the class at `place` (one may_keep allowed) and gives
  // back the entry kept there: this one, or the one another merge kept first.
  const Entry* keep(std::size_t place, Entry&& entry);
  // How many classes are kept.
  std::size_t size() const { return kept_.load(std::memory_order_relaxed); }

 private:
  std::size_t places_;
  std::size_t room_;
  std::unique_ptr<std::atomic<Entry*>[]> slots_;
  std::atomic<std::size_t> kept_{0};
};

// The same as merge_descent_into, reading a finished class kept in a class
// memo.
Result<void, Error> merge_descent_into(MergeAccumulator& target,
                                       const ClassMergeMemo::Entry& finished,
                                       const std::string& class_name,
                                       const options::MergeConfig& config);

// What a merge of a node by name is given beside the inventory and its
// settings: the exports inventory (queries are then evaluated with it) and
// the answers shared by the merges against it, an observer hearing of every
// step, and a class memo to consult and fill (left unused while an observer
// listens). A short-lived merge is one whose node is dropped before the
// call that asked for it returns: its blocks are cut from slabs, which a
// merge fills and empties far faster than the heap (a block kept longer
// would hold its whole slab). What is kept past it is copied out of them
// (value/kept_past_merge.h), and the classes a memo keeps are merged on the
// heap; the answers of queries it shares outlive it, so it shares none.
struct MergeSetup {
  const inv_query::ExportsInventory* exports_inventory = nullptr;
  inv_query::AnswerMemo* answers = nullptr;
  MergeObserver* observer = nullptr;
  ClassMergeMemo* memo = nullptr;
  bool short_lived = false;
};

// Merges a node definition: mapped classes, pillar data, automatic
// parameters, the node's classes, the node itself; then interpolation
// (evaluating queries when an exports inventory is given). An observer, when
// given, hears of every class name and layer (see MergeObserver), and the
// memo is not used; without one a memo, when given, is consulted and filled.
Result<elements::Node, Error> merge_node_impl(const Inventory& inventory,
                                              const elements::Node& node,
                                              const std::vector<std::string>& mapped_classes,
                                              const options::MergeConfig& config,
                                              const value::Map* pillar_data,
                                              const MergeSetup& setup);

// A node merged the way callers hand it out: merged, and when a top-level
// parameter or export holds a query, merged again with the exports
// inventory. `exports` caches that inventory: built on first need, reused
// by later calls that pass the same cache. A failed build is the result.
// An observer hears of both merges, told by merging_again() when the
// second starts.
// The exports inventory is built on up to `threads` threads; the node's
// own merges are short-lived when `short_lived` says so (see MergeSetup).
Result<elements::Node, Error> merge_node_evaluating_queries(
    const Inventory& inventory, std::string_view name,
    std::optional<inv_query::ExportsInventory>& exports, MergeObserver* observer = nullptr,
    std::size_t threads = 1, bool short_lived = false);

// Merges of the nodes of one inventory by table position, safe to run from
// `threads` threads at once, every one consulting and filling one class
// memo. While it lives, value counts are kept for sharing across threads
// when there is more than one.
class ParallelMerges {
 public:
  ParallelMerges(const Inventory& inventory, std::size_t threads);
  ~ParallelMerges();
  ParallelMerges(const ParallelMerges&) = delete;
  ParallelMerges& operator=(const ParallelMerges&) = delete;

  // The node at table position `at` merged (queries evaluated against
  // `exports` when given, sharing the answers of `answers`; short-lived
  // when `short_lived` says so, see MergeSetup), as merging it alone gives
  // it.
  Result<elements::Node, Error> merge(std::size_t at, const inv_query::ExportsInventory* exports,
                                      inv_query::AnswerMemo* answers = nullptr,
                                      bool short_lived = false) const;
  const std::string& key(std::size_t at) const { return *keys_[at]; }
  std::size_t threads() const { return threads_; }

 private:
  const Inventory& inventory_;
  std::size_t threads_;
  std::vector<const std::string*> keys_;  // of the whole table
  value::SharedAcrossThreads sharing_;
  mutable ClassMergeMemo memo_;  // consulted and filled by every merge
};

// How many threads the merges of many nodes run on for a request of
// `requested` (0: the cores the process may run on), or 1 while a process
// has turned merges across threads off (tests hold both ways to the same
// answers; benchmarks compare them).
std::size_t merge_threads(std::size_t requested);
void set_merges_across_threads(bool on);



// Every node of the table merged as merging it alone would give it (with
// its queries evaluated when it holds any), the exports inventory built
// once. Each node is merged once without queries; those merges are exactly
// the ones build_inventory_map runs, so their exports form the exports
// inventory. The nodes whose values hold a query are then merged again
// with it. `take` gets every finished node with its table position and key:
// the nodes without queries as they are merged, in table order, then the
// querying ones, in table order; so no more than one merged node is held
// here at a time besides what `take` keeps.
// Errors come out as merging node by node would give them: a node that
// fails after one holding a query fails as the exports inventory's build
// reports it ("node '{}' not found", the merge error as its cause). With
// skip_failed_nodes a failing node is left out (`skipped` hears of it, and
// the exports inventory is built by build_inventory_map so that its events
// are logged); with skip_failed_query_renders a querying node whose second
// merge fails is left out (`query_skipped` hears of it).
// `failed` hears, before an error is returned, of the node the error
// belongs to: the node whose merge failed or, when the exports inventory
// failed, the querying node whose queries needed it.
// With `take_anywhere`, `take` may run on any thread, at once with other
// calls, for positions in any order, and for nodes an error later in the
// table makes the call fail; each call must touch only what belongs to its
// position. The node is then dropped on the thread that merged it.
// Unless `keeps_values`, `take` keeps no value of a node (none of its maps,
// lists or texts) past its call, and the first merges are short-lived
// (MergeSetup).
struct EveryNodeSink {
  std::function<void(std::size_t position, const std::string& key, elements::Node node)> take;
  bool take_anywhere = false;
  bool keeps_values = true;
  std::function<void(const std::string& key)> failed;
  std::function<void(const std::string& key, const Error& error)> skipped;
  std::function<void(const std::string& key, const Error& error)> query_skipped;
};
// The merges run on up to merge_threads(threads) threads; results, errors
// and log events as on one.
Result<void, Error> merge_every_node(const Inventory& inventory, const EveryNodeSink& sink,
                                     std::size_t threads = 1);

// Whether any top-level parameter or export of a merged node holds an
// inventory query (parameters first; stops at the first hit).
bool holds_inv_query(const elements::Node& merged);

}  // namespace tessellon::inventory::merge
