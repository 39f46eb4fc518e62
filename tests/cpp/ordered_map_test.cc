#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

#include "inventory/value/key.h"
#include "inventory/value/ordered_map.h"
#include "inventory/value/shared.h"

using tessellon::inventory::value::Key;
using tessellon::inventory::value::OrderedMap;

namespace {

template <class M>
std::vector<std::string> keys_of(const M& m) {
  std::vector<std::string> out;
  for (auto e : m) out.push_back(e.key.path_text());
  return out;
}

}  // namespace

TEST(OrderedMap, ReinsertReplacesAndMovesToEnd) {
  OrderedMap<Key, int> m;
  m.insert("a", 1);
  m.insert("b", 2);
  auto old = m.insert("a", 3);
  ASSERT_TRUE(old.has_value());
  EXPECT_EQ(*old, 1);
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"b", "a"}));
  EXPECT_EQ(*m.find("a"), 3);
}

TEST(OrderedMap, EraseKeepsOrderOfOthers) {
  OrderedMap<Key, int> m;
  for (int i = 0; i < 5; ++i) m.insert(std::to_string(i), i);
  EXPECT_EQ(m.erase("2").value(), 2);
  EXPECT_FALSE(m.erase("2").has_value());
  EXPECT_EQ(keys_of(m), (std::vector<std::string>{"0", "1", "3", "4"}));
  EXPECT_EQ(m.size(), 4u);
}

TEST(OrderedMap, KeysOfDifferentKindsAreDistinct) {
  OrderedMap<Key, int> m;
  m.insert(Key::integer(1), 1);
  m.insert(Key::string("1"), 2);
  m.insert(Key::boolean(true), 3);
  m.insert(Key::null(), 4);
  EXPECT_EQ(m.size(), 4u);
  EXPECT_EQ(*m.find(Key::integer(1)), 1);
  EXPECT_EQ(*m.find("1"), 2);
  EXPECT_EQ(*m.find(Key::boolean(true)), 3);
  EXPECT_EQ(*m.find(Key::null()), 4);
  EXPECT_EQ(m.find(Key::boolean(false)), nullptr);
}

// Exercises the indexed path (beyond the linear limit) against a simple
// model: a vector of (key, value) kept in the documented order.
TEST(OrderedMap, LargeMapAgreesWithModel) {
  OrderedMap<Key, int> m;
  std::vector<std::pair<std::string, int>> model;
  auto model_insert = [&](const std::string& k, int v) {
    for (auto it = model.begin(); it != model.end(); ++it)
      if (it->first == k) {
        model.erase(it);
        break;
      }
    model.emplace_back(k, v);
  };
  auto model_erase = [&](const std::string& k) {
    for (auto it = model.begin(); it != model.end(); ++it)
      if (it->first == k) {
        model.erase(it);
        return;
      }
  };
  unsigned seed = 12345;
  auto next = [&] { return seed = seed * 1103515245u + 12345u, (seed >> 16) % 60; };
  for (int step = 0; step < 5000; ++step) {
    std::string k = "k" + std::to_string(next());
    if (step % 3 == 0) {
      m.erase(k);
      model_erase(k);
    } else if (int* present = m.find(k); present && step % 3 == 1) {
      // Replacing at the place found does what inserting the key again does.
      m.replace_at(m.place_of(present), step);
      model_insert(k, step);
    } else {
      m.insert(k, step);
      model_insert(k, step);
    }
    ASSERT_EQ(m.size(), model.size());
  }
  std::vector<std::pair<std::string, int>> got;
  for (auto e : m) got.emplace_back(e.key.as_string(), e.value);
  EXPECT_EQ(got, model);
  for (auto& [k, v] : model) EXPECT_EQ(*m.find(k), v);

  OrderedMap<Key, int> copy = m;
  std::vector<std::pair<std::string, int>> copied;
  for (auto e : copy) copied.emplace_back(e.key.as_string(), e.value);
  EXPECT_EQ(copied, model);
}

