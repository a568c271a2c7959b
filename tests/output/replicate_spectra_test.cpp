// The spectra of simulated data sets and their bootstraps as files: read back
// by the observed-SFS reader to the values computed, one folder per spectrum
// with -j, the likelihood of each spectrum under itself, and what stops a run.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <sstream>
#include <vector>

#include "coalescent/sfs_demes.h"
#include "mutation/mutation_fixtures.h"
#include "output/replicate_spectra.h"
#include "sfs/lhood.h"
#include "sfs/obs_afs.h"

using namespace vlmtest;
namespace fs = std::filesystem;

namespace {

// The shape of the spectra under test. SetUp turns it into the static flags that the spectrum code
// and the helpers below branch on.
enum class Layout { PerPool, Pooled, Multi };

// The name becomes the suffix of the test's name, so it may hold only letters, digits and
// underscores.
struct LayoutCase {
  char const* name;
  Layout layout;
};

// Runs one test body for each layout. The choice lives in static settings rather than in
// arguments, so spectrumOf, readBack and comparable have to test the same flags, or they would
// compare spectra of different shapes.
class SpectraFiles : public WithMutationDefaults, public ::testing::WithParamInterface<LayoutCase> {
protected:
  void SetUp() override {
    WithMutationDefaults::SetUp();
    // The resets come before the assignments below, which would otherwise be at risk of being put
    // back to their defaults.
    AFS::resetStaticsToDefaults();
    TSimSettings::OUTPUT_DNA_AS_SNP = true;
    TSimSettings::compDAF = true;
    TSimSettings::compMAF = true;
    TSimSettings::computePooledSFS = GetParam().layout == Layout::Pooled;
    TSimSettings::isMultiSFS = GetParam().layout == Layout::Multi;
    // Pooling leaves a single pool, so the spectra then have one dimension instead of two.
    AFS::numDemes = TSimSettings::computePooledSFS ? 1 : 2;
    settings.genericName = "m";
    settings.outputPrefix = (dir.path + "/m_1").c_str();
    settings.modelDataType = DNA;
    settings.numChromStructures = 1;
    settings.chromStructures.Add(TChromStructure());
  }
  // Statics outlive the fixture: without this the next test in the process would start with this
  // layout's flags.
  void TearDown() override {
    AFS::resetStaticsToDefaults();
    WithMutationDefaults::TearDown();
  }

  // Two demes of 3 and 2 genes, their own pools; one chromosome of `sites`
  // polymorphic sites drawn at random (0 and one derived state), 1000 sites long.
  void makeData(MutationRig& rig, int sites, GlobalRandom& ran) {
    TDemeCollection& demes = rig.coll();
    for (int d = 0; d < 2; ++d) {
      // A pool per deme is what gives a joint spectrum between pools 1 and 0.
      demes.demes[d].sfsPool = d;
      demes.demes[d].loci.Flush();
    }
    // The rig is reused for each data set, so the sites and tables of the previous one must go
    // first.
    rig.lists[0].Flush();
    for (int s = 0; s < sites; ++s) rig.lists[0].Add(TPolymSiteInfo{s, DNA, 0});
    for (int d = 0; d < 2; ++d) demes.demes[d].loci.Add(new TLocusAsShortIntArray(demes.demes[d].sampleSize, sites));
    for (int s = 0; s < sites; ++s) {
      // Drawn once per site and shared by both demes, so a site never has more than two states.
      // Each gene then draws on its own: a site stays ancestral in all five genes with probability
      // 0.6^5, about 0.078.
      const auto derived = static_cast<TSiteState>(1 + ran.nextIndex(3));
      for (int d = 0; d < 2; ++d)
        for (int g = 0; g < demes.demes[d].sampleSize; ++g)
          demes.demes[d].loci[0]->row(g)[s] = ran.nextUniform() < 0.4 ? derived : TSiteState{0};
    }
  }

  // The spectra of the data set itself, computed apart from the writer.
  static std::vector<double> flat(AFS const& a) { return a.entries; }
  static std::vector<double> flat(multiSFS const& a) { return a.values; }
  std::vector<double> spectrumOf(TSimulatedSFS const& sfs, bool isMAF) {
    if (TSimSettings::isMultiSFS) return flat(isMAF ? *sfs.simMultiMAF : *sfs.simMultiDAF);
    if (TSimSettings::computePooledSFS) return flat(isMAF ? *sfs.simPooledMAF : *sfs.simPooledDAF);
    return flat(isMAF ? *sfs.simMAF : *sfs.simDAF);
  }
  // Every observation of one kind in the files at path (folder + name).
  std::vector<std::vector<double>> readBack(std::string const& path, TSFSDemes const& demes, bool isMAF) {
    TObsAFS obs;
    std::vector<std::vector<double>> result;
    if (TSimSettings::isMultiSFS) {
      EXPECT_TRUE(obs.readObsMultiSFS(path, demes, isMAF)) << path;
      for (multiSFS const& m : obs.multiOf(isMAF)) result.push_back(m.values);
    } else {
      EXPECT_TRUE(TSimSettings::computePooledSFS ? obs.readPooledObsAFS(path, demes, isMAF)
                                                 : obs.readObsAFS(path, demes, isMAF))
          << path;
      for (AFS const& a : obs.afsOf(isMAF)) {
        // Only the spectra the reader fills: the marginal of one pool, or the joints.
        std::vector<double> v = a.entries;
        // Keeps the block for pools 1 and 0: with 2 and 3 genes, (2 + 1) * (3 + 1) = 12 entries.
        if (!TSimSettings::computePooledSFS) v = std::vector<double>(a.cell(1, 0), a.cell(1, 0) + a.cellSize(1, 0));
        result.push_back(v);
      }
    }
    return result;
  }
  // Cuts a computed spectrum down to the part readBack keeps, so that the two vectors have equal
  // length. Pooled and multidimensional spectra pass whole.
  std::vector<double> comparable(std::vector<double> const& written, AFS const* a) {
    if (TSimSettings::isMultiSFS || TSimSettings::computePooledSFS || !a) return written;
    return std::vector<double>(a->cell(1, 0), a->cell(1, 0) + a->cellSize(1, 0));
  }

