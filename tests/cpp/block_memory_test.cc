#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "inventory/value/block_memory.h"
#include "inventory/value/reference.h"
#include "inventory/value/value.h"

namespace v = tessellon::inventory::value;
using v::Value;

namespace {

// A value of every kind of block: long texts (as values and keys), a map, a
// list, a reference string's parts.
Value every_block(int n) {
  const std::string tail = " and a tail long enough not to fit its handle " + std::to_string(n);
  v::Map inner;
  inner.insert(v::Key("a key long enough for a block " + std::to_string(n)),
               Value::string("v" + tail));
  v::ValueList items;
  items.push_back(Value::string("item" + tail));
  items.push_back(Value::hash(std::move(inner)));
  items.push_back(*v::classify_string("${some:path:long:enough:" + std::to_string(n) + "}" + tail));
  v::Map outer;
  outer.insert(v::Key("list"), Value::array(std::move(items)));
  return Value::hash(std::move(outer));
}

}  // namespace

// Blocks cut from slabs count, share, copy on write and grow exactly as
// heap blocks do (their place bit never shows in a count).
TEST(BlockMemory, SlabBlocksBehaveAsHeapBlocks) {
  for (bool slabs : {false, true}) {
    SCOPED_TRACE(slabs ? "cut from slabs" : "from the heap");
    Value made;
    {
      v::BlockSlabs scope(slabs);
      made = every_block(1);
    }
    const std::string as_made = made.debug();
    EXPECT_EQ(as_made, every_block(1).debug());
    EXPECT_EQ(made.get<v::Hash>().map.use_count(), 1u);
    Value copy = made;
    EXPECT_EQ(made.get<v::Hash>().map.use_count(), 2u);
    // Editing the copy leaves the original; growing it moves it out of its block.
    v::Map& edited = copy.get<v::Hash>().map.make_unique();
    for (int k = 0; k < 40; ++k)
      edited.insert(v::Key("added key number " + std::to_string(k) + " with a long name"),
                    Value::string("added value " + std::to_string(k) + " long enough for a block"));
    EXPECT_EQ(made.debug(), as_made);
    EXPECT_EQ(made.get<v::Hash>().map.use_count(), 1u);
    EXPECT_EQ(copy.get<v::Hash>().map->size(), 41u);
    // A unique map taken out and edited in place keeps working from its block.
    v::Map taken = made.get<v::Hash>().map.take();
    taken.insert(v::Key("late"), Value::integer(7));
    EXPECT_EQ(taken.size(), 2u);
  }
}

// Blocks made on threads that end are released on others; once all are
// gone, every slab they were cut from is given back.
TEST(BlockMemory, SlabsComeBackWhenTheirBlocksAreReleasedAnywhere) {
  if (!v::slab_detail::kSlabsUsed) GTEST_SKIP() << "blocks come from the heap in this build";
  // The calling thread's own cutting slab, if any, stays: counted before.
  { v::BlockSlabs scope; Value warm = every_block(0); }
  const std::size_t before = v::slab_detail::slabs_in_use();
  std::mutex mutex;
  std::vector<Value> made;
  {
    std::vector<std::thread> makers;
    for (int t = 0; t < 4; ++t)
      makers.emplace_back([&, t] {
        v::BlockSlabs scope;
        std::vector<Value> mine;
        for (int n = 0; n < 600; ++n) mine.push_back(every_block(t * 1000 + n));
        std::lock_guard<std::mutex> hold(mutex);
        for (Value& value : mine) made.push_back(std::move(value));
      });
    for (std::thread& t : makers) t.join();
  }
  EXPECT_GT(v::slab_detail::slabs_in_use(), before + 4);
  {
    std::vector<std::thread> droppers;
    const std::size_t share = made.size() / 3;
    for (int t = 0; t < 3; ++t)
      droppers.emplace_back([&, t] {
        for (std::size_t i = t * share; i < (t + 1) * share; ++i) made[i] = Value();
      });
    for (std::thread& t : droppers) t.join();
  }
  made.clear();
  EXPECT_EQ(v::slab_detail::slabs_in_use(), before);
}

// A process that forks while another thread takes and gives back slabs
// hands each child a pool it can use.
TEST(BlockMemory, AForkedChildCutsFromSlabs) {
  if (!v::slab_detail::kSlabsUsed) GTEST_SKIP() << "blocks come from the heap in this build";
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's own runtime does not survive forks of a threaded process";
#endif
  std::atomic<bool> stop{false};
  std::thread churn([&] {
    v::BlockSlabs scope;
    // Texts near the largest slab block: a slab every few of them.
    const std::string large(v::kLargestSlabBlock - 64, 'x');
    while (!stop.load()) {
      std::vector<Value> made;
      for (int n = 0; n < 64; ++n) made.push_back(Value::string(large));
    }
  });
  for (int child = 0; child < 200; ++child) {
    const pid_t pid = ::fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      ::alarm(20);  // a child stuck on the pool is killed, and the parent sees it
      v::BlockSlabs scope;
      std::vector<Value> made;
      for (int n = 0; n < 2000; ++n) made.push_back(every_block(n));
      made.clear();
      ::_exit(made.empty() ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << child;
  }
  stop = true;
  churn.join();
}
