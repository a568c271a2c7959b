#include "core/random.h"

#include <immintrin.h>
#include <omp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <new>

#if defined(__linux__)
#include <sys/mman.h>
#endif

#include "core/errors.h"
#include "core/large_blocks.h"
#include "core/option_table.h"

int GlobalRandom::logPrecision = optionDefaultInt("logprecision");
float* GlobalRandom::LOOKUP_TABLE2 = nullptr;
bool GlobalRandom::unitLogfMatchesLibrary = false;
GlobalRandom::TVectorUse GlobalRandom::vectorUse = GlobalRandom::TVectorUse::Best;

GlobalRandom** ranGenArray = nullptr;

namespace {

// ln(2) as the logarithm blocks and fastLog use it, and ln(2^64) = 64 * that
// value in single precision: subtracting it turns ln of a 64-bit integer into
// ln of a uniform in (0, 1].
constexpr float ln2f = 0.6931472f;
constexpr float ln2To64f = 44.36142f;
static_assert(64.0f * ln2f == ln2To64f, "44.36142f must be the single-precision 64 * 0.6931472f");

// The shared logarithm table of the low precisions. Owned here rather than by
// the generators, so that destroying a generator can never free a table
// another one still reads.
struct TLookUpTableStore {
  std::unique_ptr<float[]> table2;  // 2^precision entries, only up to smallTableMaxPrecision
  int preparedPrecision = 0;        // precision the logarithms were prepared for; 0 = not yet

