// Where the states of a chromosome go: per-deme state tables in memory, or
// per-gene temporary files beyond the in-memory limit.
//
// Temporary files live only in the batch folders under the output folder
// (working folder + "garbage" + batch number) and are named from numbers only
// ("Ind_<deme>_<gene>.tmp", both from 1). A write that fails is never
// ignored: the data would be silently lost, so the run stops.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "core/errors.h"
#include "core/messages.h"
#include "input/folders.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"

std::string tempFolderName(char const* workingDirectory, int batch) {
  return std::string(workingDirectory) + "garbage" + std::to_string(batch);
}

std::string tempFileName(std::string const& folder, int deme, int gene) {
  return folder + "/Ind_" + std::to_string(deme) + "_" + std::to_string(gene) + ".tmp";
}

std::string TMutationContext::tempFolder() const {
  return tempFolderName(TSimSettings::workingDirectory, collection.batchNumber);
}

// ---- writing ----

bool TMutationContext::makeTempFolder(std::string const& folder) {
  const int made = makeDir(folder.c_str());
  if (made == 0 && checkDirExist(folder.c_str())) return true;
  const int code = made == 0 ? ENOTDIR : errno;  // made == 0: something that is not a folder is there
  collection.messages->error() << "Unable to create folder " << folder << " for temporary files (" << std::strerror(code) << ")"
                               << std::endl;
  return false;
}

bool TMutationContext::writeGeneText(std::string const& path, bool truncate) {
  std::ofstream os(path, std::ios::binary | std::ios::out | (truncate ? std::ios::trunc : std::ios::app));
  if (os) {
    os.write(text_.data(), static_cast<std::streamsize>(text_.size()));
    // Closing flushes the buffer: a full disk shows up here, not at the write.
    os.close();
  }
  if (!os) {
    collection.messages->error() << "Unable to write to file " << path << "\n";
    return false;
  }
  return true;
}

// The texts of gene `gene` in the state tables that deme `demeIndex` holds,
// table t being that of chromosome firstChromosome + t.
void TMutationContext::appendTablesOfChromosomes(int demeIndex, int gene, int firstChromosome) {
  TDeme const& deme = collection.demes[demeIndex];
  const int numTables = deme.loci.count;
  if (numTables == 0) return;
  VLM_CHECK_MSG(polSitesInfo, "state tables to spill without the replicate's site lists");
  VLM_CHECK_MSG(firstChromosome >= 0 && firstChromosome + numTables <= polSitesInfo->numLists,
                "state tables for chromosomes without a site list");
  for (int t = 0; t < numTables; ++t) {
    TLocusAsShortIntArray const* table = deme.loci[t];
    if (!table || gene >= table->numGenes || table->numSites == 0) continue;
    TPolymSiteList const& sites = (*polSitesInfo)[firstChromosome + t];
    VLM_CHECK_MSG(sites.count == table->numSites, "state table and site list of a chromosome differ in length");
    for (int j = 0; j < table->numSites; ++j)
      appendSiteText(text_, table->state(gene, j), sites.items[j], j > 0 ? sites.items[j - 1].dataType : -1,
                     TSimSettings::OUTPUT_DNA_AS_SNP);
  }
}

bool TMutationContext::writePolymLociToTempFiles() {
  VLM_CHECK_MSG(polSites, "states written out before beginChromosome");
  const std::string folder = tempFolder();
  const bool firstWrite = !tempFilesExist;
  if ((numFlushes == 0 || firstWrite) && !makeTempFolder(folder)) return false;
  // From here on files may exist: they are removed with the folder even if a write fails.
  tempFilesExist = true;

  const int64_t keep = TSimSettings::numPolSitesToKeepInMemory;
  const int64_t firstSite = keep * numFlushes;
  for (int d = 0; d < collection.numDemes; ++d) {
    TDeme const& deme = collection.demes[d];
    if (deme.sampleSize <= 0) continue;
    for (int g = 0; g < deme.sampledNodes.count(); ++g) {
      text_.clear();
      // The tables held so far are those of the chromosomes just before this one.
      if (firstWrite) appendTablesOfChromosomes(d, g, collection.curChromosome - deme.loci.count);
      const int slot = geneSlot(deme, g);
      const int numStates = states_.numSites();
      VLM_CHECK_MSG(firstSite + numStates <= polSites->count, "more states in memory than sites in the list");
      for (int i = 0; i < numStates; ++i) {
        const int64_t s = firstSite + i;
        appendSiteText(text_, states_.state(slot, i), polSites->items[s], s > 0 ? polSites->items[s - 1].dataType : -1,
                       TSimSettings::OUTPUT_DNA_AS_SNP);
      }
      if (!writeGeneText(tempFileName(folder, d + 1, g + 1), firstWrite)) return false;
    }
  }
  ++numFlushes;
  return true;
}

