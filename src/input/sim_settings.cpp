/*
 * Defines the static settings shared by the whole program and a function that puts them back to
 * their starting values. Defaults that belong to a command-line option are looked up by its letter
 * in the option table, both at startup and on reset, so the two cannot drift apart; the rest are
 * literals written in both places.
 */
#include "input/sim_settings.h"

#include <cstring>

#include "core/option_table.h"

// Has no file attached until it is opened, and resetStaticsToDefaults() does not touch it.
std::ofstream TavSimulConditions;

int TSimSettings::numThreads = optionDefaultInt('c');
int TSimSettings::numBatches = optionDefaultInt('B');
bool TSimSettings::OUTPUT_DNA_AS_SNP = false;
int TSimSettings::maxNumSNPs = optionDefaultInt('s');
bool TSimSettings::printAllSites = false;
int TSimSettings::useInfiniteSiteModel = 0;
bool TSimSettings::compDAF = false;
bool TSimSettings::compMAF = false;
bool TSimSettings::outputTree = false;
int64_t TSimSettings::numPolSitesToKeepInMemory = static_cast<int64_t>(optionDefault('k'));
bool TSimSettings::OUTPUT_TAVRIN = true;
bool TSimSettings::generateIndividualGenotypeTable = false;
bool TSimSettings::SNPascertainment = false;
int TSimSettings::ascertainedDeme = optionDefaultInt('a');
int TSimSettings::ascertainedSize = optionDefaultInt('A');
bool TSimSettings::isMultiSFS = false;
double TSimSettings::brentTOL = optionDefault('w');
bool TSimSettings::computePooledSFS = false;
bool TSimSettings::recordMRCAs = false;
bool TSimSettings::noSingleton = false;
bool TSimSettings::isInitParamValues = false;

// Owned here and released with delete[], so it must be null or come from new[].
int* TSimSettings::sfsPools = nullptr;
int TSimSettings::numSfsPoolEntries = 0;
bool TSimSettings::foundSFSPool = false;
bool TSimSettings::isPopGrowthInParFile = false;
bool TSimSettings::isDNA = false;
int TSimSettings::numMigMat = 0;
// Room for 2000 characters plus the terminating zero.
char TSimSettings::workingDirectory[2001] = "";

// A static added above needs a matching line here, or its value carries over past a reset.
void TSimSettings::resetStaticsToDefaults() {
  numThreads = optionDefaultInt('c');
  numBatches = optionDefaultInt('B');
  OUTPUT_DNA_AS_SNP = false;
  maxNumSNPs = optionDefaultInt('s');
  printAllSites = false;
  useInfiniteSiteModel = 0;
  compDAF = false;
  compMAF = false;
  outputTree = false;
  numPolSitesToKeepInMemory = static_cast<int64_t>(optionDefault('k'));
  OUTPUT_TAVRIN = true;
  generateIndividualGenotypeTable = false;
  SNPascertainment = false;
  ascertainedDeme = optionDefaultInt('a');
  ascertainedSize = optionDefaultInt('A');
  isMultiSFS = false;
  brentTOL = optionDefault('w');
  computePooledSFS = false;
  recordMRCAs = false;
  noSingleton = false;
  isInitParamValues = false;

  // Deleting null does nothing, so resetting twice in a row is harmless; pointer and count are
  // cleared together.
  delete[] sfsPools;
  sfsPools = nullptr;
  numSfsPoolEntries = 0;
  foundSFSPool = false;
  isPopGrowthInParFile = false;
  isDNA = false;
  numMigMat = 0;
  workingDirectory[0] = '\0';
}
