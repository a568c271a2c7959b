/*
 * Turns spectra and site counts into text files. Each printer picks the pools to write, builds the
 * whole text of one file in a string stream and hands it to writeSFSTextFile, which alone changes
 * the disk. The printers that fold do so on a local copy, so the container passed in keeps its
 * values for later use. File names, folding and the treatment of singletons depend on the static
 * members of TSimSettings and AFS as well as on the print options, so those must be set before any
 * call. A failed write ends the calling printer at once, and files it wrote earlier stay on disk.
 */
#include "sfs/afs_output.h"

#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <vector>

#include "core/errors.h"
#include "input/sim_settings.h"
#include "sfs/obs_afs.h"

// Appending writes into the existing file and cuts it back to its old length on failure. Otherwise
// the text goes to a side file that takes the final name only once complete, so a failed write
// leaves an earlier file of that name untouched.
bool writeSFSTextFile(std::string const& path, std::string const& text, bool append, std::ostream& err) {
  // A code of 0 leaves out the system's error text.
  auto report = [&](char const* what, int code) {
    err << "Unable to write file \"" << path << "\" (" << what << (code ? ": " : "") << (code ? std::strerror(code) : "")
        << ")\n";
    return VLM_FAILED(false);
  };
  if (append) {
    std::error_code ec;
    const bool existed = std::filesystem::exists(path, ec);
    // The length must be read before the file is opened and written to, since it is the point to
    // which a failed append is rolled back.
    const uintmax_t before = existed ? std::filesystem::file_size(path, ec) : 0;
    std::ofstream file(path, std::ios::binary | std::ios::app);
    if (!file) return report("cannot open it", errno);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes the buffered text, so an error such as a full disk may show only now. The
    // test of fail() therefore has to follow close().
    file.close();
    if (file.fail()) {
      // Saved first, because the clean-up calls below may overwrite errno.
      const int code = errno;
      // Leave the file as it was: the observations already in it stay whole.
      if (existed)
        std::filesystem::resize_file(path, before, ec);
      else
        std::filesystem::remove(path, ec);
      return report("write failed", code);
    }
    return true;
  }
  // The side file lies in the same directory as the target, so the rename normally stays within
  // one file system and replaces the old file in a single step.
  const std::string part = path + ".part";
  {
    std::ofstream file(part, std::ios::binary | std::ios::trunc);
    if (!file) return report("cannot open it", errno);
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    file.close();
    if (file.fail()) {
      const int code = errno;
      std::remove(part.c_str());
      return report("write failed", code);
    }
  }
  if (std::rename(part.c_str(), path.c_str()) != 0) {
    const int code = errno;
    std::remove(part.c_str());
    return report("cannot rename the complete file", code);
  }
  return true;
}

// Whole numbers are written without decimals and others with one, so 3 gives "3" and 2.5 gives
// "2.5"; finer fractions are rounded, 2.26 to "2.3". The value must fit in a long long for the
// comparison to be defined.
std::string formatCount(double value) {
  char text[64];
  std::snprintf(text, sizeof text, value == static_cast<double>(static_cast<long long>(value)) ? "%.0f" : "%.1f",
                value);
  return text;
}

