// SFS containers: pool sizes, flat indexing, folding, sums, copies and
// relative values, checked against definitions written out here.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/sfs_fixture.h"

namespace {

// Checks pool counting, flat and pairwise indexing, folding, accumulation and scaling of AFS and
// multiSFS on small inputs whose results are written out or recomputed independently. A test sizes
// a container first, then fills it through its raw storage or its spectra, cell and marginal
// views, runs an operation and compares cells and totals. The fills are mostly whole numbers or
// halves, which doubles hold exactly, so many comparisons can ask for equality. Settings such as
// AFS::numDemes and TSimSettings::SNPascertainment are static and thus shared by the containers,
// so a test sets them before the call that depends on them.
class SFSContainers : public WithDefaultSFSSettings {};

// ---- pools ----

struct PoolCase {
  // Parallel to pools: element d of both vectors describes deme d, and -1 stands for no pool. With
  // sizes {4, 3, 2} and pools {1, 0, 1}, pool 0 holds 3 genes and pool 1 holds 4 + 2 = 6.
  std::vector<int> sampleSizes;
  std::vector<int> pools;
  bool ok;
  std::vector<int> poolSizes;  // expected sizes of pools 0..P-1 when ok
};

class PoolSizes : public SFSContainers, public ::testing::WithParamInterface<PoolCase> {};

TEST_P(PoolSizes, CountsContiguousPoolsAndRefusesGaps) {
  const PoolCase& c = GetParam();
  // The deme count is static, so each case sets its own; a count left by a case with more or fewer
  // demes would not match the demes passed in.
  AFS::numDemes = static_cast<int>(c.sampleSizes.size());
  std::vector<int> sizes;
  testing::internal::CaptureStderr();
  const bool ok = getSFSPoolSizes(demesOf(c.sampleSizes, c.pools), sizes);
  const std::string err = testing::internal::GetCapturedStderr();
  // A wrong verdict ends the case here, because the checks that follow differ completely between
  // refusal and success.
  ASSERT_EQ(ok, c.ok);
  if (!ok) {
    EXPECT_EQ(err, "Error! in getSFSPoolSizes(): Missing sfs pools. Check input files\n\n");
    // The same gap must also stop createArrays, and the refused object must be left without
    // spectra instead of half built.
    AFS created;
    AFS::numDemes = static_cast<int>(c.sampleSizes.size());
    testing::internal::CaptureStderr();
    EXPECT_FALSE(created.createArrays(demesOf(c.sampleSizes, c.pools)));
    // The text is dropped, but the call is needed: gtest allows one stderr capture at a time, so
    // an open one would break the next case.
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(created.hasSpectra());
    return;
  }
  EXPECT_EQ(err, "");
  ASSERT_EQ(AFS::numSFSPools, static_cast<int>(c.poolSizes.size()));
  // Only the first P sizes are compared, so the test does not fix how long the vector is beyond
  // them.
  for (size_t p = 0; p < c.poolSizes.size(); ++p) EXPECT_EQ(sizes[p], c.poolSizes[p]) << "pool " << p;
}

INSTANTIATE_TEST_SUITE_P(
    Table, PoolSizes,
    ::testing::Values(PoolCase{{10, 0, 6}, {0, -1, 1}, true, {10, 6}},
                      PoolCase{{4, 3, 2}, {1, 0, 1}, true, {3, 6}},       // two demes in one pool
                      PoolCase{{4, 3, 2}, {0, 0, 0}, true, {9}},
                      PoolCase{{4, 3, 2}, {0, -1, 2}, false, {}},        // pools 0 and 2, no pool 1
                      PoolCase{{0, 0}, {-1, -1}, false, {}},             // nothing sampled
                      PoolCase{{5, 0}, {0, 7}, true, {5}}));             // an unsampled deme's pool is ignored

// ---- flat index ----

struct FlatCase {
  // Highest class per dimension, not the number of classes: size n gives classes 0..n, so {2, 3}
  // has 3 * 4 = 12 entries.
  std::vector<int> sizes;
  std::vector<int> coord;
  int index;
  int entries;
};

class FlatIndex : public SFSContainers, public ::testing::WithParamInterface<FlatCase> {};

// Two routes must give the same index: multiSFS from a raw coordinate array, and TSFSCoord from
// its own dimensions. For sizes {2, 3} the coordinate (1, 2) gives 1 * 4 + 2 = 6.
TEST_P(FlatIndex, LastDimensionVariesFastest) {
  const FlatCase& c = GetParam();
  multiSFS m;
  ASSERT_TRUE(m.createForPools(c.sizes));
  EXPECT_EQ(m.totSFSEntries, c.entries);
  EXPECT_EQ(m.flatIndex(c.coord.data()), c.index);
  TSFSCoord coord;
  coord.initDadiLikePooledSFS(c.sizes.data(), static_cast<int>(c.sizes.size()));
  coord.coord = c.coord;
  EXPECT_EQ(coord.flatIndex(), c.index);
  // Adds 0.5 at the cell the coordinate names and then zeroes the coordinate, ready for the next
  // site. The cell must be exactly 0.5, which also shows that it started at zero.
  m.incSFSHalfandReset_c(coord);
  EXPECT_EQ(m.values[static_cast<size_t>(c.index)], 0.5);
  for (int v : coord.coord) EXPECT_EQ(v, 0);
}

// The last case has a dimension of size 0, which still counts as one class: 3 * 1 * 4 = 12
// entries, and (1, 0, 2) lands at 1 * 4 + 0 * 4 + 2 = 6.
INSTANTIATE_TEST_SUITE_P(Table, FlatIndex,
                         ::testing::Values(FlatCase{{2, 3}, {1, 2}, 6, 12}, FlatCase{{2, 3}, {2, 3}, 11, 12},
                                           FlatCase{{2, 3}, {0, 0}, 0, 12}, FlatCase{{1, 1, 1}, {1, 0, 1}, 5, 8},
                                           FlatCase{{4}, {3}, 3, 5}, FlatCase{{2, 0, 3}, {1, 0, 2}, 6, 12}));

TEST_F(SFSContainers, DemeCoordinateGivesAnUnsampledDemeOneClass) {
  TSFSCoord c;
  c.initDadiLike(demesOf({2, 0, 3}, {0, -1, 1}));
  ASSERT_EQ(c.numDims, 3);
  // Class counts are 3, 1 and 4. Built from the right, the strides are 1, then 4, then 4 * 1 = 4,
  // so the unsampled deme does not widen the array.
  EXPECT_EQ(c.stride, (std::vector<int>{4, 4, 1}));
}

TEST_F(SFSContainers, TooManyEntriesIsRefusedForGood) {
  multiSFS m;
  testing::internal::CaptureStderr();
  EXPECT_FALSE(m.createForPools(std::vector<int>(10, 10)));  // 11^10 entries
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("totSFSEntries (25937424601) is out of bounds"), std::string::npos) << err;
  EXPECT_TRUE(m.creationFailed);
  // Even a size that would fit is refused now: the failure is sticky, and a caller needs a new
  // object to try again.
  EXPECT_FALSE(m.createForPools({2, 2}));  // permanently unusable
  EXPECT_TRUE(m.values.empty());

