// Spectra of simulated data: classification of sites, the spectra filled from
// the per-pool counts, the -s cap and ascertainment, bootstraps over sites,
// and the refusal of data that are not nucleotides.
#include <gtest/gtest.h>

#include <numeric>
#include <sstream>
#include <vector>

#include "mutation/sim_sfs.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

using Site = std::vector<int>;  // the state of every sampled gene, deme after deme

// Spectra of one kind held in plain vectors, with the view that points at them.
struct Spectra {
  std::vector<std::vector<double>> cells;  // triangular, as TSpectraView::cells
  std::vector<double> multi;
  TSpectraView view;
  std::vector<int> sizes;

  Spectra(std::vector<int> const& poolSizes, bool multidimensional) : sizes(poolSizes) {
    const int pools = static_cast<int>(sizes.size());
    if (multidimensional) {
      size_t entries = 1;
      for (int n : sizes) entries *= static_cast<size_t>(n + 1);
      multi.assign(entries, 0.0);
      view.multi = multi.data();
      return;
    }
    for (int i = 0; i < pools; ++i)
      for (int j = 0; j <= i; ++j)
        cells.emplace_back(static_cast<size_t>(sizes[static_cast<size_t>(i)] + 1) *
                               (i == j ? 1u : static_cast<size_t>(sizes[static_cast<size_t>(j)] + 1)),
                           0.0);
    for (auto& c : cells) view.cells.push_back(c.data());
  }
  std::vector<double> const& marginal(int i) const { return cells[TSpectraView::cellIndex(i, i)]; }
  double joint(int i, int j, int a, int b) const {
    return cells[TSpectraView::cellIndex(i, j)][static_cast<size_t>(a) * static_cast<size_t>(sizes[static_cast<size_t>(j)] + 1) + static_cast<size_t>(b)];
  }
};

class SimulatedSFS : public WithMutationDefaults {};

// Demes with the given samples and SFS pools, one chromosome per entry of
// `chromosomes`, whose sites give every sampled gene's state.
struct DataSet {
  MutationRig rig;
  TSimulatedSFS sfs;
  std::vector<int64_t> lengths;

  DataSet(std::initializer_list<int> samples, std::vector<int> const& pools,
          std::vector<std::vector<Site>> const& chromosomes, int64_t length = 1000,
          std::vector<int> const& types = {})
      : rig(sizesFor(samples), samples, 1, static_cast<int>(chromosomes.size())) {
    TDemeCollection& demes = rig.coll();
    for (int d = 0; d < demes.numDemes; ++d) demes.demes[d].sfsPool = pools[static_cast<size_t>(d)];
    for (size_t c = 0; c < chromosomes.size(); ++c) {
      auto const& sites = chromosomes[c];
      for (size_t s = 0; s < sites.size(); ++s)
        rig.lists[static_cast<int>(c)].Add(
            TPolymSiteInfo{static_cast<int64_t>(s), types.empty() ? DNA : types[s], 0});
      int first = 0;
      for (int d = 0; d < demes.numDemes; ++d) {
        TDeme& deme = demes.demes[d];
        if (deme.sampleSize == 0) continue;
        auto* table = new TLocusAsShortIntArray(deme.sampleSize, static_cast<int>(sites.size()));
        for (int g = 0; g < deme.sampleSize; ++g)
          for (size_t s = 0; s < sites.size(); ++s)
            table->row(g)[s] = static_cast<TSiteState>(sites[s][static_cast<size_t>(first + g)]);
        deme.loci.Add(table);
        first += deme.sampleSize;
      }
      lengths.push_back(length);
    }
    sfs.createPolymPosVector(rig.lists, lengths);
  }
  static std::initializer_list<int64_t> sizesFor(std::initializer_list<int> samples) {
    static const std::initializer_list<int64_t> one = {1000}, two = {1000, 1000}, three = {1000, 1000, 1000};
    return samples.size() == 1 ? one : samples.size() == 2 ? two : three;
  }
  bool classify(bool pooled = false) {
    std::ostringstream err;
    const bool ok = sfs.determineAllelicSiteProperties(rig.coll(), rig.lists, pooled, err);
    message = err.str();
    return ok;
  }
  std::string message;
};

