// Composite log10 likelihood of observed spectra given expected ones, and the
// likelihood columns of the run's likelihood file.
//
// The likelihood members of AFS and multiSFS live in lhood.cpp; this header
// adds what works on a whole set of observations.
#pragma once

#include <iosfwd>

#include "sfs/afs.h"
#include "sfs/obs_afs.h"

// Value replacing a zero expected proportion, and its log10.
inline constexpr double kMinExpectedProportion = 1e-8;
inline constexpr double kLog10MinExpectedProportion = -8.0;

// Joint singleton classes set to 0 and the rest rescaled to the same total:
// cells (1, 0) and (0, 1), and for minor-allele spectra (ni - 1, nj) and (ni, nj - 1).
void rescalejointSFSForSingletons(double* matrix, int ni, int nj, bool isMAF);

// The likelihood the observed data would have if the model predicted them
// exactly: from the first observation, MAF data when present, else DAF data;
// 0 without observed data.
[[nodiscard]] double computeMaxObsLhood(TObsAFS const& obs);

// "\tMAFLHood_k" for each MAF observation k = 1.., then "\tDAFLHood_k" for each DAF one.
void writeLhoodColumnsHeader(std::ostream& os, TObsAFS const& obs);

// The likelihood of every observation against the expected spectra (MAF first,
// then DAF), each written as "\t" and the value with 5 decimals, and shown on
// the console with console output on. The expected containers are turned into
// relative values first (once per filling). With headerOnly only the column
// names are written and 0 is returned; otherwise the last likelihood computed.
double computeLHoodsFromAFS(std::ostream& os, bool headerOnly, TObsAFS const& obs, AFS* expMAF, AFS* expDAF);
double computeLHoodsFromMultiSFS(std::ostream& os, bool headerOnly, TObsAFS const& obs, multiSFS* expMultiMAF,
                                 multiSFS* expMultiDAF);

// "\tMAFLHood" / "\tDAFLHood" by the options (header), or "\t" and lhood with 5 decimals.
void writeLhoodToFile(std::ostream& os, bool headerOnly, double lhood);
