// The cache while a request over an older inventory is still in use: the
// cache moves on to the files as they are now, and the older request keeps
// answering from the definitions it was opened over. A single-file
// inventory watched through a move of its directory.
#include "cache/inventory_cache.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "inventory/value/value.h"
#include "log_recorder.h"
#include "request/settings.h"
#include "temp_tree.h"

namespace tessellon::cache {
namespace {

using testing::LogRecorder;
using testing::TempTree;

// Parameter v of the node merged by `request`, as the value's debug form;
// the error's kind when the merge fails.
std::string v_of(request::Request& request, const std::string& node) {
  auto merged = request.merged(node);
  if (!merged) return "error";
  const auto* v = (*merged)->parameters.find(inventory::value::Key("v"));
  return v ? v->debug() : "none";
}

TEST(InventoryCache, ARequestInUseKeepsItsInventoryWhileTheCacheMovesOn) {
  struct Case {
    const char* what;
    std::function<void(const TempTree&)> edit;
    bool reloads;       // the newer request opens
    std::string new_v;  // of node n, through the newer request
  };
  const std::vector<Case> cases = {
      {"n changed in place",
       [](const TempTree& t) { t.write("nodes/n.yml", "classes: [c]\nparameters: {v: 22}\n"); },
       true, "Integer(22)"},
      {"a node added", [](const TempTree& t) { t.write("nodes/m.yml", "parameters: {v: 3}\n"); },
       true, "Integer(1)"},
      {"the class changed in place",
       [](const TempTree& t) { t.write("classes/c.yml", "parameters: {v: 0, w: 5}\n"); }, true,
       "Integer(1)"},
      {"n failing in place",
       [](const TempTree& t) { t.write("nodes/n.yml", "parameters: [unclosed\n"); }, false, ""},
      {"a second node n", [](const TempTree& t) { t.write("nodes/sub/n.yml", "parameters: {}\n"); },
       false, ""},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.write("classes/c.yml", "parameters: {v: 0}\n");
    tree.write("nodes/n.yml", "classes: [c]\nparameters: {v: 1}\n");
    tree.write("nodes/o.yml", "parameters: {v: 2}\n");
    request::RequestSettings settings;
    settings.options.storage.yaml_fs.inventory_base_uri = tree.root().string();
    settings.cache = true;

    InventoryCache cache;
    InventoryCache::Lock lock(cache.mutex());
    auto older = cache.request(lock, settings);
    ASSERT_TRUE(older.ok()) << c.what;
    ASSERT_EQ(v_of(older.value(), "n"), "Integer(1)") << c.what;

    c.edit(tree);
    auto newer = cache.request(lock, settings);
    ASSERT_EQ(newer.ok(), c.reloads) << c.what;
    if (c.reloads) {
      EXPECT_EQ(v_of(newer.value(), "n"), c.new_v) << c.what;
    }

    // The older request: the same definitions, merged again from them.
    const auto& inventory = older.value().inventory();
    EXPECT_EQ(inventory.nodes.size(), 2u) << c.what;
    ASSERT_NE(inventory.get_class("c"), nullptr) << c.what;
    EXPECT_EQ(inventory.get_class("c")->parameters.size(), 1u) << c.what;
    cache.clear(lock);  // every kept merged node goes: n is merged afresh
    EXPECT_EQ(v_of(older.value(), "n"), "Integer(1)") << c.what;
    EXPECT_EQ(v_of(older.value(), "o"), "Integer(2)") << c.what;
    auto every = older.value().top_of_every_node();
    ASSERT_TRUE(every.ok()) << c.what;
  }
}

TEST(InventoryCache, ASingleFileStaysWatchedThroughAMoveOfItsDirectory) {
  TempTree tree;
  const auto text = [](int v) {
    return "# inventory\n---\nname: n\ntype: node\nparameters: {v: " + std::to_string(v) + "}\n";
  };
  const std::string file = tree.write("dir/inventory.yml", text(1)).string();
  request::RequestSettings settings;
  settings.options.storage.storage_type = inventory::options::StorageType::YamlFile;
  settings.options.storage.yaml_file.inventory_file = file;
  settings.cache = true;
  settings.cache_validation = Validation::Watch;

  InventoryCache cache;
  InventoryCache::Lock lock(cache.mutex());
  LogRecorder log;
  const auto v_now = [&]() -> std::string {
    auto request = cache.request(lock, settings);
    return request ? v_of(request.value(), "n") : "no inventory";
  };
  EXPECT_EQ(v_now(), "Integer(1)");
  std::filesystem::rename(tree / "dir", tree / "dir.old");
  EXPECT_EQ(v_now(), "no inventory");
  std::filesystem::rename(tree / "dir.old", tree / "dir");
  EXPECT_EQ(v_now(), "Integer(1)");
  tree.write("dir/inventory.yml", text(2));
  EXPECT_EQ(v_now(), "Integer(2)");
  EXPECT_EQ(v_now(), "Integer(2)");

  const CacheInfo info = cache.info(lock);
  ASSERT_EQ(info.inventories.size(), 1u);
  EXPECT_EQ(info.inventories[0].validation, Validation::Watch);
  EXPECT_EQ(info.hits, 1u);
  EXPECT_EQ(log.events_of("tessellon::cache"),
            std::vector<std::string>{"tessellon::cache|DEBUG|re-arming the watches of the "
                                     "inventory at '" +
                                     file + "': the watched directory '" + (tree / "dir").string() +
                                     "' moved"});
}

}  // namespace
}  // namespace tessellon::cache
