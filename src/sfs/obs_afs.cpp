/*
 * Turns the text of observed spectrum files into containers in two stages. A reader builds the
 * file name, loads the whole file and hands the text to a parser, which walks it through TObsLines
 * and yields plain vectors of counts; the reader then sizes its containers and puts the counts
 * into them. Parsing comes first because the number of observations is known only from the file.
 * readObservedSFS picks the reader from the run's options and writes the likelihood header last,
 * since its columns depend on the observations read. Failures pass up through the return value.
 */
#include "sfs/obs_afs.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string_view>

#include "core/errors.h"
#include "input/sim_settings.h"
#include "sfs/lhood.h"

namespace {

// Line-by-line walk over the text of one observed file, counting lines from 1
// so that every message can name the line it is about.
class TObsLines {
public:
  // Keeps references instead of copies, so the text, the name and the stream must outlive the
  // walker. The lines it hands out, and the tokens cut from them, are views into that same text.
  TObsLines(std::string const& fileText, std::string const& name, std::ostream& errors)
      : text(fileText), fileName(name), err(errors) {}

  // The next line that holds more than blanks; false at the end of the text.
  bool nextLine(std::string_view& line) {
    while (pos < text.size()) {
      size_t end = text.find('\n', pos);
      // A last line without a newline still counts as a line; pos then ends one past the text,
      // which the loop condition handles.
      if (end == std::string::npos) end = text.size();
      line = std::string_view(text).substr(pos, end - pos);
      pos = end + 1;
      ++number;
      // Blank lines are skipped but were already counted, so messages keep the numbering an editor
      // shows.
      if (line.find_first_not_of(" \t\r\f\v") != std::string_view::npos) return true;
    }
    ++number;
    line = {};
    return false;
  }

  // Returns the failure value as well as printing, so callers can report and leave in one
  // statement. The number is that of the line last fetched, so call it before fetching another.
  bool fail(std::string const& what) {
    err << "\nError in observed SFS file \"" << fileName << "\", line " << number << ": " << what << "\n";
    return VLM_FAILED(false);
  }

  int lineNumber() const { return number; }

private:
  std::string const& text;
  std::string const& fileName;
  std::ostream& err;
  size_t pos = 0;
  int number = 0;
};

// More observations than any study holds: a number beyond it is a broken first line.
constexpr long kMaxObservations = 100000000;

// Carriage returns count as blanks because readWholeFile opens files in binary mode; otherwise the
// last token of a line ending in CR LF would carry one and fail as a number. The set matches the
// one nextLine uses to skip blank lines, so a line it returns has at least one token.
bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v'; }

// Splits a line into blank-separated tokens.
std::vector<std::string_view> tokensOf(std::string_view line) {
  std::vector<std::string_view> tokens;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && isBlank(line[i])) ++i;
    const size_t start = i;
    while (i < line.size() && !isBlank(line[i])) ++i;
    // Trailing blanks leave start at the end of the line, and this test keeps them from adding an
    // empty token.
    if (i > start) tokens.push_back(line.substr(start, i - start));
  }
  return tokens;
}

// A count: the whole token is a finite decimal number of at least 0.
bool parseCount(std::string_view token, double& value, std::string& problem) {
  // A string_view has no terminating null, so strtod needs a copy that ends where the token ends.
  const std::string copy(token);
  char* end = nullptr;
  // strtod sets errno on a range error but does not clear it on success, so an old value would
  // look like a failure here.
  errno = 0;
  const double v = std::strtod(copy.c_str(), &end);
  // The first test catches a token with no number at its start, the second one with text after it,
  // such as "12x".
  if (end == copy.c_str() || *end != '\0') {
    problem = "\"" + copy + "\" is not a number";
    return false;
  }
  // strtod also accepts "inf" and "nan" as numbers, so they must be refused here. NaN in
  // particular would pass the negative test below, as comparisons with it are false.
  if (!std::isfinite(v) || errno == ERANGE) {
    problem = "\"" + copy + "\" is not a finite count";
    return false;
  }
  if (v < 0) {
    problem = "\"" + copy + "\" is a negative count";
    return false;
  }
  value = v + 0.0;  // -0 becomes 0
  return true;
}

