#include "core/random.h"

#include <gtest/gtest.h>
#include <omp.h>

#include <bit>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <memory>
#include <sstream>
#include <utility>
#include <string>
#include <vector>

namespace {

// The logarithm blocks end with a subtraction at the magnitude of ln(2^64) =
// 44.36, so their absolute error is a few units in the last place of a float of
// that size (one ulp is 2^-18 = 3.8e-6), whatever the size of the logarithm.
constexpr double logBlockTolerance = 2.0 * 0x1p-18;

// Every test starts and ends with the default precision and built tables.
class WithDefaultTables : public ::testing::Test {
protected:
  void SetUp() override { restoreDefaults(); }
  void TearDown() override { restoreDefaults(); }
  static void restoreDefaults() {
    GlobalRandom::vectorUse = GlobalRandom::TVectorUse::Best;
    GlobalRandom::logPrecision = 23;
    GlobalRandom::initializeLookUpTables();
  }
  static void usePrecision(int p) {
    std::ostringstream out, err;
    ASSERT_TRUE(GlobalRandom::setLogPrecision(p, out, err));
    GlobalRandom::initializeLookUpTables();
  }
};

std::unique_ptr<GlobalRandom> seeded(long seed) {
  auto g = std::make_unique<GlobalRandom>();
  g->InitializeGenerator(seed);
  return g;
}

// A generator placed where a freshly seeded one stood when it filled its first
// logarithm block: its next raw outputs are the ones behind logRanNums.
std::unique_ptr<GlobalRandom> rawStreamOfFirstLogBlock(long seed) {
  auto g = std::make_unique<GlobalRandom>();
  g->state0 = static_cast<std::uint64_t>(seed);
  g->state1 = g->state0 + 1234567u;
  for (int i = 0; i <= GlobalRandom::bufferSize; ++i) (void)g->nextRaw();  // discarded + first uniform block
  return g;
}

// ---- The stream against an independent reference --------------------------

// Values from tests/core/data/xoroshiro_reference.py, a pure-Python
// xoroshiro128+ written from the published algorithm and the seeding rule
// (state0 = seed, state1 = seed + 1234567, first output discarded). Output n
// counts from the first kept output; Python's float(int) * 2**-64 rounds like
// the generator must, so uniforms compare exactly.
struct StreamReference {
  long seed;
  std::uint64_t raw1, raw2, raw3;  // outputs 1..3
  double u1, u2, u3, u10000;       // uniforms of outputs 1..3 and 10000 (first block)
  double u10001;                   // first output of the first logarithm block
  double u20001;                   // first output after both first blocks
  double u30001;                   // first output after one more block
};

void PrintTo(StreamReference const& r, std::ostream* os) { *os << "seed " << r.seed; }

class RandomStream : public WithDefaultTables, public ::testing::WithParamInterface<StreamReference> {};

TEST_P(RandomStream, MatchesIndependentReferenceAcrossRefills) {
  const StreamReference& r = GetParam();
  auto twin = std::make_unique<GlobalRandom>();
  twin->state0 = static_cast<std::uint64_t>(r.seed);
  twin->state1 = twin->state0 + 1234567u;
  (void)twin->nextRaw();
  EXPECT_EQ(twin->nextRaw(), r.raw1);
  EXPECT_EQ(twin->nextRaw(), r.raw2);
  EXPECT_EQ(twin->nextRaw(), r.raw3);

  auto g = seeded(r.seed);
  EXPECT_EQ(g->ranNumIndex, 0);
  EXPECT_EQ(g->logRanNumIndex, 0);
  EXPECT_EQ(g->ranNums[0], r.u1);
  EXPECT_EQ(g->ranNums[1], r.u2);
  EXPECT_EQ(g->ranNums[2], r.u3);
  EXPECT_EQ(g->ranNums[9999], r.u10000);
  EXPECT_NEAR(g->logRanNums[0], std::log(r.u10001), logBlockTolerance);

  // Exactly 10000 uniforms come from the first block; the 10001st refills from
  // where the stream stands (after the first logarithm block).
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) ASSERT_EQ(g->nextUniform(), g->ranNums[i]);
  EXPECT_EQ(g->ranNumIndex, GlobalRandom::bufferSize);
  EXPECT_EQ(g->nextUniform(), r.u20001);
  EXPECT_EQ(g->ranNumIndex, 1);