namespace {

std::string fixed10(double v) {
  char text[64];
  std::snprintf(text, sizeof text, "%.10f", v);
  return text;
}

// A likelihood of zero or below adds nothing to the heading line.
std::string lhoodPart(double lhood) { return lhood > 0 ? " (lhood = " + fixed10(lhood) + ")" : ""; }

// The pools that get files and the number each file carries: with pools named
// in the model, every sampled pool by its own number; otherwise every sampled
// deme by its number, showing the spectrum of its pool.
struct TPrintedPool {
  int pool;
  int fileNumber;
};

// For example, samples 10, 0, 6 in pools 0, -1, 1 without named pools give {0, 0} and {1, 2}: the
// second file shows pool 1 but carries deme number 2. Demes that share a pool each get an entry,
// so that pool's spectrum is listed more than once.
std::vector<TPrintedPool> printedPools(AFS const& afs, TSFSDemes const& demes) {
  std::vector<TPrintedPool> list;
  if (TSimSettings::foundSFSPool || demes.numDemes() == 0) {
    for (int i = 0; i < afs.numPools; ++i)
      if (afs.sampleSizes[static_cast<size_t>(i)] != 0) list.push_back({i, i});
    return list;
  }
  for (int d = 0; d < demes.numDemes(); ++d) {
    if (demes.sampleSizes[static_cast<size_t>(d)] == 0) continue;
    // A deme beyond the end of sfsPools counts as having no pool and is skipped by the next test.
    const int pool = d < static_cast<int>(demes.sfsPools.size()) ? demes.sfsPools[static_cast<size_t>(d)] : -1;
    if (pool < 0 || pool >= afs.numPools || afs.sampleSizes[static_cast<size_t>(pool)] == 0) continue;
    list.push_back({pool, d});
  }
  return list;
}

// Marginal spectra of a folded copy conditioned on polymorphic sites.
void conditionFoldedMarginals(AFS& afs) {
  for (int i = 0; i < afs.numPools; ++i) {
    const int n = afs.sampleSizes[static_cast<size_t>(i)];
    if (n == 0) continue;
    double* e = afs.marginal(i);
    double s = 0;
    // Class 0 stays out of both the sum and the scaling. It keeps its old value here, and
    // writeValue later prints it as 0 for expected spectra.
    for (int k = 1; k <= n; ++k) s += e[k];
    if (s != 0)
      for (int k = 1; k <= n; ++k) e[k] /= s;
    // Singletons are removed after the scaling, so d below is their share of the polymorphic
    // sites.
    if (TSimSettings::noSingleton && n >= 1) {
      double d = e[1];
      e[1] = 0;
      // Class n - 1 is the mirror of class 1. The test leaves it alone for n = 2, where both are
      // the same class, and for n = 1, where it would be the monomorphic class.
      if (afs.isMAF && n - 1 >= 2) {
        d += e[n - 1];
        e[n - 1] = 0;
      }
      // Brings the remaining classes back to a sum of 1: with d = 0.2 they sum to 0.8 and are
      // multiplied by 1.25. When singletons were everything, d reaches 1 and the factor stays 1,
      // which avoids a division by zero.
      const double factor = d < 1 ? 1.0 / (1.0 - d) : 1.0;
      for (int k = 2; k <= n; ++k) e[k] *= factor;
    }
  }
}

// Observed values go through formatCount, the monomorphic class included. Expected values use the
// stream's own precision, and their monomorphic class is written as 0 whatever it holds.
void writeValue(std::ostream& os, double v, bool isObs, bool monomorphic) {
  if (isObs)
    os << formatCount(v);
  else if (monomorphic)
    os << "0";
  else
    os << v;
}

// The format must take three strings, one number (two when joint is true) and a last string, in
// that order. Without joint, b is ignored.
std::string fileName(char const* format, TSFSPrintOptions const& p, char const* infix, int a, int b, bool joint) {
  char name[4096];
  const std::string asc = ascertainmentInfix();
  if (joint)
    std::snprintf(name, sizeof name, format, p.dir.c_str(), p.name.c_str(), infix, a, b, asc.c_str());
  else
    std::snprintf(name, sizeof name, format, p.dir.c_str(), p.name.c_str(), infix, a, asc.c_str());
  return name;
}

}  // namespace

