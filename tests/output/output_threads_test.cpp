// The data sets of a run do not depend on the number of threads: with the same
// seed and number of batches, one thread and two threads write the same files,
// byte for byte (batch b always draws from generator b, and batches are
// merged in chromosome order).
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "support/velmora_run.h"

namespace vlmrun {
namespace {

// Three demes with asymmetric migration, growth in one of them, a merge in
// the past, and several chromosomes: every engine path the batches take.
ModelText structuredModel() {
  ModelText m;
  m.sizes = {2000, 1000, 4000};
  m.samples = {6, 4, 5};
  m.growth = {0.0005, 0, 0};
  m.matrixRows = {"0 0.0004 0.0001", "0.0002 0 0.0003", "0.0001 0.0001 0"};
  m.events = {"3000 1 2 1 1 0 0"};
  m.chromosomes = 9;
  m.blocks = {"DNA 300 0 2e-6 0.33"};
  return m;
}

// A file's text with the parts that record the time of the run masked: the
// start date of the MRCA file and the duration in the .simparam echo.
std::string withoutClock(std::string const& name, std::string text) {
  for (char const* marker : {"velmora started on ", "done in "}) {
    if (name.find("_mrca.txt") == std::string::npos && name.find(".simparam") == std::string::npos) break;
    for (size_t at = text.find(marker); at != std::string::npos; at = text.find(marker, at + 1)) {
      const size_t end = text.find('\n', at);
      text.replace(at, end - at, std::string(marker) + "<clock>");
    }
  }
  return text;
}

// The same model on recombining chromosomes: many trees per chromosome, each
// with its tree lines and MRCA rows, and the recombination positions.
ModelText recombiningModel() {
  ModelText m = structuredModel();
  m.chromosomes = 7;
  m.blocks = {"DNA 2000 4e-7 2e-6 0.33"};
  return m;
}

// Chromosomes of tens of thousands of sites each: with two threads every
// batch formats its characters of the sample lines, which the project then
// writes from where they lie.
ModelText longChromosomesModel() {
  ModelText m = structuredModel();
  m.samples = {4, 2, 2};
  m.chromosomes = 4;
  m.blocks = {"DNA 100000 0 2e-5 0.33"};
  return m;
}

class ThreadCount : public VelmoraRun, public ::testing::WithParamInterface<char const*> {
protected:
  void expectSameFilesWithOneAndTwoThreads(ModelText const& model, std::string const& options) {
    std::map<std::string, std::string> files[2];
    for (int threads : {1, 2}) {
      const fs::path where = folder / ("c" + std::to_string(threads));
      fs::remove_all(where);
      fs::create_directories(where);
      writeFile(where / "m.par", model.str());
      const TResult r = run("-i m.par -c " + std::to_string(threads) + " " + options, where);
      ASSERT_EQ(r.code, 0) << r.err;
      files[threads - 1] = filesUnder(where / "m");
    }
    ASSERT_EQ(files[0].size(), files[1].size());
    for (char const* name : {"m_1_1.tvp", "m_1_2.tvp", "m_1.tvb", "m_1_true_trees.trees", "m_1_mut_trees.trees",
                             "m_mrca.txt"})
      EXPECT_EQ(files[0].count(name), 1u) << name;
    for (auto const& [name, text] : files[0]) {
      auto other = files[1].find(name);
      ASSERT_NE(other, files[1].end()) << name;
      EXPECT_TRUE(withoutClock(name, text) == withoutClock(name, other->second)) << name << " differs";
    }
  }
};

TEST_P(ThreadCount, DoesNotChangeAnyFile) {
  expectSameFilesWithOneAndTwoThreads(structuredModel(), std::string("-n 3 -r 77 -B 5 -q -T -G --recordMRCA ") + GetParam());
}

TEST_P(ThreadCount, DoesNotChangeAnyFileOfRecombiningChromosomes) {
  expectSameFilesWithOneAndTwoThreads(recombiningModel(), std::string("-n 3 -r 78 -B 4 -q -T -G --recordMRCA ") + GetParam());
}

class LongLinesThreadCount : public ThreadCount {};

TEST_P(LongLinesThreadCount, DoesNotChangeAnyFile) {
  expectSameFilesWithOneAndTwoThreads(longChromosomesModel(), std::string("-n 2 -r 77 -B 2 -q -T -G --recordMRCA ") + GetParam());
}

// Letters and digits, genes alone and in pairs.
INSTANTIATE_TEST_SUITE_P(Lines, LongLinesThreadCount, ::testing::Values("", "-s 0 -g -p"));

// In memory, and through the temporary files (-k 3); whole sequences draw
// their placeholders from the main generator after the merge.
INSTANTIATE_TEST_SUITE_P(Paths, ThreadCount,
                         ::testing::Values("", "-k 3", "-S -s 0", "-s 0 -d -m -b 2", "-s 0 -d -u -b 1 -j"));

}  // namespace
}  // namespace vlmrun
