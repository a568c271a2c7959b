/*
 * Holds per-chromosome lists of polymorphic sites and writes or measures the text of a single
 * site's state. TPolymSiteLists keeps one block of raw memory in which renew constructs the lists
 * and release destroys them, both split into shares across threads. Each TPolymSiteList holds its
 * sites either in a heap array it owns or in room lent to it, and lent_ decides whether release
 * deletes that array. appendSiteText and siteTextLength must agree on the layout of a site, so a
 * change to one needs the same change in the other.
 */
#include "mutation/polym_sites.h"

#include <charconv>
#include <memory>
#include <new>
#include <vector>

#include "core/batch_runner.h"
#include "core/large_blocks.h"
#include "input/model_records.h"
#include "mutation/state_arena.h"

namespace {

// work(range) on consecutive shares of [0, numLists), one per thread.
template <class Work>
void onShares(int numLists, int numThreads, Work const& work) {
  const std::vector<TBatchRange> shares = planBatches(numLists, batchThreadCount(numThreads));
  (void)runBatchesOnWorkers(static_cast<int>(shares.size()), numThreads, [&](int share) {
    work(shares[static_cast<size_t>(share)]);
    return true;
  });
}

}  // namespace

void TPolymSiteLists::renew(int numChromosomes, int numThreads) {
  // The old lists go first, so a count of zero or less, or a failed allocation, leaves an empty
  // object.
  release(numThreads);
  if (numChromosomes <= 0) return;
  // Raw room first, so that each thread faults in the pages of its own share
  // of lists as it makes them; huge pages from a megabyte on (10^5 lists
  // took 590 fresh 4 KiB pages, about 6 ms, where two huge pages take 0.1 ms).
  auto* room = static_cast<TPolymSiteList*>(allocateLargeBlock(static_cast<size_t>(numChromosomes) * sizeof(TPolymSiteList)));
  if (!room) throw std::bad_alloc();
  onShares(numChromosomes, numThreads, [room](TBatchRange range) {
    std::uninitialized_default_construct(room + range.first, room + range.last);
  });
  lists = room;
  numLists = numChromosomes;
}

void TPolymSiteLists::release(int numThreads) {
  if (lists) {
    // The block is raw memory, so the destructors must run here before it is given back, while
    // numLists still holds the old count.
    onShares(numLists, numThreads, [this](TBatchRange range) { std::destroy(lists + range.first, lists + range.last); });
    releaseLargeBlock(lists);
  }
  lists = nullptr;
  numLists = 0;
}

bool TPolymSiteLists::anySite() const {
  for (int c = 0; c < numLists; ++c)
    if (lists[c].count > 0) return true;
  return false;
}

TPolymSiteList::TPolymSiteList(TPolymSiteList const& other) : delta(other.delta) {
  // The copy gets its own heap array of the same capacity, even when the source uses lent room.
  Reallocate(other.capacity);
  for (int i = 0; i < other.count; ++i) items[i] = other.items[i];
  count = other.count;
}

TPolymSiteList& TPolymSiteList::operator=(TPolymSiteList const& other) {
  if (this == &other) return *this;
  Reallocate(other.capacity);
  for (int i = 0; i < other.count; ++i) items[i] = other.items[i];
  count = other.count;
  delta = other.delta;
  return *this;
}

// Leaves count and capacity untouched; Reallocate, lend and moveTo set capacity themselves after
// calling it.
void TPolymSiteList::release() {
  if (!lent_) delete[] items;
  items = nullptr;
  lent_ = false;
  arena_ = nullptr;
}

void TPolymSiteList::Reallocate(int n) {
  // Allocating before release means that a throwing new leaves the old sites in place. At least
  // one element is allocated, though capacity still says 0 for n = 0.
  auto* fresh = new TPolymSiteInfo[n > 0 ? n : 1]();
  release();
  items = fresh;
  capacity = n > 0 ? n : 0;
  count = 0;
}

void TPolymSiteList::lend(TPolymSiteInfo* room, int n, TStateArena* arena) {
  release();
  items = room;
  lent_ = true;
  arena_ = arena;
  capacity = n > 0 ? n : 0;
  count = 0;
}

// Changes the capacity but keeps the sites, unlike Reallocate, which empties the list.
void TPolymSiteList::moveTo(int n) {
  if (lent_ && arena_) {
    // The arena lends the larger room too (the old one stays unused).
    auto* room = static_cast<TPolymSiteInfo*>(arena_->allocate(sizeof(TPolymSiteInfo) * static_cast<size_t>(n > 0 ? n : 1)));
    for (int i = 0; i < count && i < n; ++i) room[i] = items[i];
    // lent_ stays true, so release will not call delete[] on arena memory.
    items = room;
    capacity = n;
    return;
  }
  auto* fresh = new TPolymSiteInfo[n > 0 ? n : 1]();
  for (int i = 0; i < count && i < n; ++i) fresh[i] = items[i];
  // Must follow the copy, since it drops items. It also clears lent_, so a list lent without an
  // arena owns its array from here on.
  release();
  items = fresh;
  capacity = n;
}

int64_t TPolymSiteLists::totalSites() const {
  int64_t total = 0;
  for (int c = 0; c < numLists; ++c) total += lists[c].count;
  return total;
}

namespace {

void appendNumber(std::string& text, int value) {
  // A 32-bit int needs at most 11 characters, sign included; to_chars writes no terminator, hence
  // the explicit end.
  char digits[16];
  const auto result = std::to_chars(digits, digits + sizeof digits, value);
  text.append(digits, result.ptr);
}

}  // namespace

void appendSiteText(std::string& text, TSiteState state, TPolymSiteInfo const& site, int previousType,
                    bool dnaAsNumber) {
  switch (site.dataType) {
    case MICROSAT:
      text += ' ';
      // State 12 becomes " 512 " with its two spaces.
      appendNumber(text, state + 500);
      text += ' ';
      break;
    case RFLP:
    case STANDARD:
      text += ' ';
      appendNumber(text, state);
      text += ' ';
      break;
    case DNA:
      if (dnaAsNumber)
        appendNumber(text, state);
      else
        text += nucleotideLetter(site.nucleotideRow, state);
      break;
    case SNP:
      // Only the first SNP of a run gets a space: states 0, 1, 1 after another type give " 011".
      if (previousType != SNP) text += ' ';
      appendNumber(text, state);
      break;
    default:  // FREQ: no text
      break;
  }
}

// Returns the number of characters the site takes from at, or npos if none can be read there; 0 is
// a valid length, for FREQ.
size_t siteTextLength(std::string_view text, size_t at, int dataType) {
  constexpr size_t kNotASite = std::string_view::npos;
  switch (dataType) {
    case MICROSAT:
    case RFLP:
    case STANDARD: {
      if (at >= text.size() || text[at] != ' ') return kNotASite;
      size_t j = at + 1;
      if (j < text.size() && text[j] == '-') ++j;
      const size_t digits = j;
      while (j < text.size() && text[j] >= '0' && text[j] <= '9') ++j;
      // Needs at least one digit and the closing space, which counts in the length: " -3 " gives
      // 4.
      if (j == digits || j >= text.size() || text[j] != ' ') return kNotASite;
      return j + 1 - at;
    }
    case DNA:
      return at < text.size() && text[at] != ' ' ? 1 : kNotASite;
    case FREQ:
      return 0;
    default:  // SNP: runs of SNP states have no separator and cannot be told apart
      return kNotASite;
  }
}