  multiSFS overflow;  // a product beyond 64 bits is reported, never wrapped into a small count
  testing::internal::CaptureStderr();
  // Each size plus one is 2147483647, which still fits an int, and two such factors stay below
  // 2^64. The third takes the product to about 2^93, so only a check on the product can catch it.
  EXPECT_FALSE(overflow.createForPools({2147483646, 2147483646, 2147483646}));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("more than 2^64"), std::string::npos);

  multiSFS atBound;  // 5 pools of 21 genes: 22^5 = 5153632 > 5e6; 4 pools of 46: 47^4 = 4879681
  EXPECT_TRUE(atBound.createForPools({46, 46, 46, 46}));
  EXPECT_EQ(atBound.totSFSEntries, 4879681);
}

TEST_F(SFSContainers, PoolIndexingAndFlatViewAgree) {
  // spectra[i][j][a][b] (the engines' indexing) and cell(i, j) (row-major) are
  // the same storage; filled site by site, each joint sums over one axis to the marginal.
  const std::vector<int> sizes{3, 4, 2};
  AFS afs;
  afs.createArraysForPools(sizes);
  std::mt19937 gen(7);
  for (int site = 0; site < 500; ++site) {
    int k[3];
    for (int p = 0; p < 3; ++p) k[p] = std::uniform_int_distribution<int>(0, sizes[static_cast<size_t>(p)])(gen);
    for (int i = 0; i < 3; ++i) {
      // A pool's own spectrum is stored on the diagonal as a single row, hence the fixed 0 as
      // third index.
      afs.spectra[i][i][0][k[i]] += 1;
      // Pairs exist only for j < i, with the higher pool as row. A site thus touches 3 marginals
      // and 3 joints, which is where the factor 6 in the total comes from.
      for (int j = 0; j < i; ++j) afs.spectra[i][j][k[i]][k[j]] += 1;
    }
  }
  EXPECT_DOUBLE_EQ(std::accumulate(afs.entries.begin(), afs.entries.end(), 0.0), 500.0 * 6);
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < i; ++j) {
      const int rows = sizes[static_cast<size_t>(i)] + 1;
      const int cols = sizes[static_cast<size_t>(j)] + 1;
      double const* m = afs.cell(i, j);
      for (int a = 0; a < rows; ++a) {
        double s = 0;
        for (int b = 0; b < cols; ++b) s += m[a * cols + b];
        // Exact equality holds because both sides are sums of whole counts, at most 500.
        EXPECT_EQ(s, afs.marginal(i)[a]) << i << "," << j << " row " << a;
      }
      for (int b = 0; b < cols; ++b) {
        double s = 0;
        for (int a = 0; a < rows; ++a) s += m[a * cols + b];
        EXPECT_EQ(s, afs.marginal(j)[b]) << i << "," << j << " column " << b;
      }
    }
}