  ~TLookUpTableStore() { GlobalRandom::LOOKUP_TABLE2 = nullptr; }
};
constinit TLookUpTableStore tableStore;

// ln(k!) = gammln(k + 1) for the counts the Poisson rejection loop meets most,
// filled with initializeLookUpTables. The values are those gammln returns, so
// the draws do not change. 2026-12-15: 1.6 times faster draws at mean 50.
constexpr int numCachedLnFactorials = 1024;
double cachedLnFactorial[numCachedLnFactorials];
bool lnFactorialsCached = false;

// Kept apart from the store (trivially destructible) so that a generator
// destroyed during static destruction can still count itself out.
constinit std::atomic<int> liveGenerators{0};

// Conversions of a 64-bit output with rounding to nearest, written without the
// branch that compilers emit for unsigned conversions: the top bit of an output
// is a coin flip, so that branch mispredicts half the time. An output of 2^63
// or more is halved with its lowest bit kept as a sticky bit (far below the
// rounding position of a float or a double, so the rounding is unchanged),
// converted as a signed number, and doubled again by the exact power-of-two
// scale.
// 2026-12-15: the uniform refill runs at about 850 M values/s this way against
// 230 M/s with the plain unsigned conversion.
inline double unitDoubleFromOutput(std::uint64_t x) {
  const std::uint64_t top = x >> 63;
  const std::uint64_t v = (x >> top) | (x & top);
  const double scale = std::bit_cast<double>((1023u - 64u + top) << 52);  // 2^(top - 64)
  return static_cast<double>(static_cast<std::int64_t>(v)) * scale;
}

inline float floatFromOutput(std::uint64_t x) {
  const std::uint64_t top = x >> 63;
  const std::uint64_t v = (x >> top) | (x & top);
  const float scale = std::bit_cast<float>(static_cast<std::uint32_t>((127u + top) << 23));  // 2^top
  return static_cast<float>(static_cast<std::int64_t>(v)) * scale;
}

// The uniform block in two passes: the first leaves each raw output's bits
// in the block (a serial chain of generator steps, nothing else), the second
// converts them in place, eight or four at a time. Every conversion rounds
// to nearest, as unitDoubleFromOutput does, and 2^-64 scales exactly: the
// same bits on every path (tests compare them).
// 2026-12-15: this took the uniform refill from about 24 to 13 instructions
// per value.
[[gnu::target("avx512f,avx512dq")]] void unitDoublesFromOutputsAvx512(double* out, int n) {
  const __m512d scale = _mm512_set1_pd(0x1p-64);
  for (int i = 0; i < n; i += 8)
    _mm512_storeu_pd(out + i, _mm512_mul_pd(_mm512_cvtepu64_pd(_mm512_loadu_si512(out + i)), scale));
}

// Without a 64-bit integer conversion: the high and low halves of each output
// become the exact doubles 2^84 + high x 2^32 and 2^52 + low; subtracting
// 2^84 + 2^52 from the first is exact, and adding the second rounds once.
[[gnu::target("avx2")]] void unitDoublesFromOutputsAvx2(double* out, int n) {
  const __m256i lowMagic = _mm256_set1_epi64x(0x4330000000000000);   // 2^52
  const __m256i highMagic = _mm256_set1_epi64x(0x4530000000000000);  // 2^84
  const __m256d bothMagics = _mm256_set1_pd(0x1.00000001p+84);        // 2^84 + 2^52
  const __m256d scale = _mm256_set1_pd(0x1p-64);
  for (int i = 0; i < n; i += 4) {
    const __m256i x = _mm256_loadu_si256(reinterpret_cast<__m256i const*>(out + i));
    const __m256d low = _mm256_castsi256_pd(_mm256_blend_epi32(lowMagic, x, 0x55));
    const __m256d high = _mm256_castsi256_pd(_mm256_or_si256(_mm256_srli_epi64(x, 32), highMagic));
    _mm256_storeu_pd(out + i, _mm256_mul_pd(_mm256_add_pd(_mm256_sub_pd(high, bothMagics), low), scale));
  }
}

// The logarithm block's first pass on AVX-512: each output as a float,
// rounded to nearest as floatFromOutput does. n is a multiple of 8.
[[gnu::target("avx512f,avx512dq")]] void floatsFromOutputsAvx512(std::uint64_t const* raw, float* out, int n) {
  for (int i = 0; i < n; i += 8) _mm256_storeu_ps(out + i, _mm512_cvtepu64_ps(_mm512_loadu_si512(raw + i)));
}

// unitLogf against the library's logf over a spread of [1, 2): every
// 2039th float (all 16 subintervals, each many times) and the last one. A
// library that evaluates logf otherwise differs on most of them.
bool unitLogfAgreesWithLibrary() {
  const auto agrees = [](std::uint32_t bits) {
    return std::bit_cast<std::uint32_t>(GlobalRandom::unitLogf(bits)) ==
           std::bit_cast<std::uint32_t>(std::log(std::bit_cast<float>(bits)));
  };
  for (std::uint32_t m = 0; m < (1u << 23); m += 2039u)
    if (!agrees(0x3f800000u | m)) return false;
  return agrees(0x3fffffffu);
}

// The logarithm block's second pass where unitLogf stands for the library:
// each output x, held as a float, becomes ln(x / 2^64) from its exponent and
// the log2 of the middle of its mantissa bucket.
inline float logOfOutputByBucketMiddle(std::uint32_t b, std::uint32_t bucketBits, std::uint32_t halfBucket) {
  const float e = static_cast<float>(static_cast<int>((b >> 23) & 0xffu) - 127);
  const std::uint32_t middle = 0x3f800000u | (b & bucketBits) | halfBucket;
  return (e + GlobalRandom::unitLogf(middle) * log2eOfBuckets) * ln2f - ln2To64f;
}

// The same pass four entries at a time with AVX2: the same operations in the
// same order, lane by lane (products and sums apart, never fused), so the
// same bits; the table is read by gathers. n is a multiple of 4.
// 2026-12-15, a block of 10000 entries at 23 bits (BM_RefillLogBlock, CPU
// time on a shared machine): 43 us calling the library's logf, 38 us with
// unitLogf inline, 34 us with AVX2, 21 us with AVX-512.
[[gnu::target("avx2")]] void logsOfOutputsByBucketMiddleAvx2(float* out, int n, std::uint32_t bucketBits,
                                                             std::uint32_t halfBucket) {
  const __m128i bucketMask = _mm_set1_epi32(static_cast<int>(bucketBits));
  const __m128i middleBits = _mm_set1_epi32(static_cast<int>(0x3f800000u | halfBucket));
  const __m128i exponentBias = _mm_set1_epi32(127);
  const __m128i byteMask = _mm_set1_epi32(0xff);
  const __m128i offset = _mm_set1_epi32(static_cast<int>(unitLogfOffset));
  const __m128i fifteen = _mm_set1_epi32(15);
  const __m128i exponentField = _mm_set1_epi32(static_cast<int>(0xff800000u));
  const __m256d one = _mm256_set1_pd(1.0);
  const __m256d ln2 = _mm256_set1_pd(unitLogfLn2);
  const __m256d a0 = _mm256_set1_pd(unitLogfA0);
  const __m256d a1 = _mm256_set1_pd(unitLogfA1);
  const __m256d a2 = _mm256_set1_pd(unitLogfA2);
  const __m128 log2e = _mm_set1_ps(log2eOfBuckets);
  const __m128 ln2s = _mm_set1_ps(ln2f);
  const __m128 ln2To64s = _mm_set1_ps(ln2To64f);
  double const* const invc = &unitLogfTable[0].invc;
  double const* const logc = &unitLogfTable[0].logc;
  // The masked gather: the plain one starts from an undefined register, which
  // GCC 12 reports as uninitialised.
  const __m256d zero = _mm256_setzero_pd();
  const __m256d allLanes = _mm256_castsi256_pd(_mm256_set1_epi64x(-1));
  for (int i = 0; i < n; i += 4) {
    const __m128i b = _mm_castps_si128(_mm_loadu_ps(out + i));
    const __m128 e = _mm_cvtepi32_ps(_mm_sub_epi32(_mm_and_si128(_mm_srli_epi32(b, 23), byteMask), exponentBias));
    const __m128i middle = _mm_or_si128(_mm_and_si128(b, bucketMask), middleBits);
    const __m128i tmp = _mm_sub_epi32(middle, offset);
    const __m128i slot = _mm_slli_epi32(_mm_and_si128(_mm_srli_epi32(tmp, 19), fifteen), 1);  // 2 doubles per entry
    const __m128i k = _mm_srli_epi32(tmp, 23);
    const __m256d z = _mm256_cvtps_pd(_mm_castsi128_ps(_mm_sub_epi32(middle, _mm_and_si128(tmp, exponentField))));
    const __m256d r = _mm256_sub_pd(_mm256_mul_pd(z, _mm256_mask_i32gather_pd(zero, invc, slot, allLanes, 8)), one);
    const __m256d y0 = _mm256_add_pd(_mm256_mask_i32gather_pd(zero, logc, slot, allLanes, 8), _mm256_mul_pd(_mm256_cvtepi32_pd(k), ln2));
    const __m256d r2 = _mm256_mul_pd(r, r);
    __m256d y = _mm256_add_pd(_mm256_mul_pd(a0, r2), _mm256_add_pd(_mm256_mul_pd(a1, r), a2));
    y = _mm256_add_pd(_mm256_mul_pd(y, r2), _mm256_add_pd(y0, r));
    const __m128 lnMiddle = _mm256_cvtpd_ps(y);
    _mm_storeu_ps(out + i, _mm_sub_ps(_mm_mul_ps(_mm_add_ps(e, _mm_mul_ps(lnMiddle, log2e)), ln2s), ln2To64s));
  }
}

// GCC 12 reports the undefined start register of several AVX-512
// conversions as uninitialised; nothing is read from it.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wuninitialized"
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif
// The same pass eight entries at a time with AVX-512, where the table of
// 16 entries fits two registers and is read by one permutation per lane
// vector instead of gathers. n is a multiple of 8.
[[gnu::target("avx512f")]] void logsOfOutputsByBucketMiddleAvx512(float* out, int n, std::uint32_t bucketBits,
                                                                 std::uint32_t halfBucket) {
  alignas(64) double invcTable[16];
  alignas(64) double logcTable[16];
  for (int j = 0; j < 16; ++j) {
    invcTable[j] = unitLogfTable[j].invc;
    logcTable[j] = unitLogfTable[j].logc;
  }
  const __m512d invcLow = _mm512_load_pd(invcTable);
  const __m512d invcHigh = _mm512_load_pd(invcTable + 8);
  const __m512d logcLow = _mm512_load_pd(logcTable);
  const __m512d logcHigh = _mm512_load_pd(logcTable + 8);
  const __m256i bucketMask = _mm256_set1_epi32(static_cast<int>(bucketBits));
  const __m256i middleBits = _mm256_set1_epi32(static_cast<int>(0x3f800000u | halfBucket));
  const __m256i exponentBias = _mm256_set1_epi32(127);
  const __m256i byteMask = _mm256_set1_epi32(0xff);
  const __m256i offset = _mm256_set1_epi32(static_cast<int>(unitLogfOffset));
  const __m256i fifteen = _mm256_set1_epi32(15);
  const __m256i exponentField = _mm256_set1_epi32(static_cast<int>(0xff800000u));
  const __m512d one = _mm512_set1_pd(1.0);
  const __m512d ln2 = _mm512_set1_pd(unitLogfLn2);
  const __m512d a0 = _mm512_set1_pd(unitLogfA0);
  const __m512d a1 = _mm512_set1_pd(unitLogfA1);
  const __m512d a2 = _mm512_set1_pd(unitLogfA2);
  const __m256 log2e = _mm256_set1_ps(log2eOfBuckets);
  const __m256 ln2s = _mm256_set1_ps(ln2f);
  const __m256 ln2To64s = _mm256_set1_ps(ln2To64f);
  for (int i = 0; i < n; i += 8) {
    const __m256i b = _mm256_castps_si256(_mm256_loadu_ps(out + i));
    const __m256 e =
        _mm256_cvtepi32_ps(_mm256_sub_epi32(_mm256_and_si256(_mm256_srli_epi32(b, 23), byteMask), exponentBias));
    const __m256i middle = _mm256_or_si256(_mm256_and_si256(b, bucketMask), middleBits);
    const __m256i tmp = _mm256_sub_epi32(middle, offset);
    const __m512i slot = _mm512_cvtepi32_epi64(_mm256_and_si256(_mm256_srli_epi32(tmp, 19), fifteen));
    const __m256i k = _mm256_srli_epi32(tmp, 23);
    const __m512d z =
        _mm512_cvtps_pd(_mm256_castsi256_ps(_mm256_sub_epi32(middle, _mm256_and_si256(tmp, exponentField))));
    const __m512d r = _mm512_sub_pd(_mm512_mul_pd(z, _mm512_permutex2var_pd(invcLow, slot, invcHigh)), one);
    const __m512d y0 =
        _mm512_add_pd(_mm512_permutex2var_pd(logcLow, slot, logcHigh), _mm512_mul_pd(_mm512_cvtepi32_pd(k), ln2));
    const __m512d r2 = _mm512_mul_pd(r, r);
    __m512d y = _mm512_add_pd(_mm512_mul_pd(a0, r2), _mm512_add_pd(_mm512_mul_pd(a1, r), a2));
    y = _mm512_add_pd(_mm512_mul_pd(y, r2), _mm512_add_pd(y0, r));
    const __m256 lnMiddle = _mm512_cvtpd_ps(y);
    _mm256_storeu_ps(out + i,
                     _mm256_sub_ps(_mm256_mul_ps(_mm256_add_ps(e, _mm256_mul_ps(lnMiddle, log2e)), ln2s), ln2To64s));
  }
}

#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic pop
#endif

const bool hasAvx2 = __builtin_cpu_supports("avx2");
const bool hasAvx512 = __builtin_cpu_supports("avx512f");
const bool hasAvx512dq = hasAvx512 && __builtin_cpu_supports("avx512dq");

void logsOfOutputsByBucketMiddle(float* out, int n, std::uint32_t bucketBits, std::uint32_t halfBucket) {
  using Use = GlobalRandom::TVectorUse;
  const Use use = GlobalRandom::vectorUse;
  int i = 0;
  if (hasAvx512 && use == Use::Best) {
    i = n & ~7;
    logsOfOutputsByBucketMiddleAvx512(out, i, bucketBits, halfBucket);
  } else if (hasAvx2 && use != Use::None) {
    i = n & ~3;
    logsOfOutputsByBucketMiddleAvx2(out, i, bucketBits, halfBucket);
  }
  for (; i < n; ++i)
    out[i] = logOfOutputByBucketMiddle(std::bit_cast<std::uint32_t>(out[i]), bucketBits, halfBucket);
}

// Any parallel construct counts, even one running on a single thread: the
// shared statics must not depend on how many threads a run was given.
inline bool inParallelRegion() { return omp_get_level() > 0; }

constexpr char notSeeded[] = "a generator was drawn from before InitializeGenerator";

}  // namespace

