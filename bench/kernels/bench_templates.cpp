// What the estimation pays per likelihood evaluation before it simulates:
// a new value for one parameter, the complex parameters recomputed, the value
// texts substituted into the template, the model read back from memory and
// the deme collection set up. Two-deme template with ten parameters (five
// simple, five complex), 10 + 10 sampled genes. Items per second are
// evaluations per second; compare with BM_Genealogy_TwoDemesMigration_10plus10
// (genealogies per second) of bench_coalescent.cpp run in the same binary.
#include <benchmark/benchmark.h>

#include <memory>
#include <sstream>
#include <string>

#include "coalescent/deme_collection.h"
#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "input/templates.h"

namespace {

constexpr char const* kTemplate = R"(//Number of population samples (demes)
2
//Population effective sizes (number of genes)
NPOP1
NPOP2
//Sample sizes
10
10
//Growth rates
0
0
//Number of migration matrices
1
//Migration matrix 0
0 MIG
MIG 0
//Historical events
1 historical event
TDIV 1 0 1 RESIZE 0 0
//Number of independent loci [chromosomes]
1 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
FREQ 1 0 MUTRATE
)";

constexpr char const* kEstimation = R"([PARAMETERS]
1 NPOP1 unif 1000 20000 output
1 NPOP2 unif 1000 20000 output
1 NANC logunif 1000 100000 output
0 MUTRATE logunif 1e-9 1e-7 output
1 TSPLIT unif 100 5000 output
[COMPLEX PARAMETERS]
1 TDIV = TSPLIT+1000 output
0 RESIZE = NANC/NPOP1 output
0 BASEM = NPOP2*1e-8 hide
0 MIG = BASEM%min%0.0005 output
0 THETA = NPOP1*MUTRATE output
)";

struct TTemplateFixture {
  TSimSettings settings;
  std::unique_ptr<GlobalRandom> ran;
  bool ok = false;

  TTemplateFixture() {
    if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
    TSimSettings::resetStaticsToDefaults();
    TSimSettings::compDAF = true;  // FREQ blocks need -d
    consoleOutput = false;
    ran = std::make_unique<GlobalRandom>();
    ran->InitializeGenerator(12345);
    std::istringstream est(kEstimation);
    if (!settings.sampleParameters.readEstimationFile(est, "bench.est")) return;
    for (int i = 0; i < settings.sampleParameters.numParams(); ++i)
      settings.paramNames.Add(settings.sampleParameters[i].name);
    settings.numParamNames = settings.paramNames.count;
    settings.tplText = kTemplate;
    ok = settings.sampleParameters.drawParameterValues(*ran);
  }
};

// One evaluation: the first parameter moves, everything downstream follows.
void BM_TemplateEvaluation_TwoDemesTenParams(benchmark::State& state) {
  TTemplateFixture f;
  if (!f.ok) {
    state.SkipWithError("estimation file refused");
    return;
  }
  TDemeCollection demes;
  long failures = 0;
  double x = 1000;
  for (auto _ : state) {
    x = x < 19000 ? x + 1 : 1000;
    f.settings.sampleParameters[0].value = x;
    failures += !f.settings.sampleParameters.computeComplexParameters();
    TParamValues values(f.settings.sampleParameters.parameters);
    failures += !f.settings.createParFileFromTemplateFileNew(values, false);
    failures += !setupDemeCollectionFromSettings(demes, f.settings, f.ran.get());
    benchmark::DoNotOptimize(demes.demes);
  }
  if (failures) state.SkipWithError("an evaluation failed");
  state.SetItemsProcessed(state.iterations());
  TDemeCollection::freeStaticArrays();
  consoleOutput = true;
}
BENCHMARK(BM_TemplateEvaluation_TwoDemesTenParams);

// The substitution alone.
void BM_TemplateSubstitution_TenNames(benchmark::State& state) {
  TTemplateFixture f;
  if (!f.ok) {
    state.SkipWithError("estimation file refused");
    return;
  }
  const TParamValues values(f.settings.sampleParameters.parameters);
  std::string out;
  long failures = 0;
  for (auto _ : state) {
    failures += !substituteParameterValues(kTemplate, f.settings.paramNames, f.settings.numParamNames, values, out,
                                           "bench.tpl");
    benchmark::DoNotOptimize(out.data());
  }
  if (failures) state.SkipWithError("substitution failed");
  state.SetItemsProcessed(state.iterations());
  consoleOutput = true;
}
BENCHMARK(BM_TemplateSubstitution_TenNames);

}  // namespace
