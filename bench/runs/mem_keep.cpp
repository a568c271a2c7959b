// One long DNA chromosome (default 1e7 sites, about 2e6 mutated sites on a
// tree of 50 genes) with a given in-memory limit K (-k): node states are held
// in memory up to K sites, the rest goes to the temporary files. Compare the
// peak resident memory of two limits:
//   /usr/bin/time -v build/<dir>/bench/mem_keep 1000    2>&1 | grep Maximum
//   /usr/bin/time -v build/<dir>/bench/mem_keep 1000000 2>&1 | grep Maximum
// Arguments: K [sites [genes [output folder]]]. The temporary files are
// written under the output folder (default /tmp/vlm_mem_keep_<pid>/) and
// removed at the end.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/folders.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: mem_keep K [sites [genes [output folder]]]\n";
    return 1;
  }
  const long keep = std::atol(argv[1]);
  const long sites = argc > 2 ? std::atol(argv[2]) : 10000000;
  const int genes = argc > 3 ? std::atoi(argv[3]) : 50;
  std::string folder = argc > 4 ? argv[4] : "/tmp/vlm_mem_keep_" + std::to_string(getpid());
  if (folder.back() != '/') folder += '/';
  const bool madeHere = !checkDirExist(folder.c_str());
  if (makeDir(folder.c_str()) != 0 || !checkDirExist(folder.c_str())) {
    std::cerr << "Unable to create folder " << folder << "\n";
    return 1;
  }
  std::snprintf(TSimSettings::workingDirectory, sizeof TSimSettings::workingDirectory, "%s", folder.c_str());
  TSimSettings::numPolSitesToKeepInMemory = keep;

  GlobalRandom::initializeLookUpTables();
  GlobalRandom ran;
  ran.InitializeGenerator(2024);
  TSimSettings settings;
  const double demeGenes = 10000;
  settings.numDemes = 1;
  settings.demeSizes.Add(static_cast<int64_t>(demeGenes));
  settings.sampleSizes.Add(genes);
  settings.sampleAges.Add(0.0);
  settings.inbreedingCoefs.Add(0.0);
  settings.growthRates.Add(0.0);
  settings.migrationMatrices.Add(TMigrationMatrix(1));
  settings.totalSampleSize = genes;
  settings.numChromosomes = 1;
  TDemeCollection coll;
  if (!setupDemeCollectionFromSettings(coll, settings, &ran)) return 1;
  coll.reset(settings.demeSizes, settings.growthRates);
  if (coll.buildTreeNoRecContinousTime() != 1) return 1;

  int ok = 0;
  {
    TTempFilesGuard guard(TSimSettings::workingDirectory, 1);
    TPolymSiteLists lists(1);
    TMutationContext ctx(coll);
    ctx.polSitesInfo = &lists;
    coll.ReserveLoci(1);
    ctx.beginChromosome(0, sites, false);
    // About 2e6 mutations over the chromosome whatever its length: theta = 2e6 / a_n.
    double an = 0;
    for (int i = 1; i < genes; ++i) an += 1.0 / i;
    const double perSite = 2.0e6 / an / (2 * demeGenes) / static_cast<double>(sites);
    const long placed = ctx.sprinkleDNAMutationsNoRec(0, sites, perSite, 0.33, coll.tree.root->calcTreeSizeC());
    if (placed < 0 || !ctx.storeChromosomeStates()) {
      ok = 1;
    } else {
      std::cout << "K " << keep << ": " << placed << " mutations, " << ctx.polSites->count << " sites, "
                << ctx.numFlushes << " writes to temporary files, "
                << (ctx.inTempFileMode() ? "temporary-file mode" : "in memory") << "\n";
    }
  }
  if (madeHere) rmdir(folder.c_str());
  return ok;
}