GlobalRandom::GlobalRandom()
    : ranNumIndex(bufferSize),  // an unseeded generator refills on its first draw, and the refill refuses
      logRanNumIndex(bufferSize),
      firstBlocksPending(false),
      state0(0),
      state1(0),
      poisSq(0.0),
      poisLogMean(0.0),
      poisG(0.0),
      poisOldMean(-1.0) {
  liveGenerators.fetch_add(1, std::memory_order_relaxed);
}

GlobalRandom::~GlobalRandom() { liveGenerators.fetch_sub(1, std::memory_order_relaxed); }

int GlobalRandom::numLiveGenerators() { return liveGenerators.load(std::memory_order_relaxed); }

void GlobalRandom::initializeLookUpTables() {
  VLM_CHECK_MSG(!inParallelRegion(), "the log tables are built outside parallel regions");
  VLM_CHECK_MSG(logPrecision >= 10 && logPrecision <= 23, "logPrecision must be 10..23 (setLogPrecision)");
  if (!lnFactorialsCached) {
    for (int k = 0; k < numCachedLnFactorials; ++k) cachedLnFactorial[k] = gammln(k + 1.0);
    lnFactorialsCached = true;
  }
  if (tableStore.preparedPrecision == 0) unitLogfMatchesLibrary = unitLogfAgreesWithLibrary();
  if (tableStore.preparedPrecision != logPrecision) {
    if (logPrecision <= smallTableMaxPrecision) {
      auto table = std::make_unique_for_overwrite<float[]>(std::size_t{1} << logPrecision);
      fill_icsi_log_table2(static_cast<unsigned>(logPrecision), table.get());
      tableStore.table2 = std::move(table);
    } else {
      tableStore.table2.reset();
    }
    LOOKUP_TABLE2 = tableStore.table2.get();
    tableStore.preparedPrecision = logPrecision;
  }
}

