// Allele states of the sampled genes of one deme for one chromosome: one row of
// states per gene, one column per entry of the chromosome's site list. Owned by
// the deme (TDeme::loci), filled by the data writers of the mutation code.
//
// The rows of a table lie one after the other in a single block (rows[g] =
// block + g x numSites). The block is either the table's own or lent by the
// caller (the replicate driver lends memory that outlives the table, so that
// the tables of consecutive chromosomes lie side by side and cost no heap
// block each).
#pragma once

#include <cstddef>

#include "coalescent/tree.h"

class TLocusAsShortIntArray {
public:
  TSiteState** rows = nullptr;  // numGenes pointers into the block (a row is null when numSites is 0); see storage
  int numGenes = 0;
  int numSites = 0;

  // Rows are allocated, their contents undefined until filled.
  TLocusAsShortIntArray(int genes, int sites) : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0) {
    ownedRows_ = new TSiteState*[numGenes > 0 ? numGenes : 1]();
    if (numSites > 0 && numGenes > 0)
      ownedStates_ = new TSiteState[static_cast<size_t>(numGenes) * static_cast<size_t>(numSites)];
    layOut(ownedRows_, ownedStates_);
  }
  // Rows in lent memory of storageBytes(genes, sites) bytes, aligned for a
  // pointer, that outlives the table; the table frees nothing of it.
  TLocusAsShortIntArray(int genes, int sites, void* storage)
      : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0) {
    auto* lentRows = static_cast<TSiteState**>(storage);
    layOut(lentRows, reinterpret_cast<TSiteState*>(lentRows + numGenes));
  }
  TLocusAsShortIntArray(TLocusAsShortIntArray const& other) : TLocusAsShortIntArray(other.numGenes, other.numSites) {
    for (int g = 0; g < numGenes; ++g)
      for (int s = 0; s < numSites; ++s) rows[g][s] = other.rows[g][s];
  }
  TLocusAsShortIntArray& operator=(TLocusAsShortIntArray const&) = delete;
  ~TLocusAsShortIntArray() { deleteLocus(); }

  // Bytes of lent memory a table of genes x sites needs: the row pointers, then the states.
  static size_t storageBytes(int genes, int sites) {
    const size_t g = genes > 0 ? static_cast<size_t>(genes) : 0;
    const size_t s = sites > 0 ? static_cast<size_t>(sites) : 0;
    return g * sizeof(TSiteState*) + g * s * sizeof(TSiteState);
  }

  // Frees the table's own rows (lent memory is left alone); numGenes becomes 0.
  void deleteLocus() {
    delete[] ownedStates_;
    delete[] ownedRows_;
    ownedStates_ = nullptr;
    ownedRows_ = nullptr;
    rows = nullptr;
    numGenes = 0;
  }

private:
  TSiteState** ownedRows_ = nullptr;  // OWNED: the row pointers, null when lent
  TSiteState* ownedStates_ = nullptr; // OWNED: the states, null when lent or empty

  void layOut(TSiteState** rowPointers, TSiteState* states) {
    rows = rowPointers;
    for (int g = 0; g < numGenes; ++g)
      rows[g] = numSites > 0 ? states + static_cast<size_t>(g) * static_cast<size_t>(numSites) : nullptr;
  }
};