  // The logarithm refill continues the same stream after that uniform refill.
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) (void)g->nextLogUniform();
  EXPECT_NEAR(g->nextLogUniform(), std::log(r.u30001), logBlockTolerance);
  EXPECT_EQ(g->logRanNumIndex, 1);
}

INSTANTIATE_TEST_SUITE_P(
    Seeds, RandomStream,
    ::testing::Values(
        StreamReference{1, 0x01ad6894b5b09689ull, 0x7a116e88ad1e980dull, 0x083d43e2154cba16ull,
                        0x1.ad6894b5b0969p-8, 0x1.e845ba22b47a6p-2, 0x1.07a87c42a9974p-5,
                        0x1.a17e9e29ce828p-2, 0x1.101e9ae7b8348p-2, 0x1.8cf621f7561d3p-1,
                        0x1.e3809bc5fd188p-1},
        StreamReference{5, 0x03ad6894b5b09689ull, 0x78126e88cd1e980dull, 0xc63d3c62553cba18ull,
                        0x1.d6b44a5ad84b4p-7, 0x1.e049ba23347a6p-2, 0x1.8c7a78c4aa797p-1,
                        0x1.2cf50d5ec333ap-2, 0x1.44aaf6b9d7a4fp-2, 0x1.0221d5ea06228p-2,
                        0x1.bb60933c58302p-7},
        StreamReference{123456, 0x2155a87556b49a76ull, 0xdba2a53a87dcc790ull, 0xcd9466146b4fb1f4ull,
                        0x1.0aad43aab5a4dp-3, 0x1.b7454a750fb99p-1, 0x1.9b28cc28d69f6p-1,
                        0x1.214e05c222198p-1, 0x1.fa9fced637883p-1, 0x1.bbc31fe383116p-2,
                        0x1.b32ee564b51d7p-1}));

// ---- Seeds and batch streams -------------------------------------------------

class RandomSeeds : public WithDefaultTables {};

TEST_F(RandomSeeds, SameSeedSameBlocksAndNegativeSeedActsAsItsMagnitude) {
  auto a = seeded(5);
  auto b = seeded(normalizeSeed(-5));
  auto c = seeded(6);
  EXPECT_EQ(std::memcmp(a->ranNums, b->ranNums, sizeof a->ranNums), 0);
  EXPECT_EQ(std::memcmp(a->logRanNums, b->logRanNums, sizeof a->logRanNums), 0);
  EXPECT_NE(std::memcmp(a->ranNums, c->ranNums, sizeof a->ranNums), 0);
  EXPECT_NE(std::memcmp(a->logRanNums, c->logRanNums, sizeof a->logRanNums), 0);

  EXPECT_EQ(normalizeSeed(0), 0);
  EXPECT_EQ(normalizeSeed(123), 123);
  EXPECT_EQ(normalizeSeed(LONG_MIN + 1), LONG_MAX);
  EXPECT_EQ(normalizeSeed(LONG_MIN), LONG_MIN);  // no representable magnitude: kept
}