// With i == j the spectrum takes one line of labels and one of values. Otherwise it is a matrix
// with a row per class of pool i and a column per class of pool j, and j must be below i because
// only those pairs are stored.
void printJointAFS(AFS const& afs, std::ostream& os, int i, int j, int numDiscarded, bool header, bool isObs,
                   bool printValues) {
  // Also ends the header line, so it has to run after the last label.
  auto discardedNote = [&]() {
    if (numDiscarded != 0)
      os << "\t(" << numDiscarded << " sites with multiple mutations were discarded)\n";
    else
      os << "\n";
  };
  const int ni = afs.sampleSizes[static_cast<size_t>(i)];
  if (i == j) {
    double const* e = afs.marginal(i);
    if (header) {
      for (int k = 0; k <= ni; ++k) os << "d" << i << "_" << k << "\t";
      discardedNote();
    }
    if (isObs || printValues)
      for (int k = 0; k <= ni; ++k) {
        writeValue(os, e[k], isObs, k == 0);
        os << "\t";
      }
    os << "\n";
    return;
  }
  const int nj = afs.sampleSizes[static_cast<size_t>(j)];
  double const* m = afs.cell(i, j);
  if (header) {
    for (int b = 0; b <= nj; ++b) os << "\td" << j << "_" << b;
    discardedNote();
  }
  for (int a = 0; a <= ni; ++a) {
    os << "d" << i << "_" << a;
    for (int b = 0; b <= nj; ++b) {
      os << "\t";
      // Row-major position: with nj = 3, a = 2 and b = 1 the entry is 2 * 4 + 1 = 9. When values
      // are not wanted, the tabs still keep the empty columns in place.
      if (isObs || printValues) writeValue(os, m[a * (nj + 1) + b], isObs, a == 0 && b == 0);
    }
    os << "\n";
  }
}

bool printAllPopAFS(AFS const& afs, TSFSPrintOptions const& p, TSFSDemes const& demes) {
  if (!afs.hasSpectra()) return true;
  // Folding and conditioning below change entries in place, hence the copy.
  AFS copy(afs);
  const char* infix = afs.popSuffix;
  if (AFS::foldedSFS) {
    copy.fold1POPAFS();
    infix = "_MAFpop";
    // Relative values of folded marginals are shown among polymorphic sites;
    // counts stay counts so that the file can be read back as an observation.
    if (copy.numPools > 1 && !p.isObs) conditionFoldedMarginals(copy);
  }
  // A folded pooled spectrum is a minor-allele one: named so, as the reader looks for it.
  if (afs.isPooled) infix = (afs.isMAF || AFS::foldedSFS) ? "_MAFpooled" : "_DAFpooled";
  // Expected spectra are not written in the mode of one observation per file; this counts as
  // success.
  if (p.oneObsPerFile && !p.isObs) return true;

  std::vector<TPrintedPool> pools;
  if (afs.isPooled)
    pools.push_back({0, 0});
  else
    pools = printedPools(afs, demes);
  for (TPrintedPool const& pp : pools) {
    std::string name;
    if (afs.isPooled) {
      char text[4096];
      std::snprintf(text, sizeof text, p.isObs ? "%s/%s%s%s.obs" : "%s/%s%s%s.txt", p.dir.c_str(), p.name.c_str(), infix,
                    ascertainmentInfix().c_str());
      name = text;
    } else {
      name = fileName(p.isObs ? "%s/%s%s%d%s.obs" : "%s/%s%s%d%s.txt", p, infix, pp.fileNumber, 0, false);
    }
    std::ostringstream os;
    if (!p.oneObsPerFile) {
      if (p.isObs && p.header) os << p.numObs << " observations" << lhoodPart(p.lhood) << "\n";
      printJointAFS(copy, os, pp.pool, pp.pool, p.numDiscarded, p.header, p.isObs, p.printValues);
    } else {
      os << "1 observation" << lhoodPart(p.lhood) << "\n";
      printJointAFS(copy, os, pp.pool, pp.pool, p.numDiscarded, true, true, p.printValues);
    }
    if (!writeSFSTextFile(name, os.str(), p.append, std::cerr)) return VLM_FAILED(false);
  }
  return true;
}

