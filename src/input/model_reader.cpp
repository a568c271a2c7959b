// The model file reader: TSimSettings::readInputFile and its companions.
//
// A model file is strictly positional: every line is consumed in order. A
// comment line is read and ignored whatever it holds; a data line is cleaned
// (leading blanks dropped, runs of blanks reduced, comments cut, trailing blanks
// dropped) and its numbers are taken with stream extraction, what cannot be read
// counting as 0. A blank data line therefore gives zeros and shifts nothing.
//
// The reader also refuses every model that would make the engines index outside
// the model (a deme, SFS pool or migration matrix that does not exist), that
// asks for absurd amounts of memory or work, or whose file ends early, with a
// message naming the file and the line. The limits are below (kMax...).
#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "input/folders.h"
#include "input/sim_settings.h"

namespace {

// ---- Limits ----------------------------------------------------------------
// Far above any model velmora is meant for; they keep memory, run time and the
// integer arithmetic of the engines within bounds.
constexpr long long kMaxDemes = 10000;
// This count alone binds up to 100 demes: 10000 matrices of 100 x 100 rates are exactly the 1e8
// that kMaxMatrixRates allows. With more demes the product is reached first.
constexpr long long kMaxMigMatrices = 10000;
// Matrices x demes x demes: 800 MB of rates. With 10000 demes one full matrix.
constexpr double kMaxMatrixRates = 1e8;
// Events are kept sorted; the engines visit each one per genealogy.
constexpr long long kMaxEvents = 1000000;
constexpr long long kMaxChromosomes = 100000000;
constexpr long long kMaxBlocksPerStructure = 1000000;
// The engines count the sites of one chromosome in an int.
constexpr double kMaxLociPerStructure = 1e9;
// Genes sampled, per deme and in total: a gene tree holds 2n - 1 nodes.
constexpr double kMaxSampleSize = 1000000;
// Sizes (genes) and times (generations) stay exact in a double below 2^53.
constexpr double kMaxDemeSize = 1e15;
constexpr double kMaxTime = 1e15;
// Structures made before their sections are read; further ones are added as
// their sections come, so a file declaring millions of differing structures
// and stopping early costs only what it holds.
constexpr int kStructuresMadeAhead = 1000;

// ---- Numbers in data lines ---------------------------------------------------

enum class TNum { read, absent, notNumber, outOfRange };

// One real from a data line. Absent and unreadable values give 0.
TNum extractReal(std::istream& in, double& value) {
  // The value is zeroed first, so a caller that ignores the result still works with 0. After a
  // failed extraction the stream stays failed, and every later call on it returns notNumber and 0
  // without reading.
  value = 0;
  if (in.fail()) return TNum::notNumber;
  in >> std::ws;
  if (in.eof()) return TNum::absent;
  in >> value;
  if (!in.fail()) return TNum::read;
  // A failed extraction stores the largest double, with its sign, when the text overflows and 0
  // when it is no number. So 1e999 is outOfRange and keeps DBL_MAX, while abc is notNumber.
  if (value == DBL_MAX || value == -DBL_MAX) return TNum::outOfRange;
  value = 0;
  return TNum::notNumber;
}

// One integer from a data line ("3.7" reads 3). Absent and unreadable values give 0.
TNum extractInteger(std::istream& in, long long& value) {
  // Extraction stops at the first character that cannot belong to an integer and leaves it in the
  // stream. After "3.7" the next call meets ".7" and returns notNumber with 0.
  value = 0;
  if (in.fail()) return TNum::notNumber;
  in >> std::ws;
  if (in.eof()) return TNum::absent;
  in >> value;
  if (!in.fail()) return TNum::read;
  if (value == LLONG_MAX || value == LLONG_MIN) return TNum::outOfRange;
  value = 0;
  return TNum::notNumber;
}

TNum tokenReal(std::string const& token, double& value) {
  std::istringstream in(token);
  return extractReal(in, value);
}

// Default notation with six significant digits, used for messages: the limit of 1000000 genes
// reads 1e+06, and 1234567.8 reads 1.23457e+06.
std::string num(double v) {
  std::ostringstream os;
  os << v;
  return os.str();
}

std::string plural(long long n, char const* one, char const* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string demes(long long n) { return plural(n, "deme", "demes"); }

// ---- Echo ---------------------------------------------------------------------

// A real in fixed notation with p decimals; the setting stays on the stream.
struct TFixed {
  double value;
  int decimals;
};
std::ostream& operator<<(std::ostream& os, TFixed const& f) {
  return os << std::fixed << std::setprecision(f.decimals) << f.value;
}

// The model goes to the console (while console output is on) and to the text
// of the .simparam file, often with the same words.
struct TEcho {
  std::ostream* console;   // NOT OWNED: null while console output is off
  std::ostream* simParam;  // NOT OWNED: null when no .simparam echo is asked for

  template <class... T>
  void both(T const&... v) const {
    if (console) ((*console << v), ...);
    if (simParam) ((*simParam << v), ...);
  }
  template <class... T>
  void con(T const&... v) const {
    if (console) ((*console << v), ...);
  }
  template <class... T>
  void par(T const&... v) const {
    if (simParam) ((*simParam << v), ...);
  }
};

// ---- Lines ----------------------------------------------------------------------

class TModelLines {
public:
  TModelLines(std::istream& is, my_string const& fileName) : in(is), name(fileName) {}

  std::istream& in;
  my_string const& name;  // NOT OWNED: for messages; empty for a model held in memory
  int lineNumber = 0;     // lines consumed so far; the line read last

  bool atEnd() {
    if (in.fail()) return true;
    return in.peek() == std::char_traits<char>::eof();
  }

  // A comment line: read and ignored.
  [[nodiscard]] bool comment(std::string const& what) {
    if (atEnd()) return missing(what);
    my_string ignored;
    (void)ignored.read_line(in);
    ++lineNumber;
    return true;
  }

  // A data line, cleaned. Refused when it reaches the string limit, since the
  // characters past the limit would be dropped unseen.
  [[nodiscard]] bool data(my_string& text, std::string const& what) {
    if (atEnd()) return missing(what);
    (void)text.read_line(in);
    ++lineNumber;
    // The length is tested on the raw line, before the clean-up shortens it: a line whose excess
    // is only a long comment is refused too.
    if (text.len() >= my_string::maxLength)
      return fail("the line is too long (" + std::to_string(my_string::maxLength) + " characters or more)");
    text.remove_repeated_seperators();
    text.remove_comments();
    text.remove_trailing_blanks();
    return true;
  }

  // The number of demes: read from the stream itself, blank lines before it
  // skipped; the rest of its line is ignored.
  [[nodiscard]] bool count(long long& n, std::string const& what) {
    for (;;) {
      if (atEnd()) return missing(what);
      const int c = in.peek();
      if (c == '\n') ++lineNumber;
      if (c != '\n' && c != ' ' && c != '\t' && c != '\r' && c != '\v' && c != '\f') break;
      in.get();
    }
    ++lineNumber;
    const TNum r = extractInteger(in, n);
    if (r == TNum::outOfRange) return fail(what + " is out of range");
    if (r != TNum::read) return fail(what + " is not a number");
    my_string rest;
    (void)rest.read_line(in);
    return true;
  }

  // Callers write return lines.fail(...), so the first message ends the whole read through the
  // chain in TModelReader::read. lineNumber is already the line just read, since the readers raise
  // it before they check anything.
  [[nodiscard]] bool fail(std::string const& what) const {
    prefix() << ", line " << lineNumber << ": " << what << std::endl;
    return VLM_FAILED(false);
  }

  [[nodiscard]] bool failModel(std::string const& what) const {
    prefix() << ": " << what << std::endl;
    return VLM_FAILED(false);
  }

private:
  [[nodiscard]] bool missing(std::string const& what) {
    if (lineNumber == 0) {
      lineNumber = 1;
      return fail("the file is empty");
    }
    ++lineNumber;
    return fail("unexpected end of file (expected " + what + ")");
  }

  std::ostream& prefix() const {
    if (name.empty()) return std::cerr << "Error in model text";
    return std::cerr << "Error in model file \"" << name << "\"";
  }
};

// ---- The reader -----------------------------------------------------------------

class TModelReader {
public:
  TModelReader(TSimSettings& s, std::istream& is, TEcho const& e) : set(s), lines(is, s.parFileName), echo(e) {}

  [[nodiscard]] bool read(bool createStructures) {
    // The order is that of the file, and later sections need earlier ones: the deme count sizes
    // the samples, growth rates and matrices, the sample ages and the matrix count go into the
    // events, and the bottleneck flag from the events is checked after the chromosomes. The first
    // false skips the rest and leaves the settings partly filled.
    return readDemes() && readSamples() && readGrowthRates() && readMigrationMatrices() && readEvents() &&
           readChromosomes(createStructures);
  }

private:
  TSimSettings& set;
  TModelLines lines;
  TEcho const& echo;
  my_string line;
  std::vector<THistoricalEvent> sampleAgeEvents;  // made while the samples are read
  std::vector<int> noPoolLines;  // per deme: the line that gave it SFS pool -1, 0 for none
  bool hasInstantBottleneck = false;

  std::string deme(int d) const { return "deme " + std::to_string(d); }

  // A real that must be finite: out-of-range magnitudes are refused.
  [[nodiscard]] bool real(std::istream& in, double& v, std::string const& what) {
    // Only overflow is refused here. A blank line or a word passes as 0, so a section that must
    // tell these apart, such as the migration matrix rows, calls extractReal itself.
    if (extractReal(in, v) == TNum::outOfRange) return lines.fail(what + " is out of range");
    return true;
  }

  [[nodiscard]] bool readDemes() {
    if (!lines.comment("the title line")) return false;
    long long n = 0;
    if (!lines.count(n, "the number of demes")) return false;
    if (n < 1) return lines.fail("the number of demes must be at least 1 (found " + std::to_string(n) + ")");
    if (n > kMaxDemes)
      return lines.fail("the number of demes (" + std::to_string(n) + ") exceeds the limit of " +
                        std::to_string(kMaxDemes));
    const int numDemes = static_cast<int>(n);
    set.numDemes = numDemes;
    set.demeSizes.Reallocate(numDemes);
    set.sampleSizes.Reallocate(numDemes);
    set.sampleAges.Reallocate(numDemes);
    set.inbreedingCoefs.Reallocate(numDemes);
    set.growthRates.Reallocate(numDemes);
    // The pool array is a static member owned through a raw pointer: reading a model frees the
    // pools of the one read before, whichever settings object read it. Pointers taken from it
    // earlier are no longer valid.
    delete[] TSimSettings::sfsPools;
    TSimSettings::sfsPools = new int[static_cast<size_t>(numDemes)];
    TSimSettings::numSfsPoolEntries = numDemes;
    std::fill(TSimSettings::sfsPools, TSimSettings::sfsPools + numDemes, -1);

    if (!lines.comment("the comment line before the deme sizes")) return false;
    noPoolLines.assign(static_cast<size_t>(numDemes), 0);
    for (int d = 0; d < numDemes; ++d) {
      if (!lines.data(line, "the size of " + deme(d))) return false;
      std::istringstream in(line.c_str());
      double size = 0;
      if (!real(in, size, "the size of " + deme(d))) return false;
      // Truncation comes before the sign test, so -0.5 becomes zero and is accepted while -1.5
      // becomes -1 and is refused. The upper limit is tested while the size is still a double,
      // before the cast to int64_t.
      size = std::trunc(size);
      if (size < 0) return lines.fail(deme(d) + " has a negative size (" + num(size) + ")");
      if (size > kMaxDemeSize)
        return lines.fail("the size of " + deme(d) + " (" + num(size) + ") exceeds the limit of " + num(kMaxDemeSize) +
                          " genes");
      set.demeSizes.Add(static_cast<int64_t>(size));

      my_string lower(line);
      lower.to_lower();
      if (lower.contains("sfspool")) {
        // The pool number is what follows the first letter "l" of the line.
        int l = 0;
        while (lower[l] != 'l') ++l;
        // In "500 sfspool 2" the search stops at the last letter of sfspool and reads 2. The
        // search cannot run off the text, because the word just found holds an l. When nothing
        // follows the word, the pool is 0.
        std::istringstream poolIn(lower.c_str() + l + 1);
        double pool = 0;
        if (!real(poolIn, pool, "the SFS pool of " + deme(d))) return false;
        pool = std::trunc(pool);
        // -1 names no pool, as the reader gives every deme without a sample;
        // it is checked against the sample once that is read.
        if (pool == -1) {
          // The line number is kept because the check comes a section later. foundSFSPool is not
          // set on this path, so a file whose only pool entries are -1 still gets the automatic
          // numbering.
          noPoolLines[static_cast<size_t>(d)] = lines.lineNumber;
          continue;
        }
        if (pool < 0 || pool >= numDemes)
          return lines.fail("SFS pool " + num(pool) + " of " + deme(d) + " is out of range (the model has " +
                            demes(numDemes) + ", so pools are numbered from 0 to " + std::to_string(numDemes - 1) +
                            ")");
        TSimSettings::sfsPools[d] = static_cast<int>(pool);
        TSimSettings::foundSFSPool = true;
      }
    }
    echo.con("\nDeme sizes\n");
    for (int d = 0; d < numDemes; ++d) echo.con("Deme ", d, "\t", set.demeSizes[d], "\n");
    echo.con("\n");
    return true;
  }

  [[nodiscard]] bool readSamples() {
    const int numDemes = set.numDemes;
    if (!lines.comment("the comment line before the sample sizes")) return false;
    for (int d = 0; d < numDemes; ++d) {
      if (!lines.data(line, "the sample of " + deme(d))) return false;
      std::istringstream in(line.c_str());
      double size = 0;
      double age = 0;
      double coef = 0;
      if (!real(in, size, "the sample size of " + deme(d))) return false;
      // Trailing blanks were cut, so a character left in the stream means another value. A line
      // with only a size leaves age and coefficient at 0.
      if (in.peek() != std::char_traits<char>::eof()) {
        if (!real(in, age, "the sample age of " + deme(d))) return false;
        if (in.peek() != std::char_traits<char>::eof() && !real(in, coef, "the inbreeding coefficient of " + deme(d)))
          return false;
      }
      size = std::trunc(size);
      if (size < 0) return lines.fail(deme(d) + " has a negative sample size (" + num(size) + ")");
      // The sum is taken in double before the cast to int, so a huge size is refused and cannot
      // overflow. With 999990 genes so far, a sample of 20 is refused and one of 10 is accepted.
      if (set.totalSampleSize + size > kMaxSampleSize)
        return lines.fail("the samples exceed the limit of " + num(kMaxSampleSize) + " genes in total");
      if (age < 0) return lines.fail("the sample of " + deme(d) + " has a negative age (" + num(age) + ")");
      if (age > kMaxTime)
        return lines.fail("the sample age of " + deme(d) + " (" + num(age) + ") exceeds the limit of " + num(kMaxTime) +
                          " generations");
      if (coef < 0 || coef > 1)
        return lines.fail("the inbreeding coefficient of " + deme(d) + " (" + num(coef) + ") is not between 0 and 1");
      set.sampleSizes.Add(static_cast<int>(size));
      set.totalSampleSize += static_cast<int>(size);
      set.sampleAges.Add(age);
      set.inbreedingCoefs.Add(coef);
      // A sample age becomes an event that moves no one: source and sink are the same deme and
      // migrants is 0. isSampleAge tells it from an event of the file. time drops the fraction and
      // timeCT keeps it: age 10.5 gives time 10 and timeCT 10.5 / kCTTimeUnit.
      if (age != 0) {
        THistoricalEvent event;
        event.time = static_cast<int64_t>(age);
        event.timeCT = age / kCTTimeUnit;
        event.source = d;
        event.sink = d;
        event.migrants = 0;
        event.newSize = 1;
        event.growthRate = 0;
        event.migMatrix = 0;
        event.isSampleAge = true;
        sampleAgeEvents.push_back(event);
      }
    }
    // A gene tree needs at least one sampled gene.
    if (set.totalSampleSize == 0) return lines.fail("no deme has a sample (every sample size is 0)");

    // SFS pools: demes without a sample belong to none; without any pool named
    // in the file, the sampled demes get pools 0, 1, 2, ... in deme order.
    for (int d = 0; d < numDemes; ++d) {
      const int poolLine = noPoolLines[static_cast<size_t>(d)];
      if (poolLine > 0 && set.sampleSizes[d] > 0) {
        // fail reports the current lineNumber, which by now is in the sample section. It is set to
        // the line of the deme size for the message and then put back.
        const int current = lines.lineNumber;
        lines.lineNumber = poolLine;
        const bool refused = lines.fail("SFS pool -1 of " + deme(d) + " is out of range: only a deme without a sample "
                                        "belongs to no pool (the model has " + demes(numDemes) +
                                        ", so pools are numbered from 0 to " + std::to_string(numDemes - 1) + ")");
        lines.lineNumber = current;
        return refused;
      }
    }
    int nextPool = 0;
    // Samples of 10, 0 and 20 with no pool named give pools 0, -1 and 1: demes without a sample do
    // not use up a number. A pool the file gave to an unsampled deme is replaced by -1 as well.
    for (int d = 0; d < numDemes; ++d) {
      if (set.sampleSizes[d] == 0)
        TSimSettings::sfsPools[d] = -1;
      else if (!TSimSettings::foundSFSPool)
        TSimSettings::sfsPools[d] = nextPool++;
    }

    echo.par("\nDeme sizes\n");
    for (int d = 0; d < numDemes; ++d) {
      echo.par("Deme ", d, "\t", set.demeSizes[d]);
      if (TSimSettings::foundSFSPool) echo.par("\tsfspool\t", TSimSettings::sfsPools[d]);
      echo.par("\n");
    }
    echo.par("\n");
    echo.both("\nSample sizes\n");
    for (int d = 0; d < numDemes; ++d) echo.both("Deme ", d, "\t", set.sampleSizes[d], "\n");
    echo.both("\nSample ages\n");
    for (int d = 0; d < numDemes; ++d) echo.both("Deme ", d, "\t", set.sampleAges[d], "\n");
    echo.both("\n");
    return true;
  }

  [[nodiscard]] bool readGrowthRates() {
    if (!lines.comment("the comment line before the growth rates")) return false;
    for (int d = 0; d < set.numDemes; ++d) {
      if (!lines.data(line, "the growth rate of " + deme(d))) return false;
      std::istringstream in(line.c_str());
      double rate = 0;
      if (!real(in, rate, "the growth rate of " + deme(d))) return false;
      set.growthRates.Add(rate);
      if (rate != 0) TSimSettings::isPopGrowthInParFile = true;
    }
    echo.both("Growth rates\n");
    for (int d = 0; d < set.numDemes; ++d) echo.both("Deme ", d, "\t", set.growthRates[d], "\n");
    echo.both("\n");
    return true;
  }

  [[nodiscard]] bool readMigrationMatrices() {
    const int numDemes = set.numDemes;
    if (!lines.comment("the comment line before the number of migration matrices")) return false;
    if (!lines.data(line, "the number of migration matrices")) return false;
    std::istringstream in(line.c_str());
    long long n = 0;
    if (extractInteger(in, n) == TNum::outOfRange)
      return lines.fail("the number of migration matrices is out of range");
    if (n < 0)
      return lines.fail("the number of migration matrices cannot be negative (found " + std::to_string(n) + ")");
    if (n > kMaxMigMatrices)
      return lines.fail("the number of migration matrices (" + std::to_string(n) + ") exceeds the limit of " +
                        std::to_string(kMaxMigMatrices));
    // The product is formed in double because it can pass the range of an int. With 5000 demes, 4
    // matrices hold exactly 1e8 rates and are accepted; 5 hold 1.25e8 and are refused.
    if (static_cast<double>(n) * numDemes * numDemes > kMaxMatrixRates)
      return lines.fail(plural(n, "migration matrix", "migration matrices") + " of " + std::to_string(numDemes) +
                        " x " + std::to_string(numDemes) + " rates exceed the limit of " + num(kMaxMatrixRates) +
                        " rates");
    // numMigMat keeps the number in the file, 0 included, while migrationMatrices.count is at
    // least 1 after this section. Events are checked against the count, so matrix 0 can be named
    // in a model without migration.
    TSimSettings::numMigMat = static_cast<int>(n);

    const int held = n == 0 ? 1 : static_cast<int>(n);
    set.migrationMatrices.Reallocate(held);
    if (n == 0) {
      // No migration: one matrix of zeros, in force all the time.
      TMigrationMatrix& zero = set.migrationMatrices[0];
      zero.size = numDemes;
      if (!zero.allocate_matrix()) return false;
      set.migrationMatrices.count = 1;
      return true;
    }
    for (int k = 0; k < held; ++k) {
      const std::string matrixName = "migration matrix " + std::to_string(k);
      if (!lines.comment("the comment line before " + matrixName)) return false;
      TMigrationMatrix& matrix = set.migrationMatrices[k];
      matrix.size = numDemes;
      if (!matrix.allocate_matrix()) return false;
      set.migrationMatrices.count = k + 1;
      for (int r = 0; r < numDemes; ++r) {
        const std::string rowName = "row " + std::to_string(r) + " of " + matrixName;
        if (!lines.data(line, rowName)) return false;
        std::istringstream rowIn(line.c_str());
        for (int c = 0; c < numDemes; ++c) {
          double rate = 0;
          // Here a short row is an error, so the outcomes are told apart. With 3 demes, "0 0.1" is
          // absent at c = 2, and c is then the number of values found. Values past the last deme
          // are not read.
          const TNum got = extractReal(rowIn, rate);
          if (got == TNum::absent) {
            // The row keeps what allocate_matrix left in it, so this break depends on a new matrix
            // holding zeros.
            if (c == 0) break;  // a blank row: no migration out of this deme
            return lines.fail(rowName + " has " + plural(c, "value", "values") + " instead of " +
                              std::to_string(numDemes) + " (one per deme)");
          }
          if (got == TNum::notNumber)
            return lines.fail("value " + std::to_string(c + 1) + " of " + rowName + " is not a number");
          if (got == TNum::outOfRange)
            return lines.fail("value " + std::to_string(c + 1) + " of " + rowName + " is out of range");
          if (rate < 0 || rate > 1)
            return lines.fail("migration rate " + num(rate) + " in " + rowName + " is not between 0 and 1");
          // Rates are held per kCTTimeUnit generations, the unit in which timeCT counts the time
          // of an event. The range test above is on the rate as written, before this scaling.
          matrix.rates[r][c] = rate * kCTTimeUnit;
        }
      }
      echo.con("\nMigration matrix ", k, "\t", "(note that migration rates have been pre-multiplied by ", kCTTimeUnit,
               ")\n", matrix);
      echo.par("\nMigration matrix\n",
               "Note that migration rates have been pre-multiplied by factor TDemeCollection::CTTimeUnit (",
               kCTTimeUnit, ")\n", matrix);
    }
    return true;
  }

  [[nodiscard]] bool readEvents() {
    if (!lines.comment("the comment line before the number of historical events")) return false;
    if (!lines.data(line, "the number of historical events")) return false;
    std::istringstream in(line.c_str());
    long long n = 0;
    if (extractInteger(in, n) == TNum::outOfRange) return lines.fail("the number of historical events is out of range");
    if (n < 0)
      return lines.fail("the number of historical events cannot be negative (found " + std::to_string(n) + ")");
    if (n > kMaxEvents)
      return lines.fail("the number of historical events (" + std::to_string(n) + ") exceeds the limit of " +
                        std::to_string(kMaxEvents));

    const int numDemes = set.numDemes;
    const int numMatrices = set.migrationMatrices.count;
    std::vector<THistoricalEvent> all(sampleAgeEvents);
    for (long long i = 0; i < n; ++i) {
      if (!lines.data(line, "historical event " + std::to_string(i + 1))) return false;
      std::istringstream eventIn(line.c_str());
      THistoricalEvent event;
      eventIn >> event;

      // The line is split a second time because the extracted event holds numbers only: the
      // messages quote the words as written, and the overflow test needs their text.
      const std::vector<std::string> tokens = splitEventLine(line.c_str());
      auto token = [&tokens](size_t t) { return t < tokens.size() ? tokens[t] : std::string(); };
      for (size_t t = 0; t < 7; ++t) {
        // Fields 5 and 6 may hold a word that keeps the growth rate or the matrix in place of a
        // number. Missing fields come out as empty strings and pass this test.
        if ((t == 5 && event.keepGrowthRate) || (t == 6 && event.keepMigMatrix)) continue;
        double ignored = 0;
        if (tokenReal(token(t), ignored) == TNum::outOfRange)
          return lines.fail("the number " + token(t) + " is out of range");
      }
      if (event.isInstantBottleneck && event.source != event.sink) {
        std::cerr << "ERROR in event no." << i + 1
                  << " (instantaneous bottleneck): source and sink are different. Exiting program" << std::endl;
        return VLM_FAILED(false);
      }
      if (static_cast<double>(event.time) > kMaxTime)
        return lines.fail("event time " + token(0) + " exceeds the limit of " + num(kMaxTime) + " generations");
      if (event.source < 0 || event.source >= numDemes)
        return lines.fail("source deme " + token(1) + " does not exist (the model has " + demes(numDemes) + ")");
      if (event.sink < 0 || event.sink >= numDemes)
        return lines.fail("sink deme " + token(2) + " does not exist (the model has " + demes(numDemes) + ")");
      if (!event.keepMigMatrix && (event.migMatrix < 0 || event.migMatrix >= numMatrices))
        return lines.fail("migration matrix " + token(6) + " does not exist (the model has " +
                          plural(numMatrices, "migration matrix", "migration matrices") + ")");
      if (event.newSize < 0) return lines.fail("the new size " + token(4) + " is negative");
      if (event.newSize > kMaxDemeSize)
        return lines.fail("the new size " + token(4) + " exceeds the limit of " + num(kMaxDemeSize));

      if (event.isInstantBottleneck) hasInstantBottleneck = true;
      if (event.growthRate != 0) TSimSettings::isPopGrowthInParFile = true;
      all.push_back(event);
    }

    // Time order; equal times keep their reading order, sample ages first.
    std::stable_sort(all.begin(), all.end());
    // At most 1000000 file events and 10000 sample ages can be here, so the total fits an int.
    set.events.Reallocate(static_cast<int>(all.size()));
    for (THistoricalEvent const& e : all) set.events.Add(e);
    set.numEvents = set.events.count;

    echo.both("\nHistorical events\n");
    if (set.numEvents == 0) echo.both("No historical events defined in input file ...\n");
    // Echoed numbers start at 0 and follow time order, whereas the error messages above count the
    // events from 1 in file order.
    for (int i = 0; i < set.numEvents; ++i) echo.both("Event ", i, "\n", set.events[i], "\n");
    echo.both("\n");
    return true;
  }

  [[nodiscard]] bool readChromosomes(bool createStructures) {
    if (!lines.comment("the comment line before the number of chromosomes")) return false;
    if (!lines.data(line, "the number of chromosomes")) return false;
    std::istringstream in(line.c_str());
    long long n = 0;
    if (extractInteger(in, n) == TNum::outOfRange) return lines.fail("the number of chromosomes is out of range");
    long long differ = 0;
    // The second number is optional: "3" and "3 0" make three chromosomes share one structure, "3
    // 1" makes readStructure run three times. A value too large for a long long counts as nonzero,
    // and no message is given.
    const bool differs = extractInteger(in, differ) == TNum::outOfRange || differ != 0;
    if (n < 1) return lines.fail("the number of chromosomes must be at least 1 (found " + std::to_string(n) + ")");
    if (n > kMaxChromosomes)
      return lines.fail("the number of chromosomes (" + std::to_string(n) + ") exceeds the limit of " +
                        std::to_string(kMaxChromosomes));
    set.numChromosomes = static_cast<int>(n);
    set.chromStructuresDiffer = differs ? 1 : 0;
    set.numChromStructures = differs ? set.numChromosomes : 1;

    echo.both("\nNumber of independent loci to simulate : ", set.numChromosomes);
    echo.con(differs ? "\nEach with a different chromosomal structure\n" : "\nwith the same chromosomal structure\n");
    echo.par(differs ? "\nEach with a different chromosomal structure\n" : "\nWith the same chromosomal structure\n");

    if (createStructures)
      set.createNewChromStructures(std::min(set.numChromStructures, kStructuresMadeAhead));
    else
      set.resetChromStructures();

    // Structures already in the array are filled in place. They must be empty by now, since
    // readBlock adds to their lists and totals; resetChromStructures empties those kept from an
    // earlier read.
    for (int s = 0; s < set.numChromStructures; ++s) {
      auto& structures = set.chromStructures;
      while (structures.count <= s) {
        // A full array gets a delta equal to its own capacity, at least 10, before the Add, so the
        // step keeps pace with the size: 1000 gives 1000, and 4 gives 10.
        if (structures.count == structures.capacity) structures.delta = std::max(10, structures.capacity);
        structures.Add(TChromStructure());
      }
      // The element is looked up after the Adds, since an Add may move the array; readStructure
      // adds to the structure's own lists and not to this one.
      if (!readStructure(structures[s], s)) return false;
    }
    // A read that keeps old structures may find more than it needs: with 5 from the earlier model
    // and 3 in this one, the last two drop out of the count.
    set.chromStructures.count = set.numChromStructures;

    // The test has to wait until here: the bottleneck is known from the events, but recombination
    // only once the last block has been read.
    if (set.isRecombining && hasInstantBottleneck) {
      std::cerr << "\nError: Instantaneous bottlenecks  are not allowed in presence of recombination. Please modify "
                   "your input file\n"
                << std::endl;
      return VLM_FAILED(false);
    }
    echo.par("\n");
    return true;
  }

  [[nodiscard]] bool readStructure(TChromStructure& cs, int s) {
    const std::string structureName = "structure " + std::to_string(s + 1);
    if (!lines.comment("the comment line before the number of blocks of " + structureName)) return false;
    if (!lines.data(line, "the number of blocks of " + structureName)) return false;
    std::istringstream in(line.c_str());
    long long n = 0;
    if (extractInteger(in, n) == TNum::outOfRange)
      return lines.fail("the number of blocks of " + structureName + " is out of range");
    if (n < 1)
      return lines.fail("the number of blocks of " + structureName + " must be at least 1 (found " + std::to_string(n) +
                        ")");
    if (n > kMaxBlocksPerStructure)
      return lines.fail("the number of blocks of " + structureName + " (" + std::to_string(n) +
                        ") exceeds the limit of " + std::to_string(kMaxBlocksPerStructure));
    cs.numBlocks = static_cast<int>(n);
    echo.both("\nNumber of linkage blocks to simulate in structure ", s + 1, ": ", cs.numBlocks, "\n");
    if (!lines.comment("the comment line before the blocks of " + structureName)) return false;

    for (int b = 0; b < cs.numBlocks; ++b)
      if (!readBlock(cs, b, "block " + std::to_string(b + 1) + " of " + structureName)) return false;

    // Map length: inside each block, and between consecutive blocks.
    cs.totalRecRate = 0;
    cs.mixedDataTypes = false;
    for (int b = 0; b < cs.blocks.count; ++b) {
      TBlock const& block = cs.blocks[b];
      // Loci in a block have numLoci - 1 gaps, and the gap after a block takes that block's rate,
      // as recRateToPrevious does in readBlock. 100 loci at 1e-8 followed by 50 at 2e-8 give 99e-8
      // + 1e-8 + 98e-8 = 1.98e-6.
      cs.totalRecRate += static_cast<double>(block.numLoci - 1) * block.recRate;
      if (b > 0) {
        if (cs.blocks[b - 1].recRate != 0) cs.totalRecRate += cs.blocks[b - 1].recRate;
        // Comparing neighbours is enough: if two blocks differ in type, some pair of neighbours
        // between them differs too.
        if (cs.blocks[b - 1].dataType != block.dataType) cs.mixedDataTypes = true;
      }
    }
    return true;
  }

  [[nodiscard]] bool readBlock(TChromStructure& cs, int b, std::string const& blockName) {
    if (!lines.data(line, blockName)) return false;
    my_string upper(line);
    upper.to_upper();
    std::istringstream in(upper.c_str());
    // Taking the first word moves the stream to the numbers. The type itself is sought in the
    // whole line, in upper case, so case does not matter.
    my_string typeWord;
    in >> typeWord;

    int type = -1;
    if (upper.contains("MICROSAT"))
      type = MICROSAT;
    else if (upper.contains("DNA"))
      type = DNA;
    else if (upper.contains("SNP"))
      type = SNP;
    else if (upper.contains("RFLP"))
      type = RFLP;
    else if (upper.contains("STANDARD"))
      type = STANDARD;
    else if (upper.contains("FREQ"))
      type = FREQ;

    if (type < 0)
      return lines.fail(blockName + " names no known data type (expected MICROSAT, DNA, RFLP, STANDARD or FREQ)");
    if (type == SNP) {
      std::cerr << "\nERROR: SNP data type is not supported since ver 2.7.\n"
                << "       Please use DNA data type to generate SNPs instead (refer to the manual)\n\n"
                << "       Aborting computations ...\n"
                << std::endl;
      return VLM_FAILED(false);
    }
    if (type == FREQ && !TSimSettings::compDAF && !TSimSettings::compMAF) {
      std::cerr << "\nError: FREQ data type is meaningless if one does not define -d or -m options in command line.\n"
                << "       Check your input file...\n"
                << std::endl;
      return VLM_FAILED(false);
    }

    // Values one after another; the first that cannot be read ends the line and
    // the values not read keep their defaults.
    bool reading = true;
    // False means a message was given; a value that cannot be read still returns true. In "DNA 100
    // x 1e-8" the loci are 100, and x clears reading, so both rates keep their defaults although
    // 1e-8 could be read.
    auto next = [&](double& target, char const* what) -> bool {
      if (!reading) return true;
      double v = 0;
      const TNum got = extractReal(in, v);
      if (got == TNum::outOfRange)
        return lines.fail("the " + std::string(what) + " of " + blockName + " is out of range");
      if (got == TNum::read)
        target = v;
      else
        reading = false;
      return true;
    };

    TBlock block;
    block.dataType = type;
    block.transitionRate = type == DNA ? 0.33 : 0.333;
    double loci = 0;
    double rangeConstraint = 0;
    if (!next(loci, "number of loci") || !next(block.recRate, "recombination rate") ||
        !next(block.mutRate, "mutation rate"))
      return false;
    if (type == MICROSAT) {
      if (!next(block.geomParam, "geometric parameter")) return false;
      // extractInteger is called directly here, so reading has to be tested by hand. The value is
      // read as an integer: 5.9 counts as 5.
      if (reading) {
        long long r = 0;
        const TNum got = extractInteger(in, r);
        if (got == TNum::outOfRange) return lines.fail("the range constraint of " + blockName + " is out of range");
        if (got == TNum::read) rangeConstraint = static_cast<double>(r);
      }
    } else if (type == DNA) {
      if (!next(block.transitionRate, "transition rate")) return false;
      TSimSettings::isDNA = true;
    } else if (type == FREQ) {
      // Each FREQ block sets this anew, so the last one decides. The option word is compared in
      // upper case because the whole line was converted, and it must follow the three numbers.
      set.outputExpectedSFS = false;
      if (reading) {
        my_string word;
        in >> word;
        if (word.contains("OUTEXP")) set.outputExpectedSFS = true;
      }
    }

    loci = std::trunc(loci);
    // A missing or unreadable count is 0 and ends here too. At least one locus keeps lastPos from
    // falling below firstPos.
    if (loci < 1) return lines.fail(blockName + " must hold at least one locus (found " + num(loci) + ")");
    if (static_cast<double>(cs.totalLoci) + loci > kMaxLociPerStructure)
      return lines.fail("the blocks of the structure hold more than " + num(kMaxLociPerStructure) + " loci");
    if (block.recRate < 0 || block.recRate > 1)
      return lines.fail("the recombination rate of " + blockName + " (" + num(block.recRate) +
                        ") is not between 0 and 1");
    if (block.mutRate < 0 || block.mutRate > 1)
      return lines.fail("the mutation rate of " + blockName + " (" + num(block.mutRate) + ") is not between 0 and 1");
    if (block.transitionRate < 0 || block.transitionRate > 1)
      return lines.fail("the transition rate of " + blockName + " (" + num(block.transitionRate) +
                        ") is not between 0 and 1");
    if (rangeConstraint < 0 || rangeConstraint > INT_MAX)
      return lines.fail("the range constraint of " + blockName + " (" + num(rangeConstraint) + ") is out of range");
    // A constraint of 1 is stored as 0, so the stored value is either 0 or at least 2.
    block.rangeConstraint = rangeConstraint == 1 ? 0 : static_cast<int>(rangeConstraint);

    if (cs.lociPerBlock.count == cs.lociPerBlock.capacity)
      cs.lociPerBlock.delta = std::max(10, cs.lociPerBlock.capacity);
    cs.lociPerBlock.Add(static_cast<int>(loci));
    block.numLoci = cs.lociPerBlock[cs.lociPerBlock.count - 1];
    if (b > 0) {
      // previous refers into the array that the Add below may move, so it is used up before that.
      // If the previous block ends at position 99, a block of 50 loci runs from 100 to 149.
      TBlock const& previous = cs.blocks[b - 1];
      block.firstPos = previous.lastPos + 1;
      block.recRateToPrevious = previous.recRate;
    }
    block.lastPos = block.firstPos + block.numLoci - 1;
    cs.totalMutRate += static_cast<double>(block.numLoci) * block.mutRate;
    cs.totalLoci += block.numLoci;
    if (block.recRate > 0) set.isRecombining = true;
    // With mixed blocks the type of the last one stays; getDataType gives the type of a single
    // locus.
    set.modelDataType = type;
    if (cs.blocks.count == cs.blocks.capacity) cs.blocks.delta = std::max(10, cs.blocks.capacity);
    cs.blocks.Add(block);

    echoBlock(block);
    return true;
  }

  void echoBlock(TBlock const& block) const {
    // Ten fixed decimals show 1.25e-8 as 0.0000000125; a rate below 5e-11 shows as zero.
    const TFixed rec{block.recRate, 10};
    const TFixed mut{block.mutRate, 10};
    if (block.dataType != FREQ) echo.both("\n   ", block.numLoci, " partially linked ");
    switch (block.dataType) {
      case MICROSAT:
        echo.con("MICROSAT:\n      recombination, mutation rates, geometric parameter, and range constraint : ");
        echo.par("MICROSAT loci:\n      recombination, mutation rates, geometric parameter, and range constraint : ");
        echo.both(rec, "   ", mut, "   ", TFixed{block.geomParam, 5}, "   ", block.rangeConstraint, "\n");
        break;
      case RFLP:
        echo.con("RFLP    :\n      recombination and mutation rates                  : ");
        echo.par("RFLP loci:\n      recombination and mutation rates                  : ");
        echo.both(rec, "   ", mut, "\n");
        break;
      case DNA:
        echo.con("DNA     :\n      recombination, mutation rates and transition rates :");
        echo.par("DNA loci:\n      recombination, mutation rates and transition rates :");
        echo.both(rec, "   ", mut, "   ", TFixed{block.transitionRate, 5}, "\n");
        break;
      case STANDARD:
        echo.con("STANDARD     :\n      recombination rate and minimum frequency      : ");
        echo.par("STANDARD loci:\n      recombination rate and minimum frequency      : ");
        // For STANDARD blocks the third column is kept in mutRate, and the echo shows it as the
        // minimum frequency.
        echo.both(rec, "   ", mut, "   ", "\n");
        break;
      case FREQ: {
        const bool maf = set.outputExpectedSFS && TSimSettings::compMAF;
        const bool daf = set.outputExpectedSFS && TSimSettings::compDAF;
        echo.con("Data type: FREQ   :  recombination and mutation rates\n", rec, "   ", mut, "   ",
                 maf ? "\n   Output expected MAF spectrum" : "\n   Do not output expected MAF spectrum",
                 daf ? "\n   Output expected DAF spectrum" : "\n   Do not output expected DAF spectrum", "\n");
        echo.par("\n   ", block.numLoci, " partially linked ",
                 "FREQ data:\n      recombination and mutation rates                  : ", rec, "   ", mut,
                 maf ? "\n   Output expected MAF spectrum" : "\n   Do not output expected MAF spectrum",
                 daf ? "\n  Output expected DAF spectrum" : "\n   Do not output expected DAF spectrum", "\n");
        break;
      }
      default:
        break;
    }
  }
};

}  // namespace

// ---------------------------------------------------------------------------

bool TSimSettings::readInputFile(std::istream& is, bool createStructures, int iteration, bool writeSimParam) {
  (void)iteration;  // the per-iteration names are set by the file form
  // Opening a file stream that is already open fails, so the one left open by the previous read is
  // closed first.
  if (writeSimParam && TavSimulConditions.is_open()) TavSimulConditions.close();
  if (is.fail()) return VLM_FAILED(false);

  // One settings object may be read many times, and the reader adds to these lists and to
  // totalSampleSize, so what an earlier model left would be mixed into this one. The chromosome
  // structures are not cleared here: readChromosomes recreates or resets them.
  numDemes = 0;
  demeSizes.Flush();
  sampleSizes.Flush();
  totalSampleSize = 0;
  sampleAges.Flush();
  inbreedingCoefs.Flush();
  growthRates.Flush();
  migrationMatrices.Flush();
  events.Flush();
  numEvents = 0;
  numChromosomes = 0;
  chromStructuresDiffer = 0;
  numChromStructures = 0;
  modelDataType = STANDARD;
  outputExpectedSFS = false;
  isRecombining = false;
  foundSFSPool = false;
  numMigMat = 0;

  // The .simparam text is collected first and written only when the whole
  // model has been read, so a refused model leaves no half-written echo. It
  // starts from the stream's current notation, which carries over from the
  // previous iteration like any other stream setting.
  std::ostringstream simText;
  simText.flags(TavSimulConditions.flags());
  simText.precision(TavSimulConditions.precision());
  const TEcho echo{consoleOutput ? &std::cout : nullptr, writeSimParam ? &simText : nullptr};
  echo.par("Simulation parameters for current simulations\n", "=============================================\n\n");

  TModelReader reader(*this, is, echo);
  // A refused model returns before the file is opened, but the settings already hold the part that
  // was read and are not to be used.
  if (!reader.read(createStructures)) return false;

  if (writeSimParam) {
    const my_string path = my_string("./") + simParamFileName;
    TavSimulConditions.open(path.c_str(), std::ios::out | std::ios::trunc);
    if (!TavSimulConditions) {
      std::cerr << "Error: cannot write file \"" << path << "\"" << std::endl;
      return VLM_FAILED(false);
    }
    TavSimulConditions << simText.str();
    // TFixed changed the notation of simText, and str() carries only the characters, so the flags
    // and precision are copied back by hand. Later writes and the next read start from them.
    TavSimulConditions.flags(simText.flags());
    TavSimulConditions.precision(simText.precision());
    // Text may wait in the buffer, so a full disk can show only after the flush. The partial file
    // is then closed and deleted. On success the stream stays open until the next read that writes
    // one.
    TavSimulConditions.flush();
    if (!TavSimulConditions) {
      std::cerr << "Error: cannot write file \"" << path << "\"" << std::endl;
      TavSimulConditions.close();
      std::remove(path.c_str());
      return VLM_FAILED(false);
    }
  }
  return true;
}

bool TSimSettings::readInputFile(my_string fileName, bool createStructures, int iteration, bool writeSimParam) {
  // For models/abc.par in iteration 0, genericName is abc, workingDirectory abc/ and outputPrefix
  // abc/abc_1. The output names are relative to the current folder, not to the folder of the
  // model.
  parFileName = fileName;
  genericName = fileName;
  genericName.remove_path();
  genericName.remove_extension();
  if (genericName.empty()) {
    std::cerr << "Error: cannot name the output folder after model file \"" << fileName
              << "\": the file name has no part before its extension" << std::endl;
    return VLM_FAILED(false);
  }
  // The array must take the name, the slash and the ending null: for 100 bytes the longest name is
  // 98 characters. The copy below takes len() + 1 bytes for the null.
  if (genericName.len() + 1 >= static_cast<int>(sizeof(workingDirectory))) {
    std::cerr << "Error: the name of model file \"" << fileName << "\" is too long" << std::endl;
    return VLM_FAILED(false);
  }
  const my_string folder = genericName + "/";
  std::memcpy(workingDirectory, folder.c_str(), static_cast<size_t>(folder.len()) + 1);

  outputPrefix = folder + genericName + "_" + std::to_string(iteration + 1).c_str();
  tavBatchFileName = outputPrefix + ".tvb";
  batFileName = outputPrefix + ".bat";
  paupFileName = outputPrefix + ".paup";
  trueTreesFileName = outputPrefix + "_true_trees.trees";
  mutTreesFileName = outputPrefix + "_mut_trees.trees";
  ascTreesFileName = SNPascertainment ? outputPrefix + "_asc_trees.trees" : my_string();
  simParamFileName = outputPrefix + ".simparam";

  // On some platforms a folder opens as a stream and fails only when read, so it is refused here
  // with a clear message.
  if (checkDirExist(fileName.c_str())) {
    std::cerr << "Error: model file \"" << fileName << "\" is a folder" << std::endl;
    return VLM_FAILED(false);
  }
  std::ifstream file(fileName.c_str(), std::ios::in | std::ios::binary);
  if (!file) {
    std::cerr << "Error: cannot open model file \"" << fileName << "\"" << std::endl;
    return VLM_FAILED(false);
  }
  // The folder is made after the model file has been opened, so a wrong file name leaves no empty
  // folder behind.
  const int made = makeDir(genericName.c_str());
  // errno is copied at once, because the calls that follow may change it before the message is
  // built.
  const int reason = made != 0 ? errno : 0;
  // makeDir also returns 0 when a plain file has that name, so success alone does not prove there
  // is a folder.
  if (made != 0 || !checkDirExist(genericName.c_str())) {
    std::cerr << "Error: cannot create the output folder \"" << genericName << "\" ("
              << (made != 0 ? std::strerror(reason) : "a file of that name is in the way") << ")" << std::endl;
    return VLM_FAILED(false);
  }
  return readInputFile(file, createStructures, iteration, writeSimParam);
}

// Reads parFileText without touching a file or the output names, and writes no .simparam. With
// createStructures false the structures of the previous read are emptied and filled again.
bool TSimSettings::readParFileFromString(bool createStructures, int iteration) {
  std::istringstream in(std::string(parFileText.c_str(), static_cast<size_t>(parFileText.len())));
  return readInputFile(in, createStructures, iteration, false);
}

bool TSimSettings::readInputFiles(bool const& isTemplate, bool const& drawFromPriors, my_string const& parFile,
                                  my_string const& tplFile, int const& iteration) {
  if (isTemplate) {
    if (tplFilePath.empty()) {
      tplFileName = tplFile;
      resolveTemplatePath();
    }
    bool drawn = false;
    bool fromInitValues = false;
    if (TSimSettings::isInitParamValues) {
      // A negative result is a failure and 1 means values were read. Any other result leaves
      // fromInitValues false, and the next step draws from the priors even when drawFromPriors is
      // false.
      const int read = readParametersFromFile();
      if (read < 0) return VLM_FAILED(false);
      fromInitValues = read == 1;
      if (fromInitValues)
        std::cout << "\nInitial parameter values successfully read from file " << initValuesFileName << "\n";
    }
    if (!fromInitValues && (drawFromPriors || TSimSettings::isInitParamValues)) {
      if (ranGen == nullptr || !drawParametersFromDistributions(*ranGen)) {
        std::cerr << "Impossible to draw parameter values... exiting program" << std::endl;
        return VLM_FAILED(false);
      }
      drawn = true;
    }
    // A fresh draw or the initial values are the last set appended; a
    // definition file has one set per iteration.
    const int setIndex = (drawn || fromInitValues) ? paramValueSets.count - 1 : iteration;
    // If the array holds 5 sets after a draw, index 4 is used; with a definition file, iteration 2
    // uses index 2. The filled template is written to genParFileName and read back as an ordinary
    // model, so the output folder is named after that file.
    if (!createParFileFromTemplateFile(tplFilePath, genParFileName, setIndex)) {
      std::cerr << "Template file \"" << tplFile << "\" not found. Aborting computations\n" << std::endl;
      return VLM_FAILED(false);
    }
    if (!readInputFile(genParFileName, true, iteration, true)) {
      std::cerr << "Unable to read file " << tplFile << std::endl;
      return VLM_FAILED(false);
    }
    return true;
  }
  if (!readInputFile(parFile, true, iteration, true)) {
    std::cerr << "Unable to read file " << parFile << std::endl;
    return VLM_FAILED(false);
  }
  return true;
}

void TSimSettings::createNewChromStructures(int n) {
  chromStructures.Reallocate(n > 0 ? n : 0);
  chromStructures.count = n > 0 ? n : 0;
}

void TSimSettings::resetChromStructures() {
  // The structures stay in the array and only their contents go. The fields are those that
  // readStructure and readBlock fill or add to, so a new total there needs a line here, or it
  // would grow from one read to the next.
  for (int s = 0; s < chromStructures.count; ++s) {
    TChromStructure& cs = chromStructures[s];
    cs.numBlocks = 0;
    cs.lociPerBlock.Flush();
    cs.blocks.Flush();
    cs.totalLoci = 0;
    cs.totalRecRate = 0;
    cs.totalMutRate = 0;
    cs.mixedDataTypes = false;
  }
}

int TSimSettings::getDataType(int const& locus, int const& chromosome) const {
  const int s = chromStructuresDiffer ? chromosome : 0;
  if (s < 0 || s >= chromStructures.count) return STANDARD;
  TChromStructure const& cs = chromStructures[s];
  // end is the position after the current block. With blocks of 100 and 50 loci, locus 99 is in
  // the first block, 100 in the second, and 150 is past the end and gives STANDARD.
  int64_t end = 0;
  for (int b = 0; b < cs.blocks.count && b < cs.lociPerBlock.count; ++b) {
    end += cs.lociPerBlock[b];
    if (locus < end) return cs.blocks[b].dataType;
  }
  return STANDARD;
}
