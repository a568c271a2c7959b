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
// Logarithms follow the table method: the exponent of a float plus the base-2
// logarithm of the middle of its mantissa bucket (2^logPrecision buckets over
// [1, 2)), that logarithm being logf(middle) * 1.442695f as a table of the
// buckets would hold it. Those values are kept bit for bit, but a table is
// built only where it is small: at low precisions (up to
// smallTableMaxPrecision) LOOKUP_TABLE2 holds them; above, and always for
// fastLog, each value is computed when it is needed with the same expression.
// A table of 2^23 entries took most of a short run's time to build (8 M
// logarithms, 32 MiB of fresh pages) and missed the cache on every read; one
// logf per value costs less than such a miss. With AVX-512 the blocks compute
// their values at every precision: eight at a time, that is faster than
// reading even the small table.
//
// initializeLookUpTables() runs once outside parallel regions before any
// generator is seeded, whatever the precision; the small table it may build is
// read-only afterwards and owned by random.cpp, not by the generators: it lives
// until the end of the process, or until releaseLookUpTables(), which is
// refused while any generator exists.
#pragma once

#include <bit>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <iosfwd>

// 1 / c and ln c of the 16 subintervals of unitLogf (the library's logf table).
struct TUnitLogfEntry {
  double invc;
  double logc;
};
// The rest of the C library's logf on [1, 2): the offset that centres the
// table's buckets, ln 2 and the polynomial's coefficients (highest degree
// first), shared by the scalar and the vector evaluations so they stay one.
inline constexpr std::uint32_t unitLogfOffset = 0x3f330000u;
inline constexpr double unitLogfLn2 = 0x1.62e42fefa39efp-1;
inline constexpr double unitLogfA0 = -0x1.00ea348b88334p-2;
inline constexpr double unitLogfA1 = 0x1.5575b0be00b6ap-2;
inline constexpr double unitLogfA2 = -0x1.ffffef20a4123p-2;
// log2(e) as the bucket logarithms have always been scaled by it.
inline constexpr float log2eOfBuckets = 1.442695f;

inline constexpr TUnitLogfEntry unitLogfTable[16] = {
    {0x1.661ec79f8f3bep+0, -0x1.57bf7808caadep-2}, {0x1.571ed4aaf883dp+0, -0x1.2bef0a7c06ddbp-2},
    {0x1.49539f0f010bp+0, -0x1.01eae7f513a67p-2},  {0x1.3c995b0b80385p+0, -0x1.b31d8a68224e9p-3},
    {0x1.30d190c8864a5p+0, -0x1.6574f0ac07758p-3}, {0x1.25e227b0b8eap+0, -0x1.1aa2bc79c81p-3},
    {0x1.1bb4a4a1a343fp+0, -0x1.a4e76ce8c0e5ep-4}, {0x1.12358f08ae5bap+0, -0x1.1973c5a611ccp-4},
    {0x1.0953f419900a7p+0, -0x1.252f438e10c1ep-5}, {0x1p+0, 0x0p+0},
    {0x1.e608cfd9a47acp-1, 0x1.aa5aa5df25984p-5},  {0x1.ca4b31f026aap-1, 0x1.c5e53aa362eb4p-4},
    {0x1.b2036576afce6p-1, 0x1.526e57720db08p-3},  {0x1.9c2d163a1aa2dp-1, 0x1.bc2860d22477p-3},
    {0x1.886e6037841edp-1, 0x1.1058bc8a07ee1p-2},  {0x1.767dcf5534862p-1, 0x1.4043057b6ee09p-2},
};

class GlobalRandom {
public:
  static constexpr int bufferSize = 10000;  // values per block, uniforms and logarithms alike

  double ranNums[bufferSize];    // current block of uniforms in [0, 1] (1.0 with probability 2^-54)
  float logRanNums[bufferSize];  // current block of ln(uniform), at or below 0 (see updateLogRanNums)
  int ranNumIndex;               // entries of ranNums consumed, 0..bufferSize
  int logRanNumIndex;            // entries of logRanNums consumed, 0..bufferSize
  bool firstBlocksPending;       // seeded lazily, not drawn from yet: both first blocks still to fill
  std::uint64_t state0;          // xoroshiro128+ state; (0, 0) only before seeding
  std::uint64_t state1;

  // Poisson cache: recomputed only when the mean changes (see PoissonDistributionValue).
  double poisSq;
  double poisLogMean;
  double poisG;
  double poisOldMean;

  // Leading mantissa bits that choose the bucket of the logarithm blocks,
  // 10..23. Set before initializeLookUpTables(), outside parallel regions
  // (setLogPrecision).
  static int logPrecision;
  // Up to this precision the blocks read their bucket logarithms from
  // LOOKUP_TABLE2 (2^16 floats, 256 KiB, stay in the core's cache and take
  // about 0.2 ms to build), unless they compute them with AVX-512; above it
  // they always compute them.
  static constexpr int smallTableMaxPrecision = 16;
  // 2^logPrecision base-2 logarithms of the mantissa bucket midpoints when
  // logPrecision <= smallTableMaxPrecision, else null. NOT OWNED by any
  // generator (see file comment).
  static float* LOOKUP_TABLE2;

  // A new generator must be seeded with InitializeGenerator before its first draw.
  GlobalRandom();
  ~GlobalRandom();
  GlobalRandom(GlobalRandom const&) = delete;
  GlobalRandom& operator=(GlobalRandom const&) = delete;