bool printAllPairwiseAFS(AFS const& afs, TSFSPrintOptions const& p, TSFSDemes const& demes) {
  if (!afs.hasSpectra() || afs.isPooled) return true;
  if (p.oneObsPerFile && !p.isObs) return true;
  AFS copy(afs);
  const char* infix = afs.jointSuffix;
  if (AFS::foldedSFS) {
    copy.fold2POPAFS();
    infix = "_jointMAFpop";
  }
  const std::vector<TPrintedPool> pools = printedPools(afs, demes);
  for (TPrintedPool const& a : pools)
    for (TPrintedPool const& b : pools) {
      // Keeps each pair once with the higher pool as the row, and drops pairs of demes that share
      // a pool. The order follows pools and not file numbers: if deme 0 is in pool 1 and deme 1 in
      // pool 0, the file is numbered 0_1.
      if (b.pool >= a.pool) continue;
      const std::string name =
          fileName(p.isObs ? "%s/%s%s%d_%d%s.obs" : "%s/%s%s%d_%d%s.txt", p, infix, a.fileNumber, b.fileNumber, true);
      std::ostringstream os;
      bool append = p.append;
      if (!p.oneObsPerFile) {
        if (p.isObs && p.header) os << p.numObs << " observations" << lhoodPart(p.lhood) << "\n";
        printJointAFS(copy, os, a.pool, b.pool, p.numDiscarded, p.header, p.isObs, p.printValues);
      } else {
        // The file holds a single observation, so it is replaced whatever p.append says.
        append = false;
        os << "1 observation" << lhoodPart(p.lhood) << "\n";
        printJointAFS(copy, os, a.pool, b.pool, p.numDiscarded, true, true, p.printValues);
      }
      if (!writeSFSTextFile(name, os.str(), append, std::cerr)) return VLM_FAILED(false);
    }
  return true;
}

namespace {

// dadi file: dimensions and folding, values, mask flags. `shape` holds the
// number of classes of each dimension, `masked` one flag per value.
std::string dadiText(std::vector<int> const& shape, bool folded, std::vector<double> const& values,
                     std::vector<bool> const& masked) {
  std::ostringstream os;
  for (size_t d = 0; d < shape.size(); ++d) os << (d ? " " : "") << shape[d];
  os << (folded ? " folded" : " unfolded") << "\n";
  for (size_t k = 0; k < values.size(); ++k) os << (k ? " " : "") << formatCount(values[k]);
  os << "\n";
  for (size_t k = 0; k < masked.size(); ++k) os << (k ? " " : "") << (masked[k] ? 1 : 0);
  os << "\n";
  return os.str();
}

// Masks of a spectrum over pools of the given sizes: the monomorphic classes
// (no derived copy; and, unfolded, all copies derived) and, folded, every
// class beyond half of the copies.
std::vector<bool> dadiMask(std::vector<int> const& sizes, bool folded) {
  size_t total = 1;
  int copies = 0;
  for (int n : sizes) {
    total *= static_cast<size_t>(n) + 1;
    copies += n;
  }
  std::vector<bool> masked(total, false);
  std::vector<int> coord(sizes.size(), 0);
  for (size_t k = 0; k < total; ++k) {
    int sum = 0;
    for (int c : coord) sum += c;
    // With sizes {2, 2} there are 4 copies. Unfolded, the sums 0 and 4 are masked; folded, the
    // sums 0, 3 and 4 are, while the half line at sum 2 stays unmasked.
    masked[k] = sum == 0 || (!folded && sum == copies) || (folded && 2 * sum > copies);
    // Counts like an odometer: with sizes {1, 2}, (0, 2) overflows its last place and becomes (1,
    // 0). This must match the flat order of the values, or the flags would land on the wrong
    // entries.
    for (size_t d = sizes.size(); d-- > 0;) {  // next coordinate, last dimension fastest
      if (++coord[d] <= sizes[d]) break;
      coord[d] = 0;
    }
  }
  return masked;
}

}  // namespace

