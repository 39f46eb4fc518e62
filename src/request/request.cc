/*
 * Turns settings into a prepared inventory and answers pillar and top requests from it. One-node
 * answers, and the pillars of every node under an override, go through merged, which tries the
 * kept nodes before merging. The other all-node answers give merge_every_node a sink that fills
 * one slot per node, and build the ordered maps from the slots afterwards. EnvironmentOverride
 * edits the shared inventory in place, so requests over one prepared inventory must not overlap.
 */
#include "request/request.h"

#include "inventory/merge.h"
#include "inventory/options/options.h"
#include "request/pillar.h"

namespace tessellon::request {
namespace {

using inventory::elements::Node;

// Sets the override on the named node (or on every node) and puts the
// nodes' own environments back when it goes out of scope. `changed` tells
// whether any node now differs from its definition.
class EnvironmentOverride {
 public:
  EnvironmentOverride(inventory::Inventory& inventory,
                      const std::optional<std::string>& environment,
                      std::optional<std::string_view> name)
      : inventory_(inventory) {
    if (!environment) return;
    inventory::types::Environment wanted(*environment);
    auto set = [&](const std::string& key, Node& node) {
      // A node already in the wanted environment is not recorded, so an override that alters
      // nothing leaves changed() false and the kept exports inventory usable.
      if (node.environment == wanted) return;
      own_.emplace_back(key, std::move(node.environment));
      node.environment = wanted;
    };
    if (name) {
      // A name that is not in the table changes nothing here and leaves the outcome to the merge.
      if (Node* node = inventory_.nodes.find(*name)) set(std::string(*name), *node);
      return;
    }
    for (auto entry : inventory_.nodes) set(entry.key, entry.value);
  }
  EnvironmentOverride(const EnvironmentOverride&) = delete;
  EnvironmentOverride& operator=(const EnvironmentOverride&) = delete;
  ~EnvironmentOverride() {
    for (auto& [key, environment] : own_)
      if (Node* node = inventory_.nodes.find(key)) node->environment = std::move(environment);
  }
  bool changed() const { return !own_.empty(); }