TEST_F(RandomSeeds, BatchGeneratorsAreSeededSeedPlus1000PlusBatch) {
  // Huge pages are advised for the twelve generators of a run before any of
  // them draws (they are then made again), after one drew (they stay), or not
  // at all (three of them, too few): the streams are the same.
  enum class Advice { None, BeforeDraws, AfterADraw };
  for (Advice advice : {Advice::None, Advice::BeforeDraws, Advice::AfterADraw}) {
    SCOPED_TRACE(static_cast<int>(advice));
    const int numBatches = advice == Advice::None ? 3 : 12;
    const int before = GlobalRandom::numLiveGenerators();
    createBatchGenerators(77, numBatches);
    ASSERT_NE(ranGenArray, nullptr);
    EXPECT_EQ(GlobalRandom::numLiveGenerators(), before + numBatches);
    if (advice != Advice::AfterADraw) adviseBatchGenerators(numBatches);
    GlobalRandom const* drawn = ranGenArray[numBatches - 1];
    double firstOfLast = 0;
    if (advice == Advice::AfterADraw) {
      firstOfLast = ranGenArray[numBatches - 1]->nextUniform();
      adviseBatchGenerators(numBatches);
      EXPECT_EQ(ranGenArray[numBatches - 1], drawn) << "a generator that drew stays where it is";
    }
    EXPECT_EQ(GlobalRandom::numLiveGenerators(), before + numBatches);
    for (int b = 0; b < numBatches; ++b) {
      auto expected = seeded(1077 + b);
      ASSERT_NE(ranGenArray[b], nullptr);
      if (advice == Advice::AfterADraw && b == numBatches - 1)
        EXPECT_EQ(firstOfLast, expected->nextUniform());
      else
        EXPECT_EQ(ranGenArray[b]->nextUniform(), expected->nextUniform()) << b;  // fills a lazily seeded one
      EXPECT_EQ(std::memcmp(ranGenArray[b]->ranNums, expected->ranNums, sizeof expected->ranNums), 0) << b;
      EXPECT_EQ(std::memcmp(ranGenArray[b]->logRanNums, expected->logRanNums, sizeof expected->logRanNums), 0)
          << b;
    }
    for (int b = numBatches; b < ranGenArraySize; ++b) EXPECT_EQ(ranGenArray[b], nullptr) << b;
    destroyBatchGenerators();
    EXPECT_EQ(ranGenArray, nullptr);
    EXPECT_EQ(GlobalRandom::numLiveGenerators(), before);
    destroyBatchGenerators();  // nothing left to destroy: no effect
  }
}

// A lazily seeded generator serves the same values in the same order as one
// seeded at once, whichever kind of draw (or an explicit refill) comes first.
TEST_F(RandomSeeds, LazySeedingServesTheSameStream) {
  for (int first : {0, 1, 2}) {
    auto eager = seeded(31);
    GlobalRandom lazy;
    lazy.InitializeGeneratorLazily(31);
    EXPECT_TRUE(lazy.firstBlocksPending);
    EXPECT_EQ(lazy.ranNumIndex, GlobalRandom::bufferSize);
    EXPECT_EQ(lazy.logRanNumIndex, GlobalRandom::bufferSize);
    if (first == 2) {
      lazy.updateLogRanNums();
      EXPECT_EQ(std::memcmp(lazy.ranNums, eager->ranNums, sizeof lazy.ranNums), 0);
      EXPECT_EQ(std::memcmp(lazy.logRanNums, eager->logRanNums, sizeof lazy.logRanNums), 0);
      EXPECT_EQ(lazy.ranNumIndex, 0);
      EXPECT_EQ(lazy.logRanNumIndex, 0);
    }
    // Three blocks of each kind, drawn in an uneven interleaving.
    for (int i = 0; i < 3 * GlobalRandom::bufferSize; ++i) {
      if (first == 1) {
        ASSERT_EQ(lazy.nextLogUniform(), eager->nextLogUniform()) << i;
      }
      ASSERT_EQ(lazy.nextUniform(), eager->nextUniform()) << i;
      if (i % 3 == 0 && first != 1) {
        ASSERT_EQ(lazy.nextLogUniform(), eager->nextLogUniform()) << i;
      }
    }
    EXPECT_FALSE(lazy.firstBlocksPending);
    EXPECT_EQ(lazy.state0, eager->state0);
    EXPECT_EQ(lazy.state1, eager->state1);
  }
}

// ---- Logarithm blocks and tables ---------------------------------------------

