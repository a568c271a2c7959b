// Random-number kernels beside the standard library as a yardstick:
// buffered uniforms and log-uniforms, Poisson counts, fastLog, and the block
// refills behind them. Items per second are draws per second.
//
// The ways of obtaining the bucket logarithms are measured side by side (the
// values are the same bit for bit in every case): a table of 2^p entries read
// at refill time (what every precision did until 2026-12-15, with 2^23 entries
// also kept for fastLog), the same expression computed at refill time, and the
// cost of building a table, on one thread or two.
#include <benchmark/benchmark.h>
#include <omp.h>

#include <bit>
#include <cmath>
#include <cstdint>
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
BENCHMARK(BM_RefillLogBlock)->Arg(23)->Arg(20)->Arg(18)->Arg(17)->Arg(16)->Arg(14)->Arg(10);

// The refill as it read a table of 2^p entries, the entry 64 places ahead
// prefetched (the table of 2^23 entries is 32 MiB and its reads miss the cache).
void tableRefill(GlobalRandom& g, float const* table, int p) {
  const unsigned shift = 23u - static_cast<unsigned>(p);
  float* const out = g.logRanNums;
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) out[i] = static_cast<float>(g.nextRaw());
  const auto tableIndex = [shift](float x) { return (std::bit_cast<std::uint32_t>(x) & 0x7fffffu) >> shift; };
  const auto lnOfUniform = [table, shift](float x) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(x);
    const int e = static_cast<int>((b >> 23) & 0xffu) - 127;
    return (static_cast<float>(e) + table[(b & 0x7fffffu) >> shift]) * 0.6931472f - 44.36142f;
  };
  constexpr int ahead = 64;
  for (int i = 0; i < GlobalRandom::bufferSize - ahead; ++i) {
    __builtin_prefetch(table + tableIndex(out[i + ahead]));
    out[i] = lnOfUniform(out[i]);
  }
  for (int i = GlobalRandom::bufferSize - ahead; i < GlobalRandom::bufferSize; ++i) out[i] = lnOfUniform(out[i]);
  g.logRanNumIndex = 0;
}

// The refill computing each bucket logarithm, at any precision.
void computedRefill(GlobalRandom& g, int p) {
  const unsigned shift = 23u - static_cast<unsigned>(p);
  const std::uint32_t bucketBits = (0x7fffffu >> shift) << shift;
  const std::uint32_t halfBucket = (std::uint32_t{1} << shift) >> 1;
  float* const out = g.logRanNums;
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) out[i] = static_cast<float>(g.nextRaw());
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(out[i]);
    const int e = static_cast<int>((b >> 23) & 0xffu) - 127;
    const float bucketLog2 = GlobalRandom::log2OfBucketMiddle(0x3f800000u | (b & bucketBits) | halfBucket);
    out[i] = (static_cast<float>(e) + bucketLog2) * 0.6931472f - 44.36142f;
  }
  g.logRanNumIndex = 0;
}

void BM_Ref_TableRefill(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  std::vector<float> table(std::size_t{1} << p);
  GlobalRandom::fill_icsi_log_table2(static_cast<unsigned>(p), table.data());
  useTables(23);
  auto g = seeded(4);
  for (auto _ : state) {
    tableRefill(*g, table.data(), p);
    benchmark::DoNotOptimize(g->logRanNums[GlobalRandom::bufferSize - 1]);
  }
  state.SetItemsProcessed(state.iterations() * GlobalRandom::bufferSize);
}
BENCHMARK(BM_Ref_TableRefill)->Arg(23)->Arg(20)->Arg(18)->Arg(17)->Arg(16)->Arg(14)->Arg(10);

void BM_Ref_ComputedRefill(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  useTables(23);
  auto g = seeded(4);
  for (auto _ : state) {
    computedRefill(*g, p);
    benchmark::DoNotOptimize(g->logRanNums[GlobalRandom::bufferSize - 1]);
  }
  state.SetItemsProcessed(state.iterations() * GlobalRandom::bufferSize);
}
BENCHMARK(BM_Ref_ComputedRefill)->Arg(23)->Arg(20)->Arg(18)->Arg(17)->Arg(16)->Arg(14)->Arg(10);

// Building a table of 2^p entries into fresh memory (page faults included), on
// range(1) threads: the start-up cost of keeping a table at that precision.
void BM_Ref_BuildTable(benchmark::State& state) {
  const int p = static_cast<int>(state.range(0));
  const int threads = static_cast<int>(state.range(1));
  const std::int64_t entries = std::int64_t{1} << p;
  for (auto _ : state) {
    auto table = std::make_unique_for_overwrite<float[]>(static_cast<std::size_t>(entries));
    float* const t = table.get();
    const std::int64_t chunk = entries / threads;
#pragma omp parallel for num_threads(threads) schedule(static)
    for (int c = 0; c < threads; ++c) {
      // Each chunk starts on a bucket boundary of the same table: its entries
      // are those of the whole table (the midpoints are exact).
      for (std::int64_t i = c * chunk; i < (c + 1) * chunk; ++i) {
        const auto k = static_cast<std::uint32_t>(i);
        const std::uint32_t middle = p == 23 ? 0x3f800000u | k : 0x3f800000u | (k << (23 - p)) | (1u << (22 - p));
        t[i] = GlobalRandom::log2OfBucketMiddle(middle);
      }
    }
    benchmark::DoNotOptimize(t[entries - 1]);
  }
  state.SetItemsProcessed(state.iterations() * entries);
}
BENCHMARK(BM_Ref_BuildTable)->Args({23, 1})->Args({23, 2})->Args({20, 1})->Args({16, 1})->Args({12, 1})
    ->Unit(benchmark::kMicrosecond)->UseRealTime();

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

// fastLog as it read a table of 2^23 entries (32 MiB) at the mantissa.
void BM_Ref_FastLogTable23(benchmark::State& state) {
  std::vector<float> table(std::size_t{1} << 23);
  GlobalRandom::fill_icsi_log_table2(23, table.data());
  const std::vector<double> x = positiveValues();
  std::size_t i = 0;
  for (auto _ : state) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(static_cast<float>(x[i]));
    const int e = static_cast<int>((b >> 23) & 0xffu) - 127;
    benchmark::DoNotOptimize((static_cast<float>(e) + table[b & 0x7fffffu]) * 0.6931472f);
    i = (i + 1) & 4095;
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Ref_FastLogTable23);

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
