/*
 * Turns the state tables of a replicate into site frequency spectra in two stages that share one
 * flat site index k. createPolymPosVector sets up the index, determineAllelicSiteProperties stores
 * flags and per-pool counts under it, and fillSpectra adds those stored counts into the cells. A
 * bootstrap replaces usedSites between two fills and leaves the classification valid, so the
 * states are not read again. computeObsMAFSandDAFS drives the stages: it classifies if needed,
 * prepares the containers the settings ask for and passes views of them to fillSpectra.
 */
#include "mutation/sim_sfs.h"

#include <algorithm>
#include <ostream>
#include <type_traits>

#include "coalescent/sfs_demes.h"
#include "core/errors.h"
#include "input/sim_settings.h"

namespace {

// Sites classified at a time: the state counts of a chunk stay in cache
// while every gene row of the chunk is added in.
constexpr int kChunk = 1024;

// Names are indexed by the numeric data type, so their order must follow the enumerators, with
// FREQ as the last index.
char const* dataTypeName(int type) {
  static char const* const names[] = {"MICROSAT", "RFLP", "DNA", "SNP", "STANDARD", "FREQ"};
  return type >= 0 && type <= FREQ ? names[type] : "unknown";
}

// Adds the w states of a row to the per-site counts of states 0 .. 3; returns
// non-zero when a state lies outside 0 .. 3.
template <class State>
unsigned tallyStates(State const* row, int w, std::uint32_t* c0, std::uint32_t* c1, std::uint32_t* c2,
                     std::uint32_t* c3) {
  // Gathers the out-of-range tests of the whole row without a branch. It tells that a bad state
  // exists, not where, so the caller searches the row again for its message.
  unsigned outside = 0;
  for (int j = 0; j < w; ++j) {
    // The unsigned conversion turns a negative state into a large value, so the single test s > 3
    // catches both sides of the range. An 8-bit -1, for instance, becomes 255.
    const auto s = static_cast<std::make_unsigned_t<State>>(row[j]);
    c0[j] += s == 0;
    c1[j] += s == 1;
    c2[j] += s == 2;
    c3[j] += s == 3;
    outside |= s > 3;
  }
  return outside;
}

}  // namespace

void TSimulatedSFS::createPolymPosVector(TPolymSiteLists const& lists, std::vector<int64_t> const& chromLengths) {
  totNumSites = 0;
  for (int64_t length : chromLengths) totNumSites += length;
  totNumPolSites = lists.totalSites();
  origSitePositions.clear();
  origSitePositions.reserve(static_cast<size_t>(totNumPolSites));
  // This nesting defines the site index k: with lists of 3 and 2 entries, entry 1 of the second
  // chromosome is site 4. The classification walks the lists in the same order and must keep doing
  // so.
  for (int c = 0; c < lists.numLists; ++c)
    for (int j = 0; j < lists[c].count; ++j) origSitePositions.push_back(TSitePosition{c, j});
  numUsedSites = totNumPolSites;
  usedSites.resize(static_cast<size_t>(numUsedSites));
  for (int64_t i = 0; i < numUsedSites; ++i) usedSites[static_cast<size_t>(i)] = i;
  // The stored flags and counts belong to the previous lists, so the next spectrum has to classify
  // again.
  classified = false;
}

void TSimulatedSFS::updateBootPolymPosVector(GlobalRandom& ran) {
  // Draws from the original entries, not from usedSites, and leaves classified alone because the
  // properties of the original sites do not change. With N = 10, a uniform of 0.37 picks site 3.
  const int64_t n = totNumPolSites;
  numUsedSites = n;
  usedSites.resize(static_cast<size_t>(n));
  const double scale = static_cast<double>(n);
  for (int64_t i = 0; i < n; ++i) {
    // The truncation of u x N; a uniform of exactly 1.0 takes the last site.
    const auto k = static_cast<int64_t>(ran.nextUniform() * scale);
    usedSites[static_cast<size_t>(i)] = k < n ? k : n - 1;
  }
}

int TSimulatedSFS::derivedCopies(int64_t k, int pool) const {
  // Counts are stored site by site with the pools of one site adjacent: with 3 pools, site 4 in
  // pool 2 is at 14. The caller keeps k and pool in range.
  const size_t at = static_cast<size_t>(k) * static_cast<size_t>(numPools) + static_cast<size_t>(pool);
  return wideCounts_ ? static_cast<int>(derived32_[at]) : derived16_[at];
}

