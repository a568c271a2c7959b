// Feeds arbitrary bytes to the model reader. Besides the sanitizers, every
// model the reader accepts is checked for what the engines rely on: one value
// per deme, demes, pools and matrices that exist, blocks laid end to end.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <streambuf>
#include <string>

#include "fuzz_support.h"
#include "core/errors.h"
#include "input/sim_settings.h"

namespace {

using vlmfuzz::TDiscard;

void require(bool condition, char const* what) { vlmfuzz::require("model", condition, what); }

// Counts are checked before the arrays they describe are indexed, so a short array is reported as
// a broken promise rather than read past its end.
void checkAccepted(TSimSettings const& s) {
  const int n = s.numDemes;
  require(n >= 1, "at least one deme");
  require(s.demeSizes.count == n && s.sampleSizes.count == n && s.sampleAges.count == n &&
              s.inbreedingCoefs.count == n && s.growthRates.count == n,
          "one value per deme");
  // The pools are a static array outside s, so its length is checked separately before the loop
  // reads it.
  require(TSimSettings::numSfsPoolEntries == n, "one SFS pool entry per deme");
  long total = 0;
  for (int d = 0; d < n; ++d) {
    require(s.demeSizes[d] >= 0 && s.sampleSizes[d] >= 0 && s.sampleAges[d] >= 0, "no negative size or age");
    // -1 marks a deme that belongs to no pool; otherwise the pool is numbered from 0 to n - 1.
    require(TSimSettings::sfsPools[d] >= -1 && TSimSettings::sfsPools[d] < n, "SFS pool of a deme");
    require(s.sampleSizes[d] != 0 || TSimSettings::sfsPools[d] == -1, "no pool without a sample");
    total += s.sampleSizes[d];
  }
  // The sum over the demes must match the stored total, and a model without any sampled gene must
  // have been refused.
  require(total == s.totalSampleSize && total > 0, "total sample size");
  require(s.migrationMatrices.count >= 1, "at least one migration matrix");
  for (int m = 0; m < s.migrationMatrices.count; ++m)
    require(s.migrationMatrices[m].size == n && s.migrationMatrices[m].rates, "matrix of every deme");
  require(s.numEvents == s.events.count, "event count");
  for (int e = 0; e < s.numEvents; ++e) {
    THistoricalEvent const& ev = s.events[e];
    require(ev.source >= 0 && ev.source < n && ev.sink >= 0 && ev.sink < n, "event demes");
    // An event that keeps the current matrix must carry -1, and any other event must name an
    // existing matrix.
    require(ev.keepMigMatrix ? ev.migMatrix == -1 : (ev.migMatrix >= 0 && ev.migMatrix < s.migrationMatrices.count),
            "event matrix");
    // Events may share a time, but none may be earlier than the one before it.
    require(ev.time >= 0 && (e == 0 || s.events[e - 1].time <= ev.time), "events in time order");
  }
  require(s.numChromosomes >= 1, "at least one chromosome");
  // With 5 chromosomes, 5 structures are expected when they differ and a single shared one when
  // they do not.
  require(s.numChromStructures == (s.chromStructuresDiffer ? s.numChromosomes : 1), "structure count");
  require(s.chromStructures.count == s.numChromStructures, "structures held");
  for (int c = 0; c < s.numChromStructures; ++c) {
    TChromStructure const& cs = s.chromStructures[c];
    require(cs.numBlocks >= 1 && cs.blocks.count == cs.numBlocks && cs.lociPerBlock.count == cs.numBlocks,
            "blocks of a structure");
    // Running start of the next block. Blocks of 10 and 5 loci must span 0 to 9 and 10 to 14,
    // which leaves 15 to compare with totalLoci.
    int64_t loci = 0;
    for (int b = 0; b < cs.numBlocks; ++b) {
      TBlock const& block = cs.blocks[b];
      require(block.numLoci >= 1 && block.firstPos == loci && block.lastPos == loci + block.numLoci - 1,
              "blocks laid end to end");
      // SNP is excluded by name, since the range test alone need not rule it out.
      require(block.dataType != SNP && block.dataType >= MICROSAT && block.dataType <= FREQ, "block type");
      loci += block.numLoci;
    }
    require(cs.totalLoci == loci, "total loci");
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Static so that the buffer outlives this function, as std::cerr goes on using it.
  static TDiscard discard;
  std::cerr.rdbuf(&discard);
  consoleOutput = false;
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(uint8_t const* data, size_t size) {
  // Static settings would otherwise carry over from the previous input and make a failure
  // impossible to reproduce alone. The reset comes first so that it cannot undo the compDAF
  // choice, which follows the input's length: 12 bytes turn it on, 13 turn it off.
  TSimSettings::resetStaticsToDefaults();
  // FREQ blocks are refused without -d or -m: try both ways.
  TSimSettings::compDAF = size % 2 == 0;
  std::istringstream in(std::string(reinterpret_cast<char const*>(data), size));
  TSimSettings settings;
  // A refused model is a normal outcome and ends the input quietly.
  if (settings.readInputFile(in, true, 0, false)) checkAccepted(settings);
  return 0;
}
