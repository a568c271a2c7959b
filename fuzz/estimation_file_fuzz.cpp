// Feeds arbitrary bytes to the estimation-file reader. Every file it accepts is
// drawn from and evaluated a few times: the names must not overlap, every
// parameter an equation uses must come before it, and a draw it calls valid
// must hold only finite numbers within the priors' bounds.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "fuzz_support.h"
#include "core/errors.h"
#include "core/random.h"
#include "parameters/parameters.h"

namespace {

using vlmfuzz::TDiscard;

void require(bool condition, char const* what) { vlmfuzz::require("estimation file", condition, what); }

void checkAccepted(TSampleParameters& set, GlobalRandom& ran) {
  require(set.numSimpleParams <= set.numParams(), "simple parameters first");
  for (int i = 0; i < set.numParams(); ++i) {
    TParameter const& p = set[i];
    require(p.isComplex == (i >= set.numSimpleParams), "simple parameters before complex ones");
    if (!p.isComplex) {
      require(!p.minIsParam || (p.minParamIndex >= 0 && p.minParamIndex < i), "lower bound defined before");
      require(!p.maxIsParam || (p.maxParamIndex >= 0 && p.maxParamIndex < i), "upper bound defined before");
      continue;
    }
    for (int operand : {p.minParamIndex, p.maxParamIndex, p.trueParamIndex, p.falseParamIndex})
      require(operand < i, "equation uses earlier parameters only");
  }
  for (int draw = 0; draw < 3; ++draw) {
    if (!set.drawParameterValues(ran)) continue;
    for (int i = 0; i < set.numParams(); ++i) {
      TParameter const& p = set[i];
      require(std::isfinite(p.value), "a valid draw holds finite values");
      if (!p.isComplex && !p.isParamInRange && !p.minIsParam && !p.maxIsParam && !p.isInt)
        require(p.value >= p.minValue && p.value <= p.maxValue, "a draw within its prior");
    }
    std::ostringstream table;
    set.writeParameters(draw, table, draw == 0, true);
    set.writeAllSimpleParameters(table, draw == 0);
    set.write(table);
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  static TDiscard discard;
  std::cerr.rdbuf(&discard);
  std::cout.rdbuf(&discard);
  consoleOutput = false;
  GlobalRandom::initializeLookUpTables();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  TSampleParameters::isReferenceParameters = false;
  std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
  TSampleParameters set;
  if (set.readEstimationFile(in, "fuzz.est")) {
    GlobalRandom ran;
    ran.InitializeGenerator(static_cast<long>(size));
    checkAccepted(set, ran);
  }
  return 0;
}