int TSimulatedSFS::minorCopies(int64_t k, int pool) const {
  const size_t at = static_cast<size_t>(k) * static_cast<size_t>(numPools) + static_cast<size_t>(pool);
  return wideCounts_ ? static_cast<int>(minor32_[at]) : minor16_[at];
}

bool TSimulatedSFS::determineAllelicSiteProperties(TDemeCollection const& demes, TPolymSiteLists const& lists,
                                                   bool pooled, std::ostream& err) {
  // Cleared first and set again at the very end, so a failure on the way cannot leave half-filled
  // properties marked as valid.
  classified = false;
  if (!pooled) {
    // The pools must be exactly 0 .. P - 1 (the message is written there).
    std::vector<int> sizes;
    if (!getSFSPoolSizes(sfsDemesOf(demes), sizes)) return VLM_FAILED(false);
  }
  // Slot of each deme's genes: its pool, or `numPools` for a sampled deme in no pool.
  std::vector<int> slotOf(static_cast<size_t>(demes.numDemes), -1);
  numPools = 0;
  totSampleSize = 0;
  for (int d = 0; d < demes.numDemes; ++d) {
    TDeme const& deme = demes.demes[d];
    if (deme.sampleSize <= 0) continue;
    totSampleSize += deme.sampleSize;
    const int pool = pooled ? 0 : deme.sfsPool;
    slotOf[static_cast<size_t>(d)] = pool;
    // A deme whose pool is negative does not raise numPools, since pool + 1 is then at most 0. Its
    // genes still count in totSampleSize.
    numPools = std::max(numPools, pool + 1);
  }
  const int slots = numPools + 1;
  // Done after the loop because the spare slot's number is the final numPools. Genes in that slot
  // take part in the choice of the minor allele and in the site flags, but enter no pool's counts.
  for (int& slot : slotOf)
    if (slot < 0) slot = numPools;
  poolSizes.assign(static_cast<size_t>(numPools), 0);
  for (int d = 0; d < demes.numDemes; ++d)
    if (demes.demes[d].sampleSize > 0 && slotOf[static_cast<size_t>(d)] < numPools)
      poolSizes[static_cast<size_t>(slotOf[static_cast<size_t>(d)])] += demes.demes[d].sampleSize;
  wideCounts_ = false;
  // No count of a pool can exceed its size, so 16 bits are enough up to 65535 genes.
  for (int size : poolSizes)
    if (size > 0xFFFF) wideCounts_ = true;

  const auto n = static_cast<size_t>(totNumPolSites);
  const size_t pooledEntries = n * static_cast<size_t>(numPools);
  siteFlags.assign(n, 0);
  minorAllele.assign(n, 0);
  if (wideCounts_) {
    derived32_.assign(pooledEntries, 0);
    minor32_.assign(pooledEntries, 0);
    derived16_.clear();
    minor16_.clear();
  } else {
    derived16_.assign(pooledEntries, 0);
    minor16_.assign(pooledEntries, 0);
    derived32_.clear();
    minor32_.clear();
  }
  // Laid out by slot, then state, then site of the chunk: slot 1, state 2, site 5 is at (1 * 4 +
  // 2) * 1024 + 5 = 6149. Each state's counts are thus contiguous for the tally loop.
  scratch_.assign(static_cast<size_t>(slots) * 4 * kChunk, 0);

  // The ascertainment panel: the first ascertainedSize genes of the ascertained deme.
  int panelDeme = -1;
  int panel = 0;
  if (TSimSettings::SNPascertainment && TSimSettings::ascertainedDeme >= 0 &&
      TSimSettings::ascertainedDeme < demes.numDemes) {
    panelDeme = TSimSettings::ascertainedDeme;
    // The panel cannot be larger than the deme's sample, whose rows are the ones checked below.
    panel = std::min(TSimSettings::ascertainedSize, demes.demes[panelDeme].sampleSize);
  }

  int64_t first = 0;  // index of the chromosome's first site among all sites
  for (int c = 0; c < lists.numLists; ++c) {
    TPolymSiteList const& sites = lists[c];
    const int m = sites.count;
    for (int j = 0; j < m; ++j) {
      const int type = sites.items[j].dataType;
      if (type != DNA && type != SNP) {
        err << "Unable to compute the SFS of simulated data (-d, -m options): chromosome " << c + 1 << " holds "
            << dataTypeName(type) << " loci; only DNA sites (states 0 to 3, written as SNPs with -s) can enter a "
               "site frequency spectrum\n";
        return VLM_FAILED(false);
      }
    }
    // Checks table presence and size before the loops below dereference and index the tables
    // unchecked. A chromosome without sites needs no table, as its chunk loop does not run.
    for (int d = 0; d < demes.numDemes; ++d) {
      TDeme const& deme = demes.demes[d];
      if (deme.sampleSize <= 0 || m == 0) continue;
      TLocusAsShortIntArray const* table = c < deme.loci.count ? deme.loci[c] : nullptr;
      VLM_CHECK_MSG(table && table->numSites >= m && table->numGenes >= deme.sampleSize,
                    "the state tables of a replicate match its site lists");
    }

    for (int j0 = 0; j0 < m; j0 += kChunk) {
      // The last chunk may be shorter: 2500 sites are taken as 1024, 1024 and 452.
      const int w = std::min(kChunk, m - j0);
      // The tallies add to what is there, so counts of the previous chunk have to go. Demes of the
      // same pool rely on this adding to share one slot.
      std::fill(scratch_.begin(), scratch_.end(), 0u);
      for (int d = 0; d < demes.numDemes; ++d) {
        TDeme const& deme = demes.demes[d];
        if (deme.sampleSize <= 0) continue;
        std::uint32_t* counts = scratch_.data() + static_cast<size_t>(slotOf[static_cast<size_t>(d)]) * 4 * kChunk;
        std::uint32_t* c0 = counts;
        std::uint32_t* c1 = counts + kChunk;
        std::uint32_t* c2 = counts + 2 * kChunk;
        std::uint32_t* c3 = counts + 3 * kChunk;
        TLocusAsShortIntArray const& table = *deme.loci[c];
        for (int g = 0; g < deme.sampleSize; ++g) {
          // Branch-free tallies (the loop vectorises); a state outside
          // 0 .. 3 is looked for only when the row holds one.
          const unsigned outside = table.narrow ? tallyStates(table.narrowRow(g) + j0, w, c0, c1, c2, c3)
                                                : tallyStates(table.row(g) + j0, w, c0, c1, c2, c3);
          if (outside) [[unlikely]] {
            for (int j = 0; j < w; ++j) {
              const TSiteState state = table.state(g, j0 + j);
              if (static_cast<std::uint16_t>(state) <= 3) continue;
              err << "non-SNP data in individual no. " << g + 1 << " in population " << d << ", locus no. "
                  << j0 + j + 1 << " (data = <" << state << ">) of chromosome " << c + 1 << " ("
                  << dataTypeName(sites.items[j0 + j].dataType)
                  << " data): only states 0 to 3 can enter the SFS of simulated data (-d, -m options)\n";
              return VLM_FAILED(false);
            }
          }
        }
      }

      for (int j = 0; j < w; ++j) {
        // Index among all sites of the replicate, the same one that usedSites holds.
        const auto k = static_cast<size_t>(first + j0 + j);
        std::uint32_t total[4] = {0, 0, 0, 0};
        for (int slot = 0; slot < slots; ++slot)
          for (int s = 0; s < 4; ++s) total[s] += scratch_[(static_cast<size_t>(slot) * 4 + static_cast<size_t>(s)) * kChunk + static_cast<size_t>(j)];
        int minor = -1;
        int numStates = 0;
        for (int s = 0; s < 4; ++s) {
          if (total[s] == 0) continue;
          ++numStates;
          // The strict comparison leaves a tie with the lower state. Counts 7, 3, 0, 0 give minor
          // 1; counts 2, 8, 0, 0 give minor 0, so the minor allele can be the ancestral one. With
          // a single state, that state is the minor one.
          if (minor < 0 || total[s] < total[minor]) minor = s;
        }
        if (minor < 0) minor = 0;  // a sample without genes
        const std::uint32_t derived = total[1] + total[2] + total[3];
        std::uint8_t flags = 0;
        if (numStates >= 3) flags |= kMultiAllelic;
        if (numStates == 1) flags |= kMonomorphic;
        if (derived == 0) flags |= kNoDerived;
        if (derived == static_cast<std::uint32_t>(totSampleSize)) flags |= kAllDerived;
        // With 10 genes split 5 and 5 either state could be called minor; fill uses this flag to
        // share the site between both choices.
        if (numStates < 3 && 2 * total[minor] == static_cast<std::uint32_t>(totSampleSize)) flags |= kHalfFreq;
        // A panel of one gene cannot show a difference, so no site is flagged then.
        if (panel >= 2 && sites.items[j0 + j].dataType == DNA) {
          TLocusAsShortIntArray const& table = *demes.demes[panelDeme].loci[c];
          const TSiteState reference = table.state(0, j0 + j);
          // One gene that differs from the panel's first gene proves the site polymorphic, so the
          // search can stop there.
          for (int g = 1; g < panel; ++g) {
            if (table.state(g, j0 + j) != reference) {
              flags |= kAscertained;
              break;
            }
          }
        }
        siteFlags[k] = flags;
        minorAllele[k] = static_cast<std::uint8_t>(minor);
        for (int p = 0; p < numPools; ++p) {
          std::uint32_t const* counts = scratch_.data() + static_cast<size_t>(p) * 4 * kChunk + static_cast<size_t>(j);
          // Every tallied gene has a state in 0 .. 3, so the pool's genes without state 0 are
          // exactly the derived ones: 20 genes with 14 copies of state 0 leave 6.
          const std::uint32_t derivedInPool = static_cast<std::uint32_t>(poolSizes[static_cast<size_t>(p)]) - counts[0];
          const std::uint32_t minorInPool = counts[static_cast<size_t>(minor) * kChunk];
          const size_t at = k * static_cast<size_t>(numPools) + static_cast<size_t>(p);
          if (wideCounts_) {
            derived32_[at] = derivedInPool;
            minor32_[at] = minorInPool;
          } else {
            derived16_[at] = static_cast<std::uint16_t>(derivedInPool);
            minor16_[at] = static_cast<std::uint16_t>(minorInPool);
          }
        }
      }
    }
    // Moves past this chromosome's entries so that the next one continues the site index.
    first += m;
  }
  classified = true;
  return true;
}