// Does no folding itself: the folded setting affects only the header word and the mask here, so
// callers pass a container that is already folded.
void printJointAFS4dadi(AFS const& afs, std::ostream& os, int i, int j) {
  const bool folded = afs.isMAF || AFS::foldedSFS;
  std::vector<int> sizes{afs.sampleSizes[static_cast<size_t>(i)]};
  if (i != j) sizes.push_back(afs.sampleSizes[static_cast<size_t>(j)]);
  std::vector<int> shape;
  for (int n : sizes) shape.push_back(n + 1);
  double const* v = afs.cell(i, j);
  const std::vector<double> values(v, v + afs.cellSize(i, j));
  os << dadiText(shape, folded, values, dadiMask(sizes, folded));
}

bool printAllPopAFS4dadi(AFS const& afs, TSFSPrintOptions const& p) {
  if (!afs.hasSpectra()) return true;
  AFS copy(afs);
  if (AFS::foldedSFS) copy.fold1POPAFS();
  // Files are numbered by pool here, not by deme as in printAllPopAFS.
  for (int i = 0; i < afs.numPools; ++i) {
    if (afs.sampleSizes[static_cast<size_t>(i)] == 0) continue;
    const std::string name = fileName("%s/%s%s%d_dadi%s.obsSFS", p, afs.popSuffix, i, 0, false);
    std::ostringstream os;
    printJointAFS4dadi(copy, os, i, i);
    if (!writeSFSTextFile(name, os.str(), p.append, std::cerr)) return VLM_FAILED(false);
  }
  return true;
}

bool printAllPairwiseAFS4dadi(AFS const& afs, TSFSPrintOptions const& p) {
  if (!afs.hasSpectra() || afs.isPooled) return true;
  AFS copy(afs);
  if (AFS::foldedSFS) copy.fold2POPAFS();
  for (int i = 0; i < afs.numPools; ++i) {
    if (afs.sampleSizes[static_cast<size_t>(i)] == 0) continue;
    for (int j = 0; j < i; ++j) {
      if (afs.sampleSizes[static_cast<size_t>(j)] == 0) continue;
      const std::string name = fileName("%s/%s%s%d_%d_dadi%s.obsSFS", p, afs.jointSuffix, i, j, true);
      std::ostringstream os;
      printJointAFS4dadi(copy, os, i, j);
      if (!writeSFSTextFile(name, os.str(), p.append, std::cerr)) return VLM_FAILED(false);
    }
  }
  return true;
}

bool printSFS(multiSFS const& sfs, TSFSPrintOptions const& p, bool dadi) {
  if (!sfs.created) return true;
  char name[4096];
  const std::string asc = ascertainmentInfix();
  std::snprintf(name, sizeof name,
                p.isObs ? (dadi ? "%s/%s%s_dadi%s.obsSFS" : "%s/%s%s%s.obs")
                        : (dadi ? "%s/%s%s_dadi%s.txtSFS" : "%s/%s%s%s.txt"),
                p.dir.c_str(), p.name.c_str(), sfs.multiSuffix, asc.c_str());
  // With one observation per file, an existing file is always replaced.
  const bool append = p.append && !p.oneObsPerFile;
  std::ostringstream os;
  if (dadi) {
    std::vector<int> shape;
    for (int n : sfs.sampleSizes) shape.push_back(n + 1);
    const bool folded = sfs.isMAF || AFS::foldedSFS;
    os << dadiText(shape, folded, sfs.values, dadiMask(sfs.sampleSizes, folded));
    // The dadi text has its own header, so the observation count, likelihood and discarded sites
    // written below do not appear in it.
    return writeSFSTextFile(name, os.str(), append, std::cerr);
  }
  const bool withHeader = p.header || p.oneObsPerFile;
  if (withHeader) {
    // Unlike lhoodPart, this prints the likelihood even when it is zero or negative.
    os << (p.oneObsPerFile ? 1 : p.numObs)
       << " observations. No. of demes and sample sizes are on next line (lhood=" << fixed10(p.lhood) << ")";
    if (p.numDiscarded != 0) os << "\t(" << p.numDiscarded << " sites with multiple mutations have been discarded)";
    os << "\n" << sfs.numPools;
    for (int n : sfs.sampleSizes) os << "\t" << n;
    os << "\n";
  }
  // The list is ascending, so one cursor moving forward with k finds every singleton class in a
  // single pass. With {1, 5} it stays on 1 until k = 2 and then waits at 5.
  const std::vector<int> singletons = TSimSettings::noSingleton ? sfs.singletonEntries() : std::vector<int>{};
  size_t next = 0;
  for (size_t k = 0; k < sfs.values.size(); ++k) {
    if (k) os << "\t";
    const double v = sfs.values[k];
    if (p.isObs) {
      os << formatCount(v);  // the monomorphic class too: a half count read back stays a half count
      continue;
    }
    double shown = v;
    if (TSimSettings::noSingleton) {
      while (next < singletons.size() && singletons[next] < static_cast<int>(k)) ++next;
      // Only the printed number becomes 0; the stored value stays and the other classes are not
      // rescaled.
      if (next < singletons.size() && singletons[next] == static_cast<int>(k)) shown = 0;
    }
    // A file with a header gets ten fixed decimals, while lines without one use the shorter
    // default format of the stream.
    if (withHeader)
      os << fixed10(shown);
    else
      os << shown;
  }
  os << "\n";
  return writeSFSTextFile(name, os.str(), append, std::cerr);
}