// ---- folding ----

TEST_F(SFSContainers, OneDimensionalFoldExamples) {
  // Class k is added to class n - k: 1 + 6, 2 + 5 and 3 + 4 all give 7, and the upper classes are
  // zeroed. With n = 4 the middle class is its own mirror and keeps its 3 instead of being
  // doubled.
  double five[6] = {1, 2, 3, 4, 5, 6};
  AFS::fold1D(five, 5);
  EXPECT_EQ(std::vector<double>(five, five + 6), (std::vector<double>{7, 7, 7, 0, 0, 0}));
  double four[5] = {1, 2, 3, 4, 5};
  AFS::fold1D(four, 4);
  EXPECT_EQ(std::vector<double>(four, four + 5), (std::vector<double>{6, 6, 3, 0, 0}));
}

TEST_F(SFSContainers, TwoByTwoFoldExample) {
  // a = b = 2, H = 2: M00 += M22, M01 += M21, M10 += M12; M20 and M02 share their sum.
  double m[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  AFS::fold2D(m, 2, 2);
  // The corners 3 and 7 both lie at exactly half the copies, so each receives (3 + 7) / 2 = 5. The
  // centre mirrors onto itself and keeps its 5.
  EXPECT_EQ(std::vector<double>(m, m + 9), (std::vector<double>{10, 10, 5, 10, 5, 0, 5, 0, 0}));
}

// Minor-allele class of a site with x derived copies of a in pool i and y of b in
// pool j; a site at exactly half the copies is split half and half.
void addMinorSite(std::vector<double>& maf, int a, int b, int x, int y) {
  const int cols = b + 1;
  const int total = a + b;
  // Doubling the copies avoids halving an odd total. For a = 3 and b = 2, the site (2, 1) has 6 >
  // 5 and is counted at its mirror (1, 1).
  if (2 * (x + y) < total) {
    maf[static_cast<size_t>(x * cols + y)] += 1;
  } else if (2 * (x + y) > total) {
    maf[static_cast<size_t>((a - x) * cols + (b - y))] += 1;
  } else {
    // When the site is its own mirror, such as (1, 1) with a = b = 2, both halves go to one cell
    // and still add up to a whole site.
    maf[static_cast<size_t>(x * cols + y)] += 0.5;
    maf[static_cast<size_t>((a - x) * cols + (b - y))] += 0.5;
  }
}

class JointFold : public SFSContainers, public ::testing::WithParamInterface<std::pair<int, int>> {};

// One set of random sites fills both arrays, daf with the raw classes and maf with the minor ones,
// so folding daf has to reproduce maf cell for cell.
TEST_P(JointFold, EqualsMinorAlleleSpectrumConservesMassAndIsIdempotent) {
  const int a = GetParam().first;
  const int b = GetParam().second;
  const size_t cells = static_cast<size_t>((a + 1) * (b + 1));
  std::vector<double> daf(cells, 0.0), maf(cells, 0.0);
  // The seed depends only on the sizes, so a failing pair sees the same sites on every run.
  std::mt19937 gen(static_cast<unsigned>(a * 31 + b));
  for (int site = 0; site < 2000; ++site) {
    const int x = std::uniform_int_distribution<int>(0, a)(gen);
    const int y = std::uniform_int_distribution<int>(0, b)(gen);
    daf[static_cast<size_t>(x * (b + 1) + y)] += 1;
    addMinorSite(maf, a, b, x, y);
  }
  std::vector<double> folded = daf;
  AFS::fold2D(folded.data(), a, b);
  EXPECT_EQ(folded, maf);
  EXPECT_EQ(std::accumulate(folded.begin(), folded.end(), 0.0), 2000.0);
  std::vector<double> twice = folded;
  AFS::fold2D(twice.data(), a, b);
  // A second fold must change nothing: the cells above half are already zero, and the tied cells
  // already hold equal shares.
  EXPECT_EQ(twice, folded);
}

// An odd total such as 3 + 2 has no ties while an even one does. A pool of size 0 leaves a single
// column, and unequal sizes expose swapped rows and columns.
INSTANTIATE_TEST_SUITE_P(Sizes, JointFold,
                         ::testing::Values(std::pair{2, 2}, std::pair{3, 2}, std::pair{2, 3}, std::pair{4, 1},
                                           std::pair{1, 4}, std::pair{5, 3}, std::pair{6, 4}, std::pair{7, 0},
                                           std::pair{1, 1}, std::pair{10, 3}));

TEST_F(SFSContainers, OnePoolMinorAlleleSpectrumIsTheFoldOfTheDerivedOne) {
  for (int n = 1; n <= 9; ++n) {
    AFS daf(false), maf(true);
    daf.createArraysForPools({n});
    maf.createArraysForPools({n});
    std::mt19937 gen(static_cast<unsigned>(n));
    for (int site = 0; site < 300; ++site) {
      const int k = std::uniform_int_distribution<int>(0, n)(gen);
      daf.marginal(0)[k] += 1;
      // A site at exactly half, such as k = 2 of n = 4, is counted once in full, which matches the
      // fold leaving the middle class alone.
      maf.marginal(0)[std::min(k, n - k)] += 1;
    }
    daf.fold1POPAFS();
    for (int k = 0; k <= n; ++k) EXPECT_EQ(daf.marginal(0)[k], maf.marginal(0)[k]) << "n " << n << " class " << k;
  }
}

// ---- sums, copies, resets ----

TEST_F(SFSContainers, SumIntoEmptyIsACopyAndSumsAddEntryByEntry) {
  AFS batch(true);
  batch.createArraysForPools({2, 3});
  // Gives each entry a distinct non-zero value, so a cell that was skipped or copied to the wrong
  // place shows up.
  for (size_t k = 0; k < batch.entries.size(); ++k) batch.entries[k] = static_cast<double>(k) + 0.5;
  batch.singletonBranchLength[1][0] = 2.5;
  batch.totBranchLength = 10;
  batch.totSingletonBranchLength = 3;

  AFS total;
  total += batch;
  EXPECT_EQ(total.entries, batch.entries);
  EXPECT_EQ(total.totBranchLength, 10);
  EXPECT_EQ(total.totSingletonBranchLength, 3);
  EXPECT_TRUE(total.isMAF);
  EXPECT_STREQ(total.jointSuffix, "_jointMAFpop");
  ASSERT_TRUE(total.hasSpectra());
  total.spectra[1][0][2][1] = -1;  // the copy's view points into its own storage
  // Row 2 of a matrix with 3 columns, column 1. Pool 0 has 2 genes and therefore 3 classes, which
  // is the column count.
  EXPECT_EQ(batch.spectra[1][0][2][1], batch.cell(1, 0)[2 * 3 + 1]);
  EXPECT_NE(batch.spectra[1][0][2][1], -1);

  // Undoes the probe write above; otherwise this cell would not come out as twice the batch value.
  total.spectra[1][0][2][1] = batch.spectra[1][0][2][1];
  total += batch;
  for (size_t k = 0; k < batch.entries.size(); ++k) EXPECT_EQ(total.entries[k], 2 * batch.entries[k]);
  EXPECT_EQ(total.singletonBranchLength[1][0], 5.0);
  EXPECT_EQ(total.totBranchLength, 20);

  total.resetArrays();
  EXPECT_TRUE(total.hasSpectra());
  EXPECT_EQ(std::accumulate(total.entries.begin(), total.entries.end(), 0.0), 0.0);
  EXPECT_EQ(total.totBranchLength, 0);
  EXPECT_EQ(total.singletonBranchLength[1][0], 0.0);
}

TEST_F(SFSContainers, MultiSumIntoEmptyIsACopyAndResetKeepsTheArray) {
  multiSFS batch;
  ASSERT_TRUE(batch.createForPools({1, 2}));
  for (size_t k = 0; k < batch.values.size(); ++k) batch.values[k] = static_cast<double>(k);
  batch.totBranchLength = 4;
  multiSFS total;
  total += batch;
  EXPECT_EQ(total.values, batch.values);
  EXPECT_EQ(total.totBranchLength, 4);
  EXPECT_EQ(total.totSFSEntries, 6);
  total += batch;
  // Entry 5 holds 5 in the batch, and two additions make 10.
  EXPECT_EQ(total.values[5], 10);
  EXPECT_EQ(total.totBranchLength, 8);
  total.resetSFS();
  EXPECT_EQ(total.values, std::vector<double>(6, 0.0));
  EXPECT_EQ(total.totSFSEntries, 6);
  EXPECT_EQ(total.totBranchLength, 0);

  multiSFS copy(batch);
  copy.values[0] = 99;
  // Writing to the copy must not reach the batch, so the copy constructor has to duplicate the
  // values.
  EXPECT_EQ(batch.values[0], 0);
}

TEST_F(SFSContainers, ExpectedSnapshotCopiesWhatExistsAndOnlyThat) {
  AFS daf;
  daf.createArraysForPools({3});
  daf.marginal(0)[1] = 4;
  multiSFS multi;
  ASSERT_TRUE(multi.createForPools({3}));
  TExpectedSFS snapshot(nullptr, &daf, &multi, nullptr);
  EXPECT_EQ(snapshot.mafSFS, nullptr);
  EXPECT_EQ(snapshot.mafMultiSFS, nullptr);
  ASSERT_NE(snapshot.dafSFS, nullptr);
  ASSERT_NE(snapshot.dafMultiSFS, nullptr);
  // Changing the source after the snapshot was taken shows that the snapshot holds its own values:
  // it still reports 4.
  daf.marginal(0)[1] = 0;
  EXPECT_EQ(snapshot.dafSFS->marginal(0)[1], 4);
  EXPECT_EQ(snapshot.dafMultiSFS->totSFSEntries, 4);
}

TEST_F(SFSContainers, PooledArrayHoldsAllSamples) {
  AFS pooled;
  pooled.createPooledArray(demesOf({3, 0, 4}, {0, -1, 1}));
  EXPECT_TRUE(pooled.isPooled);
  // The samples 3 + 0 + 4 form one pool of 7 genes with classes 0..7, hence 8 entries.
  EXPECT_EQ(pooled.totSampleSize, 7);
  EXPECT_EQ(pooled.numValidPools, 1);
  EXPECT_EQ(pooled.entries.size(), 8u);
  AFS empty;
  empty.createPooledArrayOfSize(0);
  EXPECT_EQ(empty.numValidPools, 0);
}

// ---- relative values ----

TEST_F(SFSContainers, RelativeValuesAreTakenOncePerFilling) {
  AFS afs;
  afs.createArraysForPools({2, 1});
  afs.marginal(0)[0] = 2;
  afs.marginal(0)[1] = 6;
  afs.spectra[1][0][1][2] = 4;
  afs.totBranchLength = 8;
  afs.setAFSRelativeValuesAndComputeMinSFS();
  EXPECT_DOUBLE_EQ(afs.marginal(0)[1], 0.75);
  EXPECT_DOUBLE_EQ(afs.spectra[1][0][1][2], 0.5);
  EXPECT_FALSE(afs.needsRelativeValues);
  // The first call clears needsRelativeValues, so this one has to be a no-op. Dividing again would
  // turn 0.75 into 0.75 / 8.
  afs.setAFSRelativeValuesAndComputeMinSFS();
  EXPECT_DOUBLE_EQ(afs.marginal(0)[1], 0.75);

  AFS nothingAdded;  // a zero total branch length leaves the zeros alone (no division by 0)
  nothingAdded.createArraysForPools({2});
  nothingAdded.setAFSRelativeValuesAndComputeMinSFS();
  for (double v : nothingAdded.entries) EXPECT_EQ(v, 0.0);

  TSimSettings::SNPascertainment = true;  // each marginal by its own sum, joints by the row pool's
  AFS asc;
  asc.createArraysForPools({1, 1});
  asc.marginal(1)[0] = 1;
  asc.marginal(1)[1] = 3;
  // Pool 1 is the row pool here and its marginal sums to 1 + 3 = 4, so the joint cell becomes 2 /
  // 4 = 0.5.
  asc.spectra[1][0][1][1] = 2;
  asc.setAFSRelativeValuesAndComputeMinSFS();
  EXPECT_DOUBLE_EQ(asc.marginal(1)[1], 0.75);
  EXPECT_DOUBLE_EQ(asc.spectra[1][0][1][1], 0.5);

  multiSFS multi;
  ASSERT_TRUE(multi.createForPools({1, 1}));
  multi.values = {1, 2, 3, 4};
  multi.totBranchLength = 0;
  // The flag is static and still set by the ascertainment case above. It has to be off again for
  // this case to test division by the branch length.
  TSimSettings::SNPascertainment = false;
  multi.setSFSRelativeValuesAndComputeMinSFS();
  EXPECT_EQ(multi.values, (std::vector<double>{1, 2, 3, 4}));  // nothing to divide by
}

}  // namespace