namespace {

// A value that counts its living instances: every slot of a map, live or
// tombstone, holds one, so the count is the number of slots the map keeps.
struct Counted {
  static inline int alive = 0;
  int n = 0;
  Counted() { ++alive; }
  Counted(int v) : n(v) { ++alive; }  // NOLINT: implicit on purpose
  Counted(const Counted& o) : n(o.n) { ++alive; }
  Counted(Counted&& o) noexcept : n(o.n) { ++alive; }
  Counted& operator=(const Counted&) = default;
  Counted& operator=(Counted&&) noexcept = default;
  ~Counted() { --alive; }
};

std::vector<std::string> string_keys(const OrderedMap<std::string, Counted>& m) {
  std::vector<std::string> out;
  for (auto e : m) out.push_back(e.key);
  return out;
}

}  // namespace

// Every way of leaving tombstones behind (erase and re-insert, re-inserting
// a present key, erasing from the front), at sizes below, at and above the
// linear-search limit: the slots stay within 2 * size + 1.
TEST(OrderedMap, SlotsStayBoundedByTheLiveEntries) {
  struct Churn {
    const char* name;
    void (*step)(OrderedMap<std::string, Counted>&, int keys, int round);
  };
  const Churn churns[] = {
      {"erase and re-insert the first key",
       [](OrderedMap<std::string, Counted>& m, int, int round) {
         std::string first = m.front().key;
         m.erase(first);
         m.insert(first, round);
       }},
      {"re-insert the first key", [](OrderedMap<std::string, Counted>& m, int,
                                     int round) { m.insert(std::string(m.front().key), round); }},
      {"erase every key but the last, then put them back",
       [](OrderedMap<std::string, Counted>& m, int keys, int round) {
         for (int k = 0; k + 1 < keys; ++k) m.erase("k" + std::to_string(k));
         for (int k = 0; k + 1 < keys; ++k) m.insert("k" + std::to_string(k), round);
       }},
  };
  for (const Churn& churn : churns) {
    for (int keys : {1, 2, 3, 8, 9, 17, 40}) {
      SCOPED_TRACE(std::string(churn.name) + ", " + std::to_string(keys) + " keys");
      ASSERT_EQ(Counted::alive, 0);
      {
        OrderedMap<std::string, Counted> m;
        for (int k = 0; k < keys; ++k) m.insert("k" + std::to_string(k), k);
        for (int round = 0; round < 1000; ++round) {
          churn.step(m, keys, round);
          ASSERT_EQ(m.size(), static_cast<std::size_t>(keys));
          ASSERT_LE(Counted::alive, 2 * keys + 1) << "round " << round;
        }
        std::vector<std::string> sorted = string_keys(m);
        std::sort(sorted.begin(), sorted.end());
        std::vector<std::string> expected;
        for (int k = 0; k < keys; ++k) expected.push_back("k" + std::to_string(k));
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(sorted, expected);
        for (const std::string& k : expected) EXPECT_NE(m.find(k), nullptr) << k;
      }
    }
  }
  EXPECT_EQ(Counted::alive, 0);
}