bool TMutationContext::appendStateTablesToTempFiles(int firstChromosome) {
  const std::string folder = tempFolder();
  const bool firstWrite = !tempFilesExist;
  if (!makeTempFolder(folder)) return false;
  tempFilesExist = true;
  for (int d = 0; d < collection.numDemes; ++d) {
    TDeme const& deme = collection.demes[d];
    if (deme.sampleSize <= 0) continue;
    for (int g = 0; g < deme.sampleSize; ++g) {
      text_.clear();
      appendTablesOfChromosomes(d, g, firstChromosome);
      if (!writeGeneText(tempFileName(folder, d + 1, g + 1), firstWrite)) return false;
    }
  }
  return true;
}

// ---- in memory ----

namespace {

// `count` states of 0 .. 3 into two bits each, four to a byte from `row` on.
[[gnu::always_inline]] inline void packTwoBitStates(std::uint8_t* row, TSiteState const* from, int count) {
  const int whole = count / 4;
  for (int b = 0; b < whole; ++b) row[b] = twoBitByte(fourStates(from + 4 * b));
  if (4 * whole < count) {
    unsigned byte = 0;
    for (int j = 4 * whole; j < count; ++j) byte |= static_cast<unsigned>(from[j]) << (2 * (j - 4 * whole));
    row[whole] = static_cast<std::uint8_t>(byte);
  }
}

TSiteState stateOfRun(TLeafStateStore::TRun const& run, int j) {
  if (run.wide) return run.wide[j];
  return static_cast<TSiteState>((run.packed[j / 4] >> (2 * (j % 4))) & 3);
}

}  // namespace

int TMutationContext::geneSlot(TDeme const& deme, int gene) const {
  const int slot = deme.sampledNodes[gene]->index;
  VLM_CHECK_MSG(slot >= 0 && slot < states_.width(), "a sampled gene outside the leaf-state store");
  return slot;
}

