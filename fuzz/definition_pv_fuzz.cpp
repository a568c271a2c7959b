// Feeds arbitrary bytes to the definition-file and initial-values readers,
// next to a fixed estimation file. The first byte chooses the reader: a
// definition file with -f, one with -F, or a .pv file. Every value set
// accepted must hold one text per substituted name, and a template filled
// with it must come out.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "fuzz_support.h"
#include "core/errors.h"
#include "input/sim_settings.h"
#include "input/templates.h"

namespace {

using vlmfuzz::TDiscard;

// Binds the shared check to this target's wording, so a broken promise aborts with "accepted value
// file breaks: ...".
void require(bool condition, char const* what) { vlmfuzz::require("value file", condition, what); }

// NB is drawn within the range of NPOP and two parameters are complex, so the name loop below
// meets both of its cases.
constexpr char const* kEstimation =
    "[PARAMETERS]\n1 NPOP unif 100 10000\n0 MU logunif 1e-9 1e-7\n1 NB unif NPOP 20000 paraminrange\n"
    "[COMPLEX PARAMETERS]\n0 RATIO = NB/NPOP\n1 TDIV = NPOP+1000\n";
constexpr char const* kTemplate = "NPOP NB MU RATIO TDIV\n";

std::string inputPath;

// Checks that the names in use exist before any set is measured against them, and that a set is
// long enough before it is substituted.
void checkSets(TSimSettings const& set) {
  require(set.numParamNames <= set.paramNames.count, "names in use exist");
  std::string out;
  for (int s = 0; s < set.paramValueSets.count; ++s) {
    require(set.paramValueSets[s] != nullptr, "value set exists");
    require(set.paramValueSets[s]->count >= set.numParamNames, "one text per name");
    // A failed substitution is tolerated only when the text produced has outgrown
    // my_string::maxLength; any other failure stops the run.
    require(substituteParameterValues(kTemplate, set.paramNames, set.numParamNames, *set.paramValueSets[s], out,
                                      "fuzz.tpl") ||
                out.size() > static_cast<size_t>(my_string::maxLength),
            "substitution");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static because the streams keep a pointer to this buffer long after the function returns.
  static TDiscard discard;
  std::cerr.rdbuf(&discard);
  std::cout.rdbuf(&discard);
  consoleOutput = false;
  // The process id keeps fuzzers running side by side from overwriting each other's input file.
  inputPath = "/tmp/vlm_fuzz_values_" + std::to_string(getpid());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  if (size == 0) return 0;
  // For example a first byte of 7 gives 7 % 3 = 1, a definition file read with the flag true, and
  // 5 gives 2, the .pv reader.
  const int mode = data[0] % 3;
  {
    // The inner scope closes and flushes the file before a reader opens it by name.
    std::ofstream file(inputPath, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<char const*>(data + 1), static_cast<std::streamsize>(size - 1));
  }
  // A static flag outlives one input, so it is set again for each.
  TSampleParameters::isReferenceParameters = false;
  TSimSettings set;
  std::istringstream est(kEstimation);
  if (mode != 0) {
    require(set.sampleParameters.readEstimationFile(est, "fuzz.est"), "fixed estimation file");
    set.paramNames.Flush();
    for (int i = 0; i < set.sampleParameters.numParams(); ++i) {
      TParameter const& p = set.sampleParameters[i];
      // A simple parameter drawn within another's range is listed under the name of the parameter
      // it is linked to.
      set.paramNames.Add(!p.isComplex && p.isParamInRange ? set.sampleParameters[p.linkedParamIndex].name : p.name);
    }
    set.numParamNames = set.paramNames.count;
    // The collection holds pointers, and this makes it responsible for deleting them.
    set.paramValueSets.ownsItems = true;
  }
  if (mode == 2) {
    set.initValuesFileName = inputPath.c_str();
    if (set.readParametersFromFile() == 1) checkSets(set);
  } else if (set.readDefinitionFile(inputPath.c_str(), "fuzz.tpl", mode == 1)) {
    require(set.numIterations == set.paramValueSets.count, "one iteration per row");
    checkSets(set);
  }
  return 0;
}