bool GlobalRandom::lookUpTablesReady() { return tableStore.preparedPrecision == logPrecision; }

void GlobalRandom::releaseLookUpTables() {
  VLM_CHECK_MSG(!inParallelRegion(), "the log tables are released outside parallel regions");
  VLM_CHECK_MSG(numLiveGenerators() == 0, "the log tables are released while a generator still exists");
  LOOKUP_TABLE2 = nullptr;
  tableStore.table2.reset();
  tableStore.preparedPrecision = 0;
}

bool GlobalRandom::setLogPrecision(long value, std::ostream& out, std::ostream& err) {
  VLM_CHECK_MSG(!inParallelRegion(), "logPrecision is set outside parallel regions");
  const auto bits = static_cast<std::uint32_t>(value);
  if (bits > 23u) {
    err << "precision bit for log computation value is too high ( " << bits
        << "), resetting it to max value of 23\n";
    logPrecision = 23;
    return false;
  }
  if (bits < 10u) {
    err << "precision bit for log computation value is too low ( " << bits
        << "), resetting it to min value of 10\n";
    logPrecision = 10;
    return false;
  }
  out << "Setting precision bit for log computation to " << bits << "\n";
  logPrecision = static_cast<int>(bits);
  return true;
}

void GlobalRandom::InitializeGenerator(long seed) {
  InitializeGeneratorLazily(seed);
  fillFirstBlocks();
}

