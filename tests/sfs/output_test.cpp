// SFS output files: written by the printers and read back by the observed-file
// reader (counts) or by a reader of the dadi format written here; failures and
// the containers left unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "app/temp_folder.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"
#include "sfs/sfs_fixture.h"
#include "sfs/afs_output.h"
#include "sfs/obs_afs.h"

namespace {

// Runs the SFS printers into a temporary folder and checks the files by reading them back, by
// comparing exact text, or by looking at names and return values. Plain count files go through
// TObsAFS, so writer and reader must agree on names, layout and order; dadi files go through a
// small independent parser defined here. Containers are sized first, then filled, then printed
// with options from countFiles, which tests adjust for header, append and relative output. File
// names and folding depend on class-wide settings, so these are set before the print and left
// unchanged until the matching read.
class SFSOutput : public WithDefaultSFSSettings {
protected:
  // A fixture object is built for each test, so each gets its own folder and finds no files from
  // an earlier one. The tests use relative paths into it.
  TTempFolder folder;
};

// Random whole and half counts.
void fillCounts(std::vector<double>& v, unsigned seed) {
  // The fixed seed makes a run repeatable. Values lie between 0 and 2000 in steps of 0.5, which a
  // double holds exactly, so the tests can compare with == after a trip through text.
  std::mt19937 gen(seed);
  for (double& x : v) x = std::uniform_int_distribution<int>(0, 4000)(gen) * 0.5;
}

// Options for writing demo files to the current folder. Fields not set here keep their defaults,
// and numObs is the number announced in the first line, not a number of spectra to print.
TSFSPrintOptions countFiles(int numObs = 1) {
  TSFSPrintOptions p;
  p.dir = ".";
  p.name = "demo";
  p.numObs = numObs;
  return p;
}

TEST_F(SFSOutput, MarginalAndJointFilesReadBackAsWrittenOverTwoObservations) {
  // One pool exercises the marginal files, three the joint ones. The unequal sizes make a swap of
  // rows and columns change the shape.
  for (const std::vector<int>& sizes : {std::vector<int>{5}, std::vector<int>{3, 4, 2}}) {
    // Clears the files of the previous round, whose names, such as demo_DAFpop0.obs, occur again
    // with other sizes.
    for (auto const& entry : std::filesystem::directory_iterator(folder.path)) std::filesystem::remove(entry.path());
    const int pools = static_cast<int>(sizes.size());
    AFS::numDemes = pools;
    std::vector<int> poolOf(static_cast<size_t>(pools));
    // Each deme is its own pool, so pool sizes equal sample sizes.
    for (int p = 0; p < pools; ++p) poolOf[static_cast<size_t>(p)] = p;
    const TSFSDemes demes = demesOf(sizes, poolOf);
    std::vector<AFS> written(2);
    for (int o = 0; o < 2; ++o) {
      written[static_cast<size_t>(o)].createArraysForPools(sizes);
      // The seed differs between the observations (1 and 18 for one pool, 3 and 20 for three), so
      // reading one of them twice or in the wrong order is noticed.
      fillCounts(written[static_cast<size_t>(o)].entries, static_cast<unsigned>(17 * o + pools));
      TSFSPrintOptions p = countFiles(2);
      p.header = o == 0;  // the second observation is appended below the first
      p.append = o == 1;
      ASSERT_TRUE(printAllPopAFS(written[static_cast<size_t>(o)], p, demes));
      // This also runs for a single pool, where there is no pair to write, and must still report
      // success.
      ASSERT_TRUE(printAllPairwiseAFS(written[static_cast<size_t>(o)], p, demes));
    }
    TObsAFS obs;
    ASSERT_TRUE(obs.readObsAFS("./demo", demes, false));
    ASSERT_EQ(obs.obsDAF.size(), 2u);
    for (size_t o = 0; o < 2; ++o) {
      if (pools == 1) {
        // A pool of n genes has n + 1 classes, hence the inclusive bound.
        for (int k = 0; k <= sizes[0]; ++k) EXPECT_EQ(obs.obsDAF[o].marginal(0)[k], written[o].marginal(0)[k]);
        continue;
      }
      // Pairs are stored with the larger pool index first, so j stays below i.
      for (int i = 0; i < pools; ++i)
        for (int j = 0; j < i; ++j)
          for (size_t k = 0; k < written[o].cellSize(i, j); ++k)
            EXPECT_EQ(obs.obsDAF[o].cell(i, j)[k], written[o].cell(i, j)[k]) << i << "," << j << " entry " << k;
    }
  }
}

TEST_F(SFSOutput, PooledAndMultidimensionalFilesReadBackAsWritten) {
  AFS::numDemes = 3;
  const TSFSDemes demes = demesOf({2, 3, 1}, {0, 1, 2});
  AFS pooled;
  // The pooled spectrum covers 2 + 3 + 1 = 6 genes.
  pooled.createPooledArrayOfSize(6);
  fillCounts(pooled.entries, 3);
  ASSERT_TRUE(printAllPopAFS(pooled, countFiles(), demes));
  EXPECT_TRUE(std::filesystem::exists("demo_DAFpooled.obs"));
  TObsAFS obs;
  ASSERT_TRUE(obs.readPooledObsAFS("./demo", demes, false));
  EXPECT_EQ(obs.obsDAF.at(0).entries, pooled.entries);

  multiSFS multi;
  ASSERT_TRUE(multi.createForPools({2, 3, 1}));
  fillCounts(multi.values, 4);
  // Puts a known half count into entry 0, whatever the generator drew.
  multi.values[0] = 1000.5;
  TSFSPrintOptions p = countFiles(2);
  ASSERT_TRUE(printSFS(multi, p, false));
  // Copied for its dimensions; the values are replaced on the next line.
  multiSFS second(multi);
  fillCounts(second.values, 5);
  // The first print already announced 2 observations, so the second adds just its values. A second
  // header would be read as data.
  p.header = false;
  p.append = true;
  ASSERT_TRUE(printSFS(second, p, false));
  ASSERT_TRUE(obs.readObsMultiSFS("./demo", demes, false));
  ASSERT_EQ(obs.obsMultiDAF.size(), 2u);
  EXPECT_EQ(obs.obsMultiDAF[0].values, multi.values);
  EXPECT_EQ(obs.obsMultiDAF[1].values, second.values);

  AFS::foldedSFS = true;  // a folded pooled spectrum is written and read under the minor-allele name
  ASSERT_TRUE(printAllPopAFS(pooled, countFiles(), demes));
  ASSERT_TRUE(obs.readPooledObsAFS("./demo", demes, false));
  // Folds a copy with the container's own method to get the expected values. This relies on the
  // print having left pooled unfolded.
  AFS folded(pooled);
  folded.fold1POPAFS();
  EXPECT_EQ(obs.obsDAF.at(0).entries, folded.entries);
}

TEST_F(SFSOutput, WorkedExampleLayout) {
  AFS::numDemes = 2;
  const TSFSDemes demes = demesOf({2, 2}, {0, 1});
  AFS afs;
  afs.createArraysForPools({2, 2});
  const double m0[] = {9870, 80, 30};
  std::copy(m0, m0 + 3, afs.marginal(0));
  // Row-major, with pool 1 in the rows: 12.5 is row 1, column 1.
  const double j10[] = {9800, 40, 10, 35, 12.5, 3, 8, 4, 1};
  std::copy(j10, j10 + 9, afs.cell(1, 0));
  ASSERT_TRUE(printAllPopAFS(afs, countFiles(), demes));
  ASSERT_TRUE(printAllPairwiseAFS(afs, countFiles(), demes));
  // Marginal lines end with a tab after the last value, while the joint lines below do not. The
  // comparison is byte for byte, so a change to either layout shows here.
  EXPECT_EQ(readFile("demo_DAFpop0.obs"), "1 observations\nd0_0\td0_1\td0_2\t\n9870\t80\t30\t\n");
  EXPECT_EQ(readFile("demo_jointDAFpop1_0.obs"),
            "1 observations\n\td0_0\td0_1\td0_2\nd1_0\t9800\t40\t10\nd1_1\t35\t12.5\t3\nd1_2\t8\t4\t1\n");
}

TEST_F(SFSOutput, AscertainedFilesCarryTheAscertainedSizeBothWays) {
  AFS::numDemes = 1;
  TSimSettings::SNPascertainment = true;
  // Differs from the sample size of 3, so the suffix in the file name can be traced to this
  // setting.
  TSimSettings::ascertainedSize = 5;
  AFS afs;
  afs.createArraysForPools({3});
  fillCounts(afs.entries, 21);
  ASSERT_TRUE(printAllPopAFS(afs, countFiles(), demesOf({3}, {0})));
  EXPECT_TRUE(std::filesystem::exists("demo_DAFpop0-asc5.obs"));
  TObsAFS obs;
  // The base name is given without the suffix; the reader has to add -asc5 itself from the same
  // settings.
  ASSERT_TRUE(obs.readObsAFS("./demo", demesOf({3}, {0}), false));
  EXPECT_EQ(obs.obsDAF.at(0).entries, afs.entries);
}

// ---- dadi format, read by a reader of that format alone ----

struct TDadiFile {
  // One length per axis, each being the number of genes plus one.
  std::vector<int> shape;
  bool folded = false;
  std::vector<double> values;
  // One flag per value, in the same order; 1 marks an entry as masked.
  std::vector<int> mask;
};

// Expects optional comment lines, then one line each for dimensions, values and mask. Numbers are
// appended to out, so each call needs a fresh TDadiFile.
bool readDadi(std::string const& path, TDadiFile& out) {
  std::ifstream in(path);
  std::string line;
  if (!std::getline(in, line)) return false;
  while (!line.empty() && line[0] == '#')
    if (!std::getline(in, line)) return false;
  std::istringstream dims(line);
  std::string token;
  while (dims >> token) {
    // The folding word ends the dimensions, and anything after it on the line is ignored. Without
    // such a word, folded keeps its default of false.
    if (token == "folded" || token == "unfolded") {
      out.folded = token == "folded";
      break;
    }
    out.shape.push_back(std::stoi(token));
  }
  // The product of the axes is the number of entries expected; a shape of 3 and 4 gives 12.
  size_t total = 1;
  for (int s : out.shape) total *= static_cast<size_t>(s);
  if (!std::getline(in, line)) return false;
  std::istringstream values(line);
  double v;
  while (values >> v) out.values.push_back(v);
  if (!std::getline(in, line)) return false;
  std::istringstream mask(line);
  int m;
  while (mask >> m) out.mask.push_back(m);
  // Extraction stops at the first token that is not a number, so a damaged line comes up short and
  // is rejected here.
  return out.values.size() == total && out.mask.size() == total;
}

TEST_F(SFSOutput, DadiFilesRoundTripValuesAndShape) {
  AFS::numDemes = 2;
  AFS afs;
  afs.createArraysForPools({3, 2});
  fillCounts(afs.entries, 9);
  ASSERT_TRUE(printAllPopAFS4dadi(afs, countFiles()));
  ASSERT_TRUE(printAllPairwiseAFS4dadi(afs, countFiles()));

  TDadiFile joint;
  ASSERT_TRUE(readDadi("demo_jointDAFpop1_0_dadi.obsSFS", joint));
  EXPECT_EQ(joint.shape, (std::vector<int>{3, 4}));  // rows: pool 1 (2 genes), columns: pool 0 (3 genes)
  EXPECT_FALSE(joint.folded);
  EXPECT_EQ(joint.values, std::vector<double>(afs.cell(1, 0), afs.cell(1, 0) + 12));
  EXPECT_EQ(joint.mask.front(), 1);
  EXPECT_EQ(joint.mask.back(), 1);
  // Together with the two checks above, this proves that the first and last corners are the sole
  // masked entries.
  EXPECT_EQ(std::count(joint.mask.begin(), joint.mask.end(), 1), 2);

  TDadiFile marginal;
  ASSERT_TRUE(readDadi("demo_DAFpop0_dadi.obsSFS", marginal));
  EXPECT_EQ(marginal.shape, (std::vector<int>{4}));
  EXPECT_EQ(marginal.values, std::vector<double>(afs.marginal(0), afs.marginal(0) + 4));
  EXPECT_EQ(marginal.mask, (std::vector<int>{1, 0, 0, 1}));

  multiSFS multi;
  ASSERT_TRUE(multi.createForPools({2, 1, 1}));
  fillCounts(multi.values, 10);
  ASSERT_TRUE(printSFS(multi, countFiles(), true));
  TDadiFile md;
  ASSERT_TRUE(readDadi("demo_DSFS_dadi.obsSFS", md));
  EXPECT_EQ(md.shape, (std::vector<int>{3, 2, 2}));
  EXPECT_EQ(md.values, multi.values);

  AFS::foldedSFS = true;  // folded: the classes beyond half of the copies are masked
  // Writes over the unfolded file of the same name. Unlike the plain text files, the dadi name
  // keeps DAF when the spectrum is folded.
  ASSERT_TRUE(printAllPopAFS4dadi(afs, countFiles()));
  TDadiFile folded;
  ASSERT_TRUE(readDadi("demo_DAFpop0_dadi.obsSFS", folded));
  EXPECT_TRUE(folded.folded);
  // With 3 genes the classes beyond half are 2 and 3; class 0 is masked as it was before.
  EXPECT_EQ(folded.mask, (std::vector<int>{1, 0, 1, 1}));
  // Class 2 of 3 copies is class 1 seen from the other allele, so the two counts are added.
  EXPECT_EQ(folded.values[1], afs.marginal(0)[1] + afs.marginal(0)[2]);
}

TEST_F(SFSOutput, RelativeMultidimensionalValuesHideSingletonsWithNoSingleton) {
  TSimSettings::noSingleton = true;
  multiSFS expected;  // pools of 1 and 2 genes: singletons at flat indices 1 (0,1) and 3 (1,0)
  ASSERT_TRUE(expected.createForPools({1, 2}));
  expected.values = {0.5, 0.1, 0.05, 0.2, 0.1, 0.05};
  TSFSPrintOptions p = countFiles();
  // Relative values go to a .txt file instead of .obs.
  p.isObs = false;
  p.header = false;
  ASSERT_TRUE(printSFS(expected, p, false));
  // The 0.1 at index 1 and the 0.2 at index 3 are printed as 0. The other values are not rescaled,
  // so the line no longer adds up to 1.
  EXPECT_EQ(readFile("demo_DSFS.txt"), "0.5\t0\t0.05\t0\t0.1\t0.05\n");
}

// ---- failures and what printing leaves alone ----

TEST_F(SFSOutput, UnwritableFolderFailsNamingTheFile) {
  AFS::numDemes = 1;
  AFS afs;
  afs.createArraysForPools({2});
  TSFSPrintOptions p = countFiles();
  // The folder does not exist, and the printer is expected to report failure rather than create
  // it.
  p.dir = "missing_folder";
  testing::internal::CaptureStderr();
  EXPECT_FALSE(printAllPopAFS(afs, p, demesOf({2}, {0})));
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Unable to write file \"missing_folder/demo_DAFpop0.obs\""), std::string::npos) << err;
  multiSFS multi;
  ASSERT_TRUE(multi.createForPools({2}));
  testing::internal::CaptureStderr();
  // The multidimensional printer must report the failure as well; its message is captured but not
  // compared.
  EXPECT_FALSE(printSFS(multi, p, false));
  testing::internal::GetCapturedStderr();
}

