// Formulas: the cost of compiling a typical text once, and of one evaluation
// of its code, beside the same arithmetic written in C++ (the floor that
// walking byte code is measured against).
#include <cstdint>
#include <string>
#include <vector>

#include "benchmark/benchmark.h"
#include "common/model/item_formula.h"

namespace model {
namespace {

constexpr const char* kSum = "TIT.1 + TIT.2 + TIT.3 + TIT.4";
constexpr const char* kIf = "If(And(TIT.1 > 10, TIT.2 <= 100), TIT.1 * 2 - TIT.3, TIT.4 / 2)";

// Values that change each time round, so that neither side can fold them.
double ValueAt(int64_t i, int k) { return static_cast<double>((i * 7 + k * 13) % 200); }

void BM_CompileSum(benchmark::State& state) {
  for (auto _ : state) {
    ItemFormula formula;
    formula.Compile(kSum);
    benchmark::DoNotOptimize(formula.code().data());
  }
}
BENCHMARK(BM_CompileSum);

void BM_CompileIf(benchmark::State& state) {
  for (auto _ : state) {
    ItemFormula formula;
    formula.Compile(kIf);
    benchmark::DoNotOptimize(formula.code().data());
  }
}
BENCHMARK(BM_CompileIf);

void BM_FormatIf(benchmark::State& state) {
  ItemFormula formula;
  formula.Compile(kIf);
  for (auto _ : state) {
    std::string text = formula.Format();
    benchmark::DoNotOptimize(text.data());
  }
}
BENCHMARK(BM_FormatIf);

void EvaluateFormula(benchmark::State& state, const char* text) {
  ItemFormula formula;
  formula.Compile(text);
  // A name may occur more than once; each occurrence is a variable of its
  // own and takes the value of its item, TIT.n being item n - 1.
  std::vector<int> items;
  for (const ItemFormula::Variable& v : formula.variables()) items.push_back(v.name.back() - '1');
  int64_t i = 0;
  for (auto _ : state) {
    for (size_t k = 0; k < items.size(); ++k)
      formula.variables()[k].value = ValueAt(i, items[k]);
    benchmark::DoNotOptimize(formula.EvaluateNumber());
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_EvaluateSum(benchmark::State& state) { EvaluateFormula(state, kSum); }
BENCHMARK(BM_EvaluateSum);

void BM_EvaluateIf(benchmark::State& state) { EvaluateFormula(state, kIf); }
BENCHMARK(BM_EvaluateIf);

void BM_PlainSum(benchmark::State& state) {
  double v[4];
  int64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) v[k] = ValueAt(i, k);
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(v[0] + v[1] + v[2] + v[3]);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainSum);

void BM_PlainIf(benchmark::State& state) {
  double v[4];
  int64_t i = 0;
  for (auto _ : state) {
    for (int k = 0; k < 4; ++k) v[k] = ValueAt(i, k);
    benchmark::DoNotOptimize(v);
    benchmark::DoNotOptimize(v[0] > 10 && v[1] <= 100 ? v[0] * 2 - v[2] : v[3] / 2);
    ++i;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_PlainIf);

}  // namespace
}  // namespace model