void GlobalRandom::InitializeGeneratorLazily(long seed) {
  VLM_CHECK_MSG(tableStore.preparedPrecision != 0,
                "the log tables must be built (initializeLookUpTables) before a generator is seeded");
  state0 = static_cast<std::uint64_t>(seed);
  state1 = state0 + 1234567u;
  (void)nextRaw();
  ranNumIndex = bufferSize;
  logRanNumIndex = bufferSize;
  firstBlocksPending = true;
}

void GlobalRandom::fillFirstBlocks() {
  firstBlocksPending = false;
  updateRanNums();
  updateLogRanNums();
}

void GlobalRandom::updateRanNums() {
  VLM_CHECK_MSG((state0 | state1) != 0, notSeeded);
  if (firstBlocksPending) [[unlikely]] {
    fillFirstBlocks();
    return;
  }
  std::uint64_t s0 = state0;
  std::uint64_t s1 = state1;
  double* const out = ranNums;
  static_assert(bufferSize % 8 == 0);
  if (hasAvx512dq && vectorUse == TVectorUse::Best) {
    for (int i = 0; i < bufferSize; ++i) out[i] = std::bit_cast<double>(step(s0, s1));
    unitDoublesFromOutputsAvx512(out, bufferSize);
  } else if (hasAvx2 && vectorUse != TVectorUse::None) {
    for (int i = 0; i < bufferSize; ++i) out[i] = std::bit_cast<double>(step(s0, s1));
    unitDoublesFromOutputsAvx2(out, bufferSize);
  } else {
    for (int i = 0; i < bufferSize; ++i) out[i] = unitDoubleFromOutput(step(s0, s1));
  }
  state0 = s0;
  state1 = s1;
  ranNumIndex = 0;
}

