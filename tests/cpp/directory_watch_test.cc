// DirectoryWatch against real changes under a temporary directory: what one
// drain reports for each kind of change, that a moved directory or an
// overflowed queue drops every watch (their later events ignored, watches
// placed again reporting as before), and that only a watch that cannot be
// placed breaks it for good.
#include "storage/file_system/directory_watch.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "temp_tree.h"

namespace tessellon::storage::file_system {
namespace {

namespace fs = std::filesystem;
using testing::TempTree;
using Drained = DirectoryWatch::Drained;

const char* name_of(Drained drained) {
  switch (drained) {
    case Drained::Quiet: return "Quiet";
    case Drained::Changed: return "Changed";
    case Drained::Rearm: return "Rearm";
    case Drained::Broken: return "Broken";
  }
  return "?";
}

DirectoryWatch open_watch() {
  auto opened = DirectoryWatch::open();
  EXPECT_TRUE(opened.ok());
  return std::move(opened).value();
}

// The tree every case starts from, its four directories watched.
DirectoryWatch watch_tree(const TempTree& tree) {
  tree.write("a/b/f.yml", "x: 1\n");
  tree.write("a/g.yml", "x: 1\n");
  tree.mkdir("c");
  DirectoryWatch watch = open_watch();
  for (const char* directory : {"", "a", "a/b", "c"}) watch.watch(tree / directory);
  return watch;
}

TEST(DirectoryWatch, OneDrainReportsWhatChanged) {
  struct Case {
    const char* what;
    std::function<void(const TempTree& tree, const TempTree& outside)> edit;
    Drained drained;
    std::size_t watches_after;
    const char* moved;  // the directory a Rearm names, below the tree's root
  };
  const std::vector<Case> cases = {
      {"nothing", [](const TempTree&, const TempTree&) {}, Drained::Quiet, 4, nullptr},
      {"a file written in place",
       [](const TempTree& t, const TempTree&) { t.write("a/b/f.yml", "x: 2\n"); }, Drained::Changed,
       4, nullptr},
      {"a file renamed",
       [](const TempTree& t, const TempTree&) { fs::rename(t / "a/g.yml", t / "a/h.yml"); },
       Drained::Changed, 4, nullptr},
      {"a directory made", [](const TempTree& t, const TempTree&) { t.mkdir("d"); },
       Drained::Changed, 4, nullptr},
      {"a directory with files moved in",
       [](const TempTree& t, const TempTree& o) {
         o.write("x/y/f.yml", "x: 1\n");
         fs::rename(o / "x", t / "a/x");
       },
       Drained::Changed, 4, nullptr},
      {"a watched directory removed",
       [](const TempTree& t, const TempTree&) { fs::remove(t / "c"); }, Drained::Changed, 3,
       nullptr},
      {"a watched directory renamed",
       [](const TempTree& t, const TempTree&) { fs::rename(t / "a", t / "a2"); }, Drained::Rearm, 0,
       "a"},
      {"a watched directory moved out and back",
       [](const TempTree& t, const TempTree& o) {
         fs::rename(t / "a/b", o / "b");
         fs::rename(o / "b", t / "a/b");
       },
       Drained::Rearm, 0, "a/b"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    TempTree outside;
    DirectoryWatch watch = watch_tree(tree);
    ASSERT_EQ(watch.watches(), 4u) << c.what;
    c.edit(tree, outside);
    EXPECT_STREQ(name_of(watch.drain()), name_of(c.drained)) << c.what;
    EXPECT_EQ(watch.watches(), c.watches_after) << c.what;
    if (c.moved) {
      EXPECT_EQ(watch.rearm_reason(),
                "the watched directory '" + (tree / c.moved).string() + "' moved")
          << c.what;
    }
    EXPECT_STREQ(name_of(watch.drain()), "Quiet") << c.what << ": drained twice";
    EXPECT_FALSE(watch.broken()) << c.what;
  }
}

TEST(DirectoryWatch, AfterAMoveOnlyTheWatchesPlacedAgainReport) {
  TempTree tree;
  TempTree outside;
  DirectoryWatch watch = watch_tree(tree);
  fs::rename(tree / "a", outside / "a");
  ASSERT_STREQ(name_of(watch.drain()), "Rearm");
  // The moved directory and the one below it are no longer watched.
  outside.write("a/b/f.yml", "x: 2\n");
  outside.write("a/new.yml", "x: 2\n");
  EXPECT_STREQ(name_of(watch.drain()), "Quiet");
  watch.watch(tree.root());
  EXPECT_EQ(watch.watches(), 1u);
  EXPECT_STREQ(name_of(watch.drain()), "Quiet");
  tree.write("c/new.yml", "x: 1\n");  // c is not watched again: its parent is
  EXPECT_STREQ(name_of(watch.drain()), "Quiet");
  tree.write("new.yml", "x: 1\n");
  EXPECT_STREQ(name_of(watch.drain()), "Changed");
}

TEST(DirectoryWatch, AnOverflowedQueueDropsEveryWatch) {
  TempTree tree;
  DirectoryWatch watch = watch_tree(tree);
  std::size_t limit = 0;
  std::ifstream("/proc/sys/fs/inotify/max_queued_events") >> limit;
  ASSERT_GT(limit, 0u);
  // Two files in turn, so that the kernel cannot fold the events together.
  const fs::path files[] = {tree / "a/b/f.yml", tree / "a/g.yml"};
  const auto now = fs::file_time_type::clock::now();
  for (std::size_t i = 0; i < limit + 100; ++i) fs::last_write_time(files[i % 2], now);
  EXPECT_STREQ(name_of(watch.drain()), "Rearm");
  EXPECT_EQ(watch.rearm_reason(), "the inotify queue overflowed");
  EXPECT_EQ(watch.watches(), 0u);
  EXPECT_FALSE(watch.broken());
  watch.watch(tree / "a");
  tree.write("a/g.yml", "x: 2\n");
  EXPECT_STREQ(name_of(watch.drain()), "Changed");
}

TEST(DirectoryWatch, AWatchThatCannotBePlacedBreaksItForGood) {
  TempTree tree;
  tree.mkdir("a");
  DirectoryWatch watch = open_watch();
  DirectoryWatch::set_watch_limit(1);
  watch.watch(tree / "missing");  // left to the walk that looks for it
  watch.watch(tree.root());
  EXPECT_FALSE(watch.broken());
  watch.watch(tree / "a");
  DirectoryWatch::set_watch_limit(std::nullopt);
  ASSERT_TRUE(watch.broken());
  EXPECT_EQ(watch.reason(), "cannot watch '" + (tree / "a").string() +
                                "': the per-user limit on inotify watches was reached");
  tree.write("new.yml", "x: 1\n");
  EXPECT_STREQ(name_of(watch.drain()), "Broken");
  fs::rename(tree / "a", tree / "b");
  EXPECT_STREQ(name_of(watch.drain()), "Broken");
}

}  // namespace
}  // namespace tessellon::storage::file_system
