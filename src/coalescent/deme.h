// One deme of a model: its size and growth, its sample, the lineages it holds
// while a genealogy is built, and the destinations of its emigrants.
//
// Direction of migration: the engines run backward in time, so "a lineage of
// deme j moves to deme k" at rate M(j, k) of the matrix in force; forward in
// time that is gene flow from k into j.
//
// Units: sizes in genes (size) and in engine units (sizeCT = genes / kCTTimeUnit);
// growth per generation (growthRate) and per engine time unit (growthRateCT);
// migration rates per lineage and per engine time unit.
#pragma once

#include <cstdint>

#include "coalescent/locus_states.h"
#include "coalescent/tree.h"
#include "core/arrays.h"

class TDemeCollection;
class TMessageSink;
class THistoricalEvent;

// One destination of an emigrant: the rate towards it (per engine time unit,
// as in the matrix) and its deme number.
struct TMigr2Sink {
  float rate = 0;
  short deme = 0;
};

// The destinations of a deme in ascending order of rate; a pair whose rate
// equals existing ones is placed after them. Fixed room (one entry per deme),
// set once, so that rebuilding it during a genealogy allocates nothing.
class TSinkList {
public:
  TMigr2Sink* items = nullptr;  // OWNED: capacity entries
  int count = 0;
  int capacity = 0;

  TSinkList() = default;
  ~TSinkList() { delete[] items; }
  TSinkList(TSinkList const& other);
  TSinkList& operator=(TSinkList const& other);

  void reserve(int n);  // room for n entries; contents dropped when it reallocates
  void clear() { count = 0; }
  bool empty() const { return count == 0; }
  // Ordered insertion (after equal rates). Returns false when the list is full.
  bool insert(float rate, int deme);
  // Removes the pair leading to deme, if any (order of the others kept).
  void remove(int deme);
};

class TDeme {
public:
  double growthRate = 0;      // per generation; positive: larger further in the past
  double size = 1;            // genes, from the model
  int sampleSize = 0;         // sampled genes
  int numLineages = 0;        // lineages in the deme now (== lineages.count())
  int id = 0;                 // deme number
  int sfsPool = -1;           // SFS pool of the deme's sample, -1 for none
  bool noGrowth = true;       // |growthRate| <= 1e-11
  int activePos = -1;         // position in the collection's activeDemes, -1 when empty
  double sampleAge = 0;       // generations; 0 = sampled at present
  MY_TIArrayAsVector<TLocusAsShortIntArray> loci;  // OWNED (ownsItems): states of the sampled genes per chromosome
  bool isDelayed = false;     // sampleAge > 0: the sample enters the genealogy at its age
  double inbreedingCoef = 0;  // F of the deme's sample
  TNodeArray lineages;        // current lineages, NOT OWNED nodes
  TNodeArray recLineages;     // recombination engine's lineage order
  TNodeArray sampledNodes;    // the deme's leaves in leaf order; set per tree allocation, never reordered
  TNodeArray recombinantPool; // recombination engine
  int numRecombinants = 0;    // recombination engine
  double growthRateCT = 0;    // growthRate x kCTTimeUnit
  double emigRate = 0;        // total rate at which one lineage leaves, per engine time unit; 0 while not alive
  double initEmigRate = 0;    // the same under matrix 0
  double sizeCT = 1;          // current scaled size (engine units)
  double initSizeCT = 1;      // size / kCTTimeUnit, set before each replicate
  TSinkList initSinks;        // destinations under matrix 0
  TSinkList sinks;            // destinations under the matrix in force
  bool alive = true;          // size above 0: can hold and receive lineages
  MY_TArrayAsVector<int>* inbredPairs = nullptr;     // OWNED: work list of individual-wise inbreeding
  MY_TArrayAsVector<int>* freedPositions = nullptr;  // OWNED: work list of individual-wise inbreeding