// Line 1: the number of observations, a whole number above 0; the rest of the line is free text.
bool readObservationCount(TObsLines& lines, std::string const& fileName, int& numObs, std::ostream& err) {
  std::string_view line;
  if (!lines.nextLine(line)) {
    err << "\nFile (" << fileName << ") does not contain any data. Check your input files\n";
    return VLM_FAILED(false);
  }
  const std::vector<std::string_view> tokens = tokensOf(line);
  // front() exists because nextLine returned true, which means the line holds a non-blank
  // character.
  const std::string first(tokens.front());
  char* end = nullptr;
  errno = 0;
  const long n = std::strtol(first.c_str(), &end, 10);
  // On overflow strtol returns the limit of long and sets ERANGE, so the errno test is needed to
  // report the text as unreadable.
  if (end == first.c_str() || (*end != '\0' && !isBlank(*end)) || errno == ERANGE) {
    // "3observations" is not written by velmora; accept a number followed by text only after a blank.
    return lines.fail("the line must start with the number of observations, found \"" + first + "\"");
  }
  // A count of zero gets the same message as an empty file, so it is tested before the range
  // check.
  if (n == 0) {
    err << "\nFile (" << fileName << ") does not contain any data. Check your input files\n";
    return VLM_FAILED(false);
  }
  if (n < 0 || n > kMaxObservations)
    return lines.fail("the number of observations (" + first + ") must be a whole number from 1 to " +
                      std::to_string(kMaxObservations));
  // The range check above keeps n at 100000000 or less, which fits an int.
  numObs = static_cast<int>(n);
  return true;
}

// The labels are not compared with anything. A file that lacks them loses its first data line
// here: with one observation, that observation is then reported as missing.
bool skipLabelLine(TObsLines& lines) {
  std::string_view line;
  if (!lines.nextLine(line)) return lines.fail("the line of class labels is missing");
  return true;
}

// Reads `count` counts from tokens[first..] into out; the line must hold exactly that many.
bool readCounts(TObsLines& lines, std::vector<std::string_view> const& tokens, size_t first, size_t count,
                std::string const& needs, double* out) {
  // The subtraction is unsigned, so first must not exceed the number of tokens. Callers pass 0 or
  // 1, and a line from nextLine has at least one token.
  const size_t present = tokens.size() - first;
  // The number of values is settled before anything is stored, so out needs room for exactly count
  // values and a long line cannot write past it.
  if (present != count)
    return lines.fail("holds " + std::to_string(present) + " counts where " + needs + " needs " +
                      std::to_string(count));
  std::string problem;
  for (size_t k = 0; k < count; ++k)
    if (!parseCount(tokens[first + k], out[k], problem)) return lines.fail(problem);
  return true;
}

// Blank lines at the end are accepted, because nextLine skips them. A surplus line means that the
// announced number of observations and the content disagree.
bool noLinesLeft(TObsLines& lines, int numObs) {
  std::string_view line;
  if (lines.nextLine(line))
    return lines.fail("the file holds more lines than its " + std::to_string(numObs) + " observation" +
                      (numObs == 1 ? "" : "s"));
  return true;
}

// o counts from 0 and the message from 1. The joint parser calls this for each row, so a matrix
// cut short is reported as its observation missing.
bool observationLine(TObsLines& lines, std::string_view& line, int o, int numObs) {
  if (!lines.nextLine(line))
    return lines.fail("the first line announces " + std::to_string(numObs) + " observations but observation " +
                      std::to_string(o + 1) + " is missing");
  return true;
}

}  // namespace

