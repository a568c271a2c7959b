// Random numbers for all of velmora: buffered xoroshiro128+ uniforms, buffered
// logarithms of uniforms (table-driven), Poisson counts, and a fast logarithm.
//
// A generator fills two blocks of bufferSize values from one stream: uniforms
// in double precision and natural logarithms of uniforms in single precision.
// The simulation code takes values from the blocks inline; a block is refilled
// from where the stream stands when it has been used up. The order in which
// values are consumed is part of the behaviour: a run with a given seed must
// give the same results, so any change in consumption order is a change of
// behaviour.
//
// Streams are chosen by batch, never by thread: batch b always draws from
// ranGenArray[b], whichever thread runs it. A generator is used by one thread
// at a time and is never copied.
//
// The logarithm tables are process-wide, built once by initializeLookUpTables()
// outside parallel regions before any generator is seeded, and read-only
// afterwards. They are owned by random.cpp, not by the generators: they live
// until the end of the process, or until releaseLookUpTables(), which is
// refused while any generator exists.
#pragma once

#include <bit>
#include <cassert>
#include <cstdint>
#include <iosfwd>

class GlobalRandom {
public:
  static constexpr int bufferSize = 10000;  // values per block, uniforms and logarithms alike

  double ranNums[bufferSize];    // current block of uniforms in [0, 1] (1.0 with probability 2^-54)
  float logRanNums[bufferSize];  // current block of ln(uniform), at or below 0 (see updateLogRanNums)
  int ranNumIndex;               // entries of ranNums consumed, 0..bufferSize
  int logRanNumIndex;            // entries of logRanNums consumed, 0..bufferSize
  std::uint64_t state0;          // xoroshiro128+ state; (0, 0) only before seeding
  std::uint64_t state1;

  // Poisson cache: recomputed only when the mean changes (see PoissonDistributionValue).
  double poisSq;
  double poisLogMean;
  double poisG;
  double poisOldMean;

  // Leading mantissa bits indexing LOOKUP_TABLE2, 10..23. Set before
  // initializeLookUpTables(), outside parallel regions (setLogPrecision).
  static int logPrecision;
  // 2^logPrecision base-2 logarithms of the mantissa bucket midpoints, used for
  // the logarithm blocks. NOT OWNED by any generator (see file comment). With
  // logPrecision 23 it is the same table as LOOKUP_TABLE23.
  static float* LOOKUP_TABLE2;
  // 2^23 entries (32 MiB), used by fastLog. NOT OWNED by any generator.
  static float* LOOKUP_TABLE23;

  // A new generator must be seeded with InitializeGenerator before its first draw.
  GlobalRandom();
  ~GlobalRandom();
  GlobalRandom(GlobalRandom const&) = delete;
  GlobalRandom& operator=(GlobalRandom const&) = delete;

  // Builds the shared tables for the current logPrecision. Call outside
  // parallel regions, before seeding. Calling it again after logPrecision
  // changed rebuilds LOOKUP_TABLE2 for the new precision (LOOKUP_TABLE23 is
  // built once).
  static void initializeLookUpTables();
  // Frees the shared tables. Only legal while no generator exists; aborts otherwise.
  static void releaseLookUpTables();
  // Number of GlobalRandom objects alive in the process.
  static int numLiveGenerators();

  // Applies the --logprecision option value (compared as an unsigned 32-bit
  // number): above 23 (negative values included) it becomes 23, below 10 it
  // becomes 10, each with a message on err; otherwise out confirms the value.
  // Returns true when the value was taken as given, false when it was corrected
  // (not a failure: the run goes on with the corrected value).
  static bool setLogPrecision(long value, std::ostream& out, std::ostream& err);

  // Seeds the state (state0 = seed, state1 = seed + 1234567, one output
  // discarded), fills ranNums, then logRanNums, and sets both indices to 0.
  // Aborts if the tables have not been built.
  void InitializeGenerator(long seed);
  void updateRanNums();     // refills all of ranNums from the stream, ranNumIndex = 0
  void updateLogRanNums();  // refills all of logRanNums from the stream, logRanNumIndex = 0

  // ---- Drawing (hot path) ----

  // Next uniform in [0, 1]. 1.0 is possible (probability 2^-54).
  double nextUniform() {
    if (ranNumIndex == bufferSize) [[unlikely]]
      updateRanNums();
    return ranNums[ranNumIndex++];
  }

  // Next natural logarithm of a uniform, at or below 0.
  float nextLogUniform() {
    if (logRanNumIndex == bufferSize) [[unlikely]]
      updateLogRanNums();
    return logRanNums[logRanNumIndex++];
  }

  // Exponential waiting time with the given rate (per unit of the caller's time).
  double nextExponential(double rate) { return -static_cast<double>(nextLogUniform()) / rate; }

  // Uniform choice among n >= 1 items: the truncation of nextUniform() * n.
  // It consumes exactly one uniform, like every choice. A uniform of exactly
  // 1.0 would give n; it is clamped to n - 1 instead, which leaves every other
  // draw unchanged (for u < 1 the truncated product is always below n) and
  // keeps the order of consumption.
  int nextIndex(int n) {
    assert(n >= 1);
    const int i = static_cast<int>(nextUniform() * n);
    return i < n ? i : n - 1;
  }

  // Poisson count with the given mean, drawn from nextUniform (rejection method
  // for means of 12 and more). Returns exactly 0 for a mean of 0.
  double PoissonDistributionValue(double mean);

  // Natural logarithm of a positive normal value, converted to single
  // precision: the exponent plus LOOKUP_TABLE23 at the 23 mantissa bits.
  // Absolute error of a few 1e-6 (grows slowly with |ln x|).
  static float fastLog(double x) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(static_cast<float>(x));
    const int e = static_cast<int>((b >> 23) & 0xffu) - 127;
    return (static_cast<float>(e) + LOOKUP_TABLE23[b & 0x7fffffu]) * 0.6931472f;
  }

  // ln Gamma(x) for x > 0 (Lanczos series, absolute error below about 2e-10).
  static double gammln(double x);

  // Fills table[0 .. 2^n - 1] with log2 of the midpoints of the 2^n equal parts
  // of [1, 2), in single precision. n is 0..23.
  static void fill_icsi_log_table2(unsigned n, float* table);

  // One step of the generator: returns the next 64-bit output of the stream.
  std::uint64_t nextRaw() { return step(state0, state1); }

  // xoroshiro128+ step (constants 55, 14, 36) on a state held in locals.
  static std::uint64_t step(std::uint64_t& s0, std::uint64_t& s1) {
    const std::uint64_t out = s0 + s1;
    const std::uint64_t t = s1 ^ s0;
    s0 = std::rotl(s0, 55) ^ t ^ (t << 14);
    s1 = std::rotl(t, 36);
    return out;
  }
};

// Seeds as the user gives them are taken by absolute value. The magnitude of
// the most negative long is not representable; that seed is kept as it is (the
// generator only uses its bits).
long normalizeSeed(long seed);

// One generator per batch: ranGenArray[b] belongs to batch b. The array has
// ranGenArraySize slots (the most batches a run may have); slots from the
// number of batches on are null. Null when no batch generators exist.
inline constexpr int ranGenArraySize = 100;
extern GlobalRandom** ranGenArray;

// Creates ranGenArray and seeds the generator of batch b with seed + 1000 + b,
// for b < numBatches (0..ranGenArraySize). Needs the tables; outside parallel
// regions; aborts if batch generators already exist.
void createBatchGenerators(long seed, int numBatches);
// Destroys the batch generators and ranGenArray (sets it to null). Safe when none exist.
void destroyBatchGenerators();