  TDeme();
  ~TDeme();
  TDeme(TDeme const& other);
  // Copies every field except the loci (the target's loci are deleted) and the
  // work lists; pointer arrays are reallocated only when the target is smaller.
  // The node pointers still point into the source's tree: a collection copy
  // re-points them.
  TDeme& operator=(TDeme const& other);

  // Returns the deme to its start state: delayed demes hold no lineage, others
  // their sampled nodes; every sampled node is back in this deme. With
  // nodesKept (recombination only) the nodes are not touched and the three
  // lineage lists are left empty: the caller, which knows the nodes are
  // as a replay left them, fills the lists itself.
  void reset(bool withRecombination, bool nodesKept = false);
  // Takes this deme's leaves from tree positions nextLeaf.. (advancing it).
  // Returns false after a message when the tree has no nodes.
  [[nodiscard]] bool copy_node_pointers(TTree& tree, int& nextLeaf);

  void set_growth_rate(TDemeCollection& collection, double const& rate);
  void addDemeToActiveList(TDemeCollection* collection);
  void removeDemeFromActiveList(TDemeCollection* collection);

  // Coalesces two random lineages at engine time `time`. Returns 1, or 0 when
  // nothing was done (fewer than two lineages, deme not alive, pair not found).
  // Defined inline in deme_collection.h, and always inlined: it is the
  // innermost step of every engine, and a call cost about a tenth of it.
  [[nodiscard, gnu::always_inline]] inline int implementCoalEventCT(TDemeCollection& collection, double const& time,
                                                                    bool record);
  // Moves one random lineage to a destination drawn from sinks. Returns the
  // destination, or -1 when nothing moved.
  int implementMigrEventCT(TDemeCollection& collection, double const& time, bool record);
  // Moves one random lineage to sink without touching the migration rates.
  // Returns its former position, -1 when sink is this deme.
  int migrateNoRec(TDeme& sink, TDemeCollection* collection);

  // Activation of an ancient sample (recombination replay): appends the
  // sampled nodes to lineages. `time` is unused (the leaves carry it).
  void reactivateLineages(double const& time, TDemeCollection* collection);
  // Inbreeding by successive trials at time t. Returns the number of successful
  // trials, or 0 when F <= 0 or after an error message.
  [[nodiscard]] int implementInbreeding(TDemeCollection& collection, double const& time);
  // Inbreeding by individuals at time t (frequency-data path): the activated
  // genes, the last sampleSize lineages of the deme, form individuals two by
  // two (positions 2p and 2p + 1 from the first activated gene), and each
  // individual's two genes are joined with probability F (one uniform per
  // individual, in order). Returns the number of individuals joined; 0 when
  // F <= 0, or after a message for an odd sample.
  [[nodiscard]] int implementInbreedingAndUpdateSFS(TDemeCollection& collection, double const& time);
  // Joins the listed individuals of the activated genes at time t, then closes
  // the gaps. Returns the number of entries of pairs, or 0 when the deme holds
  // fewer than 2 lineages. Nothing is recorded.
  int implementMultipLeCoalEventsCTForInbreedingAndUpdateSFS(TDemeCollection& collection, double const& time,
                                                            MY_TArrayAsVector<int> const& pairs, bool record);
  // Coalescences of the deme's lineages during one generation of a deme of
  // 1 / intensity genes, all at the event's time; the size is not changed.
  void implementInstantaneousBottleneck(TDemeCollection& collection, THistoricalEvent const& event, bool forFreqData,
                                        bool unused, int unusedInt);

  // Joins the lineages at positions a and b into the tree's next internal
  // node, which takes position a; the last lineage fills position b. Keeps
  // remainingLineages, the root and totMigrRate up to date. Inline in
  // deme_collection.h.
  void joinPair(TDemeCollection& collection, int a, int b, double time);

private:
  [[gnu::cold]] void reportNotAlive(TMessageSink& messages) const;
  [[gnu::cold]] void recordCoalescence(TDemeCollection& collection, int a, int b, double time) const;
};