void TSimulatedSFS::fillSpectra(TSpectraView const* maf, TSpectraView const* daf, bool ascertainment,
                                int64_t maxNumSNPs) {
  // Without a classification the flags and counts would be absent or belong to other sites.
  VLM_CHECK_MSG(classified, "spectra filled from classified sites");
  if (wideCounts_)
    fill(derived32_, minor32_, maf, daf, ascertainment, maxNumSNPs);
  else
    fill(derived16_, minor16_, maf, daf, ascertainment, maxNumSNPs);
}

template <class Count>
void TSimulatedSFS::fill(std::vector<Count> const& derived, std::vector<Count> const& minor, TSpectraView const* maf,
                         TSpectraView const* daf, bool ascertainment, int64_t maxNumSNPs) {
  const int pools = numPools;
  const auto P = static_cast<size_t>(pools);
  // Row length of each pool in a joint spectrum, and the flat-index
  // multiplier of each pool in a multidimensional one (last pool fastest).
  std::vector<size_t> width(P), stride(P);
  // Pools of 4, 2 and 6 genes have widths 5, 3 and 7 and strides 21, 7 and 1. Copies of 2, 1 and 3
  // then fall in flat entry 42 + 7 + 3 = 52. A width is the pool size plus one because zero copies
  // is a class too.
  size_t step = 1;
  for (int p = pools - 1; p >= 0; --p) {
    width[static_cast<size_t>(p)] = static_cast<size_t>(poolSizes[static_cast<size_t>(p)]) + 1;
    stride[static_cast<size_t>(p)] = step;
    step *= width[static_cast<size_t>(p)];
  }
  auto cell = [](TSpectraView const* v, int i, int j) { return v->cells[TSpectraView::cellIndex(i, j)]; };
  // One count per pool (derived copies, or copies of the minor allele) into
  // every spectrum of a view.
  auto add = [&](TSpectraView const* v, auto const& copies, double weight) {
    if (v->multi) {
      size_t index = 0;
      for (size_t p = 0; p < P; ++p) index += static_cast<size_t>(copies(p)) * stride[p];
      v->multi[index] += weight;
      return;
    }
    for (int p = 0; p < pools; ++p) {
      const auto a = static_cast<size_t>(copies(static_cast<size_t>(p)));
      // Each site enters every marginal and every pair once. With 4 genes in pool q, 1 copy in p
      // and 2 in q go to joint entry 1 * 5 + 2 = 7.
      cell(v, p, p)[a] += weight;
      for (int q = 0; q < p; ++q) cell(v, p, q)[a * width[static_cast<size_t>(q)] + static_cast<size_t>(copies(static_cast<size_t>(q)))] += weight;
    }
  };
  auto addToMonomorphicClass = [&](TSpectraView const* v, double amount) {
    if (v->multi) {
      v->multi[0] += amount;
      return;
    }
    for (int p = 0; p < pools; ++p)
      for (int q = 0; q <= p; ++q) cell(v, p, q)[0] += amount;
  };

  // Reset before any site is taken, since the capped loop also uses numTakenSites as its stopping
  // test.
  numTakenSites = 0;
  numMultiAllelicSites = 0;
  numFixedAncestralSites = 0;
  numNoAncestralSites = 0;
  // Original site k taken `times` times. Returns false when it is not taken.
  auto take = [&](size_t k, int64_t times) {
    const std::uint8_t flags = siteFlags[k];
    // Rejected before any counter moves, so such a site does not use up the cap and later counts
    // among the untaken ones.
    if (ascertainment && !(flags & kAscertained)) return false;
    numTakenSites += times;
    if (flags & kNoDerived) numFixedAncestralSites += times;
    if (flags & kAllDerived) numNoAncestralSites += times;
    if (flags & kMultiAllelic) {
      numMultiAllelicSites += times;
      // Counted as taken, hence toward the cap, but added to no spectrum.
      return true;
    }
    const auto weight = static_cast<double>(times);
    Count const* d = derived.data() + k * P;
    Count const* m = minor.data() + k * P;
    // Sites fixed for either kind of state are left out of the DAF and appear in their two
    // counters instead.
    if (daf && !(flags & (kNoDerived | kAllDerived))) add(daf, [d](size_t p) { return d[p]; }, weight);
    if (maf) {
      if (flags & kHalfFreq) {
        // Each choice of minor allele gets half the weight. In a pool of 8 genes with 3 copies of
        // the stored allele, the other has 8 - 3 = 5, so classes 3 and 5 both receive 0.5.
        add(maf, [m](size_t p) { return m[p]; }, 0.5 * weight);
        add(maf, [&](size_t p) { return static_cast<size_t>(poolSizes[p]) - m[p]; }, 0.5 * weight);
      } else if (flags & kMonomorphic) {
        // The only state present is stored as the minor allele, so its counts would point at the
        // full pool sizes; the site belongs in class 0.
        addToMonomorphicClass(maf, weight);
      } else {
        add(maf, [m](size_t p) { return m[p]; }, weight);
      }
    }
    return true;
  };

  if (pools > 0 && maxNumSNPs > 0) {
    // The cap takes the first sites in the order of the used list.
    for (int64_t i = 0; i < numUsedSites && numTakenSites < maxNumSNPs; ++i)
      (void)take(static_cast<size_t>(usedSites[static_cast<size_t>(i)]), 1);
  } else if (pools > 0) {
    // Without a cap the order of the used sites does not matter: each
    // original site is visited once, in order, with the number of times the
    // resample holds it. Every entry is a multiple of 0.5 far below 2^52, so
    // the sums are those of one visit per used site, and the per-site counts
    // are read in order instead of at random.
    timesUsed_.assign(static_cast<size_t>(totNumPolSites), 0);
    // A resample of 2, 0, 2 gives times 1, 0, 2 for sites 0 to 2, and site 2 is then added once
    // with weight 2.
    for (int64_t i = 0; i < numUsedSites; ++i) ++timesUsed_[static_cast<size_t>(usedSites[static_cast<size_t>(i)])];
    for (size_t k = 0; k < timesUsed_.size(); ++k)
      if (timesUsed_[k] > 0) (void)take(k, timesUsed_[k]);
  }
  // Sites outside the taken ones are monomorphic for the spectra. Every
  // entry is a multiple of 0.5 far below 2^52, so adding this last gives the
  // same value as starting from it.
  const auto untaken = static_cast<double>(totNumSites - numTakenSites);
  if (maf) addToMonomorphicClass(maf, untaken);
  if (daf) addToMonomorphicClass(daf, untaken);
}

