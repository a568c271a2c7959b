// SNP ascertainment: the panel is the first ascertainedSize genes sampled in
// the ascertained deme. A genealogy is kept with probability (length of the
// panel's subtree) / (length of the whole tree), which is the probability that
// a single mutation dropped on the tree is polymorphic in the panel; the sites
// of the data set are then flagged when the panel genes differ.
#include <algorithm>
#include <iostream>
#include <sstream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "coalescent/expected_sfs.h"
#include "core/errors.h"
#include "core/messages.h"
#include "core/option_table.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "mutation/mutation_context.h"

// Conditions genealogies and sites on variation within a panel of genes from one deme.
// buildTreeUnderAscertainment checks the panel, then builds trees until
// acceptGenealogyUnderAscertainment keeps one. Afterwards one of two flagging methods fills
// ascertainedSites with site numbers that run across all site lists, reading either the tables in
// memory or the temporary files. The two tree lengths are members that the recursive methods add
// to, so they must be zeroed before each walk.
bool checkAscertainmentPanel(TDemeCollection const& demes, std::ostream& err) {
  if (!TSimSettings::SNPascertainment) return true;
  const int deme = TSimSettings::ascertainedDeme;
  const int panel = TSimSettings::ascertainedSize;
  if (deme < 0 || deme >= demes.numDemes) {
    err << "Ascertained deme " << deme << " does not exist: the model has " << demes.numDemes
        << " demes, numbered from 0 (-a option)" << std::endl;
    return false;
  }
  if (panel < optionRecord('A').minValue) {
    err << "An ascertainment panel needs at least " << optionRecord('A').minValue << " genes (-A option = " << panel << ")"
        << std::endl;
    return false;
  }
  // A panel may be the whole sample: with 10 genes sampled, 10 is accepted and 11 refused.
  if (panel > demes.demes[deme].sampleSize) {
    err << "The ascertainment panel of " << panel << " genes is larger than the sample of deme " << deme << " ("
        << demes.demes[deme].sampleSize << " genes, -A option)" << std::endl;
    return false;
  }
  return true;
}

TNode* TMutationContext::flagSNPAscertainedBranchesIndirectAccessToNodes() {
  return flagSNPAscertainedBranches(collection, TSimSettings::ascertainedDeme, TSimSettings::ascertainedSize);
}

// The ascertained length follows every positive score, so marks left by an earlier pass would
// count branches outside the panel.
void TMutationContext::resetBranchAscertainmentScores(TNode* node) {
  if (!node) return;
  node->ascScore = 0;
  resetBranchAscertainmentScores(node->desc1);
  resetBranchAscertainmentScores(node->desc2);
}

// Sums the branches below node, not the one above it. A root at time 10 with one tip at 0 and an
// inner node at 4 that has two tips at 0 gives 10 + 6 + 4 + 4 = 24.
void TMutationContext::computeWholeTreelength(TNode const* node) {
  for (TNode const* child : {node->desc1, node->desc2}) {
    if (!child) continue;
    wholeTreeLength += node->time - child->time;
    computeWholeTreelength(child);
  }
}

// A child without a positive score cuts off everything below it. Started at the inner node of the
// tree above, with both its tips marked, it gives 4 + 4 = 8.
void TMutationContext::computeAscertainedTreelength(TNode const* node) {
  for (TNode const* child : {node->desc1, node->desc2}) {
    if (!child || child->ascScore <= 0) continue;
    ascTreeLength += node->time - child->time;
    computeAscertainedTreelength(child);
  }
}

// Walks the marked branches until their summed length reaches target; found is the lower end of
// the branch where that happens. Because sum is a reference, length walked in one subtree carries
// over to the next: with two branches of 4 and a target of 5, the second one visited is found.
bool TMutationContext::locateRootNodeForAscertainedSNP(TNode* node, double const& target, double& sum,
                                                       TNode*& found) {
  if (!node->desc1 || !node->desc2) return false;
  TNode* first = node->desc1;
  TNode* second = node->desc2;
  // The visiting order is drawn anew at each inner node. The number is used up even when neither
  // child is marked, so moving this call changes the random sequence.
  if (collection.ranGen->nextRaw() <= 0x7FFFFFFFFFFFFFFEull) std::swap(first, second);
  for (TNode* child : {first, second}) {
    if (child->ascScore <= 0) continue;
    sum += node->time - child->time;
    if (sum >= target) {
      found = child;
      return true;
    }
    if (locateRootNodeForAscertainedSNP(child, target, sum, found)) return true;
  }
  return false;
}

bool TMutationContext::acceptGenealogyUnderAscertainment() {
  TTree& tree = collection.tree;
  if (!tree.root) return false;
  wholeTreeLength = 0;
  computeWholeTreelength(tree.root);
  // Scores are cleared before marking, and marking comes before the second sum, which depends on
  // it.
  resetBranchAscertainmentScores(tree.root);
  TNode* panelAncestor = flagSNPAscertainedBranchesIndirectAccessToNodes();
  ascTreeLength = 0;
  computeAscertainedTreelength(panelAncestor);
  tree.ascRoot = panelAncestor;
  // With lengths 8 and 24 the tree is kept when the draw is below 1/3.
  return ascTreeLength / wholeTreeLength > collection.ranGen->nextUniform();
}