// After a failure, observations may still hold the lines parsed before the bad one, so callers
// must test the result before using them.
bool parseObsMarginalText(std::string const& text, std::string const& fileName, int n, bool isMAF,
                          std::vector<std::vector<double>>& observations, std::ostream& err) {
  observations.clear();
  TObsLines lines(text, fileName, err);
  int numObs = 0;
  if (!readObservationCount(lines, fileName, numObs, err) || !skipLabelLine(lines)) return VLM_FAILED(false);
  const size_t full = static_cast<size_t>(n) + 1;
  // Integer division gives the number of minor-allele classes: 6 genes have classes 0 to 3, so 4
  // values, and 5 genes have classes 0 to 2, so 3 values.
  const size_t minor = static_cast<size_t>(n / 2) + 1;
  for (int o = 0; o < numObs; ++o) {
    std::string_view line;
    if (!observationLine(lines, line, o, numObs)) return VLM_FAILED(false);
    const std::vector<std::string_view> tokens = tokensOf(line);
    // Starts at full length with zeros, so a short minor-allele line yields the same n + 1 layout
    // as a long one.
    std::vector<double> counts(full, 0.0);
    const std::string needs = "a spectrum of " + std::to_string(n) + " genes";
    if (isMAF && tokens.size() == minor) {
      if (!readCounts(lines, tokens, 0, minor, needs, counts.data())) return VLM_FAILED(false);
    } else {
      // The lengths match neither form or the full one here, and this picks the number the message
      // asks for. With 6 genes a minor-allele line of 5 values is told it needs 4, while one of 9
      // is told it needs 7.
      const size_t expected = isMAF && tokens.size() < full ? minor : full;
      if (!readCounts(lines, tokens, 0, expected, needs, counts.data())) return VLM_FAILED(false);
      if (isMAF)
        for (size_t k = minor; k < full; ++k)
          if (counts[k] != 0)
            return lines.fail("a minor-allele spectrum of " + std::to_string(n) + " genes has no class " +
                              std::to_string(k) + ", but it holds " + std::string(tokens[k]));
    }
    observations.push_back(std::move(counts));
  }
  return noLinesLeft(lines, numObs);
}

bool parseObsJointText(std::string const& text, std::string const& fileName, int na, int nb,
                       std::vector<std::vector<double>>& observations, std::ostream& err) {
  observations.clear();
  TObsLines lines(text, fileName, err);
  int numObs = 0;
  if (!readObservationCount(lines, fileName, numObs, err) || !skipLabelLine(lines)) return VLM_FAILED(false);
  const size_t rows = static_cast<size_t>(na) + 1;
  const size_t cols = static_cast<size_t>(nb) + 1;
  const std::string needs = "a joint spectrum of " + std::to_string(na) + " x " + std::to_string(nb) + " genes";
  for (int o = 0; o < numObs; ++o) {
    // Cell (x, y) lies at x * cols + y. For na = 2 and nb = 3 there are 3 rows of 4 values, 12 in
    // all, and row 1 starts at index 4. Row labels are not checked, so rows are placed by their
    // order in the file.
    std::vector<double> matrix(rows * cols, 0.0);
    for (size_t x = 0; x < rows; ++x) {
      std::string_view line;
      if (!observationLine(lines, line, o, numObs)) return VLM_FAILED(false);
      const std::vector<std::string_view> tokens = tokensOf(line);
      // The row label comes first; a row without it shows as one count short.
      if (!readCounts(lines, tokens, 1, cols, needs, matrix.data() + x * cols)) return VLM_FAILED(false);
    }
    observations.push_back(std::move(matrix));
  }
  return noLinesLeft(lines, numObs);
}

bool parseObsMultiText(std::string const& text, std::string const& fileName, std::vector<int> const& poolSizes,
                       std::vector<std::vector<double>>& observations, std::ostream& err) {
  observations.clear();
  TObsLines lines(text, fileName, err);
  int numObs = 0;
  if (!readObservationCount(lines, fileName, numObs, err)) return VLM_FAILED(false);
  std::string_view line;
  if (!lines.nextLine(line)) return lines.fail("the line with the number of pools and their sample sizes is missing");
  // Text of the pools the file must match, for messages: two pools of 6 and 4 genes give "2 6 4".
  std::ostringstream model;
  model << poolSizes.size();
  for (int n : poolSizes) model << " " << n;
  {
    const std::vector<std::string_view> tokens = tokensOf(line);
    // The token count is compared first, which keeps poolSizes[d - 1] within range in the loop
    // below.
    bool same = tokens.size() == poolSizes.size() + 1;
    for (size_t d = 0; same && d < tokens.size(); ++d) {
      const long want = d == 0 ? static_cast<long>(poolSizes.size()) : poolSizes[d - 1];
      // Compares text, not values, so "06" or "6.0" does not match a sample size of 6.
      same = std::string(tokens[d]) == std::to_string(want);
    }
    if (!same)
      return lines.fail("the pools and sample sizes \"" + std::string(line.substr(0, 200)) +
                        "\" differ from the model's: " + model.str());
  }
  size_t entries = 1;
  // One entry for each combination of classes: pools of 6 and 4 genes give 7 * 5 = 35 values on a
  // line.
  for (int n : poolSizes) entries *= static_cast<size_t>(n) + 1;
  for (int o = 0; o < numObs; ++o) {
    if (!observationLine(lines, line, o, numObs)) return VLM_FAILED(false);
    const std::vector<std::string_view> tokens = tokensOf(line);
    std::vector<double> values(entries, 0.0);
    // Cutting after the first blank drops the number of pools, so "2 6 4" appears in the message
    // as "6 4".
    if (!readCounts(lines, tokens, 0, entries, "a spectrum of pools " + model.str().substr(model.str().find(' ') + 1),
                    values.data()))
      return VLM_FAILED(false);
    observations.push_back(std::move(values));
  }
  return noLinesLeft(lines, numObs);
}

