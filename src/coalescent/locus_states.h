// Allele states of the sampled genes of one deme for one chromosome: one row of
// states per gene, one column per entry of the chromosome's site list. Owned by
// the deme (TDeme::loci), filled by the data writers of the mutation code.
#pragma once

#include "coalescent/tree.h"

class TLocusAsShortIntArray {
public:
  TSiteState** rows = nullptr;  // OWNED: numGenes rows of numSites states (a row is null when numSites is 0)
  int numGenes = 0;
  int numSites = 0;

  // Rows are allocated, their contents undefined until filled.
  TLocusAsShortIntArray(int genes, int sites) : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0) {
    rows = new TSiteState*[numGenes > 0 ? numGenes : 1]();
    for (int g = 0; g < numGenes; ++g) rows[g] = numSites > 0 ? new TSiteState[numSites] : nullptr;
  }
  TLocusAsShortIntArray(TLocusAsShortIntArray const& other) : TLocusAsShortIntArray(other.numGenes, other.numSites) {
    for (int g = 0; g < numGenes; ++g)
      for (int s = 0; s < numSites; ++s) rows[g][s] = other.rows[g][s];
  }
  TLocusAsShortIntArray& operator=(TLocusAsShortIntArray const&) = delete;
  ~TLocusAsShortIntArray() { deleteLocus(); }

  // Frees every row and the row array; numGenes becomes 0.
  void deleteLocus() {
    if (rows) {
      for (int g = 0; g < numGenes; ++g) delete[] rows[g];
      delete[] rows;
      rows = nullptr;
    }
    numGenes = 0;
  }
};