  OutputFolder dir;
  TSimSettings settings;
};

TEST_P(SpectraFiles, AreReadBackAsTheObservationsThatWereComputed) {
  MutationRig rig({1000, 1000}, {3, 2}, 1, 1, 0.001);
  // Data and bootstraps draw from separate generators, so the number of bootstrap draws cannot
  // change the simulated data.
  auto data = makeGenerator(99);
  auto boot = makeGenerator(5);
  const int numSims = 2, numBoot = 2;
  // One slot per spectrum: 2 data sets times (1 original + 2 bootstraps) = 6.
  std::vector<double> mafLhoods(numSims * (numBoot + 1)), dafLhoods(numSims * (numBoot + 1));
  for (bool jobs : {false, true}) {
    SCOPED_TRACE(jobs ? "-j" : "one file");
    std::ostringstream out, err;
    TReplicateSpectra spectra(settings, rig.coll(), *boot, out, err);
    spectra.begin(numSims, numBoot, jobs, &mafLhoods, &dafLhoods);
    std::vector<std::vector<double>> expected[2];  // [isMAF]: every spectrum of the run, in order
    for (int sim = 0; sim < numSims; ++sim) {
      // The data sets have 200 and 250 sites, so spectra written in the wrong order would not
      // match.
      makeData(rig, 200 + 50 * sim, *data);
      // The data set's spectra, computed apart; the last bootstrap's stay in the writer.
      TSimulatedSFS alone;
      alone.createPolymPosVector(rig.lists, {1000});
      ASSERT_TRUE(alone.computeObsMAFSandDAFS(rig.coll(), rig.lists, err)) << err.str();
      ASSERT_TRUE(spectra.writeReplicate(sim, rig.lists, {1000}, false)) << err.str();
      for (int isMAF = 0; isMAF < 2; ++isMAF) {
        AFS const* a = TSimSettings::computePooledSFS ? nullptr : (isMAF ? alone.simMAF.get() : alone.simDAF.get());
        AFS const* b = TSimSettings::computePooledSFS ? nullptr : (isMAF ? spectra.sfs.simMAF.get() : spectra.sfs.simDAF.get());
        expected[isMAF].push_back(comparable(spectrumOf(alone, isMAF), a));
        // The empty vector keeps the indices in step with the files; the comparison skips it.
        expected[isMAF].push_back({});  // bootstrap 1: not kept
        expected[isMAF].push_back(comparable(spectrumOf(spectra.sfs, isMAF), b));
      }
    }
    ASSERT_TRUE(spectra.commit()) << err.str();
    EXPECT_TRUE(spectra.sfsWritten);
    EXPECT_FALSE(fs::exists(dir.path + "/m_1.sfs.part"));
    const TSFSDemes demes = sfsDemesOf(rig.coll());
    for (int isMAF = 0; isMAF < 2; ++isMAF) {
      std::vector<std::vector<double>> read;
      if (jobs) {
        // Folders are numbered from 1 across the whole run: data set 0 has 1 to 3, data set 1 has
        // 4 to 6, its own spectrum first.
        for (int m = 1; m <= numSims * (numBoot + 1); ++m) {
          const std::string folder = dir.path + "/m_1_" + std::to_string(m);
          EXPECT_FALSE(fs::exists(folder + ".part"));
          const auto one = readBack(folder + "/m", demes, isMAF);
          // Must stop the test here, since the next line takes the first element.
          ASSERT_EQ(one.size(), 1u) << folder;
          read.push_back(one[0]);
        }
      } else {
        read = readBack(dir.path + "/m_1", demes, isMAF);
      }
      ASSERT_EQ(read.size(), expected[isMAF].size());
      for (size_t m = 0; m < read.size(); ++m) {
        if (expected[isMAF][m].empty()) continue;
        // Doubles are compared exactly, so the written text must not lose any digits.
        EXPECT_EQ(read[m], expected[isMAF][m]) << (isMAF ? "MAF " : "DAF ") << m + 1;
      }
    }
  }
  // The vectors start as zeros, so a slot that was never filled fails the test for a negative
  // value.
  for (std::vector<double> const* values : {&mafLhoods, &dafLhoods})
    for (double v : *values) EXPECT_TRUE(std::isfinite(v) && v < 0) << v;
}

INSTANTIATE_TEST_SUITE_P(Layouts, SpectraFiles,
                         ::testing::Values(LayoutCase{"PerPool", Layout::PerPool}, LayoutCase{"Pooled", Layout::Pooled},
                                           LayoutCase{"Multidimensional", Layout::Multi}),
                         [](auto const& tc) { return std::string(tc.param.name); });

}  // namespace
