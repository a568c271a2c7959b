// Consistency check of a finished genealogy: catches faults anywhere in the
// engine code a tree went through, whatever uses the tree afterwards.
//
// Debug builds run it after every tree an engine completes (VLM_ASSERT_GENEALOGY,
// compiled out with NDEBUG); the tests call it directly.
#pragma once

#include <string>

class TDemeCollection;

// What to check beyond the tree itself.
enum class TGenealogyCheck {
  treeOnly,       // nodes, times, leaves and root (any engine, recombining ones included)
  lineageState    // also the demes' lineage arrays, active list and migration total
                  // (the state the engine without recombination leaves behind)
};

// Checks the complete genealogy of `c`:
//  - the tree has n leaves, n - 1 internal nodes, and its root is the last node made;
//  - every node but the root has an ancestor that names it as a descendant and
//    is not younger than it; internal nodes have two descendants pointing back;
//  - every leaf sits at its deme's sample time, and the root covers each leaf
//    exactly once;
//  - the sum of the branch lengths equals the root's calcTreeSizeC;
//  - with lineageState: each deme's lineage array holds numLineages pointers,
//    they add up to the single remaining lineage, which is the root; the
//    active demes are exactly those holding lineages, with consistent
//    back-positions, and the total migration rate matches the demes' rates.
// Returns true, or false with a sentence in *why (when given).
[[nodiscard]] bool checkGenealogy(TDemeCollection const& c, TGenealogyCheck what, std::string* why = nullptr);

// Aborts with the checker's sentence (file and line) when the genealogy is
// inconsistent. Debug builds only: release builds compile it out.
[[noreturn]] void reportInconsistentGenealogy(char const* file, int line, std::string const& why);

#ifdef NDEBUG
#define VLM_ASSERT_GENEALOGY(c, what) ((void)0)
#else
#define VLM_ASSERT_GENEALOGY(c, what)                                       \
  do {                                                                      \
    std::string vlmGenealogyWhy_;                                           \
    if (!checkGenealogy((c), (what), &vlmGenealogyWhy_)) [[unlikely]]       \
      reportInconsistentGenealogy(__FILE__, __LINE__, vlmGenealogyWhy_);    \
  } while (0)
#endif
