// The library's genealogy checker as a GoogleTest assertion, run by the tests
// after every simulated tree.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "coalescent/deme_collection.h"
#include "coalescent/genealogy_check.h"

namespace vlmtest {

// A complete genealogy of the engine without recombination: the tree and the
// lineage state it leaves behind.
inline ::testing::AssertionResult checkGenealogy(TDemeCollection const& c,
                                                 TGenealogyCheck what = TGenealogyCheck::lineageState) {
  std::string why;
  if (::checkGenealogy(c, what, &why)) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << why;
}

// A complete tree of any engine (recombining ones included).
inline ::testing::AssertionResult checkTree(TDemeCollection const& c) {
  return vlmtest::checkGenealogy(c, TGenealogyCheck::treeOnly);
}

}  // namespace vlmtest
