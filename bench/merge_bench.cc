// Merging a deep class chain into a node accumulator, as a node merge does:
// every class's parameter tree is laid over the accumulator with
// merge_hash_direct, the accumulator handed over whole each time. The
// accumulator also holds a large number of keys that no class touches; the
// cost per touched key must not depend on how many there are.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>
#include <vector>

#include "inventory/options/merge_options.h"
#include "inventory/value_merge/value_merge.h"

namespace v = tessellon::inventory::value;
namespace vm = tessellon::inventory::value_merge;
using tessellon::inventory::options::MergeConfig;

namespace {

constexpr int kClasses = 50;
constexpr int kGroups = 20;          // nested maps per class
constexpr int kParamsPerGroup = 10;  // leaves per nested map: 200 parameters per class
constexpr int kTouchedPerClass = kGroups + kGroups * kParamsPerGroup;

v::Value reference_to(const std::string& group, const std::string& name) {
  return v::Value(v::Reference{
      {v::ReferencePathSegment::literal(group), v::ReferencePathSegment::literal(name)}});
}

// Class c of the chain: groups g0..g19, each with the parameters p0..p9. A
// quarter of the leaves are references (which defer against the earlier
// value), a tenth are lists (which concatenate), the rest scalars.
v::Map make_class(int c) {
  v::Map params;
  for (int g = 0; g < kGroups; ++g) {
    v::Map group;
    for (int p = 0; p < kParamsPerGroup; ++p) {
      std::string name = "p" + std::to_string(p);
      int slot = g * kParamsPerGroup + p;
      v::Value leaf;
      if ((slot + c) % 4 == 0)
        leaf = reference_to("g" + std::to_string((g + 1) % kGroups), name);
      else if (p == 9)
        leaf = v::Value::array({v::Value::integer(c), v::Value::string("item")});
      else if (p % 2 == 0)
        leaf = v::Value::integer(c * 1000 + slot);
      else
        leaf = v::Value::string("value-" + std::to_string(c) + "-" + std::to_string(slot));
      group.insert_new(v::Key(std::move(name)), std::move(leaf));
    }
    params.insert_new(v::Key("g" + std::to_string(g)), v::Value::hash(std::move(group)));
  }
  return params;
}

// The untouched part of the accumulator: scalars and, every tenth key, a
// small shared subtree.
v::Map make_untouched(std::int64_t count) {
  v::Value subtree = v::Value::hash([] {
    v::Map m;
    for (int i = 0; i < 8; ++i) m.insert_new(v::Key("k" + std::to_string(i)), v::Value::integer(i));
    return m;
  }());
  v::Map acc;
  acc.reserve(static_cast<std::size_t>(count));
  for (std::int64_t i = 0; i < count; ++i)
    acc.insert_new(v::Key("untouched_" + std::to_string(i)),
                   i % 10 == 0 ? subtree : v::Value::integer(i));
  return acc;
}

void BM_MergeClassChain(benchmark::State& state) {
  const std::int64_t untouched = state.range(0);
  std::vector<v::Map> chain;
  for (int c = 0; c < kClasses; ++c) chain.push_back(make_class(c));
  const v::Map base = make_untouched(untouched);
  const MergeConfig config;

  for (auto _ : state) {
    state.PauseTiming();
    // The copy is not part of the merge. A copied map holds no spare room, so
    // its first append would move every entry once; an accumulator built by
    // a node merge grows by appends and pays that only amortized.
    v::Map acc = base;
    acc.reserve(base.size() * 2);
    state.ResumeTiming();
    for (const v::Map& cls : chain) {
      auto merged = vm::merge_hash_direct(std::move(acc), cls, config);
      if (!merged) {
        state.SkipWithError(merged.error().to_string().c_str());
        return;
      }
      acc = std::move(merged).value();
    }
    benchmark::DoNotOptimize(acc);
    state.PauseTiming();
    acc = v::Map();
    state.ResumeTiming();
  }
  const double touched = static_cast<double>(kClasses) * kTouchedPerClass;
  state.counters["touched_keys"] = touched;
  state.counters["per_touched_key"] = benchmark::Counter(
      touched, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

BENCHMARK(BM_MergeClassChain)->Arg(1000)->Arg(100000)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