// ---- classification and the spectra of single sites ----

TEST_F(SimulatedSFS, SiteOfTwoPoolsCountsItsMinorAlleleInEachPool) {
  // Pools of 2 and 2 genes; states (0, 1) in pool 0 and (0, 0) in pool 1.
  DataSet data({2, 2}, {0, 1}, {{{0, 1, 0, 0}}}, 10);
  ASSERT_TRUE(data.classify());
  EXPECT_EQ(data.sfs.minorAllele[0], 1);
  EXPECT_EQ(data.sfs.siteFlags[0], 0);
  for (bool multi : {false, true}) {
    SCOPED_TRACE(multi ? "multidimensional" : "marginals and joint");
    Spectra maf(data.sfs.poolSizes, multi), daf(data.sfs.poolSizes, multi);
    data.sfs.fillSpectra(&maf.view, &daf.view, false, 0);
    EXPECT_EQ(data.sfs.numTakenSites, 1);
    if (multi) {
      // Flat index of (1, 0) with strides (3, 1) is 3; the 9 other sites are monomorphic.
      for (Spectra const* s : {&maf, &daf}) {
        EXPECT_EQ(s->multi[0], 9);
        EXPECT_EQ(s->multi[3], 1);
        EXPECT_EQ(std::accumulate(s->multi.begin(), s->multi.end(), 0.0), 10);
      }
      continue;
    }
    for (Spectra const* s : {&maf, &daf}) {
      EXPECT_EQ(s->marginal(0), (std::vector<double>{9, 1, 0}));
      EXPECT_EQ(s->marginal(1), (std::vector<double>{10, 0, 0}));
      EXPECT_EQ(s->joint(1, 0, 0, 1), 1) << "row: copies in pool 1, column: copies in pool 0";
      EXPECT_EQ(s->joint(1, 0, 0, 0), 9);
    }
  }
}

struct SiteCase {
  char const* name;
  Site states;              // four genes in one pool
  std::uint8_t flags;
  int minor;
  std::vector<double> maf;  // the single site's marginal spectra (totNumSites = 1)
  std::vector<double> daf;
};

class OneSite : public SimulatedSFS, public ::testing::WithParamInterface<SiteCase> {};

TEST_P(OneSite, ClassifiedAndCounted) {
  SiteCase const& c = GetParam();
  DataSet data({4}, {0}, {{c.states}}, 1);
  ASSERT_TRUE(data.classify());
  EXPECT_EQ(data.sfs.siteFlags[0], c.flags);
  EXPECT_EQ(data.sfs.minorAllele[0], c.minor);
  Spectra maf(data.sfs.poolSizes, false), daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(&maf.view, &daf.view, false, 0);
  EXPECT_EQ(maf.marginal(0), c.maf);
  EXPECT_EQ(daf.marginal(0), c.daf);
}

