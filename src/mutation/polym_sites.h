// Mutated sites of a chromosome: one entry per site that carries a state in
// the nodes of the tree, in the order the sites were created, and the texts
// the data writers and the temporary state files use for one state.
//
// A site's index in its chromosome's list is its index over the whole
// chromosome, including sites whose states have already been moved to the
// temporary files.
#pragma once

#include <cstdint>
#include <string>

#include "coalescent/tree.h"
#include "core/arrays.h"

// One mutated site (DNA: a nucleotide hit at least once; MICROSAT and
// STANDARD: every locus, mutated or not). A fresh entry is {-1, -1, 0}.
struct TPolymSiteInfo {
  int64_t position = -1;       // position on the chromosome (of the locus for MICROSAT and STANDARD)
  int dataType = -1;           // DataType of the site's block
  std::uint8_t nucleotideRow = 0;  // DNA: row 0..7 of nucleotideTable used to print the site; 0 otherwise
};

using TPolymSiteList = MY_TArrayAsVector<TPolymSiteInfo>;

// Eight rows of four letters: the letter of DNA state s at a site of row r is
// nucleotideTable[4 r + s]. In every row states 0 and 1 form one transition
// pair (A/G or C/T) and states 2 and 3 the other.
inline constexpr char nucleotideTable[] = "AGCTAGTCGACTGATCCTAGCTGATCAGTCGA";

// Letter of a DNA state in a row; 'N' for a state outside 0..3 (never made by
// the DNA model).
inline char nucleotideLetter(int row, TSiteState state) {
  return state >= 0 && state <= 3 && row >= 0 && row <= 7 ? nucleotideTable[4 * row + state] : 'N';
}

// The site lists of all chromosomes of a replicate, indexed by chromosome.
// Each batch fills the lists of its own chromosomes only, so batches running
// on different threads never share a list.
class TPolymSiteLists {
public:
  TPolymSiteList* lists = nullptr;  // OWNED: numLists lists
  int numLists = 0;

  TPolymSiteLists() = default;
  explicit TPolymSiteLists(int numChromosomes) { renew(numChromosomes); }
  ~TPolymSiteLists() { delete[] lists; }
  TPolymSiteLists(TPolymSiteLists const&) = delete;
  TPolymSiteLists& operator=(TPolymSiteLists const&) = delete;

  // numChromosomes fresh empty lists (the old ones are freed).
  void renew(int numChromosomes);
  TPolymSiteList& operator[](int chromosome) { return lists[chromosome]; }
  TPolymSiteList const& operator[](int chromosome) const { return lists[chromosome]; }
  // Sum of the entries of every list.
  int64_t totalSites() const;
};

// Appends the text of one state of a site, as the project files and the
// temporary state files write it:
//   MICROSAT " ", state + 500, " "; RFLP and STANDARD " ", state, " ";
//   DNA the letter of the state in the site's row, or the state as a number
//   when dnaAsNumber (DNA written as SNP); SNP the state, preceded by " " when
//   the previous site (previousType, -1 for none) was not SNP; FREQ nothing.
void appendSiteText(std::string& text, TSiteState state, TPolymSiteInfo const& site, int previousType,
                    bool dnaAsNumber);
