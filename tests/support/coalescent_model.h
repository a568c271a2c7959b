// Small demographic models for the coalescent tests, written as the settings'
// model fields (as the model reader fills them), and a collection built from
// them with the main flow's set-up call.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/random.h"
#include "input/sim_settings.h"

namespace vlmtest {

// One historical event, in model-file terms (time in generations).
struct EventLine {
  int64_t time = 0;
  int source = 0;
  int sink = 0;
  double migrants = 0;
  double newSize = 1;
  double growthRate = 0;
  bool keepGrowth = true;
  int matrix = -1;  // -1: keep
  bool nomig = false;
  bool instbot = false;
  bool absoluteResize = false;
};

inline EventLine massMigration(int64_t time, int source, int sink, double migrants, double newSize = 1) {
  EventLine e;
  e.time = time;
  e.source = source;
  e.sink = sink;
  e.migrants = migrants;
  e.newSize = newSize;
  return e;
}

class ModelBuilder {
public:
  TSimSettings settings;

  // Demes of the given sizes (genes) and samples; no growth, no migration.
  ModelBuilder(std::initializer_list<int64_t> sizes, std::initializer_list<int> samples) {
    settings.numDemes = static_cast<int>(sizes.size());
    for (int64_t s : sizes) settings.demeSizes.Add(s);
    settings.totalSampleSize = 0;
    for (int s : samples) {
      settings.sampleSizes.Add(s);
      settings.sampleAges.Add(0.0);
      settings.inbreedingCoefs.Add(0.0);
      settings.growthRates.Add(0.0);
      settings.totalSampleSize += s;
    }
    addMatrix(std::vector<std::vector<double>>(static_cast<size_t>(settings.numDemes),
                                               std::vector<double>(static_cast<size_t>(settings.numDemes), 0.0)));
    hasDefaultMatrix = true;
    settings.numChromosomes = 1;
  }

  // A matrix of per-generation rates, [source][destination] backward in time;
  // stored per engine time unit as the model reader stores it. The first call
  // replaces the constructor's all-zero matrix 0.
  ModelBuilder& addMatrix(std::vector<std::vector<double>> const& perGeneration) {
    const int n = settings.numDemes;
    TMigrationMatrix m(n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) m.rates[i][j] = perGeneration[static_cast<size_t>(i)][static_cast<size_t>(j)] * kCTTimeUnit;
    if (hasDefaultMatrix) {
      settings.migrationMatrices[0] = m;
      hasDefaultMatrix = false;
    } else {
      settings.migrationMatrices.Add(m);
    }
    return *this;
  }

  // Symmetric island model: a lineage leaves its deme at total rate m per
  // generation, to each other deme with equal probability.
  ModelBuilder& islandMatrix(double m) {
    const size_t n = static_cast<size_t>(settings.numDemes);
    std::vector<std::vector<double>> rates(n, std::vector<double>(n, 0.0));
    for (size_t i = 0; i < n; ++i)
      for (size_t j = 0; j < n; ++j)
        if (i != j) rates[i][j] = m / static_cast<double>(n - 1);
    return addMatrix(rates);
  }

  ModelBuilder& growth(int deme, double rate) {
    settings.growthRates[deme] = rate;
    return *this;
  }
  ModelBuilder& sampleAge(int deme, double age, double inbreeding = 0) {
    settings.sampleAges[deme] = age;
    settings.inbreedingCoefs[deme] = inbreeding;
    if (age > 0) {
      THistoricalEvent e;
      e.time = static_cast<int64_t>(age);
      e.timeCT = age / kCTTimeUnit;
      e.source = e.sink = deme;
      e.newSize = 1;
      e.isSampleAge = true;
      settings.events.Add(e);
      settings.numEvents = settings.events.count;
    }
    return *this;
  }
  ModelBuilder& event(EventLine const& s) {
    THistoricalEvent e;
    e.time = s.time;
    e.source = s.source;
    e.sink = s.sink;
    e.migrants = s.migrants;
    e.newSize = s.newSize;
    e.growthRate = s.keepGrowth ? 0 : s.growthRate;
    e.keepGrowthRate = s.keepGrowth;
    e.migMatrix = s.matrix < 0 ? -1 : s.matrix;
    e.keepMigMatrix = s.matrix < 0;
    e.noMigration = s.nomig;
    e.isInstantBottleneck = s.instbot;
    e.isAbsoluteResize = s.absoluteResize;
    settings.events.Add(e);
    settings.numEvents = settings.events.count;
    return *this;
  }

private:
  bool hasDefaultMatrix = false;  // matrix 0 is the constructor's zero matrix
};

// The log tables are process-wide; built once for all tests of the binary.
inline void ensureLookUpTables() {
  if (!GlobalRandom::lookUpTablesReady()) GlobalRandom::initializeLookUpTables();
}

inline std::unique_ptr<GlobalRandom> makeGenerator(long seed) {
  ensureLookUpTables();
  auto ran = std::make_unique<GlobalRandom>();
  ran->InitializeGenerator(seed);
  return ran;
}

// A collection set up from a model, with its generator.
struct Simulation {
  ModelBuilder const& model;
  std::unique_ptr<GlobalRandom> ran;
  std::unique_ptr<TDemeCollection> coll = std::make_unique<TDemeCollection>();
  bool ready = false;

  Simulation(ModelBuilder const& m, long seed) : model(m), ran(makeGenerator(seed)) {
    ready = setupDemeCollectionFromSettings(*coll, model.settings, ran.get());
  }

  // One genealogy from the start state; returns the engine's status.
  int run() {
    coll->reset(model.settings.demeSizes, model.settings.growthRates);
    return coll->buildTreeNoRecContinousTime();
  }

  TTree const& tree() const { return coll->tree; }
  double rootGenerations() const { return coll->tree.root->time * kCTTimeUnit; }
};

}  // namespace vlmtest