bool printNumMonoAndPolymSites(TSiteCounts const& counts, TSFSPrintOptions const& p) {
  char text[4096];
  std::snprintf(text, sizeof text, "%s/%s%s%s.obs", p.dir.c_str(), p.name.c_str(), "_numPolymSites",
                ascertainmentInfix().c_str());
  std::ostringstream os;
  if (p.oneObsPerFile)
    os << " 1 observation";
  else if (p.header)
    os << p.numObs << " observations";
  os << " (tot num. simulated sites, num. polym. sites, num. sites with > 2 alleles, num. sites with fixed ancestral "
        "alleles, num. sites with no ancestral alleles, all on next line)\n";
  int64_t polym = TSimSettings::SNPascertainment ? counts.numAscertainedSites : counts.numPolymSites;
  // A limit of 0 means no limit. With a limit of 1000, 1200 polymorphic sites are reported as
  // 1000, while the other counts are written unchanged.
  if (TSimSettings::maxNumSNPs != 0 && TSimSettings::maxNumSNPs < polym) polym = TSimSettings::maxNumSNPs;
  os << counts.totNumSites << "\t" << polym << "\t" << counts.numMultiAllelicSites << "\t" << counts.numFixedAncestral
     << "\t" << counts.numNoAncestral << "\n";
  return writeSFSTextFile(text, os.str(), p.append, std::cerr);
}

bool outputExpectedSFS(TSFSPrintOptions const& p, bool dadi, TSFSDemes const& demes, AFS const* expMAF,
                       AFS const* expDAF, multiSFS const* expMultiMAF, multiSFS const* expMultiDAF) {
  // The multidimensional spectra replace the marginal and joint ones: when they are in use, expMAF
  // and expDAF are not looked at. The dadi choice has an effect only in this branch.
  if (TSimSettings::isMultiSFS) {
    if (TSimSettings::compMAF && expMultiMAF && !printSFS(*expMultiMAF, p, dadi)) return VLM_FAILED(false);
    if (TSimSettings::compDAF && expMultiDAF && !printSFS(*expMultiDAF, p, dadi)) return VLM_FAILED(false);
    return true;
  }
  // A spectrum that is switched off or was not supplied becomes null and is skipped.
  for (AFS const* afs : {TSimSettings::compMAF ? expMAF : nullptr, TSimSettings::compDAF ? expDAF : nullptr}) {
    if (!afs) continue;
    // Marginals are written only when there is a single pool. In that case the pairwise call below
    // finds no pair and writes nothing, so each run yields one kind of file or the other.
    if (AFS::numSFSPools == 1 && !printAllPopAFS(*afs, p, demes)) return VLM_FAILED(false);
    if (!printAllPairwiseAFS(*afs, p, demes)) return VLM_FAILED(false);
  }
  return true;
}
