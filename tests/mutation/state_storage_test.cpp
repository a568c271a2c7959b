// Where the data of a replicate live until it is written: the batch arena,
// state tables in lent memory, and site lists whose room is lent.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <cstring>
#include <vector>

#include "coalescent/locus_states.h"
#include "mutation/leaf_state_store.h"
#include "mutation/mutation_context.h"
#include "mutation/polym_sites.h"
#include "mutation/state_arena.h"
#include "mutation_fixtures.h"

using namespace vlmtest;

namespace {

// Tests the absolute address, not an offset within the arena, so memory whose start is itself
// misaligned would be caught too.
bool aligned(void const* p) { return reinterpret_cast<std::uintptr_t>(p) % TStateArena::kAlign == 0; }

// ---- leaf-state store ----

// Reserved room reads 0 in every row whatever the store held before; every
// site keeps its states as the store takes more chunks, whether a finished
// chunk was packed to two bits (states 0 .. 3 only) or kept whole (one state
// beyond); each row reads back run by run; and the store serves another
// width after reset (wider rows than its blocks hold included) and after a
// release.
TEST(LeafStateStore, ReservedRoomIsAncestralAndSitesKeepTheirStatesThroughGrowthAndPacking) {
  // The value is a plain function pointer, not a std::function, because the run check below
  // compares it with that of the third case. The lambdas therefore cannot capture anything.
  struct Case {
    char const* name;
    TSiteState (*value)(int node, int site);
    bool packed;  // finished chunks are expected packed
  };
  const Case cases[] = {
      {"beyond two bits", [](int node, int site) { return static_cast<TSiteState>(7 * node - 3 * site + 1); }, false},
      {"nucleotides", [](int node, int site) { return static_cast<TSiteState>((5 * node + 3 * site + node * site) % 4); }, true},
      {"one microsatellite in the second chunk", [](int node, int site) {
         // Each width tried has at least two rows, so node 1 exists and its state -2 at site 70 is
         // written in each pass. That single state has to keep its chunk whole for all rows, not
         // just for row 1.
         return static_cast<TSiteState>(node == 1 && site == 70 ? -2 : (node + site) % 4);
       }, true},
  };
  // One store goes through all cases and widths, so each reset meets leftovers of other states, of
  // another width and of packed as well as whole chunks.
  TLeafStateStore store;
  for (Case const& c : cases) {
    for (int width : {9, 3, 700, 5000, 2}) {
      SCOPED_TRACE(std::string(c.name) + ", width " + std::to_string(width));
      store.reset(width);
      ASSERT_EQ(store.chunkSites() % 4, 0) << "packing four states a byte needs runs of whole bytes";
      // With chunks of 64 sites, for example, this gives 5 * 64 / 2 + 3 = 163 sites: two full
      // chunks and 35 sites of a third.
      const int sites = 5 * store.chunkSites() / 2 + 3;  // three chunks, the last one partly used
      for (int j = 0; j < sites; ++j) {
        // Room is asked for only when the last reservation is used up, in requests of changing
        // length. If each call gives just what it asks for, sites 0, 1, 3 and 7 ask for 1, 2, 4
        // and 8, so that reservations come to cross chunk borders.
        if (store.reservedSites() == 0) store.reserve(1 + j % 150);
        const int site = store.addSite();
        ASSERT_EQ(site, j);
        for (int r = 0; r < store.width(); ++r) {
          // The zero must be read before the state is written, as this is the only moment that
          // shows what the reserved room held.
          ASSERT_EQ(store.state(r, site), 0) << "room of row " << r << " site " << site;
          // A column starts at row 0 of the site, and the states of successive rows lie stride()
          // entries apart. The cast makes the product size_t, so it is not computed in int.
          store.column(site)[static_cast<size_t>(r) * store.stride()] = c.value(r, site);
        }
      }
      ASSERT_EQ(store.numSites(), sites);
      for (int r = 0; r < store.width(); ++r) {
        // Reading waits until all sites are added, so states of finished chunks are read in their
        // final form, packed or whole.
        for (int j = 0; j < sites; ++j) ASSERT_EQ(store.state(r, j), c.value(r, j)) << r << " " << j;
        // Holds the site at which the next run must start. Equality with each run's first site
        // rules out gaps, overlaps and wrong order, and the check after the loop rules out a
        // missing end.
        int next = 0;
        store.forEachRun(r, [&](TLeafStateStore::TRun const& run) {
          ASSERT_EQ(run.first, next) << "runs out of order or overlapping";
          const int chunk = run.first / store.chunkSites();
          // Comparing function pointers picks out the microsatellite case, where only the chunk
          // with site 70 stays whole. With chunks of 64 sites that is chunk 70 / 64 = 1.
          const bool wideChunk = !c.packed || (c.value == cases[2].value && chunk == 70 / store.chunkSites());
          // The run that reaches the last site lies in the partly used chunk, which is still open
          // and so is expected whole even when its states would fit two bits.
          const bool last = run.first + run.count == sites;
          EXPECT_EQ(run.packed != nullptr, !last && !wideChunk) << "chunk " << chunk;
          for (int j = 0; j < run.count; ++j) {
            const int s = run.first + j;
            // Four states share a byte, the first in the lowest bits. Entry 6 of a run is in byte
            // 1, shifted down by 4 bits and masked with 3.
            const TSiteState got =
                run.wide ? run.wide[j] : static_cast<TSiteState>((run.packed[j / 4] >> (2 * (j % 4))) & 3);
            ASSERT_EQ(got, c.value(r, s)) << r << " " << s;
          }
          next = run.first + run.count;
        });
        ASSERT_EQ(next, sites) << "runs do not cover row " << r;
      }
    }
  }
  // Clearing drops sites and reserved room but keeps the width, here 2 from the last pass, which
  // is why the next loop reads two rows without a reset.
  store.clear();
  EXPECT_EQ(store.reservedSites(), 0);
  store.reserve(40);
  EXPECT_EQ(store.reservedSites(), 40);
  for (int j = 0; j < 40; ++j) {
    ASSERT_EQ(store.addSite(), j);
    for (int r = 0; r < 2; ++r) ASSERT_EQ(store.state(r, j), 0) << "cleared room holds old states";
  }
  // The argument acts as a size limit: a store below it keeps its sites, while a limit of 0 makes
  // this one give up its memory. The width outlasts that too, since row 1 is read afterwards
  // without a reset.
  store.release(size_t{1} << 30);
  EXPECT_EQ(store.numSites(), 40) << "a small store is kept as it is";
  store.release(0);
  EXPECT_EQ(store.numSites(), 0);
  store.reserve(3);
  ASSERT_EQ(store.addSite(), 0);
  EXPECT_EQ(store.state(1, 0), 0) << "room after a release holds old states";
  store.reset(0);
  store.reserve(10);
  EXPECT_EQ(store.reservedSites(), 0) << "a store without rows has no room";
}

// ---- arena ----

TEST(StateArena, BlocksAreAlignedDisjointAndKeepTheirContents) {
  TStateArena arena;
  // Sizes from a byte to several chunks, so that blocks fall in many chunks.
  const size_t sizes[] = {1, 15, 16, 17, 1000, 300000, 5u << 20, 40u << 20, 3, 64};
  std::vector<std::pair<unsigned char*, size_t>> blocks;
  for (int round = 0; round < 3; ++round) {
    for (size_t n : sizes) {
      auto* p = static_cast<unsigned char*>(arena.allocate(n));
      ASSERT_TRUE(aligned(p)) << n;
      // Each block is filled with its own index. Three rounds of ten sizes give indexes 0 to 29,
      // which fit a byte, so no two blocks share a pattern and a stray write shows.
      std::memset(p, static_cast<int>(blocks.size() & 0xff), n);
      blocks.emplace_back(p, n);
    }
  }
  for (size_t b = 0; b < blocks.size(); ++b) {
    auto [p, n] = blocks[b];
    // Sampling about one byte in 4093 keeps the 40 MiB blocks quick to check. The last byte is
    // tested separately, because the steps seldom land on it and an overlap would often touch it
    // first.
    for (size_t i = 0; i < n; i += 4093) ASSERT_EQ(p[i], b & 0xff) << "block " << b << " was overwritten";
    ASSERT_EQ(p[n - 1], b & 0xff);
    for (size_t o = 0; o < blocks.size(); ++o) {
      if (o == b) continue;
      ASSERT_TRUE(blocks[o].first + blocks[o].second <= p || p + n <= blocks[o].first) << b << " " << o;
    }
  }
}

// Addresses repeat only because the second pass asks for the same sizes in the same order. The
// sizes run from 100 to 799 bytes, hence the lower bound of 2000 * 100 on the bytes used.
TEST(StateArena, ResetReusesTheSameMemoryInTheSameOrder) {
  TStateArena arena;
  std::vector<void*> first;
  for (int i = 0; i < 2000; ++i) first.push_back(arena.allocate(static_cast<size_t>(100 + i % 700)));
  const size_t used = arena.used();
  EXPECT_GE(used, size_t{2000} * 100);
  arena.reset();
  EXPECT_EQ(arena.used(), 0u);
  for (int i = 0; i < 2000; ++i) ASSERT_EQ(arena.allocate(static_cast<size_t>(100 + i % 700)), first[static_cast<size_t>(i)]) << i;
  EXPECT_EQ(arena.used(), used);
}

TEST(StateArena, ShrinkLastGivesBackOnlyTheEndOfTheLatestBlock) {
  TStateArena arena;
  auto* a = static_cast<char*>(arena.allocate(1000));
  // The 40 kept bytes round up to 48, the next multiple of 16, which is where the following block
  // must begin. In the same way the 10 bytes of b take up 16.
  arena.shrinkLast(a, 40);
  auto* b = static_cast<char*>(arena.allocate(10));
  EXPECT_EQ(b, a + 48) << "the next block starts after the kept bytes, aligned";
  arena.shrinkLast(a, 0);  // not the latest block any more: nothing happens
  auto* c = static_cast<char*>(arena.allocate(10));
  EXPECT_EQ(c, b + 16);
  arena.shrinkLast(c, 0);
  EXPECT_EQ(arena.allocate(10), c) << "a block cut to nothing is handed out again";
}

// ---- state tables ----

TEST(StateTables, RowsLieOneAfterTheOtherInOwnOrLentMemoryInEveryWidth) {
  for (int bits : {2, 8, 16})
    for (bool lent : {false, true}) {
      SCOPED_TRACE(std::string(lent ? "lent, " : "own, ") + std::to_string(bits) + " bits");
      const int genes = 5;
      const int sites = 7;
      const size_t rowBytes = TLocusAsShortIntArray::rowBytes(sites, bits);
      // Seven states of two bits are 14 bits, rounded up to 2 bytes; the wider forms take 7 and 14
      // bytes. Rows follow each other without padding, so five genes need 10, 35 or 70 bytes.
      EXPECT_EQ(rowBytes, bits == 2 ? 2u : static_cast<size_t>(sites * bits / 8));
      const size_t bytes = TLocusAsShortIntArray::storageBytes(genes, sites, bits);
      EXPECT_EQ(bytes, genes * rowBytes);
      // Elements of max_align_t give the lent memory the strictest ordinary alignment. The
      // division rounds down, so one extra element covers the remainder and the other leaves room
      // for the guard byte.
      std::vector<std::max_align_t> storage(bytes / sizeof(std::max_align_t) + 2);
      auto* base = reinterpret_cast<char*>(storage.data());
      base[bytes] = 'x';  // just past the lent memory
      {
        // Both branches are temporaries of the table's type, so C++17 builds the chosen one
        // directly in place. A copy would own its rows, and the lent case would no longer test
        // lent memory.
        TLocusAsShortIntArray table =
            lent ? TLocusAsShortIntArray(genes, sites, bits, base) : TLocusAsShortIntArray(genes, sites, bits);
        auto value = [&](int g, int s) {
          // The values suit each width: 0 to 3 in two bits, -6 to 80 in eight, and -6 to 400 in
          // sixteen, so sign and states beyond one byte are covered.
          return static_cast<TSiteState>(bits == 2 ? (g + s) % 4 : bits == 8 ? 20 * g - s : 100 * g - s);
        };
        for (int g = 0; g < genes; ++g) {
          if (bits == 2) {
            std::uint8_t* row = table.packedRow(g);
            // The row is zeroed first because states are ORed in. Gene 1 at site 5 has state 2,
            // which goes to byte 1 shifted by 2 bits, adding 8.
            for (size_t b = 0; b < rowBytes; ++b) row[b] = 0;
            for (int s = 0; s < sites; ++s) row[s / 4] = static_cast<std::uint8_t>(row[s / 4] | value(g, s) << (2 * (s % 4)));
          }
          for (int s = 0; s < sites && bits == 8; ++s) table.narrowRow(g)[s] = static_cast<TNarrowSiteState>(value(g, s));
          for (int s = 0; s < sites && bits == 16; ++s) table.row(g)[s] = value(g, s);
        }
        for (int g = 0; g + 1 < genes; ++g)
          EXPECT_EQ(static_cast<char const*>(table.rowAddress(g + 1)), static_cast<char const*>(table.rowAddress(g)) + rowBytes);
        if (lent) {
          EXPECT_EQ(table.rowAddress(0), base);
        }
        TLocusAsShortIntArray copy(table);
        EXPECT_NE(copy.rowAddress(0), table.rowAddress(0)) << "a copy owns its rows";
        EXPECT_EQ(copy.stateBits, bits);
        for (int g = 0; g < genes; ++g)
          for (int s = 0; s < sites; ++s) {
            ASSERT_EQ(table.state(g, s), value(g, s));
            ASSERT_EQ(copy.state(g, s), value(g, s));
            ASSERT_EQ(withStatesOf(table, g, [s](auto state) { return state(s); }), value(g, s));
          }
      }
      // Table and copy have been destroyed by now, so this also covers anything their destructors
      // might write.
      EXPECT_EQ(base[bytes], 'x') << "the table wrote past its lent memory";
    }
}

// A table made in an arena's block, rows after it, is deleted like one of
// the heap (by its owner's array): the block is not freed (a sanitized build
// reports a free of memory malloc did not hand out) nor written past.
TEST(StateTables, ATableMadeInLentMemoryLiesBeforeItsRowsAndFreesNothing) {
  for (int bits : {2, 16}) {
    SCOPED_TRACE(bits);
    const int genes = 4;
    const int sites = 9;
    const size_t bytes = TLocusAsShortIntArray::blockBytes(genes, sites, bits);
    EXPECT_GE(bytes, sizeof(TLocusAsShortIntArray) + TLocusAsShortIntArray::storageBytes(genes, sites, bits));
    std::vector<std::max_align_t> storage(bytes / sizeof(std::max_align_t) + 2);
    auto* block = reinterpret_cast<char*>(storage.data());
    block[bytes] = 'x';
    MY_TIArrayAsVector<TLocusAsShortIntArray> tables(2, 2);
    tables.ownsItems = true;
    TLocusAsShortIntArray* table = TLocusAsShortIntArray::makeInBlock(block, genes, sites, bits);
    EXPECT_EQ(static_cast<void*>(table), block);
    auto const* rows = static_cast<char const*>(table->rowAddress(0));
    EXPECT_GE(rows, block + sizeof(TLocusAsShortIntArray));
    // The rows end exactly where the block ends, so any padding needed for alignment lies between
    // the object and its first row.
    EXPECT_EQ(rows + TLocusAsShortIntArray::storageBytes(genes, sites, bits), block + bytes);
    for (int g = 0; g < genes; ++g)
      for (int s = 0; s < sites; ++s) {
        if (bits == 2) {
          std::uint8_t* row = table->packedRow(g);
          // The first site of each byte clears it before states are ORed in: sites 0, 4 and 8
          // clear bytes 0, 1 and 2.
          if (s % 4 == 0) row[s / 4] = 0;
          row[s / 4] = static_cast<std::uint8_t>(row[s / 4] | ((g + s) % 4) << (2 * (s % 4)));
        } else {
          table->row(g)[s] = static_cast<TSiteState>(100 * g - s);
        }
      }
    for (int g = 0; g < genes; ++g)
      for (int s = 0; s < sites; ++s) ASSERT_EQ(table->state(g, s), bits == 2 ? (g + s) % 4 : 100 * g - s);
    ASSERT_NE(tables.Add(table), 0);
    // The owning array deletes both tables the same way, so each table itself must know whether
    // its memory came from the heap.
    ASSERT_NE(tables.Add(new TLocusAsShortIntArray(genes, sites, bits)), 0);  // one of the heap beside it
    tables.Flush();
    EXPECT_EQ(block[bytes], 'x') << "the table wrote past its block";
  }
}

TEST(StateTables, EmptyTablesHaveNullRows) {
  TLocusAsShortIntArray own(3, 0);
  std::vector<std::max_align_t> storage(4);
  // The lent pointer is not null, yet without sites the rows are: a null row means an empty table,
  // not a lack of memory.
  TLocusAsShortIntArray lent(3, 0, 2, storage.data());
  for (TLocusAsShortIntArray const* t : {&own, &lent})
    for (int g = 0; g < 3; ++g) EXPECT_EQ(t->rowAddress(g), nullptr);
  EXPECT_EQ(TLocusAsShortIntArray::storageBytes(3, 0, 16), 0u);
}

// ---- site lists ----

TEST(SiteLists, ALentListGrowsInTheArenaThatLentItsRoom) {
  TStateArena arena;
  TPolymSiteList list;
  list.delta = 3;
  auto* room = static_cast<TPolymSiteInfo*>(arena.allocate(2 * sizeof(TPolymSiteInfo)));
  // Passing the arena along with the room lets the list fetch larger rooms there. Nine entries
  // cannot fit the first room of two, so it must move at least once.
  list.lend(room, 2, &arena);
  for (int i = 0; i < 9; ++i) list.Add(TPolymSiteInfo{10 * i, DNA, static_cast<std::uint8_t>(i % 8)});
  EXPECT_TRUE(list.isLent()) << "the larger rooms are lent by the arena";
  EXPECT_NE(list.items, room);
  EXPECT_GE(list.capacity, 9);
  ASSERT_EQ(list.count, 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(list[i].position, 10 * i);
    EXPECT_EQ(list[i].nucleotideRow, i % 8);
  }
  auto const* after = static_cast<char const*>(arena.allocate(1));
  EXPECT_GE(after, reinterpret_cast<char const*>(list.items + list.capacity)) << "the list's room is not handed out again";
}

TEST(SiteLists, ALentListMovesToItsOwnStorageWhenItOutgrowsTheRoom) {
  TStateArena arena;
  TPolymSiteList list;
  list.delta = 3;
  auto* room = static_cast<TPolymSiteInfo*>(arena.allocate(4 * sizeof(TPolymSiteInfo)));
  // No arena is passed here, so the fifth entry sends the list to storage of its own, with
  // capacity 4 + 3 = 7 and the four earlier entries carried over.
  list.lend(room, 4);
  for (int i = 0; i < 4; ++i) list.Add(TPolymSiteInfo{10 * i, DNA, static_cast<std::uint8_t>(i)});
  EXPECT_TRUE(list.isLent());
  EXPECT_EQ(list.items, room);
  list.Add(TPolymSiteInfo{40, MICROSAT, 0});
  EXPECT_FALSE(list.isLent());
  EXPECT_NE(list.items, room);
  EXPECT_EQ(list.capacity, 7) << "grows by its step, as every growable array";
  ASSERT_EQ(list.count, 5);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(list[i].position, 10 * i);
    EXPECT_EQ(list[i].nucleotideRow, i);
  }
  EXPECT_EQ(list[4].dataType, MICROSAT);