void GlobalRandom::updateLogRanNums() {
  VLM_CHECK_MSG((state0 | state1) != 0, notSeeded);
  if (firstBlocksPending) [[unlikely]] {
    fillFirstBlocks();
    return;
  }
  VLM_CHECK_MSG(lookUpTablesReady(), "logPrecision changed without rebuilding the log tables (initializeLookUpTables)");
  const unsigned shift = 23u - static_cast<unsigned>(logPrecision);
  float* const out = logRanNums;
  std::uint64_t s0 = state0;
  std::uint64_t s1 = state1;
  // First the outputs as floats, kept in the block itself; then, in place,
  // ln(x) of each output x: exponent plus the log2 of the middle of its
  // mantissa bucket, times ln 2; minus ln(2^64) gives ln(x / 2^64).
  if (hasAvx512dq && vectorUse == TVectorUse::Best) {
    constexpr int chunk = 1000;
    static_assert(bufferSize % chunk == 0 && chunk % 8 == 0);
    std::uint64_t raw[chunk];
    for (int c = 0; c < bufferSize; c += chunk) {
      for (int i = 0; i < chunk; ++i) raw[i] = step(s0, s1);
      floatsFromOutputsAvx512(raw, out + c, chunk);
    }
  } else {
    for (int i = 0; i < bufferSize; ++i) out[i] = floatFromOutput(step(s0, s1));
  }
  state0 = s0;
  state1 = s1;
  const auto exponentOf = [](std::uint32_t b) { return static_cast<float>(static_cast<int>((b >> 23) & 0xffu) - 127); };
  // With AVX-512 the computed logarithms cost less than the reads of even
  // the small table (the same bits either way).
  // 2026-12-15, a block of 10000 entries at 10, 14 and 16 bits
  // (BM_RefillLogBlock, CPU time, medians of three rounds side by side, load
  // about 8 on 2 cores): 30-31 us reading the table, 23 us computed.
  const bool computeWithAvx512 = hasAvx512 && vectorUse == TVectorUse::Best && unitLogfMatchesLibrary;
  if (const float* const table = computeWithAvx512 ? nullptr : LOOKUP_TABLE2) {
    // At most 256 KiB: the reads stay in the core's cache.
    for (int i = 0; i < bufferSize; ++i) {
      const std::uint32_t b = std::bit_cast<std::uint32_t>(out[i]);
      out[i] = (exponentOf(b) + table[(b & 0x7fffffu) >> shift]) * ln2f - ln2To64f;
    }
  } else {
    // The bucket's middle keeps the bucket's leading bits and sets the bit
    // just below them (none at precision 23: the first middle rounds to 1).
    const std::uint32_t bucketBits = (0x7fffffu >> shift) << shift;
    const std::uint32_t halfBucket = (std::uint32_t{1} << shift) >> 1;
    if (unitLogfMatchesLibrary) {
      logsOfOutputsByBucketMiddle(out, bufferSize, bucketBits, halfBucket);
    } else {
      for (int i = 0; i < bufferSize; ++i) {
        const std::uint32_t b = std::bit_cast<std::uint32_t>(out[i]);
        const float middle = std::bit_cast<float>(0x3f800000u | (b & bucketBits) | halfBucket);
        out[i] = (exponentOf(b) + std::log(middle) * log2eOfBuckets) * ln2f - ln2To64f;
      }
    }
  }
  // Only an output that rounds up to 2^64 at a precision of 17 or less can
  // exceed ln(2^64) (above, the first bucket's log2 is below half an ulp of
  // 64); the entry stays (a tiny positive logarithm) and is reported.
  if (logPrecision <= 17) {
    for (int i = 0; i < bufferSize; ++i) {
      if (out[i] > 0.0f) [[unlikely]] {
#pragma omp critical
        std::cerr << "Invalid logRan number : " << static_cast<double>(out[i]) << "\n";
      }
    }
  }
  logRanNumIndex = 0;
}

