// Node merges measured against the load of the same inventory: loading a
// generated directory tree, merging one node, merging every node one call
// at a time (each merge short-lived, as a cold ext_pillar's is), and
// building the exports inventory (which merges every node in one pass, as
// the all-node answers do, taking over classes merged for earlier nodes,
// and keeps their exports), all on one thread. The /N
// figures are wall-clock times of the load and of merging every node as
// the all-node answers do, on N threads, to hold against N = 1. The inventory directory comes from the environment
// variable TESSELLON_BENCH_INVENTORY (made by bench/gen_inventory.py; the
// Makefile's bench target generates 1,000 nodes and 2,000 classes).
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "inventory/inventory.h"
#include "inventory/merge.h"
#include "inventory/options/options.h"

namespace inv = tessellon::inventory;

namespace {

inv::options::Options bench_options() {
  inv::options::Options options;
  const char* dir = std::getenv("TESSELLON_BENCH_INVENTORY");
  options.storage.yaml_fs.inventory_base_uri = dir ? dir : "build/bench-inventory";
  options.threads = 1;
  return options;
}

// Loaded once for the merge benchmarks; the load itself is measured below.
const inv::Inventory& loaded() {
  static const inv::Inventory inventory = [] {
    auto result = inv::load(bench_options());
    if (!result) {
      std::fprintf(stderr, "cannot load the benchmark inventory: %s\n",
                   result.error().to_string().c_str());
      std::exit(1);
    }
    return std::move(result).value();
  }();
  return inventory;
}

// Loads the inventory once per iteration (its destruction timed too).
void load_each_iteration(benchmark::State& state, const inv::options::Options& options) {
  for (auto _ : state) {
    auto result = inv::load(options);
    if (!result) {
      state.SkipWithError(result.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(result);
  }
}

// A node merged for an answer no cache keeps, dropped once it is built.
const inv::merge::MergeSetup kAsExtPillar{.short_lived = true};

// One node per iteration, taking the nodes in turn, so the figure is the
// mean cost of one node's merge (nodes differ by a factor of ten or more).
void BM_MergeOneNode(benchmark::State& state) {
  const inv::Inventory& inventory = loaded();
  auto it = inventory.nodes.begin();
  for (auto _ : state) {
    if (it == inventory.nodes.end()) it = inventory.nodes.begin();
    auto merged = inventory.merge_node((*it).key, kAsExtPillar);
    ++it;
    if (!merged) {
      state.SkipWithError(merged.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(merged);
  }
}

void BM_MergeAllNodes(benchmark::State& state) {
  const inv::Inventory& inventory = loaded();
  for (auto _ : state) {
    for (auto entry : inventory.nodes) {
      auto merged = inventory.merge_node(entry.key, kAsExtPillar);
      if (!merged) {
        state.SkipWithError(merged.error().to_string().c_str());
        return;
      }
      benchmark::DoNotOptimize(merged);
    }
  }
  state.counters["nodes"] = static_cast<double>(inventory.nodes.size());
}

void BM_BuildExportsInventory(benchmark::State& state) {
  const inv::Inventory& inventory = loaded();
  for (auto _ : state) {
    auto built = inventory.build_inventory_map();
    if (!built) {
      state.SkipWithError(built.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(built);
  }
}

void BM_Load(benchmark::State& state) { load_each_iteration(state, bench_options()); }

void BM_LoadOnThreads(benchmark::State& state) {
  inv::options::Options options = bench_options();
  options.threads = static_cast<std::size_t>(state.range(0));
  load_each_iteration(state, options);
}

void BM_MergeEveryNodeOnThreads(benchmark::State& state) {
  const inv::Inventory& inventory = loaded();
  const auto threads = static_cast<std::size_t>(state.range(0));
  for (auto _ : state) {
    std::atomic<std::size_t> taken = 0;
    inv::merge::EveryNodeSink sink;
    sink.take_anywhere = true;   // as the all-node answers take them
    sink.keeps_values = false;   // as top(None) does
    sink.take = [&](std::size_t, const std::string&, inv::elements::Node node) {
      benchmark::DoNotOptimize(node);
      ++taken;
    };
    auto done = inv::merge::merge_every_node(inventory, sink, threads);
    if (!done) {
      state.SkipWithError(done.error().to_string().c_str());
      return;
    }
    benchmark::DoNotOptimize(taken);
  }
}

BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LoadOnThreads)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeEveryNodeOnThreads)->Arg(1)->Arg(2)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MergeOneNode)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_MergeAllNodes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_BuildExportsInventory)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