  // The copy is taken before the list is lent room again and loses its entries. That it still
  // reads back five shows that it shares neither count nor storage with its source.
  TPolymSiteList copy(list);
  list.lend(room, 4);  // drops the entries
  EXPECT_EQ(list.count, 0);
  ASSERT_EQ(copy.count, 5);
  EXPECT_EQ(copy[3].position, 30);
  TPolymSiteList assigned;
  assigned = copy;
  EXPECT_EQ(assigned[4].position, 40);
  EXPECT_FALSE(assigned.isLent());
}

// ---- the states stored by the mutation code ----

class StoredStates : public WithMutationDefaults {};

TEST_F(StoredStates, TablesInTheArenaHoldTheSampledGenesStates) {
  TStateArena arena;
  MutationRig rig({1000, 1000}, {4, 3}, 21, 3, 0.01);
  rig.ctx.arena = &arena;
  rig.coll().ReserveLoci(3);
  for (int c = 0; c < 3; ++c) {
    ASSERT_TRUE(rig.grow());
    rig.begin(c);
    // At least one mutation is required, as tables without sites would pass the state comparisons
    // without testing anything.
    ASSERT_GT(rig.ctx.sprinkleDNAMutationsNoRec(0, 500, 1e-4, 0.5, rig.tree().root->calcTreeSizeC()), 0);
    // Measured after the mutations are placed, so that the difference counts only what storing the
    // states takes from the arena.
    const size_t before = arena.used();
    ASSERT_TRUE(rig.ctx.storeChromosomeStates());
    size_t expected = 0;
    for (int d = 0; d < 2; ++d) {
      TDeme const& deme = rig.coll().demes[d];
      ASSERT_EQ(deme.loci.count, c + 1);
      TLocusAsShortIntArray const& table = *deme.loci[c];
      ASSERT_EQ(table.numSites, rig.ctx.polSites->count);
      EXPECT_EQ(table.stateBits, 2) << "DNA states take two bits each";
      expected += TLocusAsShortIntArray::blockBytes(table.numGenes, table.numSites, 2);
      for (int g = 0; g < table.numGenes; ++g)
        for (int s = 0; s < table.numSites; ++s) ASSERT_EQ(table.state(g, s), rig.state(rig.gene(d, g), s));
    }
    EXPECT_GE(arena.used() - before, expected) << "the tables and their rows are in the arena";
    // Each of the two demes gets one block, and rounding it up may cost at most one alignment
    // step, hence the allowance of two.
    EXPECT_LE(arena.used() - before, expected + 2 * TStateArena::kAlign);
  }
}

