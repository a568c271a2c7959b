// An independent reader of Tavrin project files that checks every line
// against the layout rules (profile, polymorphic-site report, sample blocks,
// structure section) and returns what it read, so that tests can compare
// data sets with each other and with the other files of a run.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace vlmrun {

// What a project file must declare.
struct TLayout {
  std::vector<int> samples;  // sampled genes per deme, in deme order (0: no block)
  int genotypic = 0;
  int phased = 0;
  std::string dataType = "DNA";
  bool report = true;        // false with -S
  int maxNumSNPs = 0;        // the -s value
};

struct TSample {
  int deme = 0;                    // from 1
  std::vector<std::string> data;   // one per gene, label removed
};

struct TProject {
  int numChromosomes = 0;
  long totalSites = 0;
  std::vector<std::vector<long>> positions;  // per chromosome, 1-based, as reported
  std::vector<TSample> samples;

  // Every gene's data, demes in order.
  std::vector<std::string> allLines() const {
    std::vector<std::string> all;
    for (auto const& s : samples) all.insert(all.end(), s.data.begin(), s.data.end());
    return all;
  }
};

namespace detail {

inline long toLong(std::string const& s, bool& ok) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos) {
    ok = false;
    return -1;
  }
  return std::stol(s);
}

}  // namespace detail

