#include "input/sim_settings.h"

#include <cstring>

std::ofstream TavSimulConditions;

int TSimSettings::numThreads = 1;
int TSimSettings::numBatches = 12;
bool TSimSettings::OUTPUT_DNA_AS_SNP = false;
int TSimSettings::maxNumSNPs = 0;
bool TSimSettings::printAllSites = false;
int TSimSettings::useInfiniteSiteModel = 0;
bool TSimSettings::compDAF = false;
bool TSimSettings::compMAF = false;
bool TSimSettings::outputTree = false;
int64_t TSimSettings::numPolSitesToKeepInMemory = 100000;
bool TSimSettings::OUTPUT_TAVRIN = true;
bool TSimSettings::generateIndividualGenotypeTable = false;
bool TSimSettings::SNPascertainment = false;
int TSimSettings::ascertainedDeme = -1;
int TSimSettings::ascertainedSize = 2;
bool TSimSettings::isMultiSFS = false;
double TSimSettings::brentTOL = 0.01;
bool TSimSettings::computePooledSFS = false;
bool TSimSettings::recordMRCAs = false;
bool TSimSettings::noSingleton = false;
bool TSimSettings::isInitParamValues = false;

int* TSimSettings::sfsPools = nullptr;
int TSimSettings::numSfsPoolEntries = 0;
bool TSimSettings::foundSFSPool = false;
bool TSimSettings::isPopGrowthInParFile = false;
bool TSimSettings::isDNA = false;
int TSimSettings::numMigMat = 0;
char TSimSettings::workingDirectory[2001] = "";

void TSimSettings::resetStaticsToDefaults() {
  numThreads = 1;
  numBatches = 12;
  OUTPUT_DNA_AS_SNP = false;
  maxNumSNPs = 0;
  printAllSites = false;
  useInfiniteSiteModel = 0;
  compDAF = false;
  compMAF = false;
  outputTree = false;
  numPolSitesToKeepInMemory = 100000;
  OUTPUT_TAVRIN = true;
  generateIndividualGenotypeTable = false;
  SNPascertainment = false;
  ascertainedDeme = -1;
  ascertainedSize = 2;
  isMultiSFS = false;
  brentTOL = 0.01;
  computePooledSFS = false;
  recordMRCAs = false;
  noSingleton = false;
  isInitParamValues = false;

  delete[] sfsPools;
  sfsPools = nullptr;
  numSfsPoolEntries = 0;
  foundSFSPool = false;
  isPopGrowthInParFile = false;
  isDNA = false;
  numMigMat = 0;
  workingDirectory[0] = '\0';
}
