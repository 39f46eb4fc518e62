// Interpolating a parameter tree that is one long chain of references,
// a0: ${a1}, a1: ${a2}, ...: every parameter resolves its own chain, so the
// walk makes n^2/2 reference hops. Each hop's cycle test must cost O(1): a
// test that scans the resolution stack turns a chain just under the nesting
// bound into a half-minute call.
#include <benchmark/benchmark.h>

#include <string>

#include "inventory/interpolation/interpolation.h"
#include "inventory/options/merge_options.h"

namespace v = tessellon::inventory::value;
namespace ip = tessellon::inventory::interpolation;
using tessellon::inventory::options::MergeConfig;

namespace {

v::Map reference_chain(int links) {
  v::Map root;
  for (int i = 0; i < links; ++i)
    root.insert_new(
        "a" + std::to_string(i),
        v::Value(v::Reference{{v::ReferencePathSegment::literal("a" + std::to_string(i + 1))}}));
  root.insert_new("a" + std::to_string(links), v::Value::integer(1));
  return root;
}

void BM_ReferenceChain(benchmark::State& state) {
  const v::Map root = reference_chain(static_cast<int>(state.range(0)));
  const MergeConfig config;
  for (auto _ : state) {
    v::Value params = v::Value::hash(root);
    auto resolved = ip::interpolate(params, root, config);
    if (!resolved) state.SkipWithError("interpolation failed");
    benchmark::DoNotOptimize(params);
  }
  state.SetComplexityN(state.range(0));
}

}  // namespace

BENCHMARK(BM_ReferenceChain)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Arg(ip::kMaxNestingDepth - 2)
    ->Unit(benchmark::kMillisecond)
    ->Complexity();

BENCHMARK_MAIN();
