// Site frequency spectrum containers.
//
// The class-wide SFS settings live here as static members: the options set
// them once, before the master settings exist, and every container and batch
// reads them afterwards (never written inside a parallel region).
#pragma once

class AFS {
public:
  // Number of SFS pools, i.e. dimensions of the spectra; 1 in pooled mode.
  static int numSFSPools;
  // Number of demes the spectra are built for: the model's demes, or 1 in pooled mode.
  static int numDemes;
  // MAF spectra are obtained by folding the DAF spectra (--foldedSFS).
  static bool foldedSFS;
  // Monomorphic sites enter the likelihood; -0 (--removeZeroSFS) clears it.
  static bool includeMonoSites;
  // Observed entries below this count (a real number, may be below 1) are
  // pooled in the likelihood (-C, --minSFSCount).
  static double minValidSFSEntry;

  // Every default of the class-wide settings in one place; tests call it between cases.
  static void resetStaticsToDefaults();
};