TEST_F(StoredStates, TablesTakeTheFewestBitsThatHoldEveryState) {
  // STANDARD alleles count the mutations above a gene: at the high rate
  // genes carry hundreds, at the middle one dozens, at the low one a few.
  for (double rate : {1e-4, 0.01, 0.5}) {
    SCOPED_TRACE(rate);
    MutationRig rig({1000, 1000}, {4, 3}, 33, 1, 0.01);
    rig.coll().ReserveLoci(1);
    ASSERT_TRUE(rig.grow());
    rig.begin();
    // Zero mutations are acceptable at the low rate; only a negative result means failure.
    for (long locus = 0; locus < 6; ++locus) ASSERT_GE(rig.ctx.sprinkleStandardLocus(locus, rate), 0);
    ASSERT_TRUE(rig.ctx.storeChromosomeStates());
    for (int d = 0; d < 2; ++d) {
      TLocusAsShortIntArray const& table = *rig.coll().demes[d].loci[0];
      // Starting both bounds at 0 cannot distort the expected width, since 0 fits in all three.
      int lowest = 0;
      int highest = 0;
      for (int g = 0; g < table.numGenes; ++g)
        for (int s = 0; s < table.numSites; ++s) {
          const int state = rig.state(rig.gene(d, g), s);
          lowest = std::min(lowest, state);
          highest = std::max(highest, state);
          ASSERT_EQ(table.state(g, s), state);
        }
      // The width is worked out for each deme's table from its own genes, so two demes may differ.
      // A highest state of 3 needs 2 bits, 4 needs 8, and 128 needs 16.
      const int bits = lowest >= 0 && highest <= 3 ? 2 : lowest >= -128 && highest <= 127 ? 8 : 16;
      EXPECT_EQ(table.stateBits, bits);
      // Without this check the test could pass even if no table ever reached the widest form.
      if (rate > 0.1) {
        EXPECT_EQ(table.stateBits, 16) << "this rate gives alleles beyond one byte";
      }
    }
  }
}

}  // namespace