bool TMutationContext::printHaplotypesToDataArray(TDeme& deme) {
  const int numGenes = deme.sampledNodes.count();
  if (numGenes <= 0) return true;
  const int numSites = states_.numSites();
  // The fewest bits that hold every state (two for every DNA chromosome,
  // whose states never leave 0 .. 3 and need no scan): the table is kept
  // until the replicate is written.
  unsigned beyondTwoBits = 0;
  unsigned beyondByte = 0;
  for (int i = 0; i < numGenes && !onlyDnaStates_; ++i) {
    states_.forEachRun(geneSlot(deme, i), [&](TLeafStateStore::TRun const& run) {
      if (!run.wide) return;  // packed: every state in 0 .. 3
      for (int j = 0; j < run.count; ++j) {
        const auto v = static_cast<std::uint16_t>(run.wide[j]);
        beyondTwoBits |= v > 3u ? 1u : 0u;
        beyondByte |= static_cast<std::uint16_t>(v + 128u) > 255u ? 1u : 0u;
      }
    });
  }
  const int bits = beyondTwoBits == 0 ? 2 : beyondByte == 0 ? 8 : 16;
  auto* table = arena ? TLocusAsShortIntArray::makeInBlock(
                            arena->allocate(TLocusAsShortIntArray::blockBytes(numGenes, numSites, bits)), numGenes,
                            numSites, bits)
                      : new TLocusAsShortIntArray(numGenes, numSites, bits);
  // Runs start at multiples of the chunk's sites, themselves multiples of 4:
  // a run of two-bit states fills whole bytes of the row but for the last one.
  for (int i = 0; i < numGenes && numSites > 0; ++i) {
    const int slot = geneSlot(deme, i);
    if (bits == 2) {
      std::uint8_t* row = table->packedRow(i);
      states_.forEachRun(slot, [row](TLeafStateStore::TRun const& run) {
        if (run.wide)
          packTwoBitStates(row + run.first / 4, run.wide, run.count);
        else
          std::memcpy(row + run.first / 4, run.packed, static_cast<size_t>(run.count) / 4);
      });
    } else if (bits == 8) {
      TNarrowSiteState* row = table->narrowRow(i);
      states_.forEachRun(slot, [row](TLeafStateStore::TRun const& run) {
        for (int j = 0; j < run.count; ++j) row[run.first + j] = static_cast<TNarrowSiteState>(stateOfRun(run, j));
      });
    } else {
      TSiteState* row = table->row(i);
      states_.forEachRun(slot, [row](TLeafStateStore::TRun const& run) {
        if (run.wide)
          std::memcpy(row + run.first, run.wide, sizeof(TSiteState) * static_cast<size_t>(run.count));
        else
          for (int j = 0; j < run.count; ++j) row[run.first + j] = stateOfRun(run, j);
      });
    }
  }
  if (deme.loci.Add(table) == 0) {
    delete table;
    collection.messages->error() << "Unable to keep the states of deme " << deme.id + 1 << " in memory" << std::endl;
    return false;
  }
  return true;
}

bool TMutationContext::writeLocusDataToArrayNew() {
  for (int d = 0; d < collection.numDemes; ++d)
    if (collection.demes[d].sampleSize > 0 && !printHaplotypesToDataArray(collection.demes[d])) return false;
  return true;
}

bool TMutationContext::storeChromosomeStates() {
  if (!(inTempFileMode() ? writePolymLociToTempFiles() : writeLocusDataToArrayNew())) return false;
  // The states are in the tables (or files) now. A few megabytes stay for
  // the next chromosomes of the batch; beyond, a long chromosome's store
  // would be held for nothing while the replicate is written.
  constexpr size_t kKeptStoreBytes = size_t{4} << 20;
  states_.release(kKeptStoreBytes);
  return true;
}

// ---- removal and reading ----

bool removeTempFolder(std::string const& folder, std::ostream& err) {
  // The folder is this run's own: whatever it holds goes (files of a larger
  // sample, or of a run that was killed, would otherwise stay behind and
  // keep the folder from being removed).
  std::error_code code;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(folder, code))) return true;
  std::filesystem::remove_all(folder, code);
  if (!code) return true;
  err << "Unable to remove temporary folder " << folder << " (" << code.message() << ")" << std::endl;
  return false;
}

bool TMutationContext::removeTempFiles() {
  std::ostringstream why;
  const bool ok = removeTempFolder(tempFolder(), why);
  if (!ok) collection.messages->error() << why.str();
  tempFilesExist = false;
  return ok;
}

bool readTempFileWhole(std::string const& path, std::string& content) {
  content.clear();
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return false;
  const std::streamoff size = in.tellg();
  if (size < 0) return false;
  content.resize(static_cast<size_t>(size));
  in.seekg(0);
  in.read(content.data(), static_cast<std::streamsize>(size));
  if (in.gcount() != size) {
    content.clear();
    return false;
  }
  return true;
}

TTempFilesGuard::TTempFilesGuard(char const* workingDirectory, int numBatches)
    : workingDirectory_(workingDirectory), numBatches_(numBatches) {}

TTempFilesGuard::~TTempFilesGuard() {
  for (int b = 0; b < numBatches_; ++b) (void)removeTempFolder(tempFolderName(workingDirectory_.c_str(), b), std::cerr);
}