// log2 of the middle of mantissa bucket k at precision p.
double bucketMidpointLog2(std::uint32_t k, int p) { return std::log2(1.0 + (k + 0.5) / std::ldexp(1.0, p)); }

// Every uniform is its output converted to double with rounding to nearest
// (the compiler's own conversion) times 2^-64, bit for bit, whichever vector
// instructions the block is converted with. About one output in 2^11 above
// 2^53 is a tie, so the blocks meet round-half-to-even many times.
TEST_F(RandomSeeds, UniformBlockEntriesAreTheRoundedOutputsBitForBit) {
  using Use = GlobalRandom::TVectorUse;
  for (Use use : {Use::Best, Use::UpToAvx2, Use::None}) {
    GlobalRandom::vectorUse = use;
    SCOPED_TRACE("vector use " + std::to_string(static_cast<int>(use)));
    for (long seed : {1L, 99991L}) {
      auto g = seeded(seed);
      auto raw = std::make_unique<GlobalRandom>();
      raw->state0 = static_cast<std::uint64_t>(seed);
      raw->state1 = raw->state0 + 1234567u;
      (void)raw->nextRaw();
      for (int block = 0; block < 3; ++block) {
        if (block > 0) {
          g->updateRanNums();  // after the first logarithm block, then right after the last uniform block
          if (block == 1)
            for (int i = 0; i < GlobalRandom::bufferSize; ++i) (void)raw->nextRaw();
        }
        for (int i = 0; i < GlobalRandom::bufferSize; ++i) {
          const double expected = static_cast<double>(raw->nextRaw()) * 0x1p-64;
          ASSERT_EQ(std::bit_cast<std::uint64_t>(g->ranNums[i]), std::bit_cast<std::uint64_t>(expected))
              << "seed " << seed << " block " << block << " entry " << i;
        }
      }
    }
  }
}

class LogTables : public WithDefaultTables {};

// Only the low precisions keep a table; rebuilding for a larger one must
// provide the larger table (ASan builds catch a table kept at its old size).
TEST_F(LogTables, SmallTableOnlyWhereThePrecisionAsksForOne) {
  for (int p : {10, 16, 12, 23, 17, 20, 14}) {
    usePrecision(p);
    EXPECT_TRUE(GlobalRandom::lookUpTablesReady());
    if (p > GlobalRandom::smallTableMaxPrecision) {
      EXPECT_EQ(GlobalRandom::LOOKUP_TABLE2, nullptr) << "precision " << p;
      continue;
    }
    ASSERT_NE(GlobalRandom::LOOKUP_TABLE2, nullptr) << "precision " << p;
    const std::uint32_t last = (std::uint32_t{1} << p) - 1;
    for (std::uint32_t k : {std::uint32_t{0}, last / 3, last}) {
      EXPECT_NEAR(GlobalRandom::LOOKUP_TABLE2[k], bucketMidpointLog2(k, p), 2e-7) << "precision " << p << " entry " << k;
    }
  }
  GlobalRandom::logPrecision = 12;
  EXPECT_FALSE(GlobalRandom::lookUpTablesReady());
}

// The table of precision p as fill_icsi_log_table2 fills it: the reference of
// every bit-for-bit comparison below.
std::vector<float> const& referenceTable(int p) {
  static std::vector<float> tables[24];
  std::vector<float>& t = tables[p];
  if (t.empty()) {
    t.resize(std::size_t{1} << p);
    GlobalRandom::fill_icsi_log_table2(static_cast<unsigned>(p), t.data());
  }
  return t;
}

// Bit pattern of the middle of bucket k of 2^p over [1, 2), from its value.
std::uint32_t bucketMiddleBits(std::uint32_t k, int p) {
  return std::bit_cast<std::uint32_t>(static_cast<float>(1.0 + (k + 0.5) / std::ldexp(1.0, p)));
}

