// Allele states of the sampled genes of one deme for one chromosome: one row of
// states per gene, one column per entry of the chromosome's site list. Owned by
// the deme (TDeme::loci), filled by the data writers of the mutation code.
//
// The rows of a table lie one after the other in a single block (row g starts
// g x rowBytes() bytes into it). The block is either the table's own or lent
// by the caller (the replicate driver lends memory that outlives the table, so
// that the tables of consecutive chromosomes lie side by side and cost no heap
// block each). The table itself may lie in lent memory too, just before its
// rows (makeInBlock): a replicate of 10^5 chromosomes then makes no heap
// object per chromosome, whose fresh pages a thread paid for as it
// simulated.
//
// A replicate keeps every state of every chromosome until it is written, and
// fresh memory costs more than packing, so a table keeps its states in the
// fewest bits that hold them all: 2 bits when every state lies in 0 .. 3
// (every DNA chromosome), 8 bits when every state lies in -128 .. 127, 16
// bits otherwise. Readers either ask state() or take the rows of the table's
// width: packedRow() (four states a byte, the state of site j in bits
// 2 (j mod 4) and up of byte j / 4), narrowRow() or row().
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "coalescent/tree.h"

using TNarrowSiteState = std::int8_t;

class TLocusAsShortIntArray {
public:
  int numGenes = 0;
  int numSites = 0;
  int stateBits = 16;  // 2 (packed), 8 (narrow: TNarrowSiteState) or 16 (TSiteState)

  // Rows are allocated, their contents undefined until filled.
  TLocusAsShortIntArray(int genes, int sites, int bits = 16)
      : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0), stateBits(bits) {
    const size_t bytes = storageBytes(numGenes, numSites, stateBits);
    if (bytes > 0) {
      ownedStates_ = new std::int16_t[(bytes + 1) / 2];
      states_ = ownedStates_;
    }
  }
  // Rows in lent memory of storageBytes(genes, sites, bits) bytes, aligned
  // for a TSiteState, that outlives the table; the table frees nothing of it.
  TLocusAsShortIntArray(int genes, int sites, int bits, void* storage)
      : numGenes(genes > 0 ? genes : 0), numSites(sites > 0 ? sites : 0), stateBits(bits), states_(storage) {}
  TLocusAsShortIntArray(TLocusAsShortIntArray const& other)
      : TLocusAsShortIntArray(other.numGenes, other.numSites, other.stateBits) {
    const size_t bytes = storageBytes(numGenes, numSites, stateBits);
    for (size_t i = 0; i < bytes; ++i) static_cast<char*>(states_)[i] = static_cast<char const*>(other.states_)[i];
  }
  TLocusAsShortIntArray& operator=(TLocusAsShortIntArray const&) = delete;
  ~TLocusAsShortIntArray() { deleteLocus(); }

  // Bytes of a block that holds a table and its rows (makeInBlock).
  static size_t blockBytes(int genes, int sites, int bits) { return headerBytes() + storageBytes(genes, sites, bits); }
  // A table made in lent memory of blockBytes(genes, sites, bits) bytes,
  // 16-byte aligned, that outlives it; its rows follow it. Deleted
  // like any table, it frees nothing of the block.
  static TLocusAsShortIntArray* makeInBlock(void* block, int genes, int sites, int bits) {
    auto* table = ::new (block) TLocusAsShortIntArray(genes, sites, bits, static_cast<char*>(block) + headerBytes());
    table->inLentBlock_ = true;
    return table;
  }
  // delete of a table: its memory goes back to the heap unless it was lent.
  void operator delete(TLocusAsShortIntArray* table, std::destroying_delete_t) {
    const bool lent = table->inLentBlock_;
    table->~TLocusAsShortIntArray();
    if (!lent) ::operator delete(table);
  }

  // Bytes of one row, and of the states of a table of genes x sites.
  static size_t rowBytes(int sites, int bits) {
    const size_t s = sites > 0 ? static_cast<size_t>(sites) : 0;
    return bits == 2 ? (s + 3) / 4 : s * (bits == 8 ? sizeof(TNarrowSiteState) : sizeof(TSiteState));
  }
  static size_t storageBytes(int genes, int sites, int bits) {
    return (genes > 0 ? static_cast<size_t>(genes) : 0) * rowBytes(sites, bits);
  }

  // The states of gene g, by width (null when numSites is 0).
  std::uint8_t* packedRow(int g) { return static_cast<std::uint8_t*>(rowStart(g)); }
  std::uint8_t const* packedRow(int g) const { return static_cast<std::uint8_t const*>(rowStart(g)); }
  TNarrowSiteState* narrowRow(int g) { return static_cast<TNarrowSiteState*>(rowStart(g)); }
  TNarrowSiteState const* narrowRow(int g) const { return static_cast<TNarrowSiteState const*>(rowStart(g)); }
  TSiteState* row(int g) { return static_cast<TSiteState*>(rowStart(g)); }
  TSiteState const* row(int g) const { return static_cast<TSiteState const*>(rowStart(g)); }

  // Where row g starts, whatever the width (null when numSites is 0).
  void const* rowAddress(int g) const { return rowStart(g); }
  // State of site j in a packed row.
  static TSiteState packedState(std::uint8_t const* row, int j) {
    return static_cast<TSiteState>((row[j >> 2] >> (2 * (j & 3))) & 3);
  }
  // State of gene g at site j, whatever the width.
  TSiteState state(int g, int j) const {
    if (stateBits == 2) return packedState(packedRow(g), j);
    return stateBits == 8 ? narrowRow(g)[j] : row(g)[j];
  }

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
  bool inLentBlock_ = false;             // the table lies in lent memory (makeInBlock)

  // Where a block's rows start: after the table, 16 bytes aligned as the block.
  static constexpr size_t headerBytes() { return (sizeof(TLocusAsShortIntArray) + 15) / 16 * 16; }

  void* rowStart(int g) const {
    if (numSites == 0) return nullptr;
    return static_cast<char*>(states_) + static_cast<size_t>(g) * rowBytes(numSites, stateBits);
  }
};

// Calls f with an accessor of gene g's states (state(j) for site j) suited
// to the table's width, so that one loop body serves every width.
template <class F>
auto withStatesOf(TLocusAsShortIntArray const& table, int g, F f) {
  if (table.stateBits == 2) {
    std::uint8_t const* row = table.packedRow(g);
    return f([row](int j) { return TLocusAsShortIntArray::packedState(row, j); });
  }
  if (table.stateBits == 8) {
    TNarrowSiteState const* row = table.narrowRow(g);
    return f([row](int j) { return static_cast<TSiteState>(row[j]); });
  }
  TSiteState const* row = table.row(g);
  return f([row](int j) { return row[j]; });
}