bool readWholeFile(std::string const& fileName, std::string& text) {
  std::ifstream file(fileName, std::ios::binary);
  if (!file) return false;
  std::ostringstream buffer;
  buffer << file.rdbuf();
  // An empty file is not a read error: inserting nothing marks the buffer as failed, not the file.
  // The text comes back empty and the parser reports that there is no data.
  if (file.bad()) return false;
  text = buffer.str();
  return true;
}

std::string ascertainmentInfix() {
  if (!TSimSettings::SNPascertainment) return "";
  return "-asc" + std::to_string(TSimSettings::ascertainedSize);
}

// ---- TObsAFS ----

int TObsAFS::fileNumberOfPool(TSFSDemes const& demes, int pool) {
  if (TSimSettings::foundSFSPool) return pool;
  // Takes the first deme that has samples and belongs to the pool. Demes without samples are
  // passed over even when they share its number: with samples 0, 6, 4 and pools 0, 0, 1, pool 0
  // gives 1 and pool 1 gives 2.
  for (int d = 0; d < demes.numDemes(); ++d)
    if (demes.sampleSizes[static_cast<size_t>(d)] != 0 && d < static_cast<int>(demes.sfsPools.size()) &&
        demes.sfsPools[static_cast<size_t>(d)] == pool)
      return d;
  return pool;
}

namespace {

void reportMissing(std::string const& name) {
  std::cerr << "\nObserved data file (\"" << name << "\") does not seem to be present\n"
            << "Unable to compute the likelihood \n";
}

}  // namespace