TEST_F(LogTables, ComputedBucketLogarithmIsTheTableEntryForEveryBucket) {
  for (int p = 10; p <= 23; ++p) {
    std::vector<float> const& table = referenceTable(p);
    const std::uint32_t buckets = std::uint32_t{1} << p;
    std::uint32_t mismatches = 0;
    for (std::uint32_t k = 0; k < buckets; ++k) {
      // At 23 bits the first middle rounds to 1 in the table: each bucket is its left end.
      const std::uint32_t middle = p == 23 ? 0x3f800000u | k : bucketMiddleBits(k, p);
      const float computed = GlobalRandom::log2OfBucketMiddle(middle);
      if (std::bit_cast<std::uint32_t>(computed) != std::bit_cast<std::uint32_t>(table[k]) && mismatches++ == 0) {
        ADD_FAILURE() << "precision " << p << " bucket " << k << ": " << computed << " against " << table[k];
      }
    }
    EXPECT_EQ(mismatches, 0u) << "precision " << p;
  }
}

// The inline logf is used only once the start-up check accepted it; where it
// did, it must give the library's value for every float of [1, 2), the
// only arguments it is given. The check is sparse: this is the full proof.
TEST_F(LogTables, InlineLogfIsTheLibraryLogfOnEveryFloatOfOneToTwoWhereAccepted) {
  GlobalRandom::initializeLookUpTables();
  if (!GlobalRandom::unitLogfMatchesLibrary) GTEST_SKIP() << "this C library evaluates logf otherwise";
  std::uint32_t mismatches = 0;
  for (std::uint32_t m = 0; m < (1u << 23); ++m) {
    const std::uint32_t bits = 0x3f800000u | m;
    const float got = GlobalRandom::unitLogf(bits);
    const float expected = std::log(std::bit_cast<float>(bits));
    if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected) && mismatches++ == 0)
      ADD_FAILURE() << "bits 0x" << std::hex << bits << std::dec << ": " << got << " against " << expected;
  }
  EXPECT_EQ(mismatches, 0u);
}

// fastLog(x) = (exponent + entry of the 2^23 table at the mantissa) * 0.6931472f,
// bit for bit: every mantissa under three exponents (zero and subnormals
// included), every exponent under a spread of mantissas.
TEST_F(LogTables, FastLogIsTheTableExpressionBitForBit) {
  std::vector<float> const& table = referenceTable(23);
  const auto expected = [&table](std::uint32_t bits) {
    const int e = static_cast<int>((bits >> 23) & 0xffu) - 127;
    return (static_cast<float>(e) + table[bits & 0x7fffffu]) * 0.6931472f;
  };
  std::uint64_t mismatches = 0;
  const auto check = [&](std::uint32_t bits) {
    const float x = std::bit_cast<float>(bits);
    const float got = GlobalRandom::fastLog(static_cast<double>(x));
    if (std::bit_cast<std::uint32_t>(got) != std::bit_cast<std::uint32_t>(expected(bits)) && mismatches++ == 0) {
      ADD_FAILURE() << "bits 0x" << std::hex << bits << std::dec << ": " << got << " against " << expected(bits);
    }
  };
  for (std::uint32_t exponent : {0u, 100u, 127u}) {
    for (std::uint32_t m = 0; m < (1u << 23); ++m) check((exponent << 23) | m);
  }
  for (std::uint32_t exponent = 0; exponent < 255; ++exponent) {
    for (std::uint32_t m = 0; m < (1u << 23); m += 4099) check((exponent << 23) | m);
    check((exponent << 23) | 0x7fffffu);
  }
  EXPECT_EQ(mismatches, 0u);
}