namespace {

// Creates a container on first use, or zeroes it for the next spectrum.
void prepare(std::unique_ptr<AFS>& spectra, bool isMAF, bool pooled, std::vector<int> const& poolSizes, int genes) {
  if (spectra) {
    // The container keeps the dimensions it was created with, so poolSizes and genes matter at the
    // first call and must stay the same afterwards.
    spectra->resetArrays();
    return;
  }
  spectra = std::make_unique<AFS>(isMAF);
  if (pooled)
    spectra->createPooledArrayOfSize(genes);
  else
    spectra->createArraysForPools(poolSizes);
}

TSpectraView viewOf(AFS& spectra) {
  TSpectraView view;
  // Pushes cells (0,0), (1,0), (1,1), (2,0) and so on, which is the order cellIndex computes.
  for (int i = 0; i < spectra.numPools; ++i)
    for (int j = 0; j <= i; ++j) view.cells.push_back(spectra.cell(i, j));
  return view;
}

}  // namespace

bool TSimulatedSFS::computeObsMAFSandDAFS(TDemeCollection const& demes, TPolymSiteLists const& lists,
                                          std::ostream& err) {
  const bool pooled = TSimSettings::computePooledSFS;
  // The first spectrum of a new site list pays for the classification; its bootstraps find
  // classified still set and skip it.
  if (!classified && !determineAllelicSiteProperties(demes, lists, pooled, err)) return VLM_FAILED(false);
  const bool wantMAF = TSimSettings::compMAF;
  const bool wantDAF = TSimSettings::compDAF;
  TSpectraView maf, daf;

  if (TSimSettings::isMultiSFS) {
    // The tuples hold addresses, so containers created in the loop land in the members and the
    // views filled here are the ones passed on below.
    for (auto [spectra, wanted, isMAF, view] :
         {std::tuple{&simMultiMAF, wantMAF, true, &maf}, std::tuple{&simMultiDAF, wantDAF, false, &daf}}) {
      // Also clears a spectrum that is not wanted this time, so no values of an earlier call
      // remain in it.
      if (*spectra) (*spectra)->resetSFS();
      if (!wanted) continue;
      if (!*spectra) {
        *spectra = std::make_unique<multiSFS>(isMAF);
        if (!(*spectra)->createForPools(poolSizes)) {
          err << "Unable to create the multidimensional SFS of simulated data (-u option)\n";
          // Drops the container that could not be set up, so a later call does not take it for a
          // usable one.
          spectra->reset();
          return VLM_FAILED(false);
        }
      }
      view->multi = (*spectra)->values.data();
    }
  } else {
    // Pooled and per-pool spectra have different shapes, so each mode has its own containers and
    // neither reuses the other's.
    auto& mafSpectra = pooled ? simPooledMAF : simMAF;
    auto& dafSpectra = pooled ? simPooledDAF : simDAF;
    if (mafSpectra && !wantMAF) mafSpectra->resetArrays();
    if (dafSpectra && !wantDAF) dafSpectra->resetArrays();
    if (wantMAF) {
      prepare(mafSpectra, true, pooled, poolSizes, totSampleSize);
      maf = viewOf(*mafSpectra);
    }
    if (wantDAF) {
      prepare(dafSpectra, false, pooled, poolSizes, totSampleSize);
      daf = viewOf(*dafSpectra);
    }
  }
  // A null view makes fill skip that kind of spectrum. Both kinds are filled in one pass over the
  // same taken sites.
  fillSpectra(wantMAF ? &maf : nullptr, wantDAF ? &daf : nullptr, TSimSettings::SNPascertainment,
              TSimSettings::maxNumSNPs);
  return true;
}
