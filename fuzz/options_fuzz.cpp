// Feeds arbitrary command lines to the option processing, and arbitrary replay
// files to the start without arguments. Besides the sanitizers, every command
// line that is accepted must leave the run-wide settings within the ranges the
// rest of velmora relies on.
//
// Input layout: a first byte 'R' makes the rest the content of "vlm_run.txt"
// and the program is started without arguments; otherwise the bytes are split
// into argument words at newlines and NUL bytes.
//
// Every input is processed in a temporary folder made at start-up (it holds
// empty input files of every kind); the working folder the fuzzer was started
// in comes back after every input, whatever folder a replay file moved to, so
// that the fuzzer's own relative paths keep working. Nothing is written except
// the replay file in the temporary folder.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "app/options.h"
#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

namespace {

using vlmfuzz::TDiscard;

std::filesystem::path workFolder;
std::filesystem::path startFolder;

void removeWorkFolder() {
  std::error_code ignored;
  std::filesystem::current_path("/", ignored);
  std::filesystem::remove_all(workFolder, ignored);
}

void require(bool condition, char const* what) { vlmfuzz::require("command line", condition, what); }

void checkAccepted(RunOptions const& run) {
  require(run.numSims >= 1, "at least one simulation");
  require(run.numBoot >= 0, "no negative bootstrap count");
  require(TSimSettings::numBatches >= 1 && TSimSettings::numBatches <= 100, "batches 1..100");
  require(TSimSettings::numThreads >= 0 && TSimSettings::numThreads <= TSimSettings::numBatches,
          "threads 0..batches");
  require(GlobalRandom::logPrecision >= 10 && GlobalRandom::logPrecision <= 23, "log precision 10..23");
  require(TSimSettings::maxNumSNPs >= 0, "no negative SNP cap");
  require(TSimSettings::numPolSitesToKeepInMemory >= 0, "no negative count of sites in memory");
  require(TSimSettings::brentTOL >= 1e-5 && TSimSettings::brentTOL <= 0.1, "Brent tolerance 1e-5..0.1");
  require(!(TSimSettings::compDAF && TSimSettings::compMAF && AFS::foldedSFS), "folding computes one kind only");
  require(!(TSimSettings::isMultiSFS && TSimSettings::computePooledSFS), "pooled and multidimensional exclude");
  require(!(TSimSettings::noSingleton && TSimSettings::SNPascertainment), "no singleton filter with ascertainment");
  if (run.maxLhood) {
    require(run.isTemplate && run.hasEstFile, "maximisation needs a template and an estimation file");
    require(run.minNumLoops <= run.numLoops, "minimum cycles within the cycles");
  }
  if (run.isTemplate) {
    require(run.tplFileName.contains(".tpl"), "template name");
    require(run.hasDefFile || run.hasEstFile, "template needs a definition or an estimation file");
    require(!(run.hasEstFile && run.hasDefFile && !run.defSimpleParamsOnly), "-f excludes -e");
  } else {
    require(!run.parFileName.empty(), "model file name");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  char pattern[] = "/tmp/vlm_fuzz_options_XXXXXX";
  if (mkdtemp(pattern) == nullptr) std::abort();
  workFolder = pattern;
  startFolder = std::filesystem::current_path();
  for (char const* name : {"m.par", "m.tpl", "m.est", "m.def", "a.pv"}) std::ofstream{workFolder / name};
  std::filesystem::create_directory(workFolder / "sub");
  std::ofstream{workFolder / "sub" / "m.par"};
  std::atexit(removeWorkFolder);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  static TDiscard discard;
  std::ostream sink(&discard);
  std::filesystem::current_path(workFolder);

  std::vector<std::string> words{"velmora"};
  const bool replayMode = size > 0 && data[0] == 'R';
  if (replayMode) {
    std::ofstream("vlm_run.txt", std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<char const*>(data + 1), static_cast<std::streamsize>(size - 1));
  } else {
    std::filesystem::remove("vlm_run.txt");
    std::string word;
    for (size_t i = 0; i < size; ++i) {
      const char c = static_cast<char>(data[i]);
      if (c == '\n' || c == '\0') {
        words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
  }
  std::vector<char*> pointers;
  for (auto& w : words) pointers.push_back(w.data());
  pointers.push_back(nullptr);

  resetOptionStatics();
  int argc = replayMode ? 1 : static_cast<int>(words.size());
  char** argv = pointers.data();
  RunOptions run;
  TCommandLine replay;
  const OptionStatus status = parseCommandLine(argc, argv, workFolder.c_str(), run, replay, sink, sink);
  if (status == OptionStatus::Continue) checkAccepted(run);
  require(exitCodeOf(status) == (status == OptionStatus::ExitFailure ? 1 : 0), "exit code of the status");

  std::filesystem::current_path(startFolder);
  resetOptionStatics();
  return 0;
}
