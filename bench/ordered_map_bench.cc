// The parameter map against the standard containers at the sizes real
// inventories have: most maps hold under ten keys, so building a small map
// and looking keys up in it must be cheap; larger maps must stay O(1).
// Each benchmark builds a map of N string keys and looks every key up once.
#include <benchmark/benchmark.h>

#include <map>
#include <string>
#include <unordered_map>
#include <vector>

#include "inventory/value/value.h"

namespace v = tessellon::inventory::value;

namespace {

std::vector<std::string> key_names(std::int64_t n) {
  std::vector<std::string> names;
  for (std::int64_t i = 0; i < n; ++i) names.push_back("parameter_" + std::to_string(i));
  return names;
}

void BM_OrderedMap(benchmark::State& state) {
  const auto names = key_names(state.range(0));
  for (auto _ : state) {
    v::Map m;
    for (const auto& name : names) m.insert(v::Key(name), v::Value::integer(1));
    std::int64_t found = 0;
    for (const auto& name : names) found += m.find(std::string_view(name)) != nullptr;
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

template <class StdMap>
void BM_Std(benchmark::State& state) {
  const auto names = key_names(state.range(0));
  for (auto _ : state) {
    StdMap m;
    for (const auto& name : names) m.insert_or_assign(name, v::Value::integer(1));
    std::int64_t found = 0;
    for (const auto& name : names) found += m.find(name) != m.end();
    benchmark::DoNotOptimize(found);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_OrderedMap)->Arg(3)->Arg(8)->Arg(16)->Arg(1000);
BENCHMARK(BM_Std<std::unordered_map<std::string, v::Value>>)->Arg(3)->Arg(8)->Arg(16)->Arg(1000);
BENCHMARK(BM_Std<std::map<std::string, v::Value>>)->Arg(3)->Arg(8)->Arg(16)->Arg(1000);

}  // namespace

BENCHMARK_MAIN();