bool TObsAFS::readObsAFS(std::string const& path, TSFSDemes const& demes, bool isMAF) {
  // With foldedSFS set, a request for DAF data also reads the files with MAF names, and the parser
  // then accepts the short minor-allele lines. The result still goes to the container that isMAF
  // selects.
  const bool mafNames = isMAF || AFS::foldedSFS;
  const std::string asc = ascertainmentInfix();
  std::vector<int> sizes;
  if (!getSFSPoolSizes(demes, sizes)) {
    std::cerr << "Unable to compute the likelihood \n";
    return VLM_FAILED(false);
  }
  const int pools = AFS::numSFSPools;
  sizes.resize(static_cast<size_t>(pools));
  std::vector<AFS>& target = afsOf(isMAF);
  target.clear();
  numObs = 0;
  // Creates the arrays of each observation, which must exist before counts are copied through
  // marginal() or cell().
  auto prepare = [&](int count) {
    target.assign(static_cast<size_t>(count), AFS(isMAF));
    for (AFS& afs : target) afs.createArraysForPools(sizes);
  };

  if (pools == 1) {
    char name[4096];
    std::snprintf(name, sizeof name, "%s%s%d%s.obs", path.c_str(), mafNames ? "_MAFpop" : "_DAFpop",
                  fileNumberOfPool(demes, 0), asc.c_str());
    std::string text;
    if (!readWholeFile(name, text)) {
      reportMissing(name);
      return VLM_FAILED(false);
    }
    std::vector<std::vector<double>> observations;
    if (!parseObsMarginalText(text, name, sizes[0], mafNames, observations, std::cerr)) {
      std::cerr << "Unable to compute the likelihood \n";
      return VLM_FAILED(false);
    }
    numObs = static_cast<int>(observations.size());
    prepare(numObs);
    for (int o = 0; o < numObs; ++o) {
      AFS& afs = target[static_cast<size_t>(o)];
      std::copy(observations[static_cast<size_t>(o)].begin(), observations[static_cast<size_t>(o)].end(),
                afs.marginal(0));
      // Folding comes before noteObservedSites so that the latter works on the folded counts.
      if (AFS::foldedSFS && !isMAF) afs.fold1POPAFS();
      afs.noteObservedSites();
    }
    return true;
  }

  // Several pools: the joint spectrum of every pair of sampled pools; every one must be there.
  for (int a = 0; a < pools; ++a) {
    if (sizes[static_cast<size_t>(a)] == 0) continue;
    // b stays below a, so each pair is read once with the higher pool as rows: pools 0, 1 and 2
    // give the pairs (1, 0), (2, 0) and (2, 1).
    for (int b = 0; b < a; ++b) {
      if (sizes[static_cast<size_t>(b)] == 0) continue;
      char name[4096];
      std::snprintf(name, sizeof name, "%s%s%d_%d%s.obs", path.c_str(), mafNames ? "_jointMAFpop" : "_jointDAFpop",
                    fileNumberOfPool(demes, a), fileNumberOfPool(demes, b), asc.c_str());
      std::string text;
      if (!readWholeFile(name, text)) {
        reportMissing(name);
        return VLM_FAILED(false);
      }
      std::vector<std::vector<double>> observations;
      if (!parseObsJointText(text, name, sizes[static_cast<size_t>(a)], sizes[static_cast<size_t>(b)], observations,
                             std::cerr)) {
        std::cerr << "Unable to compute the likelihood \n";
        return VLM_FAILED(false);
      }
      // The first pair read fixes the number of observations and creates the containers. Later
      // files must agree, because observation o gathers its matrices from all pairs.
      if (target.empty()) {
        numObs = static_cast<int>(observations.size());
        prepare(numObs);
      } else if (static_cast<int>(observations.size()) != numObs) {
        std::cerr << "\nError in observed SFS file \"" << name << "\", line 1: it holds " << observations.size()
                  << " observations where the other joint files hold " << numObs << "\n"
                  << "Unable to compute the likelihood \n";
        target.clear();
        return VLM_FAILED(false);
      }
      for (int o = 0; o < numObs; ++o) {
        AFS& afs = target[static_cast<size_t>(o)];
        std::vector<double> const& m = observations[static_cast<size_t>(o)];
        std::copy(m.begin(), m.end(), afs.cell(a, b));
        if (AFS::foldedSFS && !isMAF)
          AFS::fold2D(afs.cell(a, b), sizes[static_cast<size_t>(a)], sizes[static_cast<size_t>(b)]);
        afs.noteObservedSites();
      }
    }
  }
  // A parsed file holds at least one observation, so an empty target means the loops met no pair,
  // as when just one of two pools has samples.
  if (target.empty()) {
    std::cerr << "\nNo two SFS pools hold samples: no joint observed SFS to read\n"
              << "Unable to compute the likelihood \n";
    return VLM_FAILED(false);
  }
  return true;
}

bool TObsAFS::readPooledObsAFS(std::string const& path, TSFSDemes const& demes, bool isMAF) {
  const bool mafNames = isMAF || AFS::foldedSFS;
  char name[4096];
  std::snprintf(name, sizeof name, "%s%s%s.obs", path.c_str(), mafNames ? "_MAFpooled" : "_DAFpooled",
                ascertainmentInfix().c_str());
  std::vector<AFS>& target = afsOf(isMAF);
  target.clear();
  numObs = 0;
  std::string text;
  if (!readWholeFile(name, text)) {
    reportMissing(name);
    // Leaves the name of the missing file in where.ami in the working directory, replacing earlier
    // content.
    std::ofstream where("where.ami", std::ios::trunc);
    where << name;
    return VLM_FAILED(false);
  }
  const int n = demes.totalSampleSize();
  std::vector<std::vector<double>> observations;
  if (!parseObsMarginalText(text, name, n, mafNames, observations, std::cerr)) {
    std::cerr << "Unable to compute the likelihood \n";
    return VLM_FAILED(false);
  }
  numObs = static_cast<int>(observations.size());
  target.assign(static_cast<size_t>(numObs), AFS(isMAF));
  for (int o = 0; o < numObs; ++o) {
    AFS& afs = target[static_cast<size_t>(o)];
    afs.createPooledArrayOfSize(n);
    std::copy(observations[static_cast<size_t>(o)].begin(), observations[static_cast<size_t>(o)].end(),
              afs.marginal(0));
    afs.noteObservedSites();
  }
  return true;
}

