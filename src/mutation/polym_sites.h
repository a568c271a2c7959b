// Mutated sites of a chromosome: one entry per site that carries a state in
// the nodes of the tree, in the order the sites were created, and the texts
// the data writers and the temporary state files use for one state.
//
// A site's index in its chromosome's list is its index over the whole
// chromosome, including sites whose states have already been moved to the
// temporary files.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "coalescent/tree.h"
#include "core/arrays.h"

class TStateArena;

// One mutated site (DNA: a nucleotide hit at least once; MICROSAT and
// STANDARD: every locus, mutated or not). A fresh entry is {-1, -1, 0}.
//
// The three fields share one 64-bit word: a replicate keeps an entry for
// every site of every chromosome until it is written (millions of entries),
// and each fresh page of them costs more than the shifts that read them.
// Positions keep 56 bits (chromosomes of up to 3.6e16 sites).
struct TPolymSiteInfo {
  int64_t position : 56 = -1;       // position on the chromosome (of the locus for MICROSAT and STANDARD)
  int64_t dataType : 5 = -1;        // DataType of the site's block
  uint64_t nucleotideRow : 3 = 0;   // DNA: row 0..7 of nucleotideTable used to print the site; 0 otherwise
};
static_assert(sizeof(TPolymSiteInfo) == 8, "a site entry takes one 64-bit word");

// The site list of one chromosome: a growable array with the members and
// growth rules of the project's arrays (items, count, capacity, delta; Add
// grows by delta), whose storage may be lent by the caller (lend): the
// replicate driver lends each chromosome's list room next to the chromosome's
// state tables, so that a replicate of many short chromosomes does not make
// one heap block per chromosome. A list that outgrows lent room moves to
// room lent by the same arena, or to storage of its own when the room came
// from elsewhere.
class TPolymSiteList {
public:
  TPolymSiteInfo* items = nullptr;  // capacity entries: the list's own (OWNED) or lent (NOT OWNED, see lend)
  int capacity = 0;                 // entries available in items
  int count = 0;                    // entries in use
  int delta = 10;                   // growth step of Add

  TPolymSiteList() = default;
  TPolymSiteList(int upper, int growth) : delta(growth) { Reallocate(upper + 1); }
  TPolymSiteList(TPolymSiteList const& other);
  TPolymSiteList& operator=(TPolymSiteList const& other);
  ~TPolymSiteList() { release(); }

  // Appends; grows by delta entries when full. Returns the new count.
  int Add(TPolymSiteInfo const& site) {
    if (count == capacity) [[unlikely]]
      moveTo(capacity + (delta > 0 ? delta : 1));
    // One 64-bit store: assigning the fields would read the entry first,
    // and the list's room is mostly fresh memory.
    std::memcpy(items + count, &site, sizeof site);
    return ++count;
  }
  TPolymSiteInfo& operator[](int i) { return items[i]; }
  TPolymSiteInfo const& operator[](int i) const { return items[i]; }
  int GetItemsInContainer() const { return count; }
  int getCapacity() const { return capacity; }
  void Flush() { count = 0; }
  // Drops every entry and provides n fresh ones of the list's own; count becomes 0.
  void Reallocate(int n);
  // Drops every entry; the list uses the n entries at `room` (contents
  // undefined until added), which the caller keeps alive as long as the list
  // uses them; the list never frees them. With an arena (which lent the
  // room), a list that outgrows the room takes a larger one from it.
  void lend(TPolymSiteInfo* room, int n, TStateArena* arena = nullptr);
  bool isLent() const { return lent_; }

private:
  bool lent_ = false;  // items is lent memory
  TStateArena* arena_ = nullptr;  // NOT OWNED: lends larger room to a lent list that outgrows its own
  void moveTo(int n);  // n entries of the list's own, the old ones kept
  void release();
};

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
  ~TPolymSiteLists() { release(); }
  TPolymSiteLists(TPolymSiteLists const&) = delete;
  TPolymSiteLists& operator=(TPolymSiteLists const&) = delete;

  // numChromosomes fresh empty lists (the old ones are freed). The lists are
  // made by numThreads threads (-c, as batchThreadCount reads it), each its
  // own consecutive share: 10^5 lists take 2.4 MB of fresh memory, whose
  // pages faulted in by one thread held the other one idle before the
  // batches of a data run.
  void renew(int numChromosomes, int numThreads = 1);
  // Frees every list, with numThreads threads as renew makes them.
  void release(int numThreads = 1);
  TPolymSiteList& operator[](int chromosome) { return lists[chromosome]; }
  TPolymSiteList const& operator[](int chromosome) const { return lists[chromosome]; }
  // Sum of the entries of every list.
  int64_t totalSites() const;
  // Whether some list holds an entry (stops at the first one).
  bool anySite() const;
};

// Appends the text of one state of a site, as the project files and the
// temporary state files write it:
//   MICROSAT " ", state + 500, " "; RFLP and STANDARD " ", state, " ";
//   DNA the letter of the state in the site's row, or the state as a number
//   when dnaAsNumber (DNA written as SNP); SNP the state, preceded by " " when
//   the previous site (previousType, -1 for none) was not SNP; FREQ nothing.
void appendSiteText(std::string& text, TSiteState state, TPolymSiteInfo const& site, int previousType,
                    bool dnaAsNumber);

// Number of characters of the text of one site of type dataType that starts
// at `at` in a gene's temporary file (the reverse of appendSiteText): 1 for
// DNA, " <number> " for MICROSAT, RFLP and STANDARD, 0 for FREQ.
// std::string_view::npos when the text there is not such a site (a damaged
// file), and always for SNP, whose states are written without separators.
size_t siteTextLength(std::string_view text, size_t at, int dataType);