// Every entry of the logarithm blocks, at every precision, is the table
// expression applied to its output: (e + table[k]) * 0.6931472f - 44.36142f,
// whichever vector instructions the block is computed with (those the
// processor lacks fall back to the next choice).
TEST_F(LogTables, BlockEntriesAreTheTableExpressionBitForBit) {
  using Use = GlobalRandom::TVectorUse;
  for (auto [use, p] : [] {
         std::vector<std::pair<Use, int>> cases;
         for (Use u : {Use::Best, Use::UpToAvx2, Use::None})
           for (int q = 10; q <= 23; ++q) cases.emplace_back(u, q);
         return cases;
       }()) {
    GlobalRandom::vectorUse = use;
    SCOPED_TRACE("vector use " + std::to_string(static_cast<int>(use)));
    usePrecision(p);
    std::vector<float> const& table = referenceTable(p);
    for (long seed : {1L, 99991L}) {
      auto g = seeded(seed);
      auto raw = rawStreamOfFirstLogBlock(seed);
      for (int block = 0; block < 3; ++block) {
        if (block > 0) g->updateLogRanNums();  // nothing else drew: continues where raw stands
        for (int i = 0; i < GlobalRandom::bufferSize; ++i) {
          const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(raw->nextRaw()));
          const int e = static_cast<int>(bits >> 23) - 127;
          const float expected =
              (static_cast<float>(e) + table[(bits & 0x7fffffu) >> (23 - p)]) * 0.6931472f - 44.36142f;
          ASSERT_EQ(std::bit_cast<std::uint32_t>(g->logRanNums[i]), std::bit_cast<std::uint32_t>(expected))
              << "precision " << p << " seed " << seed << " block " << block << " entry " << i;
        }
      }
    }
  }
}

class LogPrecisionBlocks : public WithDefaultTables, public ::testing::WithParamInterface<int> {};

TEST_P(LogPrecisionBlocks, EntriesAreTheLogOfTheBucketMiddle) {
  const int p = GetParam();
  usePrecision(p);
  ASSERT_EQ(GlobalRandom::logPrecision, p);

  auto g = seeded(2024);
  auto raw = rawStreamOfFirstLogBlock(2024);
  double worstAgainstLn = 0.0;
  for (int i = 0; i < GlobalRandom::bufferSize; ++i) {
    const std::uint64_t x = raw->nextRaw();
    const auto bits = std::bit_cast<std::uint32_t>(static_cast<float>(x));  // the compiler's own rounding
    const int e = static_cast<int>(bits >> 23) - 127;
    const std::uint32_t k = (bits & 0x7fffffu) >> (23 - p);
    const double expected = (e + bucketMidpointLog2(k, p) - 64.0) * std::log(2.0);
    ASSERT_NEAR(g->logRanNums[i], expected, logBlockTolerance) << "entry " << i;
    ASSERT_LE(g->logRanNums[i], 0.0f);
    const double lnU = std::log(std::ldexp(static_cast<double>(x), -64));
    worstAgainstLn = std::max(worstAgainstLn, std::abs(g->logRanNums[i] - lnU));
  }
  if (p == 23) {
    EXPECT_LE(worstAgainstLn, logBlockTolerance);
  }
  // Half a bucket is up to 2^-(p+1) in ln, far above the rounding noise at
  // coarse precisions: the entries are not simply ln(u) there.
  if (p <= 12) {
    EXPECT_GT(worstAgainstLn, 0.5 * std::ldexp(1.0, -(p + 1)));
  }
}

INSTANTIATE_TEST_SUITE_P(Precisions, LogPrecisionBlocks, ::testing::Values(23, 17, 12, 10, 20));

// An output that rounds up to 2^64 gives a positive logarithm only when the first
// bucket's middle lifts it above 64 in single precision (precision 17 or less).
struct TopOutputCase {
  int precision;
  bool reported;
};

void PrintTo(TopOutputCase const& c, std::ostream* os) { *os << "precision " << c.precision; }

class LogPrecisionTopOutput : public WithDefaultTables, public ::testing::WithParamInterface<TopOutputCase> {};