 private:
  inventory::Inventory& inventory_;
  std::vector<std::pair<std::string, inventory::types::Environment>> own_;
};

}  // namespace

std::string InvalidClassMapping::to_string() const {
  return "invalid class_mapping '" + text + "': " + error.to_string();
}

Result<std::vector<inventory::class_mapping::ClassMapping>, InvalidClassMapping>
parse_class_mappings(const std::vector<std::string>& texts) {
  std::vector<inventory::class_mapping::ClassMapping> mappings;
  mappings.reserve(texts.size());
  for (const std::string& text : texts) {
    auto parsed = inventory::class_mapping::ClassMapping::parse(text);
    if (!parsed) return err(InvalidClassMapping{text, std::move(parsed).error()});
    mappings.push_back(std::move(parsed).value());
  }
  return mappings;
}

Result<inventory::Inventory, PrepareError> prepare_inventory(
    const RequestSettings& settings, const InventoryReader& read,
    std::optional<inventory::Inventory>* refused) {
  // Built before the load but compiled after it, so a failed load returns before any pattern is
  // compiled.
  inventory::options::MergeConfig merge_config = settings.options.build_merge_config();

  auto loaded = read(settings.options);
  if (!loaded)
    return err(PrepareError(load_failure(settings.options.storage, std::move(loaded).error())));
  inventory::Inventory inventory = std::move(loaded).value();

  merge_config.compile_regexps();
  inventory.merge_config = std::move(merge_config);

  // Without mappings in the settings, the inventory keeps its mappings and matching mode as the
  // reader returned them.
  if (settings.class_mappings) {
    auto mappings = parse_class_mappings(*settings.class_mappings);
    if (!mappings) {
      // The inventory handed back already carries the new merge settings, but none of the refused
      // mappings.
      if (refused) refused->emplace(std::move(inventory));
      return err(PrepareError(std::move(mappings).error()));
    }
    inventory.class_mappings = std::move(mappings).value();
    inventory.class_mappings_match_path = settings.class_mappings_match_path;
  }
  return inventory;
}

Result<Request, PrepareError> Request::open(const RequestSettings& settings) {
  auto prepared = prepare_inventory(
      settings, [](const inventory::options::Options& o) { return inventory::load(o); });
  if (!prepared) return err(std::move(prepared).error());
  // No KeptNodes is passed, so each later call to merged on this request merges again.
  return Request(std::make_shared<PreparedInventory>(std::move(prepared).value()),
                 settings.environment_override(), settings.options.threads);
}

Result<std::shared_ptr<const Node>, inventory::Error> Request::merged(std::string_view name,
                                                                      bool drop_after) {
  PreparedInventory& p = *prepared_;
  KeptNodes::Key key;
  if (p.kept_nodes_) {
    key = {&p, std::string(name), override_};
    if (auto found = p.kept_nodes_->find(key)) return found;
  }
  // Not kept (never, or dropped for the budget): merged as on the first
  // request, by the same road, so keeping a node never changes an answer.
  EnvironmentOverride scope(p.inventory_, override_, name);
  // The exports inventory of the table as read is kept; one built while an
  // override is in effect serves this answer only.
  std::optional<inventory::inv_query::ExportsInventory> local;
  // A node that goes into the cache outlives this call whatever the caller says, so it is not
  // treated as short-lived.
  const bool short_lived = drop_after && p.kept_nodes_ == nullptr;
  // Both arms of the conditional are lvalues of one type, so the merge gets the chosen object
  // itself and can fill it for later use. For a node defined in "dev", an override of "prod"
  // selects `local`, while an override of "dev" changes nothing and selects p.exports_.
  auto result = inventory::merge::merge_node_evaluating_queries(
      p.inventory_, name, scope.changed() ? local : p.exports_, nullptr, threads_, short_lived);
  if (!result) return err(std::move(result).error());
  auto node = std::make_shared<const Node>(std::move(result).value());
  // The cache shares the node with the caller, so a node that is too large to keep, or is dropped
  // later, remains valid for whoever holds it.
  if (p.kept_nodes_) p.kept_nodes_->keep(std::move(key), node);
  return node;
}

Result<inventory::value::Map, NotedError> Request::pillar(std::string_view name, bool drop_after) {
  auto node = merged(name, drop_after);
  if (!node) return err(merge_failure(prepared_->inventory_, name, std::move(node).error()));
  const Node& n = **node;
  return pillar_parameters(n.parameters, name, n.classes, n.applications.items(),
                           n.environment.str());
}

Result<NodeTop, NotedError> Request::top(std::string_view name) {
  // Only strings are copied out of the node, so it can be dropped as soon as the answer is built.
  auto node = merged(name, true);
  if (!node) return err(merge_failure(prepared_->inventory_, name, std::move(node).error()));
  return NodeTop{(*node)->environment.str(), (*node)->applications.items()};
}

Result<std::shared_ptr<const TopMap>, NotedError> Request::top_of_every_node(
    const SkipObserver* observer) {
  PreparedInventory& p = *prepared_;
  if (p.kept_nodes_) {
    if (auto found = p.every_top_.find(override_); found != p.every_top_.end())
      return found->second;
  }
  // Held in an optional so that the failure branch can end the override early; on success it lasts
  // until the function returns.
  std::optional<EnvironmentOverride> scope(std::in_place, p.inventory_, override_, std::nullopt);
  // Sized before the merge starts: each call of the sink writes its own elements and neither
  // vector grows, so the threads need no lock. A line left empty marks a node that was skipped.
  std::vector<std::optional<NodeTop>> lines(p.inventory_.nodes.size());
  std::vector<std::string> names(lines.size());
  inventory::merge::EveryNodeSink sink;
  sink.take_anywhere = true;  // each node fills its own line
  sink.keeps_values = false;  // only strings
  sink.take = [&](std::size_t position, const std::string&, Node node) {
    names[position] = std::move(node.name);
    lines[position] = NodeTop{node.environment.str(), node.applications.items()};
  };
  if (observer) {
    sink.skipped = observer->skipped;
    sink.query_skipped = observer->query_skipped;
  }
  std::string failed;  // the node an error belongs to; none for the exports of every node
  sink.failed = [&](const std::string& key) { failed = key; };
  auto done = inventory::merge::merge_every_node(p.inventory_, sink, threads_);
  if (!done) {
    scope.reset();  // the notes describe the definitions as read
    return err(merge_failure(p.inventory_, failed, std::move(done).error()));
  }

  auto top = std::make_shared<TopMap>();
  // Walks the lines in position order, so the result does not depend on which thread finished
  // first. With a in prod, b in dev and c in prod, the third step takes prod out and puts it back
  // with a and c, giving dev then prod.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (!lines[i]) continue;  // skipped
    // An environment seen before moves behind the others.
    TopNodes nodes;
    if (auto previous = top->erase(lines[i]->environment)) nodes = std::move(*previous);
    nodes.insert(std::move(names[i]), std::move(lines[i]->applications));
    top->insert(std::move(lines[i]->environment), std::move(nodes));
  }
  std::shared_ptr<const TopMap> answer = std::move(top);
  // Reached only after success. The kept map is the one handed out, which is why it is const from
  // here on.
  if (p.kept_nodes_) p.every_top_.emplace(override_, answer);
  return answer;
}

Result<PillarMap, NotedError> Request::pillar_of_every_node() {
  PreparedInventory& p = *prepared_;
  PillarMap pillars;
  // Merging one node at a time lets the override touch that node alone. The loop stays valid
  // meanwhile, since merged swaps environments inside existing nodes and neither adds nor removes
  // any. The first failure ends the whole answer.
  if (override_) {
    for (const auto& entry : p.inventory_.nodes) {
      auto pillar = this->pillar(entry.key, false);  // kept until every node's is built
      if (!pillar) return err(std::move(pillar).error());
      pillars.insert(entry.key, std::move(pillar).value());
    }
    return pillars;
  }
  std::vector<inventory::value::Map> in_order(p.inventory_.nodes.size());
  // keeps_values is left at its default here, unlike for the tops, because the pillars go on
  // sharing values of the merged nodes.
  inventory::merge::EveryNodeSink sink;
  sink.take_anywhere = true;  // each node fills its own place
  sink.take = [&](std::size_t position, const std::string& key, Node node) {
    in_order[position] = pillar_parameters(node.parameters, key, node.classes,
                                           node.applications.items(), node.environment.str());
  };
  std::string failed;  // the node an error belongs to
  sink.failed = [&](const std::string& key) { failed = key; };
  auto done = inventory::merge::merge_every_node(p.inventory_, sink, threads_);
  if (!done) return err(merge_failure(p.inventory_, failed, std::move(done).error()));
  std::size_t position = 0;
  // The slots were filled by table position, so a second walk over the table pairs each key with
  // its own pillar.
  for (const auto& entry : p.inventory_.nodes)
    pillars.insert(entry.key, std::move(in_order[position++]));
  return pillars;
}

}  // namespace tessellon::request
