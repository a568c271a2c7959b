// States beyond the in-memory limit: what reaches the temporary files must be
// exactly what the in-memory tables would have held, every chromosome of a
// batch in order; a folder or file that cannot be written stops the run; the
// files never outlive their replicate.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "input/folders.h"
#include "mutation/mutation_context.h"
#include "mutation_fixtures.h"

using namespace vlmtest;
namespace fs = std::filesystem;

namespace {

enum class Kind { Microsat, Dna, Standard };

// Three demes, the middle one without samples; genes of demes 1 and 3 (from 1).
constexpr int kDemesWithSamples[] = {0, 2};

std::string slurp(fs::path const& p) {
  std::ifstream in(p, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

struct BatchResult {
  std::vector<std::string> geneTexts;  // deme 1 genes 1..3, then deme 3 genes 1..2
  bool usedFiles = false;
  std::vector<int> flushesDuringPlacement;  // per chromosome, before the end-of-chromosome store
};

// Simulates the chromosomes of one batch as the replicate driver does and
// returns each sampled gene's text over all chromosomes, from the temporary
// files when the batch went there, else from the state tables.
BatchResult simulateBatch(Kind kind, std::vector<int64_t> const& lengths, int64_t keep, long seed) {
  TSimSettings::numPolSitesToKeepInMemory = keep;
  const int numChrom = static_cast<int>(lengths.size());
  MutationRig rig({1000, 1000, 1000}, {3, 0, 2}, seed, numChrom, 0.01);
  rig.coll().ReserveLoci(numChrom);
  BatchResult result;
  for (int c = 0; c < numChrom; ++c) {
    EXPECT_TRUE(rig.grow());
    rig.begin(c, lengths[static_cast<size_t>(c)]);
    long placed = 0;
    TBlock block;
    block.numLoci = lengths[static_cast<size_t>(c)];
    block.mutRate = 2e-3;
    switch (kind) {
      case Kind::Microsat:
        block.dataType = MICROSAT;
        placed = rig.ctx.sprinkleMicrosatMutationsNoRec(block);
        break;
      case Kind::Dna:
        placed = rig.ctx.sprinkleDNAMutationsNoRec(0, static_cast<long>(block.numLoci), 1e-3, 0.5,
                                                   rig.tree().root->calcTreeSizeC());
        break;
      case Kind::Standard:
        for (long pos = 0; pos < block.numLoci; ++pos) placed += rig.ctx.sprinkleStandardLocus(pos, block.mutRate);
        break;
    }
    EXPECT_GE(placed, 0);
    result.flushesDuringPlacement.push_back(rig.ctx.numFlushes);
    EXPECT_TRUE(rig.ctx.storeChromosomeStates());
  }
  result.usedFiles = rig.ctx.inTempFileMode();
  const fs::path folder = rig.ctx.tempFolder();
  for (int d : kDemesWithSamples) {
    TDeme const& deme = rig.coll().demes[d];
    for (int g = 0; g < deme.sampleSize; ++g) {
      std::string text;
      if (result.usedFiles) {
        EXPECT_TRUE(readTempFileWhole(tempFileName(folder, d + 1, g + 1), text));
      } else {
        EXPECT_EQ(deme.loci.count, numChrom);
        for (int c = 0; c < deme.loci.count; ++c) {
          TPolymSiteList const& sites = rig.lists[c];
          for (int s = 0; s < sites.count; ++s)
            appendSiteText(text, deme.loci[c]->state(g, s), sites[s], s > 0 ? sites[s - 1].dataType : -1, false);
        }
      }
      result.geneTexts.push_back(text);
    }
  }
  if (!result.usedFiles && numChrom > 1) {
    // Tables moved to the files afterwards (a merge of batches that ended in
    // different modes) carry the same texts.
    EXPECT_TRUE(rig.ctx.appendStateTablesToTempFiles(0));
    size_t i = 0;
    for (int d : kDemesWithSamples)
      for (int g = 0; g < rig.coll().demes[d].sampleSize; ++g)
        EXPECT_EQ(slurp(tempFileName(folder, d + 1, g + 1)), result.geneTexts[i++]);
  }
  if (rig.ctx.tempFilesExist) {
    EXPECT_FALSE(fs::exists(tempFileName(folder, 2, 1))) << "a deme without samples got a file";
    EXPECT_TRUE(rig.ctx.removeTempFiles());
  }
  EXPECT_FALSE(fs::exists(folder)) << "temporary folder left behind";
  return result;
}

struct SpillCase {
  char const* name;
  Kind kind;
  std::vector<int64_t> lengths;
  int64_t keep;
  bool usesFiles;
  std::vector<int> flushes;  // expected per chromosome during placement; empty: only "some"
};

// The output folder is made after the settings are back at their defaults.
class WithOutputFolder : public WithMutationDefaults {
protected:
  void SetUp() override {
    WithMutationDefaults::SetUp();
    folder_ = std::make_unique<OutputFolder>();
  }
  void TearDown() override {
    folder_.reset();
    WithMutationDefaults::TearDown();
  }
  OutputFolder& output() { return *folder_; }

private:
  std::unique_ptr<OutputFolder> folder_;
};

class TempFileSpill : public WithOutputFolder, public ::testing::WithParamInterface<SpillCase> {};

TEST_P(TempFileSpill, FilesHoldExactlyWhatMemoryWouldHold) {
  const SpillCase& c = GetParam();
  const BatchResult inMemory = simulateBatch(c.kind, c.lengths, 0, 42);
  ASSERT_FALSE(inMemory.usedFiles);
  const BatchResult limited = simulateBatch(c.kind, c.lengths, c.keep, 42);
  EXPECT_EQ(limited.usedFiles, c.usesFiles);
  if (!c.flushes.empty()) {
    EXPECT_EQ(limited.flushesDuringPlacement, c.flushes);
  }
  ASSERT_EQ(limited.geneTexts.size(), 5u);
  EXPECT_EQ(limited.geneTexts, inMemory.geneTexts);
  EXPECT_FALSE(inMemory.geneTexts[0].empty());
}

INSTANTIATE_TEST_SUITE_P(
    Limits, TempFileSpill,
    ::testing::Values(
        // Written out just before loci 4, 7 and 10 are added.
        SpillCase{"MicrosatTenLociKeepThree", Kind::Microsat, {10}, 3, true, {3}},
        SpillCase{"ExactlyKStaysInMemory", Kind::Microsat, {10}, 10, false, {0}},
        SpillCase{"OneMoreThanKSpillsOnce", Kind::Microsat, {11}, 10, true, {1}},
        // A batch whose middle chromosome spills: the earlier table and the later
        // chromosome must reach the files too, in chromosome order.
        SpillCase{"MixedChromosomesOfOneBatch", Kind::Microsat, {5, 12, 4}, 10, true, {0, 1, 0}},
        SpillCase{"SeveralSpillingChromosomes", Kind::Standard, {12, 3, 9}, 4, true, {2, 0, 2}},
        SpillCase{"DnaStretches", Kind::Dna, {6, 60, 5}, 10, true, {}}),
    [](auto const& tc) { return std::string(tc.param.name); });

class TempFiles : public WithOutputFolder {
protected:

  // A ten-locus microsatellite chromosome with K = 3 (spills during placement).
  static long spillingChromosome(MutationRig& rig) {
    TSimSettings::numPolSitesToKeepInMemory = 3;
    EXPECT_TRUE(rig.grow());
    rig.begin(0, 10);
    TBlock block;
    block.dataType = MICROSAT;
    block.numLoci = 10;
    block.mutRate = 1e-3;
    return rig.ctx.sprinkleMicrosatMutationsNoRec(block);
  }
};

struct UnwritableCase {
  char const* name;
  std::string (*prepare)(std::string const& root);  // makes the obstacle, returns the working folder
  std::string (*expected)(std::string const& workingFolder);
};

class UnwritableTempFiles : public TempFiles, public ::testing::WithParamInterface<UnwritableCase> {};

TEST_P(UnwritableTempFiles, StopWithAMessageNamingThePath) {
  const UnwritableCase& c = GetParam();
  const std::string working = c.prepare(output().path);
  if (working.empty()) GTEST_SKIP() << "no /dev/full on this machine";
  OutputFolder::setWorkingDirectory(working);
  MutationRig rig({1000}, {4}, 9);
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_EQ(spillingChromosome(rig), kSprinkleFailed);
  EXPECT_NE(err.str().find(c.expected(working)), std::string::npos) << err.str();
}

INSTANTIATE_TEST_SUITE_P(
    Obstacles, UnwritableTempFiles,
    ::testing::Values(
        UnwritableCase{"MissingParentFolder", [](std::string const& root) { return root + "/missing/deeper/"; },
                       [](std::string const& w) { return "Unable to create folder " + w + "garbage0"; }},
        UnwritableCase{"ParentIsAFile",
                       [](std::string const& root) {
                         std::ofstream(root + "/plain") << "x";
                         return root + "/plain/";
                       },
                       [](std::string const& w) { return "Unable to create folder " + w + "garbage0"; }},
        UnwritableCase{"FolderNameTakenByAFile",
                       [](std::string const& root) {
                         std::ofstream(root + "/garbage0") << "x";
                         return root + "/";
                       },
                       [](std::string const& w) { return "Unable to create folder " + w + "garbage0"; }},
        UnwritableCase{"DiskFull",
                       [](std::string const& root) {
                         if (!fs::exists("/dev/full")) return std::string();
                         fs::create_directory(root + "/garbage0");
                         fs::create_symlink("/dev/full", root + "/garbage0/Ind_1_2.tmp");
                         return root + "/";
                       },
                       [](std::string const& w) {
                         return "Unable to write to file " + w + "garbage0/Ind_1_2.tmp\n";
                       }}),
    [](auto const& tc) { return std::string(tc.param.name); });

TEST_F(TempFiles, FirstWriteOfAReplicateReplacesStaleContent) {
  fs::create_directory(output().path + "/garbage0");
  std::ofstream(output().path + "/garbage0/Ind_1_1.tmp") << "stale text of an earlier run";
  MutationRig rig({1000}, {4}, 9);
  ASSERT_GT(spillingChromosome(rig), 0);
  ASSERT_TRUE(rig.ctx.storeChromosomeStates());
  const std::string text = slurp(output().path + "/garbage0/Ind_1_1.tmp");
  EXPECT_EQ(text.find("stale"), std::string::npos);
  EXPECT_EQ(std::count(text.begin(), text.end(), ' '), 20);  // ten loci of " <state> "
  EXPECT_TRUE(rig.ctx.removeTempFiles());
}

TEST_F(TempFiles, GuardRemovesEveryBatchFolderWhenTheReplicateFails) {
  std::ofstream(output().path + "/keep.txt") << "not ours";
  MutationRig rig({1000}, {4}, 9);
  auto failingReplicate = [&]() -> bool {
    TTempFilesGuard guard(TSimSettings::workingDirectory, 2);
    if (spillingChromosome(rig) < 0) return false;
    rig.coll().batchNumber = 1;  // a second batch writes its own folder
    if (spillingChromosome(rig) < 0) return false;
    EXPECT_TRUE(fs::exists(output().path + "/garbage0/Ind_1_4.tmp"));
    EXPECT_TRUE(fs::exists(output().path + "/garbage1/Ind_1_4.tmp"));
    return false;  // a later step of the replicate fails
  };
  EXPECT_FALSE(failingReplicate());
  EXPECT_FALSE(fs::exists(output().path + "/garbage0"));
  EXPECT_FALSE(fs::exists(output().path + "/garbage1"));
  EXPECT_TRUE(fs::exists(output().path + "/keep.txt"));
}

// The batch folder is the run's own: whatever an earlier run left in it
// (files of a larger sample, a killed run's files) goes with it, so that it
// can always be removed; nothing outside it is touched.
TEST_F(TempFiles, RemovalTakesTheWholeFolderAndNothingElse) {
  MutationRig rig({1000}, {4}, 9);
  ASSERT_GT(spillingChromosome(rig), 0);
  std::ofstream(output().path + "/garbage0/Ind_1_9.tmp") << "x";
  fs::create_directory(output().path + "/garbage0/inner");
  std::ofstream(output().path + "/garbage0/inner/left.tmp") << "x";
  std::ofstream(output().path + "/garbage1") << "a file, not a batch folder";
  std::ofstream(output().path + "/keep.txt") << "not ours";
  std::ostringstream err;
  rig.reportTo(std::cout, err);
  EXPECT_TRUE(rig.ctx.removeTempFiles()) << err.str();
  EXPECT_FALSE(fs::exists(output().path + "/garbage0"));
  EXPECT_TRUE(removeTempFolder(output().path + "/garbage1", err));
  EXPECT_TRUE(fs::exists(output().path + "/garbage1"));
  EXPECT_TRUE(fs::exists(output().path + "/keep.txt"));
  EXPECT_TRUE(rig.ctx.removeTempFiles());  // nothing there at all
  EXPECT_EQ(err.str(), "");
}

TEST_F(TempFiles, NamesAreMadeOfNumbersUnderTheOutputFolder) {
  EXPECT_EQ(tempFolderName("run/", 7), "run/garbage7");
  EXPECT_EQ(tempFileName("run/garbage7", 2, 15), "run/garbage7/Ind_2_15.tmp");
}

TEST_F(TempFiles, ReadBackWholeIsByteExact) {
  const std::string path = output().path + "/bytes.tmp";
  const std::string bytes = std::string(" 501  499 \n\tAG", 14) + std::string(1, '\0') + std::string(70000, 'T');
  std::ofstream(path, std::ios::binary) << bytes;
  std::string content = "old";
  ASSERT_TRUE(readTempFileWhole(path, content));
  EXPECT_EQ(content, bytes);
  EXPECT_FALSE(readTempFileWhole(output().path + "/absent.tmp", content));
  EXPECT_TRUE(content.empty());
}

}  // namespace