using F = TSimulatedSFS;
INSTANTIATE_TEST_SUITE_P(
    Sites, OneSite,
    ::testing::Values(
        SiteCase{"Singleton", {0, 0, 0, 3}, 0, 3, {0, 1, 0, 0, 0}, {0, 1, 0, 0, 0}},
        SiteCase{"DerivedMajority", {2, 2, 2, 0}, 0, 0, {0, 1, 0, 0, 0}, {0, 0, 0, 1, 0}},
        // A tie goes to the lower state; half frequency splits between m and n - m.
        SiteCase{"HalfFrequency", {0, 0, 1, 1}, F::kHalfFreq, 0, {0, 0, 1, 0, 0}, {0, 0, 1, 0, 0}},
        // Back to the ancestral state everywhere: no derived copy, MAF monomorphic class.
        SiteCase{"AllAncestral", {0, 0, 0, 0}, F::kMonomorphic | F::kNoDerived, 0, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        SiteCase{"AllOneDerivedState", {2, 2, 2, 2}, F::kMonomorphic | F::kAllDerived, 2, {1, 0, 0, 0, 0}, {0, 0, 0, 0, 0}},
        // Two derived states, no ancestral copy: in the MAF, not in the DAF.
        SiteCase{"TwoDerivedStates", {1, 3, 3, 3}, F::kAllDerived, 1, {0, 1, 0, 0, 0}, {0, 0, 0, 0, 0}},
        // Three states: counted as taken, in no spectrum.
        SiteCase{"ThreeStates", {0, 1, 3, 3}, F::kMultiAllelic, 0, {0, 0, 0, 0, 0}, {0, 0, 0, 0, 0}}),
    [](auto const& tc) { return std::string(tc.param.name); });

TEST_F(SimulatedSFS, HalfFrequencySplitsOverBothPoolsOfAJointSpectrum) {
  // Minor allele 0 (tie): pool 0 holds one copy of it, pool 1 one copy.
  DataSet data({2, 2}, {0, 1}, {{{0, 1, 0, 1}}}, 1);
  ASSERT_TRUE(data.classify());
  Spectra maf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(&maf.view, nullptr, false, 0);
  EXPECT_EQ(maf.joint(1, 0, 1, 1), 1.0) << "[m1][m0] and [n1 - m1][n0 - m0] are the same cell here";
  DataSet skewed({2, 2}, {0, 1}, {{{0, 0, 1, 1}}}, 1);
  ASSERT_TRUE(skewed.classify());
  Spectra maf2(skewed.sfs.poolSizes, false);
  skewed.sfs.fillSpectra(&maf2.view, nullptr, false, 0);
  EXPECT_EQ(maf2.joint(1, 0, 0, 2), 0.5);
  EXPECT_EQ(maf2.joint(1, 0, 2, 0), 0.5);
  EXPECT_EQ(maf2.marginal(0), (std::vector<double>{0.5, 0, 0.5}));
}

TEST_F(SimulatedSFS, PooledModePutsEveryGeneInOnePool) {
  DataSet data({2, 3}, {0, 1}, {{{0, 1, 0, 1, 1}, {0, 0, 0, 0, 2}}}, 20);
  ASSERT_TRUE(data.classify(true));
  ASSERT_EQ(data.sfs.numPools, 1);
  EXPECT_EQ(data.sfs.poolSizes[0], 5);
  Spectra daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(nullptr, &daf.view, false, 0);
  EXPECT_EQ(daf.marginal(0), (std::vector<double>{18, 1, 0, 1, 0, 0}));
}

TEST_F(SimulatedSFS, SampledDemeOutsideEveryPoolCountsOnlyForTheWholeSample) {
  // Deme 1 belongs to no pool: its genes decide the minor allele and the
  // flags, but appear in no spectrum.
  DataSet data({2, 2}, {0, -1}, {{{0, 0, 1, 1}, {1, 1, 0, 0}}}, 2);
  ASSERT_TRUE(data.classify());
  ASSERT_EQ(data.sfs.numPools, 1);
  EXPECT_EQ(data.sfs.siteFlags[0], F::kHalfFreq);
  Spectra daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(nullptr, &daf.view, false, 0);
  EXPECT_EQ(daf.marginal(0), (std::vector<double>{1, 0, 1}));
}

TEST_F(SimulatedSFS, NoSiteLeavesEverySiteInTheMonomorphicClass) {
  DataSet data({2, 2}, {0, 1}, {{}, {}}, 500);
  EXPECT_TRUE(data.sfs.origSitePositions.empty());
  EXPECT_EQ(data.sfs.numUsedSites, 0);
  ASSERT_TRUE(data.classify());
  Spectra maf(data.sfs.poolSizes, false), daf(data.sfs.poolSizes, true);
  data.sfs.fillSpectra(&maf.view, &daf.view, false, 0);
  EXPECT_EQ(maf.marginal(0)[0], 1000);
  EXPECT_EQ(maf.joint(1, 0, 0, 0), 1000);
  EXPECT_EQ(daf.multi[0], 1000);
  EXPECT_EQ(std::accumulate(daf.multi.begin(), daf.multi.end(), 0.0), 1000);
}

// ---- the containers the options ask for ----

TEST_F(SimulatedSFS, OptionsChooseTheContainersFilled) {
  TSimSettings::compMAF = true;
  TSimSettings::compDAF = true;
  DataSet data({2, 2}, {0, 1}, {{{0, 1, 0, 0}}}, 10);
  std::ostringstream err;
  ASSERT_TRUE(data.sfs.computeObsMAFSandDAFS(data.rig.coll(), data.rig.lists, err)) << err.str();
  ASSERT_TRUE(data.sfs.simMAF && data.sfs.simDAF);
  EXPECT_EQ(std::vector<double>(data.sfs.simDAF->marginal(0), data.sfs.simDAF->marginal(0) + 3), (std::vector<double>{9, 1, 0}));
  EXPECT_EQ(data.sfs.simMAF->cell(1, 0)[1], 1) << "row 0, column 1 of a 3 x 3 joint spectrum";
  // A second spectrum starts from zero in the same containers.
  AFS const* first = data.sfs.simDAF.get();
  ASSERT_TRUE(data.sfs.computeObsMAFSandDAFS(data.rig.coll(), data.rig.lists, err));
  EXPECT_EQ(data.sfs.simDAF.get(), first);
  EXPECT_EQ(data.sfs.simDAF->marginal(0)[0], 9);

  TSimSettings::compMAF = false;
  TSimSettings::computePooledSFS = true;
  data.sfs.classified = false;  // pooled: one pool of every gene
  ASSERT_TRUE(data.sfs.computeObsMAFSandDAFS(data.rig.coll(), data.rig.lists, err));
  ASSERT_TRUE(data.sfs.simPooledDAF);
  EXPECT_FALSE(data.sfs.simPooledMAF);
  EXPECT_EQ(std::vector<double>(data.sfs.simPooledDAF->marginal(0), data.sfs.simPooledDAF->marginal(0) + 5),
            (std::vector<double>{9, 1, 0, 0, 0}));

  TSimSettings::computePooledSFS = false;
  TSimSettings::isMultiSFS = true;
  data.sfs.classified = false;
  ASSERT_TRUE(data.sfs.computeObsMAFSandDAFS(data.rig.coll(), data.rig.lists, err));
  ASSERT_TRUE(data.sfs.simMultiDAF);
  EXPECT_EQ(data.sfs.simMultiDAF->values, (std::vector<double>{9, 0, 0, 1, 0, 0, 0, 0, 0}));
}

TEST_F(SimulatedSFS, PoolsWithAGapAreRefused) {
  TSimSettings::compDAF = true;
  DataSet data({2, 2}, {0, 2}, {{{0, 1, 0, 0}}}, 10);
  std::ostringstream err;
  EXPECT_FALSE(data.sfs.computeObsMAFSandDAFS(data.rig.coll(), data.rig.lists, err));
  EXPECT_FALSE(data.sfs.simDAF);
}

TEST_F(SimulatedSFS, GenomeScaleSiteCountsDoNotWrap) {
  // Two chromosomes of 3e9 sites: 6e9 sites, beyond 32-bit counts.
  DataSet data({2}, {0}, {{{0, 1}}, {{1, 1}}}, 3000000000LL);
  EXPECT_EQ(data.sfs.totNumSites, 6000000000LL);
  ASSERT_TRUE(data.classify());
  Spectra daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(nullptr, &daf.view, false, 0);
  EXPECT_EQ(daf.marginal(0), (std::vector<double>{6000000000.0 - 2, 1, 0}));
}

// ---- which sites are taken ----

TEST_F(SimulatedSFS, CapStopsTheVisitAndMultiAllelicSitesCountTowardIt) {
  // 500 sites, every fifth with three states; -s 100 takes the first 100.
  std::vector<Site> sites;
  for (int s = 0; s < 500; ++s) sites.push_back(s % 5 == 0 ? Site{0, 1, 2} : Site{0, 0, 1});
  DataSet data({3}, {0}, {sites}, 10000);
  ASSERT_TRUE(data.classify());
  Spectra daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(nullptr, &daf.view, false, 100);
  EXPECT_EQ(data.sfs.numTakenSites, 100);
  EXPECT_EQ(data.sfs.numMultiAllelicSites, 20);
  EXPECT_EQ(daf.marginal(0), (std::vector<double>{10000 - 100, 80, 0, 0}));
}

TEST_F(SimulatedSFS, BootstrapTakesTheAscertainedSitesOfTheResampleNotItsIndices) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 2;
  // Site 0 differs in the panel (genes 1 and 2), sites 1 and 2 do not.
  DataSet data({3}, {0}, {{{0, 1, 0}, {0, 0, 1}, {1, 1, 0}}}, 100);
  ASSERT_TRUE(data.classify());
  EXPECT_EQ(data.sfs.siteFlags[0] & F::kAscertained, F::kAscertained);
  EXPECT_EQ(data.sfs.siteFlags[1] & F::kAscertained, 0);
  // A resample holding site 2 twice, then site 0: only its last entry is
  // ascertained (a list of indices would have taken the first entry).
  data.sfs.usedSites = {2, 2, 0};
  data.sfs.numUsedSites = 3;
  Spectra daf(data.sfs.poolSizes, false);
  data.sfs.fillSpectra(nullptr, &daf.view, true, 0);
  EXPECT_EQ(data.sfs.numTakenSites, 1);
  EXPECT_EQ(daf.marginal(0), (std::vector<double>{99, 1, 0, 0}));
}