double GlobalRandom::PoissonDistributionValue(double mean) {
  if (mean < 12.0) {
    // Multiply uniforms until the product drops to exp(-mean) or below.
    if (mean != poisOldMean) {
      poisOldMean = mean;
      poisG = std::exp(-mean);
    }
    int k = -1;
    double t = 1.0;
    do {
      ++k;
      t *= nextUniform();
    } while (t > poisG);
    return static_cast<double>(k);
  }
  // Rejection from a Lorentzian envelope.
  if (mean != poisOldMean) {
    poisOldMean = mean;
    poisSq = std::sqrt(2.0 * mean);
    poisLogMean = std::log(mean);
    poisG = mean * poisLogMean - gammln(mean + 1.0);
  }
  double k;
  double t;
  do {
    double y;
    do {
      y = std::tan(3.141592654 * nextUniform());
      k = poisSq * y + mean;
    } while (k < 0.0);
    k = std::floor(k);
    const double lnFactorialK =
        k < numCachedLnFactorials ? cachedLnFactorial[static_cast<int>(k)] : gammln(k + 1.0);
    t = 0.9 * (1.0 + y * y) * std::exp(k * poisLogMean - lnFactorialK - poisG);
  } while (nextUniform() > t);
  return k;
}

double GlobalRandom::gammln(double x) {
  static constexpr double coefficients[6] = {76.18009172947146,     -86.50532032941678,
                                             24.01409824083091,     -1.231739572450155,
                                             0.1208650973866179e-2, -0.5395239384953e-5};
  double s = 1.000000000190015;
  for (int j = 0; j < 6; ++j) s += coefficients[j] / (x + 1.0 + j);
  return std::log(2.5066282746310005 * s / x) - (x + 5.5) + (x + 0.5) * std::log(x + 5.5);
}

void GlobalRandom::fill_icsi_log_table2(unsigned n, float* table) {
  VLM_CHECK(n <= 23u);
  const std::uint32_t parts = std::uint32_t{1} << n;
  const float width = 1.0f / static_cast<float>(parts);
  // The first midpoint, 1 + 2^-(n+1), rounds to 1 in single precision when n is
  // 23, so that table holds the logarithms of the left ends of its parts.
  const float first = 1.0f + 1.0f / static_cast<float>(std::uint64_t{2} << n);
  // Every x below is exact in single precision, so computing it from the index
  // gives the same values as adding the width entry after entry, without the
  // carried dependency.
  for (std::uint32_t i = 0; i < parts; ++i) {
    const float x = first + static_cast<float>(i) * width;
    table[i] = std::log(x) * log2eOfBuckets;
  }
}

