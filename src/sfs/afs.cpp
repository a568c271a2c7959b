#include "sfs/afs.h"

int AFS::numSFSPools = 0;
int AFS::numDemes = 0;
bool AFS::foldedSFS = false;
bool AFS::includeMonoSites = true;
double AFS::minValidSFSEntry = 1.0;

void AFS::resetStaticsToDefaults() {
  numSFSPools = 0;
  numDemes = 0;
  foldedSFS = false;
  includeMonoSites = true;
  minValidSFSEntry = 1.0;
}