// ---- refusals ----

TEST_F(SimulatedSFS, NonNucleotideDataAreRefusedWithTheirTypeAndOption) {
  {
    DataSet data({2}, {0}, {{{0, 1}}, {{0, 500}}}, 10, {});
    ASSERT_FALSE(data.classify());
    EXPECT_FALSE(data.sfs.classified);
    EXPECT_NE(data.message.find("non-SNP data in individual no. 2 in population 0, locus no. 1 (data = <500>)"),
              std::string::npos)
        << data.message;
    EXPECT_NE(data.message.find("-d, -m"), std::string::npos) << data.message;
  }
  {
    DataSet data({2}, {0}, {{{0, 1}, {1, 2}}}, 10, {DNA, MICROSAT});
    ASSERT_FALSE(data.classify());
    EXPECT_NE(data.message.find("chromosome 1 holds MICROSAT loci"), std::string::npos) << data.message;
  }
  {
    DataSet data({2}, {0}, {{{0, -1}}}, 10);
    ASSERT_FALSE(data.classify()) << "negative states are outside 0 .. 3 too";
  }
}

// ---- bootstraps ----

TEST_F(SimulatedSFS, BootstrapResamplesTheOriginalSitesReproducibly) {
  std::vector<Site> sites;
  for (int s = 0; s < 3; ++s) sites.push_back(Site{0, s == 0, s == 1});
  DataSet data({3}, {0}, {sites}, 50);
  auto drawAll = [&](long seed) {
    auto ran = makeGenerator(seed);
    std::vector<std::vector<int64_t>> draws;
    for (int b = 0; b < 50; ++b) {
      data.sfs.updateBootPolymPosVector(*ran);
      draws.push_back(data.sfs.usedSites);
    }
    return draws;
  };
  const auto first = drawAll(7);
  EXPECT_EQ(first, drawAll(7));
  bool sameSiteThrice = false;
  for (auto const& draw : first) {
    ASSERT_EQ(draw.size(), 3u);
    for (int64_t k : draw) ASSERT_TRUE(k >= 0 && k < 3);
    sameSiteThrice |= draw[0] == draw[1] && draw[1] == draw[2];
  }
  EXPECT_TRUE(sameSiteThrice) << "a resample may hold one site three times (50 draws: 1 - (8/9)^50)";
  EXPECT_EQ(data.sfs.numUsedSites, 3);
}

}  // namespace
