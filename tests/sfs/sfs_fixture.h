// Shared pieces of the SFS tests: default class-wide settings around every
// test, and the demes of a model as the spectra see them.
#pragma once

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "input/sim_settings.h"
#include "sfs/afs.h"

class WithDefaultSFSSettings : public ::testing::Test {
protected:
  void SetUp() override {
    AFS::resetStaticsToDefaults();
    TSimSettings::resetStaticsToDefaults();
  }
  void TearDown() override {
    AFS::resetStaticsToDefaults();
    TSimSettings::resetStaticsToDefaults();
  }
};

inline TSFSDemes demesOf(std::vector<int> sizes, std::vector<int> pools) {
  TSFSDemes d;
  d.sampleSizes = std::move(sizes);
  d.sfsPools = std::move(pools);
  return d;
}
