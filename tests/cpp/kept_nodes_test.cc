// Kept merged nodes: what a node holds alone (shared payloads cost nothing,
// payloads held once are counted and looked into) and the store that keeps
// nodes within a byte budget, the least recently used dropped first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "inventory/elements/exclusive_bytes.h"
#include "request/kept_nodes.h"

namespace tessellon {
namespace {

using inventory::elements::exclusive_heap_bytes;
using inventory::elements::Node;
using inventory::value::Map;
using inventory::value::Text;
using inventory::value::Value;
using request::KeptNodes;

// The keys 0 to n-1 are distinct, so the map has exactly n entries. Integer keys and values hold
// no heap memory, which leaves the map itself as the only cost.
Value ints_hash(int n) {
  Map m;
  for (int i = 0; i < n; ++i) m.insert(inventory::value::Key::integer(i), Value::integer(i));
  return Value::hash(std::move(m));
}

Value ints_list(int n) {
  std::vector<Value> items;
  for (int i = 0; i < n; ++i) items.push_back(Value::integer(i));
  return Value::array(std::move(items));
}

// The argument decides about sharing: a temporary is moved in and has this map as its only holder,
// while a named value is copied in and its payload then has two holders.
Value wrapped(Value inner) {
  Map m;
  m.insert("k", std::move(inner));
  return Value::hash(std::move(m));
}

TEST(ExclusiveHeapBytes, CountsPayloadsHeldOnceByTheirShape) {
  // Each extra entry or element costs exactly its slot.
  EXPECT_EQ(exclusive_heap_bytes(ints_hash(3)) - exclusive_heap_bytes(ints_hash(2)),
            Map::kSlotBytes);
  // Subtracting cancels the fixed cost of the payload. The lists are built with push_back, which
  // may leave spare capacity, so an exact difference of one Value also shows that this slack does
  // not enter the figure.
  EXPECT_EQ(exclusive_heap_bytes(ints_list(3)) - exclusive_heap_bytes(ints_list(2)), sizeof(Value));
  // Scalars and inline texts hold nothing; a long text its characters at least.
  EXPECT_EQ(exclusive_heap_bytes(Value::integer(7)), 0u);
  // Exactly at the inline capacity, the longest text that still needs no heap memory.
  EXPECT_EQ(exclusive_heap_bytes(Value::string(std::string(Text::kInlineCapacity, 'x'))), 0u);
  const std::size_t long_text = Text::kInlineCapacity + 100;
  EXPECT_GE(exclusive_heap_bytes(Value::string(std::string(long_text, 'x'))), long_text);
  EXPECT_GE(exclusive_heap_bytes(Value::real(Text(std::string(long_text, '1')))), long_text);
  // A long key text is held by the map's slot.
  Map keyed;
  // Compared with a map of one integer entry, so that the slot cancels out and the long key has to
  // account for the rest.
  keyed.insert(std::string(long_text, 'k'), Value::integer(1));
  EXPECT_GE(exclusive_heap_bytes(Value::hash(std::move(keyed))),
            exclusive_heap_bytes(ints_hash(1)) + long_text);
}

TEST(ExclusiveHeapBytes, LooksIntoPayloadsHeldOnceAndSkipsSharedOnes) {
  // The cost of the outer map and its one slot, with a value that costs nothing itself; whatever
  // exceeds it comes from the wrapped payload.
  const std::size_t slot_only = exclusive_heap_bytes(wrapped(Value::integer(1)));
  struct Case {
    const char* name;
    // A function instead of a ready value: the checks need a payload with no other holder, and a
    // Value stored in the table would itself be a second one.
    Value (*make)();
  };
  const Case cases[] = {
      {"hash", [] { return ints_hash(5); }},
      {"list", [] { return ints_list(5); }},
      {"deferred merge",
       [] {
         return Value::deferred({ints_hash(2), ints_hash(3)});
       }},
      {"override marker", [] { return Value::override_marker(ints_list(4)); }},
      {"constant marker", [] { return Value::constant_marker(ints_hash(4)); }},
      {"nested", [] { return wrapped(wrapped(ints_list(6))); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::size_t alone = exclusive_heap_bytes(c.make());
    EXPECT_GT(alone, 0u);
    // Held once inside the outer map: counted with it.
    EXPECT_EQ(exclusive_heap_bytes(wrapped(c.make())), slot_only + alone);
    // Held elsewhere too: not this value's cost, nor is anything inside it.
    Value shared = c.make();
    // `shared` is copied here, so the payload has two holders and is charged to neither: the outer
    // map costs its slot alone, and `shared` costs 0.
    Value holder = wrapped(shared);
    EXPECT_EQ(exclusive_heap_bytes(holder), slot_only);
    EXPECT_EQ(exclusive_heap_bytes(shared), 0u);
  }
}

TEST(ExclusiveHeapBytes, CountsWhatANodeRecordHoldsBesideItsMaps) {
  Node node;
  node.name = "n";
  const std::size_t bare = exclusive_heap_bytes(node);
  Node named = node;
  named.name = std::string(200, 'n');
  EXPECT_GE(exclusive_heap_bytes(named), bare + 200);
  Node with_maps = node;
  with_maps.parameters = ints_hash(4).get<inventory::value::Hash>().map.get();
  with_maps.exports = ints_hash(2).get<inventory::value::Hash>().map.get();
  // The figure for a hash value includes the payload around its map, whereas the node holds its
  // two maps directly. Taking off the cost of an empty hash twice leaves just the entries, 4 + 2
  // slots.
  EXPECT_EQ(exclusive_heap_bytes(with_maps) - bare, exclusive_heap_bytes(ints_hash(4)) +
                                                        exclusive_heap_bytes(ints_hash(2)) -
                                                        2 * (exclusive_heap_bytes(Value::hash())));
  Node with_lists = node;
  with_lists.classes = {std::string(100, 'c'), "short"};
  with_lists.applications.append_if_new(std::string(100, 'a'));
  // 200 is the two texts of 100 characters. The three strings are two classes and one application,
  // so "short" counts for its slot even if its characters need no memory of their own.
  EXPECT_GE(exclusive_heap_bytes(with_lists), bare + 200 + 3 * sizeof(std::string));
}

// Nodes that differ only in their parameter count, so that their charges
// can be set against a budget exactly.
std::shared_ptr<const Node> node_of(int parameters) {
  auto node = std::make_shared<Node>();
  node->name = "node";
  node->parameters = ints_hash(parameters).get<inventory::value::Hash>().map.get();
  return node;
}

const request::PreparedInventory* owner(int i) {
  // The addresses serve only as distinct identities and must not be dereferenced, as no inventory
  // lives there. The array is static, so a number gives the same pointer on every call; valid
  // numbers are 0 to 3.
  static const char places[4] = {};
  return reinterpret_cast<const request::PreparedInventory*>(&places[i]);
}

KeptNodes::Key key(const char* name, int owner_number = 0) {
  return {owner(owner_number), name, std::nullopt};
}

std::size_t charge(const char* name, int parameters) {
  return KeptNodes::charge(key(name), *node_of(parameters));
}

std::vector<std::string> kept(KeptNodes& nodes, std::vector<const char*> names) {
  // find() counts as a use and changes which node is dropped next, so this helper is called after
  // the keeping in a test is done, not between two steps.
  std::vector<std::string> found;
  for (const char* name : names)
    if (nodes.find(key(name))) found.push_back(name);
  return found;
}

TEST(KeptNodes, DropsTheLeastRecentlyUsedToMakeRoom) {
  // The charge covers key and node, so it fits the others too: "b" and "c" have names of the same
  // length and the same parameters.
  const std::size_t one = charge("a", 3);
  {
    // Room for exactly two: a total equal to the budget is still allowed, and the third node
    // forces out "a", the oldest.
    KeptNodes nodes(2 * one);
    nodes.keep(key("a"), node_of(3));
    nodes.keep(key("b"), node_of(3));
    nodes.keep(key("c"), node_of(3));
    EXPECT_EQ(kept(nodes, {"a", "b", "c"}), (std::vector<std::string>{"b", "c"}));
  }
  {
    KeptNodes nodes(2 * one);
    nodes.keep(key("a"), node_of(3));
    nodes.keep(key("b"), node_of(3));
    ASSERT_TRUE(nodes.find(key("a")));  // a hit makes "a" the most recent
    nodes.keep(key("c"), node_of(3));
    EXPECT_EQ(kept(nodes, {"a", "b", "c"}), (std::vector<std::string>{"a", "c"}));
    EXPECT_EQ(nodes.usage().bytes, 2 * one);
  }
  {
    // A larger node drops as many as it needs, the oldest first.
    KeptNodes nodes(3 * one);
    for (const char* name : {"a", "b", "c"}) nodes.keep(key(name), node_of(3));
    nodes.keep(key("d"), node_of(30));
    // Only the limit, the new node and the loss of the oldest are checked. How many of the others
    // have to go depends on how a node's fixed charge compares with that of a slot.
    EXPECT_LE(nodes.usage().bytes, 3 * one);
    EXPECT_TRUE(nodes.find(key("d")));
    EXPECT_FALSE(nodes.find(key("a")));
  }
}

TEST(KeptNodes, ANodeOverTheWholeBudgetIsNotKeptAndDropsNothing) {
  // The budget has room for "small" and one more like it. "big" exceeds the whole of it, so
  // dropping nodes could not help, and it has to be turned away before anything is dropped.
  KeptNodes nodes(charge("small", 1) + charge("other", 1));
  nodes.keep(key("small"), node_of(1));
  nodes.keep(key("big"), node_of(50));
  EXPECT_EQ(kept(nodes, {"small", "big"}), std::vector<std::string>{"small"});

  KeptNodes none(0);
  none.keep(key("small"), node_of(0));
  EXPECT_EQ(none.usage().nodes, 0u);
  EXPECT_EQ(none.usage().bytes, 0u);
}

TEST(KeptNodes, KeepingAKeyAgainReplacesIt) {
  KeptNodes nodes;
  nodes.keep(key("a"), node_of(2));
  nodes.keep(key("a"), node_of(5));
  EXPECT_EQ(nodes.usage().nodes, 1u);
  // The charge of the replaced node has to be taken off; otherwise the total would be that of both
  // nodes.
  EXPECT_EQ(nodes.usage().bytes, charge("a", 5));
  EXPECT_EQ(nodes.find(key("a"))->parameters.size(), 5u);
}

TEST(KeptNodes, ALowerBudgetDropsTheLeastRecentlyUsedAtOnce) {
  const std::size_t one = charge("a", 3);
  KeptNodes nodes(10 * one);
  for (const char* name : {"a", "b", "c", "d"}) nodes.keep(key(name), node_of(3));
  // This use makes "a" the most recent, so the order of dropping becomes b, c, d, a.
  ASSERT_TRUE(nodes.find(key("a")));
  // Two and a half charges hold two nodes, so "b" and "c" go at once, without waiting for the next
  // keep(). "d" and "a" stay; kept() lists them in the order asked.
  nodes.set_budget(2 * one + one / 2);
  EXPECT_EQ(nodes.budget(), 2 * one + one / 2);
  EXPECT_EQ(kept(nodes, {"a", "b", "c", "d"}), (std::vector<std::string>{"a", "d"}));
  nodes.set_budget(0);
  EXPECT_EQ(nodes.usage().nodes, 0u);
  EXPECT_EQ(nodes.usage().bytes, 0u);
}

TEST(KeptNodes, NodesAreKeptApartByInventoryAndOverride) {
  KeptNodes nodes;
  nodes.keep(key("a", 0), node_of(1));
  nodes.keep(key("a", 1), node_of(2));
  // The third part of the key is the override: the same owner and name with "prod" is a node of
  // its own and does not replace the one without.
  nodes.keep({owner(0), "a", "prod"}, node_of(3));
  EXPECT_EQ(nodes.find({owner(0), "a", "prod"})->parameters.size(), 3u);
  EXPECT_EQ(nodes.find(key("a", 1))->parameters.size(), 2u);
  EXPECT_EQ(nodes.usage_of(owner(0)).nodes, 2u);
  EXPECT_EQ(nodes.usage_of(owner(0)).bytes,
            charge("a", 1) + KeptNodes::charge({owner(0), "a", "prod"}, *node_of(3)));
  nodes.drop(owner(0));
  EXPECT_EQ(nodes.usage().nodes, 1u);
  // What is left is owner 1's "a" with two parameters. charge() builds its key with owner 0, which
  // gives the same figure because the owner does not affect the charge.
  EXPECT_EQ(nodes.usage().bytes, charge("a", 2));
  EXPECT_TRUE(nodes.find(key("a", 1)));
  nodes.clear();
  EXPECT_EQ(nodes.usage().bytes, 0u);
}

}  // namespace
}  // namespace tessellon