int TMutationContext::buildTreeUnderAscertainment(MY_TArrayAsVector<int64_t> const& sizes,
                                                  MY_TArrayAsVector<double> const& growthRates) {
  std::ostringstream why;
  if (!checkAscertainmentPanel(collection, why)) {
    collection.messages->error() << why.str();
    return VLM_FAILED(0);
  }
  for (int attempt = 0; attempt < kMaxAscertainmentTries; ++attempt) {
    // The first attempt uses the collection as the caller prepared it; each later one starts again
    // from the same sizes and growth rates.
    if (attempt > 0) collection.reset(sizes, growthRates);
    const int status = collection.buildTreeNoRecContinousTime();
    // Only a rejected tree leads to another attempt; any status other than 1 goes straight back to
    // the caller.
    if (status != 1) return status;
    if (acceptGenealogyUnderAscertainment()) return 1;
  }
  collection.messages->error() << "No genealogy with an ascertained panel accepted after " << kMaxAscertainmentTries << " trials"
                               << std::endl;
  return VLM_FAILED(0);
}

bool TMutationContext::startAscertainedSites(int& demeIndex) {
  // A negative site count is taken as 0.
  const int64_t room = totNumPolSites > 0 ? totNumPolSites : 0;
  if (ascertainedSites.capacity < room)
    ascertainedSites.Reallocate(static_cast<int>(room));
  else
    ascertainedSites.Flush();
  demeIndex = TSimSettings::ascertainedDeme;
  if (!TSimSettings::SNPascertainment) return true;
  if (demeIndex < 0 || demeIndex >= collection.numDemes) {
    collection.messages->error() << "Ascertained deme " << demeIndex << " does not exist: the model has " << collection.numDemes
                                 << " demes, numbered from 0 (-a option)" << std::endl;
    return VLM_FAILED(false);
  }
  VLM_CHECK_MSG(polSitesInfo, "ascertainment without the replicate's site lists");
  return true;
}

bool TMutationContext::flagSitesMeetingAscertainmentCondition() {
  int demeIndex = 0;
  if (!startAscertainedSites(demeIndex)) return false;
  if (!TSimSettings::SNPascertainment) return true;
  TDeme const& deme = collection.demes[demeIndex];
  const int panelSize = TSimSettings::ascertainedSize;
  // Number of sites in the lists already passed. With lists of 5 and 3 sites, site 2 of the second
  // list is stored as 7.
  int64_t running = 0;
  for (int c = 0; c < polSitesInfo->numLists; ++c) {
    TPolymSiteList const& sites = (*polSitesInfo)[c];
    TLocusAsShortIntArray const* table = c < deme.loci.count ? deme.loci[c] : nullptr;
    if (table && panelSize >= 2) {
      const int panel = std::min(panelSize, table->numGenes);
      const int numSites = std::min(sites.count, table->numSites);
      for (int j = 0; j < numSites; ++j) {
        if (sites.items[j].dataType != DNA) continue;
        for (int g = 1; g < panel; ++g) {
          // Comparing neighbours is enough: if each gene equals the one before, all are equal. The
          // break keeps a site from being added twice.
          if (table->state(g, j) != table->state(g - 1, j)) {
            ascertainedSites.Add(static_cast<int>(running + j));
            break;
          }
        }
      }
    }
    // Advances by the full list, even when its table is missing or shorter, so later site numbers
    // stay right.
    running += sites.count;
  }
  return true;
}

bool TMutationContext::flagSitesMeetingAscertainmentConditionInTempFiles(std::string const& folder) {
  int demeIndex = 0;
  if (!startAscertainedSites(demeIndex)) return false;
  if (!TSimSettings::SNPascertainment) return true;
  const int panel = std::min(TSimSettings::ascertainedSize, collection.demes[demeIndex].sampleSize);
  if (panel < 2) return true;

  // A DNA site is one character, and the states of a site have distinct
  // characters: the panel differs at a site when a gene's character differs
  // from that of the first gene.
  const size_t numSites = static_cast<size_t>(polSitesInfo->totalSites());
  // Both arrays are indexed by the running site number, so just one gene's file has to be in
  // memory at a time.
  std::vector<char> first(numSites, 0);
  std::vector<char> differs(numSites, 0);
  std::string content;
  for (int g = 0; g < panel; ++g) {
    const std::string path = tempFileName(folder, demeIndex + 1, g + 1);
    if (!readTempFileWhole(path, content)) {
      collection.messages->error() << "Unable to read temporary file " << path << std::endl;
      return VLM_FAILED(false);
    }
    // at counts characters and running counts sites; they drift apart when a site takes more than
    // one character.
    size_t at = 0;
    size_t running = 0;
    for (int c = 0; c < polSitesInfo->numLists; ++c) {
      TPolymSiteList const& sites = (*polSitesInfo)[c];
      for (int j = 0; j < sites.count; ++j, ++running) {
        const size_t n = siteTextLength(content, at, sites.items[j].dataType);
        if (n == std::string_view::npos) {
          collection.messages->error() << "Temporary file " << path << " does not hold the sites of the replicate" << std::endl;
          return VLM_FAILED(false);
        }
        if (sites.items[j].dataType == DNA) {
          if (g == 0)
            first[running] = content[at];
          else if (content[at] != first[running])
            differs[running] = 1;
        }
        // Sites of other types are not compared, but their text must still be stepped over to
        // reach the next site.
        at += n;
      }
    }
  }
  // Collected after all genes are read, so each site is added once and in ascending order.
  for (size_t r = 0; r < numSites; ++r)
    if (differs[r]) ascertainedSites.Add(static_cast<int>(r));
  return true;
}
