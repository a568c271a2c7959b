// Random-number kernels beside the standard library as a yardstick:
// buffered uniforms and log-uniforms, Poisson counts, fastLog, and the block
// refills behind them. Items per second are draws per second.
#include <benchmark/benchmark.h>

#include <cmath>
#include <memory>
#include <random>
#include <vector>

#include "core/random.h"

namespace {

void useTables(int precision) {
  GlobalRandom::logPrecision = precision;
  GlobalRandom::initializeLookUpTables();
}

std::unique_ptr<GlobalRandom> seeded(long seed) {
  auto g = std::make_unique<GlobalRandom>();
  g->InitializeGenerator(seed);
  return g;
}

// ---- Uniforms ----

void BM_NextUniform(benchmark::State& state) {
  useTables(23);
  auto g = seeded(1);
  for (auto _ : state) benchmark::DoNotOptimize(g->nextUniform());
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_NextUniform);

void BM_Ref_Mt19937UniformReal(benchmark::State& state) {
  std::mt19937_64 rng(1);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_Mt19937UniformReal);

// ---- Logarithms of uniforms (argument: logPrecision) ----

void BM_NextLogUniform(benchmark::State& state) {
  useTables(static_cast<int>(state.range(0)));
  auto g = seeded(2);
  for (auto _ : state) benchmark::DoNotOptimize(g->nextLogUniform());
  state.SetItemsProcessed(state.iterations());
  useTables(23);
}
BENCHMARK(BM_NextLogUniform)->Arg(23)->Arg(16)->Arg(10);

void BM_Ref_StdLogOfMt19937Uniform(benchmark::State& state) {
  std::mt19937_64 rng(2);
  std::uniform_real_distribution<double> dist(0.0, 1.0);
  for (auto _ : state) benchmark::DoNotOptimize(std::log(dist(rng)));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_StdLogOfMt19937Uniform);

// ---- Block refills (per value) ----

void BM_RefillUniformBlock(benchmark::State& state) {
  useTables(23);
  auto g = seeded(3);
  for (auto _ : state) {
    g->updateRanNums();
    benchmark::DoNotOptimize(g->ranNums[GlobalRandom::bufferSize - 1]);
  }
  state.SetItemsProcessed(state.iterations() * GlobalRandom::bufferSize);
}
BENCHMARK(BM_RefillUniformBlock);

void BM_RefillLogBlock(benchmark::State& state) {
  useTables(static_cast<int>(state.range(0)));
  auto g = seeded(4);
  for (auto _ : state) {
    g->updateLogRanNums();
    benchmark::DoNotOptimize(g->logRanNums[GlobalRandom::bufferSize - 1]);
  }
  state.SetItemsProcessed(state.iterations() * GlobalRandom::bufferSize);
  useTables(23);
}
BENCHMARK(BM_RefillLogBlock)->Arg(23)->Arg(16)->Arg(10);

// ---- Poisson counts (argument: mean x 10) ----

void BM_Poisson(benchmark::State& state) {
  useTables(23);
  auto g = seeded(5);
  const double mean = static_cast<double>(state.range(0)) / 10.0;
  for (auto _ : state) benchmark::DoNotOptimize(g->PoissonDistributionValue(mean));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Poisson)->Arg(1)->Arg(50)->Arg(500);

void BM_Ref_StdPoisson(benchmark::State& state) {
  std::mt19937_64 rng(5);
  std::poisson_distribution<int> dist(static_cast<double>(state.range(0)) / 10.0);
  for (auto _ : state) benchmark::DoNotOptimize(dist(rng));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_StdPoisson)->Arg(1)->Arg(50)->Arg(500);

// ---- fastLog over varied positive values ----

std::vector<double> positiveValues() {
  std::mt19937_64 rng(6);
  std::uniform_real_distribution<double> exponent(-20.0, 20.0);
  std::vector<double> x(4096);
  for (double& v : x) v = std::exp(exponent(rng));
  return x;
}

void BM_FastLog(benchmark::State& state) {
  useTables(23);
  const std::vector<double> x = positiveValues();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(GlobalRandom::fastLog(x[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_FastLog);

void BM_Ref_StdLog(benchmark::State& state) {
  const std::vector<double> x = positiveValues();
  std::size_t i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(std::log(x[i]));
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_StdLog);

}  // namespace