TEST_P(LogPrecisionTopOutput, PositiveEntryIsReportedAndKept) {
  usePrecision(GetParam().precision);
  auto g = seeded(3);
  g->state0 = ~std::uint64_t{0};  // next output: 2^64 - 1
  g->state1 = 0;
  ::testing::internal::CaptureStderr();
  g->updateLogRanNums();
  const std::string err = ::testing::internal::GetCapturedStderr();
  if (GetParam().reported) {
    // The next output, 2^64 - 2^14 - 1, rounds up to 2^64 as well.
    EXPECT_GT(g->logRanNums[0], 0.0f);
    EXPECT_GT(g->logRanNums[1], 0.0f);
    std::ostringstream expected;
    for (float v : g->logRanNums) {
      if (v > 0.0f) expected << "Invalid logRan number : " << static_cast<double>(v) << "\n";
    }
    EXPECT_EQ(err, expected.str());
  } else {
    EXPECT_EQ(g->logRanNums[0], 0.0f);
    EXPECT_EQ(err, "");
  }
  EXPECT_EQ(g->nextLogUniform(), g->logRanNums[0]);
}

INSTANTIATE_TEST_SUITE_P(Precisions, LogPrecisionTopOutput,
                         ::testing::Values(TopOutputCase{10, true}, TopOutputCase{17, true},
                                           TopOutputCase{18, false}, TopOutputCase{23, false}));

class LogFast : public WithDefaultTables {};

TEST_F(LogFast, CloseToTheNaturalLogarithm) {
  for (double x : {1e-30, 1e-7, 0.001, 0.3, 0.5, 1.0, 1.0000001, 1.5, 2.0, 3.0, 1234.5, 1e6, 1e30, 3e38}) {
    const double ln = std::log(x);
    // A few float ulps of the exponent-plus-table sum, which grows with |ln x|.
    EXPECT_NEAR(GlobalRandom::fastLog(x), ln, 1e-6 + 2.5e-7 * std::abs(ln)) << x;
  }
  EXPECT_EQ(GlobalRandom::fastLog(1.0), 0.0f);
}

struct PrecisionOption {
  long value;
  int result;
  bool accepted;
  const char* out;
  const char* err;
};

void PrintTo(PrecisionOption const& c, std::ostream* os) { *os << "value " << c.value; }

class LogPrecisionOption : public WithDefaultTables, public ::testing::WithParamInterface<PrecisionOption> {};

TEST_P(LogPrecisionOption, ClampsWithExactMessages) {
  const PrecisionOption& c = GetParam();
  GlobalRandom::logPrecision = 17;
  std::ostringstream out, err;
  EXPECT_EQ(GlobalRandom::setLogPrecision(c.value, out, err), c.accepted);
  EXPECT_EQ(GlobalRandom::logPrecision, c.result);
  EXPECT_EQ(out.str(), c.out);
  EXPECT_EQ(err.str(), c.err);
}

INSTANTIATE_TEST_SUITE_P(
    Values, LogPrecisionOption,
    ::testing::Values(
        PrecisionOption{30, 23, false, "",
                        "precision bit for log computation value is too high ( 30), resetting it to max value of 23\n"},
        PrecisionOption{-1, 23, false, "",
                        "precision bit for log computation value is too high ( 4294967295), resetting it to max "
                        "value of 23\n"},
        PrecisionOption{24, 23, false, "",
                        "precision bit for log computation value is too high ( 24), resetting it to max value of 23\n"},
        PrecisionOption{5, 10, false, "",
                        "precision bit for log computation value is too low ( 5), resetting it to min value of 10\n"},
        PrecisionOption{0, 10, false, "",
                        "precision bit for log computation value is too low ( 0), resetting it to min value of 10\n"},
        PrecisionOption{10, 10, true, "Setting precision bit for log computation to 10\n", ""},
        PrecisionOption{23, 23, true, "Setting precision bit for log computation to 23\n", ""}));

// ---- Choices among n ---------------------------------------------------------

class RandomChoice : public WithDefaultTables {};