// Reads `text` line by line; each deviation from the layout is a test failure
// naming the line. The result holds what could be read.
inline TProject readProject(std::string const& text, TLayout const& layout) {
  TProject p;
  std::vector<std::string> lines;
  {
    std::string line;
    for (char c : text) {
      if (c == '\n') {
        lines.push_back(line);
        line.clear();
      } else {
        line += c;
      }
    }
    EXPECT_TRUE(line.empty()) << "the file does not end with a line end";
  }
  size_t i = 0;
  auto expectLine = [&](std::string const& want) {
    if (i >= lines.size()) {
      ADD_FAILURE() << "file ends before line \"" << want << "\"";
      return;
    }
    EXPECT_EQ(lines[i], want) << "line " << i + 1;
    ++i;
  };
  int numSamples = 0;
  for (int s : layout.samples)
    if (s > 0) ++numSamples;
  const bool dnaLike = layout.dataType == "DNA";

  expectLine("#Tavrin input file written by the simulation program velmora ver. 2");
  expectLine("");
  expectLine("[Profile]");
  expectLine("\tTitle=\"A series of simulated samples\"");
  expectLine("\tNbSamples=" + std::to_string(numSamples));
  expectLine("");
  expectLine("\tGenotypicData=" + std::to_string(layout.genotypic));
  expectLine("\tGameticPhase=" + std::to_string(layout.phased));
  expectLine("\tRecessiveData=0");
  expectLine("\tDataType=" + layout.dataType);
  expectLine(dnaLike ? "\tLocusSeparator=NONE" : "\tLocusSeparator=WHITESPACE");
  expectLine("\tMissingData='?'");
  expectLine("");
  expectLine("[Data]");
  expectLine("\t[[Samples]]");
  expectLine("");

  if (layout.report) {
    bool ok = true;
    const std::string chrPrefix = "#Number of independent chromosomes: ";
    const std::string totPrefix = "#Total number of polymorphic sites: ";
    if (i < lines.size() && lines[i].rfind(chrPrefix, 0) == 0)
      p.numChromosomes = static_cast<int>(detail::toLong(lines[i++].substr(chrPrefix.size()), ok));
    else
      ADD_FAILURE() << "line " << i + 1 << ": no chromosome count";
    if (i < lines.size() && lines[i].rfind(totPrefix, 0) == 0)
      p.totalSites = detail::toLong(lines[i++].substr(totPrefix.size()), ok);
    else
      ADD_FAILURE() << "line " << i + 1 << ": no site count";
    if (layout.maxNumSNPs != 0)
      expectLine("#Reporting status of a maximum of " + std::to_string(layout.maxNumSNPs) + " sites");
    long sum = 0;
    for (int c = 1; c <= p.numChromosomes && i < lines.size(); ++c) {
      const std::string suffix = " polymorphic positions on chromosome " + std::to_string(c);
      std::string const& head = lines[i++];
      const size_t at = head.find(suffix);
      if (head.rfind("# ", 0) != 0 || at == std::string::npos || at + suffix.size() != head.size()) {
        ADD_FAILURE() << "line " << i << ": \"" << head << "\" is not the site count of chromosome " << c;
        break;
      }
      const long n = detail::toLong(head.substr(2, at - 2), ok);
      sum += n;
      std::vector<long> positions;
      if (n > 0 && i < lines.size()) {
        std::string const& list = lines[i++];
        EXPECT_EQ(list.rfind('#', 0), 0u) << "line " << i;
        std::string item;
        std::istringstream in(list.substr(1));
        while (std::getline(in, item, ',')) {
          if (!positions.empty()) {
            EXPECT_EQ(item.rfind(' ', 0), 0u) << "line " << i << ": positions are separated by \", \"";
            item = item.substr(1);
          }
          positions.push_back(detail::toLong(item, ok));
        }
        EXPECT_EQ(static_cast<long>(positions.size()), n) << "line " << i;
      }
      p.positions.push_back(positions);
    }
    EXPECT_TRUE(ok) << "a number of the report could not be read";
    EXPECT_EQ(sum, p.totalSites) << "the total is the sum of the chromosomes' counts";
  }

  for (size_t d = 0; d < layout.samples.size(); ++d) {
    const int n = layout.samples[d];
    if (n <= 0) continue;
    const int deme = static_cast<int>(d) + 1;
    expectLine("\t\tSampleName=\"Sample " + std::to_string(deme) + "\"");
    expectLine("\t\tSampleSize=" + std::to_string(layout.genotypic ? n / 2 : n));
    expectLine("\t\tSampleData= {");
    TSample sample;
    sample.deme = deme;
    int individual = 0;
    for (int g = 0; g < n && i < lines.size(); ++g, ++i) {
      std::string label;
      if (!layout.genotypic)
        label = std::to_string(deme) + "_" + std::to_string(g + 1) + "\t1\t";
      else if (g % 2 == 0)
        label = std::to_string(deme) + "_" + std::to_string(++individual) + "\t1\t";
      else
        label = "\t\t";
      if (lines[i].rfind(label, 0) != 0) {
        ADD_FAILURE() << "line " << i + 1 << ": \"" << lines[i] << "\" does not start with the label of gene " << g + 1;
        sample.data.push_back("");
        continue;
      }
      sample.data.push_back(lines[i].substr(label.size()));
    }
    expectLine("");
    expectLine("}");
    p.samples.push_back(sample);
  }

  expectLine("");
  expectLine("[[Structure]]");
  expectLine("");
  expectLine("\tStructureName=\"Simulated data\"");
  expectLine("\tNbGroups=1");
  expectLine("\tGroup={");
  for (size_t d = 0; d < layout.samples.size(); ++d)
    if (layout.samples[d] > 0) expectLine("\t   \"Sample " + std::to_string(d + 1) + "\"");
  expectLine("\t}");
  EXPECT_EQ(i, lines.size()) << "text after the structure section";
  return p;
}

// Columns of the data lines where the genes do not all carry the same
// character (DNA data: one character per site).
inline int polymorphicColumns(std::vector<std::string> const& lines) {
  if (lines.empty()) return 0;
  int n = 0;
  for (size_t c = 0; c < lines[0].size(); ++c) {
    std::set<char> seen;
    for (auto const& l : lines)
      if (c < l.size()) seen.insert(l[c]);
    if (seen.size() > 1) ++n;
  }
  return n;
}

}  // namespace vlmrun
