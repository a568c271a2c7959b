// Allele states of the sampled genes of one deme for one chromosome: one row of
// states per gene, one column per entry of the chromosome's site list. Owned by
// the deme (TDeme::loci), filled by the data writers of the mutation code.
//
// The rows of a table lie one after the other in a single block (row g starts
// g x numSites states into it). The block is either the table's own or lent
// by the caller (the replicate driver lends memory that outlives the table, so
// that the tables of consecutive chromosomes lie side by side and cost no heap
// block each).
//
// A table whose states all lie in -128 .. 127 (every DNA chromosome, whose
// states are 0 .. 3, and most others) keeps them in one byte each (narrow):
// a replicate keeps every state of every chromosome until it is written, and
// fresh memory costs more than the conversions. Readers either ask state()
// or take the rows of the table's width (row() or narrowRow()).
#pragma once

#include <cstddef>
#include <cstdint>

#include "coalescent/tree.h"

using TNarrowSiteState = std::int8_t;

class TLocusAsShortIntArray {
public:
  int numGenes = 0;
  int numSites = 0;
  bool narrow = false;  // one byte per state (TNarrowSiteState), else a TSiteState each

  // Rows are allocated, their contents undefined until filled.
  TLocusAsShortIntArray(int genes, int sites, bool narrowStates = false)
      : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0), narrow(narrowStates) {
    const size_t bytes = storageBytes(numGenes, numSites, narrow);
    if (bytes > 0) {
      ownedStates_ = new std::int16_t[(bytes + 1) / 2];
      states_ = ownedStates_;
    }
  }
  // Rows in lent memory of storageBytes(genes, sites, narrowStates) bytes,
  // aligned for a TSiteState, that outlives the table; the table frees
  // nothing of it.
  TLocusAsShortIntArray(int genes, int sites, bool narrowStates, void* storage)
      : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0), narrow(narrowStates), states_(storage) {}
  TLocusAsShortIntArray(TLocusAsShortIntArray const& other)
      : TLocusAsShortIntArray(other.numGenes, other.numSites, other.narrow) {
    const size_t bytes = storageBytes(numGenes, numSites, narrow);
    for (size_t i = 0; i < bytes; ++i) static_cast<char*>(states_)[i] = static_cast<char const*>(other.states_)[i];
  }
  TLocusAsShortIntArray& operator=(TLocusAsShortIntArray const&) = delete;
  ~TLocusAsShortIntArray() { deleteLocus(); }

  // Bytes of states a table of genes x sites needs.
  static size_t storageBytes(int genes, int sites, bool narrowStates) {
    const size_t g = genes > 0 ? static_cast<size_t>(genes) : 0;
    const size_t s = sites > 0 ? static_cast<size_t>(sites) : 0;
    return g * s * (narrowStates ? sizeof(TNarrowSiteState) : sizeof(TSiteState));
  }

  // The states of gene g: row() for a table that is not narrow, narrowRow()
  // for one that is (null when numSites is 0).
  TSiteState* row(int g) { return numSites > 0 ? static_cast<TSiteState*>(states_) + offset(g) : nullptr; }
  TSiteState const* row(int g) const {
    return numSites > 0 ? static_cast<TSiteState const*>(states_) + offset(g) : nullptr;
  }
  TNarrowSiteState* narrowRow(int g) {
    return numSites > 0 ? static_cast<TNarrowSiteState*>(states_) + offset(g) : nullptr;
  }
  TNarrowSiteState const* narrowRow(int g) const {
    return numSites > 0 ? static_cast<TNarrowSiteState const*>(states_) + offset(g) : nullptr;
  }
  // State of gene g at site j, whatever the width.
  TSiteState state(int g, int j) const { return narrow ? narrowRow(g)[j] : row(g)[j]; }

  // Frees the table's own rows (lent memory is left alone); numGenes becomes 0.
  void deleteLocus() {
    delete[] ownedStates_;
    ownedStates_ = nullptr;
    states_ = nullptr;
    numGenes = 0;
  }

private:
  std::int16_t* ownedStates_ = nullptr;  // OWNED: the states, null when lent or empty
  void* states_ = nullptr;               // the first row (own or lent storage)

  size_t offset(int g) const { return static_cast<size_t>(g) * static_cast<size_t>(numSites); }
};