bool TObsAFS::readObsMultiSFS(std::string const& path, TSFSDemes const& demes, bool isMAF) {
  std::vector<multiSFS>& target = multiOf(isMAF);
  target.clear();
  numObs = 0;
  if (demes.numDemes() == 0) return VLM_FAILED(false);
  char name[4096];
  std::snprintf(name, sizeof name, "%s%s%s.obs", path.c_str(), (isMAF || AFS::foldedSFS) ? "_MSFS" : "_DSFS",
                ascertainmentInfix().c_str());
  std::string text;
  if (!readWholeFile(name, text)) {
    std::cerr << "\nError! Unable to open multiSFS file \"" << name << "\"\n";
    return VLM_FAILED(false);
  }
  std::vector<int> sizes;
  if (!getSFSPoolSizes(demes, sizes)) return VLM_FAILED(false);
  sizes.resize(static_cast<size_t>(AFS::numSFSPools));
  // Built once from the pool sizes and copied for each observation below. Creating it before
  // parsing also means that sizes it refuses stop the read before the parser allocates for them.
  multiSFS shape(isMAF);
  if (!shape.createForPools(sizes)) return VLM_FAILED(false);
  std::vector<std::vector<double>> observations;
  if (!parseObsMultiText(text, name, sizes, observations, std::cerr)) {
    std::cerr << "Unable to compute the likelihood \n";
    return VLM_FAILED(false);
  }
  numObs = static_cast<int>(observations.size());
  target.assign(static_cast<size_t>(numObs), shape);
  for (int o = 0; o < numObs; ++o) {
    multiSFS& m = target[static_cast<size_t>(o)];
    // Replaces the whole vector of the copied shape, so the parser's length and flat order are
    // taken over as they are.
    m.values = std::move(observations[static_cast<size_t>(o)]);
    m.noteObservedEntries();
  }
  return true;
}

bool readObservedSFS(TSFSDemes const& demes, std::string const& genericName, bool inSubFolder, bool computeLhood,
                     std::unique_ptr<TObsAFS>& obs, std::unique_ptr<std::ofstream>& lhoodFile,
                     std::string const& leadingColumns, std::string const& lhoodFileName, bool withHeader) {
  if (computeLhood) {
    // A container passed in by the caller is reused, and each reader clears the vector it fills
    // before storing new data.
    if (!obs) obs = std::make_unique<TObsAFS>();
    const std::string path = (inSubFolder ? "../" : "") + genericName;
    // When both kinds are read, DAF comes second, so numObs ends as the DAF count.
    for (bool isMAF : {true, false}) {
      if (isMAF ? !TSimSettings::compMAF : !TSimSettings::compDAF) continue;
      bool ok;
      // The pooled option is tested first and so wins when isMultiSFS is also set.
      if (TSimSettings::computePooledSFS)
        ok = obs->readPooledObsAFS(path, demes, isMAF);
      else if (TSimSettings::isMultiSFS)
        ok = obs->readObsMultiSFS(path, demes, isMAF);
      else
        ok = obs->readObsAFS(path, demes, isMAF);
      if (!ok) return VLM_FAILED(false);
    }
  }
  // An open stream is kept, so rows already written survive a further call; a new one empties any
  // old file of that name. This happens without computeLhood too.
  if (!lhoodFile) {
    lhoodFile = std::make_unique<std::ofstream>(lhoodFileName, std::ios::trunc);
    if (!*lhoodFile) {
      std::cerr << "\nUnable to create the likelihood file \"" << lhoodFileName << "\"\n";
      return VLM_FAILED(false);
    }
  }
  // Testing computeLhood also protects *obs, which may be null when no data were asked for. With
  // leading column "N" and one DAF observation, the header line is "N", a tab and "DAFLHood_1".
  if (computeLhood && withHeader) {
    *lhoodFile << leadingColumns;
    writeLhoodColumnsHeader(*lhoodFile, *obs);
    *lhoodFile << "\n";
    if (!*lhoodFile) {
      std::cerr << "\nUnable to write the likelihood file \"" << lhoodFileName << "\"\n";
      return VLM_FAILED(false);
    }
  }
  return true;
}