  // Prepares the logarithms for the current logPrecision (the small table when
  // the precision asks for one). Call outside parallel regions, before seeding;
  // calling it again after logPrecision changed prepares the new precision.
  static void initializeLookUpTables();
  // True once initializeLookUpTables() has prepared the current logPrecision.
  static bool lookUpTablesReady();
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
  // Aborts if the logarithms have not been prepared (initializeLookUpTables).
  void InitializeGenerator(long seed);
  // Seeds like InitializeGenerator but leaves filling the two first blocks to
  // the first draw or refill of either kind, which fills both exactly as
  // InitializeGenerator would have: the values served are the same. Until
  // then both indices stand at bufferSize and the buffers hold nothing. For
  // generators a run may never draw from (the main generator of a data run,
  // the generators of batches that get no chromosome): filling the blocks of
  // the 13 generators of a run was most of a short run's time.
  void InitializeGeneratorLazily(long seed);
  // Refill all of ranNums (logRanNums) from the stream and set its index to 0;
  // on a lazily seeded generator not drawn from yet, fill both first blocks.
  void updateRanNums();
  void updateLogRanNums();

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
  // precision: the exponent plus the base-2 logarithm of the 23 mantissa bits
  // (a table of 2^23 buckets, whose first middle rounds to 1, so each bucket
  // is its own left end), times ln 2. Absolute error of a few 1e-6 (grows
  // slowly with |ln x|). Needs no table.
  static float fastLog(double x) {
    const std::uint32_t b = std::bit_cast<std::uint32_t>(static_cast<float>(x));
    const int e = static_cast<int>((b >> 23) & 0xffu) - 127;
    return (static_cast<float>(e) + log2OfBucketMiddle(0x3f800000u | (b & 0x7fffffu))) * 0.6931472f;
  }

  // Entry of a bucket-logarithm table for the bucket whose middle, a float in
  // [1, 2), has the given bit pattern: logf(middle) * 1.442695f, the expression
  // fill_icsi_log_table2 fills tables with.
  static float log2OfBucketMiddle(std::uint32_t middleBits) { return lnOfUnitFloat(middleBits) * log2eOfBuckets; }

  // logf of the float in [1, 2) with the given bit pattern: the C library's
  // value, computed inline once initializeLookUpTables() has found that
  // unitLogf gives it (see unitLogfMatchesLibrary), else by the library.
  static float lnOfUnitFloat(std::uint32_t bits) {
    return unitLogfMatchesLibrary ? unitLogf(bits) : std::log(std::bit_cast<float>(bits));
  }

  // logf of a float in [1, 2) evaluated as the C library's logf evaluates it
  // (glibc 2.28 on: z / c - 1 from a 16-entry table of 1 / c and ln c, a
  // degree-3 polynomial in double precision, one rounding to float at the
  // end), without its special cases, call and dispatch. Over [1, 2) it gives
  // the library's value bit for bit whether or not the library contracts its
  // products into fused multiply-adds; initializeLookUpTables() checks it
  // against the library before relying on it, and a test checks every float
  // of [1, 2). Inline, it lets the logarithm block compute its entries in
  // vector registers (random.cpp).
  static float unitLogf(std::uint32_t bits) {
    const std::uint32_t tmp = bits - unitLogfOffset;
    const std::uint32_t i = (tmp >> 19) & 15u;
    const std::uint32_t k = tmp >> 23;  // 0 below about 1.4, 1 from there on
    const double z = static_cast<double>(std::bit_cast<float>(bits - (tmp & 0xff800000u)));
    const double r = z * unitLogfTable[i].invc - 1.0;
    const double y0 = unitLogfTable[i].logc + static_cast<double>(k) * unitLogfLn2;
    const double r2 = r * r;
    double y = unitLogfA0 * r2 + (unitLogfA1 * r + unitLogfA2);
    y = y * r2 + (y0 + r);
    return static_cast<float>(y);
  }
  // True once initializeLookUpTables() found unitLogf equal to the library's
  // logf; false before and on a library that computes logf otherwise.
  static bool unitLogfMatchesLibrary;
  // The vector instructions the uniform and logarithm blocks may use: all the processor
  // has (AVX-512, else AVX2, else none), or fewer. Every choice gives the same
  // bits; tests compare them. Set outside parallel regions.
  enum class TVectorUse { Best, UpToAvx2, None };
  static TVectorUse vectorUse;

  // ln Gamma(x) for x > 0 (Lanczos series, absolute error below about 2e-10).
  static double gammln(double x);

  // Fills table[0 .. 2^n - 1] with log2 of the midpoints of the 2^n equal parts
  // of [1, 2), in single precision. n is 0..23. At n = 23 the first midpoint,
  // 1 + 2^-24, rounds to 1: entry i is then log2(1 + i 2^-23).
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

private:
  void fillFirstBlocks();  // fills ranNums then logRanNums from the seeded stream, both indices 0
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

// Creates ranGenArray and seeds the generator of batch b with seed + 1000 + b
// (lazily: a batch left empty costs no block), for b < numBatches (0..ranGenArraySize). Needs initializeLookUpTables(); outside parallel
// regions; aborts if batch generators already exist.
void createBatchGenerators(long seed, int numBatches);
// Destroys the batch generators and ranGenArray (sets it to null). Safe when none exist.
void destroyBatchGenerators();
// The generators of batches 0 .. numBatches - 1 will draw (a run of that
// many batches). Each fills two blocks (120 KB) on its first draw: a fresh
// 4 KiB page costs about 10 us on the virtual machines the program runs on,
// a fresh huge page about 60 us, so generators that span a quarter of a huge
// page or more are backed by huge pages. Fewer keep 4 KiB pages, so that a
// small run stays small. Outside parallel regions.
void adviseBatchGenerators(int numBatches);
