// Sorting 100,000 object names in natural order against the same sort by
// the plain case-insensitive comparison (the baseline: same names, same
// std::sort, only the comparison differs).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "client/app/natural_compare.h"
#include "common/base/code_page.h"

namespace {

// Names as a configuration has them: Cyrillic and Latin kinds, numbers of
// several lengths, some with a tail after the number.
std::vector<std::string> MakeNames(size_t count) {
  static const char* const kKinds[] = {"ТС", "ТИТ", "Объект ", "Устройство ", "tag", "Feeder "};
  static const char* const kTails[] = {"", "", " (резерв)", ".a", " секция 2"};
  std::mt19937 random(42);
  std::vector<std::string> names;
  names.reserve(count);
  for (size_t i = 0; i < count; ++i) {
    std::string name = kKinds[random() % std::size(kKinds)];
    name += std::to_string(random() % 100000);
    name += kTails[random() % std::size(kTails)];
    if (random() % 4 == 0) name += std::to_string(random() % 100);
    names.push_back(std::move(name));
  }
  return names;
}

template <typename Less>
void SortNames(benchmark::State& state, Less less) {
  const std::vector<std::string> names = MakeNames(100000);
  for (auto _ : state) {
    state.PauseTiming();
    std::vector<std::string> copy = names;
    state.ResumeTiming();
    std::sort(copy.begin(), copy.end(), less);
    benchmark::DoNotOptimize(copy.data());
  }
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(names.size()));
}

void BM_SortIgnoreCase(benchmark::State& state) {
  SortNames(state, [](const std::string& a, const std::string& b) {
    return base::CompareIgnoreCase(a, b) < 0;
  });
}
BENCHMARK(BM_SortIgnoreCase)->Unit(benchmark::kMillisecond);

void BM_SortNatural(benchmark::State& state) { SortNames(state, app::NaturalLess()); }
BENCHMARK(BM_SortNatural)->Unit(benchmark::kMillisecond);

}  // namespace