TEST_F(RandomChoice, NeverReturnsNEvenForAUniformOfOne) {
  auto g = seeded(11);
  for (int n : {1, 2, 7, 1000, INT_MAX}) {
    g->ranNums[g->ranNumIndex] = 1.0;
    EXPECT_EQ(g->nextIndex(n), n - 1) << n;
    g->ranNums[g->ranNumIndex] = std::nextafter(1.0, 0.0);  // largest uniform below 1
    EXPECT_EQ(g->nextIndex(n), n - 1) << n;
    g->ranNums[g->ranNumIndex] = 0.0;
    EXPECT_EQ(g->nextIndex(n), 0) << n;
  }
}

TEST_F(RandomChoice, OneUniformPerChoiceTruncatedTimesN) {
  auto g = seeded(12);
  auto ref = seeded(12);
  for (int i = 0; i < 3 * GlobalRandom::bufferSize; ++i) {
    const int n = 1 + i % 97;
    ASSERT_EQ(g->nextIndex(n), static_cast<int>(ref->nextUniform() * n)) << i;
  }
  EXPECT_EQ(g->ranNumIndex, ref->ranNumIndex);
}

// ---- Poisson and gammln --------------------------------------------------------

class PoissonUnit : public WithDefaultTables {};

TEST_F(PoissonUnit, MeanZeroGivesZeroFromOneUniform) {
  auto g = seeded(13);
  (void)g->PoissonDistributionValue(20.0);  // leaves the cache of the other branch
  for (int i = 0; i < 3 * GlobalRandom::bufferSize; ++i) {
    const int before = g->ranNumIndex % GlobalRandom::bufferSize;
    ASSERT_EQ(g->PoissonDistributionValue(0.0), 0.0);
    ASSERT_EQ(g->ranNumIndex, before + 1);
  }
}

TEST_F(PoissonUnit, GammlnMatchesLogGamma) {
  for (double x : {0.5, 1.0, 2.0, 3.7, 11.9, 12.0, 13.0, 51.0, 1000.5, 1e6}) {
    const double exact = std::lgamma(x);
    EXPECT_NEAR(GlobalRandom::gammln(x), exact, 2e-10 + 1e-14 * std::abs(exact)) << x;
  }
}

// ---- Internal checks on misuse -------------------------------------------------

class RandomDeathTest : public WithDefaultTables {
protected:
  void SetUp() override {
    GTEST_FLAG_SET(death_test_style, "threadsafe");  // the OpenMP runtime may hold threads
    WithDefaultTables::SetUp();
  }
};

void buildTablesInsideParallelRegion() {
#pragma omp parallel num_threads(2)
  { GlobalRandom::initializeLookUpTables(); }
}

TEST_F(RandomDeathTest, SeedingWithoutTablesAborts) {
  ASSERT_EQ(GlobalRandom::numLiveGenerators(), 0);
  GlobalRandom::releaseLookUpTables();
  EXPECT_EQ(GlobalRandom::LOOKUP_TABLE2, nullptr);
  EXPECT_FALSE(GlobalRandom::lookUpTablesReady());
  EXPECT_DEATH(
      {
        GlobalRandom g;
        g.InitializeGenerator(1);
      },
      "internal error: the log tables must be built");
}

TEST_F(RandomDeathTest, ReleasingTablesUnderALiveGeneratorAborts) {
  auto g = seeded(1);
  EXPECT_DEATH(GlobalRandom::releaseLookUpTables(), "released while a generator still exists");
}

TEST_F(RandomDeathTest, DrawingBeforeSeedingAborts) {
  GlobalRandom g;
  EXPECT_DEATH((void)g.nextUniform(), "before InitializeGenerator");
  EXPECT_DEATH((void)g.nextLogUniform(), "before InitializeGenerator");
}

TEST_F(RandomDeathTest, PrecisionChangedWithoutRebuildAborts) {
  auto g = seeded(1);
  EXPECT_DEATH(
      {
        GlobalRandom::logPrecision = 12;
        g->updateLogRanNums();
      },
      "without rebuilding the log tables");
}

TEST_F(RandomDeathTest, BuildingTablesInsideAParallelRegionAborts) {
  EXPECT_DEATH(buildTablesInsideParallelRegion(), "outside parallel regions");
}

}  // namespace
