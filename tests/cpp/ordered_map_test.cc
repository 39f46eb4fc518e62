#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "inventory/value/key.h"
#include "inventory/value/ordered_map.h"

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
