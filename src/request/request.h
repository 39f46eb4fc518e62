// Request: the one road from a caller's settings to an answer. Preparing
// runs storage, options, merge settings, load, compiled settings and class
// mappings in that order (a failed load is reported before any mapping text
// is parsed). The environment override acts on the named node alone for the
// one-node answers and on every node for the all-node answers, and is undone
// when the answer is ready: the prepared inventory always holds the
// definitions as they were read, so one prepared inventory can serve any
// number of requests with any override.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "inventory/class_mapping/class_mapping.h"
#include "inventory/elements/node.h"
#include "inventory/error.h"
#include "inventory/inv_query/exports_inventory.h"
#include "inventory/inventory.h"
#include "inventory/value/ordered_map.h"
#include "inventory/value/value.h"
#include "request/error.h"
#include "request/kept_nodes.h"
#include "request/settings.h"
#include "result.h"

namespace tessellon::request {

// A class mapping text that does not parse: "invalid class_mapping '{}': {}".
struct InvalidClassMapping {
  std::string text;
  inventory::class_mapping::Error error;
  std::string to_string() const;
};

// Preparation fails with a load error (noted with the storage settings) or
// a refused mapping text.
using PrepareError = std::variant<NotedError, InvalidClassMapping>;

// The mappings in input order; the first text that fails stops the parse.
Result<std::vector<inventory::class_mapping::ClassMapping>, InvalidClassMapping>
parse_class_mappings(const std::vector<std::string>& texts);

// How an inventory is read: inventory::load, or a reader that reuses what
// it read before.
using InventoryReader = std::function<Result<inventory::Inventory, inventory::Error>(
    const inventory::options::Options&)>;

// Options, merge settings, the load through `read`, the compiled settings
// and the class mappings, in that order. When the mappings are refused
// after a load that succeeded, `refused` (when given) receives what was read.
Result<inventory::Inventory, PrepareError> prepare_inventory(
    const RequestSettings& settings, const InventoryReader& read,
    std::optional<inventory::Inventory>* refused = nullptr);

// {environment: [applications]} of one node.
struct NodeTop {
  std::string environment;
  std::vector<std::string> applications;
};
// {environment: {node: [applications]}}: environments in the order of the
// last node (in table order) that belongs to each, nodes in table order.
using TopNodes = inventory::value::OrderedMap<std::string, std::vector<std::string>>;
using TopMap = inventory::value::OrderedMap<std::string, TopNodes>;
// {node: pillar} in table order.
using PillarMap = inventory::value::OrderedMap<std::string, inventory::value::Map>;

// Hears of the nodes that the all-node answers leave out under
// skip_failed_nodes and skip_failed_query_renders.
struct SkipObserver {
  std::function<void(const std::string& key, const inventory::Error& error)> skipped;
  std::function<void(const std::string& key, const inventory::Error& error)> query_skipped;
};

// A prepared inventory with what its answers keep for later requests. With
// `kept_nodes` (a call through the cache) the tops of every node and the
// exports inventory are kept here, and merged nodes in `kept_nodes`, within
// its budget and until this inventory goes; without it (a call that reads
// afresh) nothing is kept beyond the exports inventory of the unmodified
// node table, which is exact for as long as the inventory lives. Failures
// are never kept.
class PreparedInventory {
 public:
  explicit PreparedInventory(inventory::Inventory inventory, KeptNodes* kept_nodes = nullptr)
      : inventory_(std::move(inventory)), kept_nodes_(kept_nodes) {}
  ~PreparedInventory() { drop_answers(); }
  PreparedInventory(const PreparedInventory&) = delete;
  PreparedInventory& operator=(const PreparedInventory&) = delete;

  const inventory::Inventory& inventory() const { return inventory_; }
  // The inventory, every kept answer dropped.
  inventory::Inventory take_inventory() && {
    drop_answers();
    return std::move(inventory_);
  }

 private:
  friend class Request;
  using OverrideKey = std::optional<std::string>;

  void drop_answers() {
    if (kept_nodes_) kept_nodes_->drop(this);
    exports_.reset();
    every_top_.clear();
  }

  inventory::Inventory inventory_;
  KeptNodes* kept_nodes_;
  std::optional<inventory::inv_query::ExportsInventory> exports_;  // of the table as read
  std::map<OverrideKey, std::shared_ptr<const TopMap>> every_top_;
};

class Request {
 public:
  // Prepares the inventory the settings select, read afresh.
  static Result<Request, PrepareError> open(const RequestSettings& settings);
  // A request over an inventory prepared earlier with the same settings;
  // merges of many nodes (and the exports inventory) run on up to
  // `threads` threads (0: the cores the process may run on).
  Request(std::shared_ptr<PreparedInventory> prepared,
          std::optional<std::string> environment_override, std::size_t threads)
      : prepared_(std::move(prepared)),
        override_(std::move(environment_override)),
        threads_(threads) {}

  // The node merged with its classes and references resolved; when a
  // top-level parameter or export holds a query, merged again with the
  // exports inventory so that its queries are evaluated. The error comes
  // without notes: the answers below note theirs.
  Result<std::shared_ptr<const inventory::elements::Node>, inventory::Error> merged(
      std::string_view name) {
    return merged(name, false);
  }
  // The answers fail with the error noted for the node it belongs to (for
  // the all-node answers, the node whose merge failed, or none), once the
  // override is undone: the notes describe the definitions as read.
  // The merged node's parameters with "__layrix__" last (see pillar.h);
  // `name` is recorded as given.
  Result<inventory::value::Map, NotedError> pillar(std::string_view name) {
    return pillar(name, true);
  }
  Result<NodeTop, NotedError> top(std::string_view name);
  // Every node's applications grouped by environment; the override acts on
  // every node at once.
  Result<std::shared_ptr<const TopMap>, NotedError> top_of_every_node(
      const SkipObserver* observer = nullptr);
  // Every node's pillar as pillar(name) gives it, in table order; with an
  // override each node in turn gets it alone, as each minion asking for
  // its own data would.
  Result<PillarMap, NotedError> pillar_of_every_node();

  const inventory::Inventory& inventory() const { return prepared_->inventory(); }
  // The prepared inventory with the definitions as read.
  std::shared_ptr<PreparedInventory> prepared() const { return prepared_; }
  std::size_t threads() const { return threads_; }

 private:
  // merged(name), its node short-lived (see inventory::merge::MergeSetup)
  // when `drop_after` says the caller drops it once its answer is built and
  // no cache keeps it.
  Result<std::shared_ptr<const inventory::elements::Node>, inventory::Error> merged(
      std::string_view name, bool drop_after);
  Result<inventory::value::Map, NotedError> pillar(std::string_view name, bool drop_after);

  std::shared_ptr<PreparedInventory> prepared_;
  std::optional<std::string> override_;
  std::size_t threads_;
};

}  // namespace tessellon::request