TEST_F(SFSOutput, CompleteFilesOnlyAndContainersUnchanged) {
  AFS::numDemes = 2;
  AFS::foldedSFS = true;
  AFS afs;
  afs.createArraysForPools({3, 2});
  fillCounts(afs.entries, 12);
  // A snapshot taken before printing, since folding and conditioning would both change these
  // numbers if done in place.
  const std::vector<double> before = afs.entries;
  TSFSPrintOptions p = countFiles();
  p.isObs = false;  // relative values: folded marginals are also conditioned, in a copy
  ASSERT_TRUE(printAllPopAFS(afs, p, demesOf({3, 2}, {0, 1})));
  ASSERT_TRUE(printAllPairwiseAFS(afs, p, demesOf({3, 2}, {0, 1})));
  EXPECT_EQ(afs.entries, before);
  // With folding on, the names switch from DAF to MAF for marginal and joint files alike.
  EXPECT_TRUE(std::filesystem::exists("demo_MAFpop0.txt"));
  EXPECT_TRUE(std::filesystem::exists("demo_jointMAFpop1_0.txt"));
  // Once the printers have returned, no name ending in .part may remain beside the final files.
  for (auto const& entry : std::filesystem::directory_iterator("."))
    EXPECT_NE(entry.path().extension(), ".part") << entry.path();
}

TEST_F(SFSOutput, SiteCountsFile) {
  TSiteCounts counts;
  counts.totNumSites = 5000000000LL;  // beyond 32 bits
  counts.numPolymSites = 120;
  counts.numMultiAllelicSites = 2;
  counts.numFixedAncestral = 30;
  counts.numNoAncestral = 1;
  // Lower than the 120 polymorphic sites above, so the file must show 100; the other four counts
  // are printed as they are.
  TSimSettings::maxNumSNPs = 100;
  // The 3 appears in the heading alone: one line of counts follows, whatever the number of
  // observations.
  ASSERT_TRUE(printNumMonoAndPolymSites(counts, countFiles(3)));
  EXPECT_EQ(readFile("demo_numPolymSites.obs"),
            "3 observations (tot num. simulated sites, num. polym. sites, num. sites with > 2 alleles, num. sites with "
            "fixed ancestral alleles, num. sites with no ancestral alleles, all on next line)\n"
            "5000000000\t100\t2\t30\t1\n");
}

}  // namespace