long normalizeSeed(long seed) {
  if (seed >= 0) return seed;
  return static_cast<long>(0ul - static_cast<unsigned long>(seed));
}

namespace {

// The batch generators lie side by side in one block aligned to huge pages,
// in the order of their batches, so that those of the batches a run uses can
// be backed by huge pages (adviseBatchGenerators).
constexpr std::size_t kGeneratorStride = (sizeof(GlobalRandom) + 63) / 64 * 64;  // bytes
void* generatorBlock = nullptr;  // OWNED: the generators of ranGenArray
int numBlockGenerators = 0;
long generatorSeed = 0;          // the run's seed: generator b is seeded with seed + 1000 + b
bool generatorsOnHugePages = false;

std::size_t generatorBlockBytes(int numGenerators) {
  return roundUpToHugePages(kGeneratorStride * static_cast<std::size_t>(numGenerators));
}

// The generators of ranGenArray, made in `block` and seeded lazily.
void makeBatchGenerators(void* block) {
  for (int b = 0; b < numBlockGenerators; ++b) {
    ranGenArray[b] = new (static_cast<char*>(block) + kGeneratorStride * static_cast<std::size_t>(b)) GlobalRandom;
    // Unsigned arithmetic: wraps instead of overflowing for seeds near the largest long.
    ranGenArray[b]->InitializeGeneratorLazily(
        static_cast<long>(static_cast<unsigned long>(generatorSeed) + 1000ul + static_cast<unsigned long>(b)));
  }
}

}  // namespace

void createBatchGenerators(long seed, int numBatches) {
  VLM_CHECK_MSG(!inParallelRegion(), "batch generators are created outside parallel regions");
  VLM_CHECK_MSG(ranGenArray == nullptr, "batch generators exist already (destroyBatchGenerators first)");
  VLM_CHECK(numBatches >= 0 && numBatches <= ranGenArraySize);
  ranGenArray = new GlobalRandom*[ranGenArraySize]();
  if (numBatches == 0) return;
  // Only the generators' fields are touched here: a generator fills its blocks on its first draw.
  generatorBlock = std::aligned_alloc(kHugePageBytes, generatorBlockBytes(numBatches));
  if (!generatorBlock) throw std::bad_alloc();
  numBlockGenerators = numBatches;
  generatorSeed = seed;
  generatorsOnHugePages = false;
  makeBatchGenerators(generatorBlock);
}

void destroyBatchGenerators() {
  VLM_CHECK_MSG(!inParallelRegion(), "batch generators are destroyed outside parallel regions");
  if (ranGenArray == nullptr) return;
  for (int b = 0; b < numBlockGenerators; ++b) ranGenArray[b]->~GlobalRandom();
  std::free(generatorBlock);
  generatorBlock = nullptr;
  numBlockGenerators = 0;
  delete[] ranGenArray;
  ranGenArray = nullptr;
}

void adviseBatchGenerators(int numBatches) {
  VLM_CHECK_MSG(!inParallelRegion(), "batch generators are advised outside parallel regions");
  const int used = std::clamp(numBatches, 0, numBlockGenerators);
  if (generatorsOnHugePages || kGeneratorStride * static_cast<std::size_t>(used) < kHugePageBytes / 4 ||
      !hugePagesWorthAsking())
    return;
#if defined(__linux__) && defined(MADV_HUGEPAGE)
  // Each generator made at start-up touched a 4 KiB page (its fields), and a
  // range with a page in it is not given a huge page. So generators not drawn
  // from yet are made again, seeded as before, in a block advised first;
  // generators drawn from (an earlier iteration) stay where they are.
  for (int b = 0; b < numBlockGenerators; ++b)
    if (!ranGenArray[b]->firstBlocksPending) return;
  void* block = allocateHugePages(generatorBlockBytes(numBlockGenerators));
  if (!block) return;
  for (int b = 0; b < numBlockGenerators; ++b) ranGenArray[b]->~GlobalRandom();
  std::free(generatorBlock);
  generatorBlock = block;
  makeBatchGenerators(generatorBlock);
  generatorsOnHugePages = true;
#endif
}
