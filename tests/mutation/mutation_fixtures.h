// A deme collection with a mutation context beside it, trees grown by the
// coalescent engine or joined by hand, and small helpers to read states back.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <initializer_list>
#include <iostream>
#include <memory>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/messages.h"
#include "mutation/mutation_context.h"
#include "support/coalescent_model.h"

namespace vlmtest {

// Settings statics at their defaults for every test; nothing on the console.
class WithMutationDefaults : public ::testing::Test {
protected:
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    savedConsole_ = consoleOutput;
    consoleOutput = false;
  }
  void TearDown() override {
    TSimSettings::resetStaticsToDefaults();
    consoleOutput = savedConsole_;
  }

private:
  bool savedConsole_ = true;
};

// A fresh folder under /tmp that is the working folder (output folder) of the
// run while the object lives; removed with its contents at the end.
class OutputFolder {
public:
  OutputFolder() {
    char pattern[] = "/tmp/vlm_mut_XXXXXX";
    if (mkdtemp(pattern) == nullptr) throw std::runtime_error("mkdtemp failed");
    path = pattern;
    setWorkingDirectory(path + "/");
  }
  ~OutputFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
  OutputFolder(OutputFolder const&) = delete;
  OutputFolder& operator=(OutputFolder const&) = delete;

  static void setWorkingDirectory(std::string const& folder) {
    std::snprintf(TSimSettings::workingDirectory, sizeof TSimSettings::workingDirectory, "%s", folder.c_str());
  }
  std::string path;
};

struct MutationRig {
  ModelBuilder model;
  std::unique_ptr<Simulation> simulation;
  TPolymSiteLists lists;
  std::unique_ptr<TMutationContext> context;
  Simulation& sim;
  TMutationContext& ctx;
  std::unique_ptr<TMessageSink> sink;

  // Demes of the given sizes (genes) and samples; with migration > 0 an
  // island model with that total emigration rate per generation.
  MutationRig(std::initializer_list<int64_t> sizes, std::initializer_list<int> samples, long seed,
              int numChromosomes = 1, double migration = 0)
      : model(sizes, samples),
        simulation(makeSimulation(model, migration, seed)),
        lists(numChromosomes),
        context(std::make_unique<TMutationContext>(*simulation->coll)),
        sim(*simulation),
        ctx(*context) {
    EXPECT_TRUE(sim.ready);
    ctx.polSitesInfo = &lists;
    ctx.keepInternalStates = true;  // the checks compare each branch with its parent
  }

  static std::unique_ptr<Simulation> makeSimulation(ModelBuilder& m, double migration, long seed) {
    if (migration > 0) m.islandMatrix(migration);
    return std::make_unique<Simulation>(m, seed);
  }

  // The engines working on this rig report to these streams from now on.
  void reportTo(std::ostream& out, std::ostream& err) {
    sink = std::make_unique<TMessageSink>(out, err);
    sim.coll->messages = sink.get();
  }

  TDemeCollection& coll() { return *sim.coll; }
  TTree& tree() { return sim.coll->tree; }
  GlobalRandom& ran() { return *sim.ran; }
  TNode* node(int i) { return &sim.coll->tree.nodes[i]; }

  // A genealogy from the coalescent engine; false when it failed.
  bool grow() { return sim.run() == 1; }

  // Starts a hand-made tree: every leaf unattached, no internal node.
  void clearTree() {
    TTree& t = tree();
    for (int i = 0; i < t.numNodes(); ++i) {
      TNode& n = t.nodes[i];
      n.ancestor = n.desc1 = n.desc2 = nullptr;
      n.numMutations = 0;
      n.ascScore = 0;
      if (i >= t.numLeaves) n.time = 0;
    }
    t.numInternal = 0;
    t.root = nullptr;
  }
  // Joins a and b under the next internal node, at `generations`; that node
  // becomes the root.
  TNode* join(TNode* a, TNode* b, double generations) {
    TTree& t = tree();
    TNode* p = t.nextInternalNode();
    ++t.numInternal;
    p->time = generations / kCTTimeUnit;
    p->desc1 = a;
    p->desc2 = b;
    p->ancestor = nullptr;
    a->ancestor = b->ancestor = p;
    t.root = p;
    return p;
  }

  void begin(int chromosome = 0, int64_t length = 1000) { ctx.beginChromosome(chromosome, length, false); }

  // Sampled gene g of deme d (0-based).
  TNode* gene(int d, int g) { return coll().demes[d].sampledNodes[g]; }
  TSiteState state(TNode const* n, int site) const { return ctx.leafStates().state(n->index, site); }
  int numStates(TNode const*) const { return ctx.leafStates().numSites(); }

  // The nodes of the current tree.
  std::vector<TNode*> treeNodes() {
    std::vector<TNode*> all;
    std::vector<TNode*> todo{tree().root};
    while (!todo.empty()) {
      TNode* n = todo.back();
      todo.pop_back();
      all.push_back(n);
      if (n->desc1) todo.push_back(n->desc1);
      if (n->desc2) todo.push_back(n->desc2);
    }
    return all;
  }
  // Distinct states of a site among the leaves.
  std::set<int> leafStates(int site) {
    std::set<int> s;
    for (int i = 0; i < tree().numLeaves; ++i) s.insert(state(node(i), site));
    return s;
  }
};

}  // namespace vlmtest