TEST(OrderedMap, TwoKeysRemovedAndReinsertedAThousandTimesKeepFewSlots) {
  {
    OrderedMap<std::string, Counted> m;
    m.insert("a", 1);
    m.insert("b", 2);
    for (int i = 0; i < 1000; ++i) {
      m.erase("a");
      m.insert("a", i);
      m.erase("b");
      m.insert("b", i);
    }
    EXPECT_LE(Counted::alive, 5);
    EXPECT_EQ(string_keys(m), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(m.find("a")->n, 999);
  }
  EXPECT_EQ(Counted::alive, 0);
}

// A shared map made at its final size keeps its entries inside the handle's
// own allocation; every road out of that block (growing past it, removals
// that compact it, take() while alone, a copy for editing while shared)
// must keep order and contents, leave the other holders untouched and
// destroy every slot exactly once. Sizes below, at and above the
// linear-search limit.
TEST(OrderedMap, SharedMapBuiltAtItsSizeKeepsEntriesOnEveryRoadOut) {
  using SharedMap = tessellon::inventory::value::Shared<OrderedMap<std::string, Counted>>;
  auto contents = [](const OrderedMap<std::string, Counted>& m) {
    std::vector<std::pair<std::string, int>> out;
    for (auto e : m) out.emplace_back(e.key, e.value.n);
    return out;
  };
  for (int keys : {0, 1, 3, 8, 9, 20}) {
    SCOPED_TRACE(std::to_string(keys) + " keys");
    ASSERT_EQ(Counted::alive, 0);
    {
      std::vector<std::pair<std::string, int>> model;
      SharedMap sized = SharedMap::make_sized(static_cast<std::size_t>(keys));
      for (int k = 0; k < keys; ++k) {
        sized.make_unique().insert_new("k" + std::to_string(k), k);
        model.emplace_back("k" + std::to_string(k), k);
      }
      ASSERT_EQ(contents(*sized), model);
      for (int k = 0; k < keys; ++k) EXPECT_EQ(sized->find("k" + std::to_string(k))->n, k);

      // Shared: editing copies; the first holder keeps what it had.
      SharedMap other = sized;
      other.make_unique().insert("extra", -1);
      EXPECT_EQ(contents(*sized), model);
      EXPECT_EQ(other->size(), model.size() + 1);
      // The copy sits inside its own handle: removals and growth there too.
      other.make_unique().erase("extra");
      for (int k = 0; k < keys; k += 2) other.make_unique().erase("k" + std::to_string(k));
      for (int k = 0; k < 3 * keys; ++k) other.make_unique().insert("n" + std::to_string(k), k);
      EXPECT_EQ(other->size(), static_cast<std::size_t>(keys / 2 + 3 * keys));
      EXPECT_EQ(contents(*sized), model);

      // Growing past the block made for it.
      SharedMap grown = SharedMap::make_sized(static_cast<std::size_t>(keys));
      for (int k = 0; k < keys; ++k) grown.make_unique().insert_new("k" + std::to_string(k), k);
      grown.make_unique().insert("k0", 100);  // replaced: moves to the end
      for (int k = 0; k < 10; ++k) grown.make_unique().insert("g" + std::to_string(k), k);
      std::vector<std::pair<std::string, int>> grown_model;
      for (int k = 1; k < keys; ++k) grown_model.emplace_back("k" + std::to_string(k), k);
      grown_model.emplace_back("k0", 100);
      for (int k = 0; k < 10; ++k) grown_model.emplace_back("g" + std::to_string(k), k);
      EXPECT_EQ(contents(*grown), grown_model);

      // Taken while alone: the map leaves the handle's block with everything,
      // and outlives the handle and its allocation.
      OrderedMap<std::string, Counted> taken;
      {
        SharedMap alone = std::move(sized);
        taken = alone.take();
      }
      EXPECT_EQ(contents(taken), model);
      taken.insert("after", 7);
      EXPECT_EQ(taken.find("after")->n, 7);
      // Taken while shared: a copy, the holders keep theirs.
      SharedMap kept = grown;
      OrderedMap<std::string, Counted> copied = grown.take();
      EXPECT_EQ(contents(copied), grown_model);
      EXPECT_EQ(contents(*kept), grown_model);
    }
    EXPECT_EQ(Counted::alive, 0);
  }
}

// Moving out of a map leaves it empty (size, iteration, front lookups) and
// ready for new entries, small and indexed alike.
TEST(OrderedMap, MovedFromMapIsEmptyAndUsable) {
  for (int keys : {2, 20}) {
    SCOPED_TRACE(std::to_string(keys) + " keys");
    OrderedMap<Key, int> source;
    for (int k = 0; k < keys; ++k) source.insert(std::to_string(k), k);

    OrderedMap<Key, int> constructed(std::move(source));
    EXPECT_EQ(constructed.size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(source.size(), 0u);  // NOLINT(bugprone-use-after-move): the point of the test
    EXPECT_TRUE(source.empty());
    EXPECT_TRUE(source.begin() == source.end());
    EXPECT_EQ(source.find("0"), nullptr);
    source.insert("x", 7);
    EXPECT_EQ(keys_of(source), (std::vector<std::string>{"x"}));
    EXPECT_EQ(source.front().key.path_text(), "x");

    OrderedMap<Key, int> assigned;
    assigned.insert("old", 0);
    assigned = std::move(constructed);
    EXPECT_EQ(assigned.size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(*assigned.find(std::to_string(keys - 1)), keys - 1);
    EXPECT_EQ(assigned.find("old"), nullptr);
    EXPECT_TRUE(constructed.empty());  // NOLINT(bugprone-use-after-move)
    EXPECT_TRUE(constructed.begin() == constructed.end());
    for (int k = 0; k < keys; ++k) constructed.insert("n" + std::to_string(k), k);
    EXPECT_EQ(constructed.size(), static_cast<std::size_t>(keys));
    EXPECT_EQ(*constructed.find("n1"), 1);
  }
}

// A key keeps its kind inside its text handle, and a removed slot of a map
// of keys holds the vacant key instead of a flag: no key of any kind, with
// any payload, may equal another kind's key or the vacant one, and maps of
// every kind of key keep order and contents through removals.
TEST(OrderedMap, KeysOfEveryKindAndPayloadStayApart) {
  std::vector<Key> keys{Key::null(), Key::boolean(false), Key::boolean(true), Key::string(""),
                        Key::string("1")};
  for (std::int64_t i :
       std::vector<std::int64_t>{0, 1, 2, 3, 4, 16, 17, 20, 255, -1, INT64_MIN, INT64_MAX})
    keys.push_back(Key::integer(i));
  for (const char* s :
       {"\x01", "\x11", "\x14", "\xff", "null", "true", "0", "fifteen bytes!!", "sixteen bytes!!!"})
    keys.push_back(Key::string(s));
  for (std::size_t a = 0; a < keys.size(); ++a) {
    EXPECT_FALSE(keys[a] == Key::vacant()) << keys[a].debug();
    for (std::size_t b = 0; b < keys.size(); ++b)
      EXPECT_EQ(keys[a] == keys[b], a == b) << keys[a].debug() << " vs " << keys[b].debug();
  }

  // Small and indexed maps: erase every third key, then put some back.
  for (std::size_t n : std::vector<std::size_t>{4, keys.size()}) {
    OrderedMap<Key, int> m;
    std::vector<std::pair<std::string, int>> model;
    for (std::size_t i = 0; i < n; ++i) m.insert(keys[i], static_cast<int>(i));
    for (std::size_t i = 0; i < n; i += 3) EXPECT_EQ(m.erase(keys[i]).value(), static_cast<int>(i));
    for (std::size_t i = 0; i < n; i += 6) m.insert(keys[i], 100 + static_cast<int>(i));
    for (std::size_t i = 0; i < n; ++i)
      if (i % 3 != 0) model.emplace_back(keys[i].debug(), static_cast<int>(i));
    for (std::size_t i = 0; i < n; i += 6)
      model.emplace_back(keys[i].debug(), 100 + static_cast<int>(i));
    std::vector<std::pair<std::string, int>> got;
    for (auto e : m) got.emplace_back(e.key.debug(), e.value);
    EXPECT_EQ(got, model) << n;
    EXPECT_EQ(m.size(), model.size());
    for (std::size_t i = 0; i < n; ++i)
      EXPECT_EQ(m.contains(keys[i]), i % 3 != 0 || i % 6 == 0) << keys[i].debug();
    OrderedMap<Key, int> copy = m;
    std::vector<std::pair<std::string, int>> copied;
    for (auto e : copy) copied.emplace_back(e.key.debug(), e.value);
    EXPECT_EQ(copied, model);
  }

  // A moved-from key is the empty string key, whatever it was.
  Key from = Key::integer(7);
  Key to = std::move(from);
  EXPECT_EQ(to, Key::integer(7));
  EXPECT_EQ(from, Key::string(""));  // NOLINT: the moved-from state is specified
  EXPECT_EQ(Key::integer(7).as_string().view(), "");
}
