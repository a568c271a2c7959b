// The demes of a collection as the SFS containers see them.
#pragma once

#include "coalescent/deme_collection.h"
#include "sfs/afs.h"

// Sample size and SFS pool of every deme of the collection, in deme order.
inline TSFSDemes sfsDemesOf(TDemeCollection const& collection) {
  TSFSDemes result;
  result.sampleSizes.reserve(static_cast<size_t>(collection.numDemes));
  result.sfsPools.reserve(static_cast<size_t>(collection.numDemes));
  for (int d = 0; d < collection.numDemes; ++d) {
    result.sampleSizes.push_back(collection.demes[d].sampleSize);
    result.sfsPools.push_back(collection.demes[d].sfsPool);
  }
  return result;
}
