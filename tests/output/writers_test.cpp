// The writers of a replicate on hand-made data: every expected text below is
// derived from the layout rules of the project file, the genotype table, the
// polymorphic-site report and the tree files, not from a run of the program.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/errors.h"
#include "mutation/mutation_context.h"
#include "output/data_simulation.h"
#include "output/output_file.h"
#include "output/tavrin_writer.h"
#include "output/tree_files.h"
#include "support/coalescent_model.h"

namespace {

namespace fs = std::filesystem;

std::string readFile(fs::path const& name) {
  std::ifstream file(name, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

std::vector<std::string> splitLines(std::string const& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

class WithOutputDefaults : public ::testing::Test {
protected:
  void SetUp() override {
    TSimSettings::resetStaticsToDefaults();
    saved_ = consoleOutput;
    consoleOutput = false;
    char pattern[] = "/tmp/vlm_writer_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    folder = pattern;
  }
  void TearDown() override {
    TSimSettings::resetStaticsToDefaults();
    consoleOutput = saved_;
    std::error_code ignored;
    fs::remove_all(folder, ignored);
  }
  fs::path folder;

private:
  bool saved_ = true;
};

struct Block {
  int type;
  long loci;
};

// A replicate built by hand: demes, a chromosome structure shared by every
// chromosome, site lists and the states of every sampled gene.
class Replicate {
public:
  Replicate(std::initializer_list<int64_t> sizes, std::initializer_list<int> samples, std::vector<Block> blocks,
            int numChromosomes)
      : model(sizes, samples), lists(numChromosomes) {
    TSimSettings& s = model.settings;
    s.numChromosomes = numChromosomes;
    s.numChromStructures = 1;
    s.createNewChromStructures(1);
    TChromStructure& cs = s.chromStructures[0];
    long first = 0;
    for (size_t b = 0; b < blocks.size(); ++b) {
      TBlock block;
      block.dataType = blocks[b].type;
      block.numLoci = blocks[b].loci;
      block.firstPos = first;
      block.lastPos = first + blocks[b].loci - 1;
      first += blocks[b].loci;
      cs.blocks.Add(block);
      cs.lociPerBlock.Add(static_cast<int>(blocks[b].loci));
      if (b > 0 && blocks[b].type != blocks[b - 1].type) cs.mixedDataTypes = true;
    }
    cs.numBlocks = static_cast<int>(blocks.size());
    cs.totalLoci = first;
    s.modelDataType = blocks.back().type;
    ran = vlmtest::makeGenerator(17);
    EXPECT_TRUE(setupDemeCollectionFromSettings(demes, s, ran.get()));
  }

  // A site of a chromosome, states of every gene 0 unless set.
  void addSite(int chromosome, long position, int row, int type = DNA) {
    TPolymSiteInfo site;
    site.position = position;
    site.dataType = type;
    site.nucleotideRow = static_cast<std::uint8_t>(row);
    lists[chromosome].Add(site);
  }
  // States of the site `site` of a chromosome for the genes of a deme.
  void setStates(int deme, int chromosome, int site, std::vector<int> const& perGene) {
    for (size_t g = 0; g < perGene.size(); ++g)
      states[{deme, chromosome, site, static_cast<int>(g)}] = perGene[g];
  }
  // Moves the states into the demes' tables (one table per chromosome).
  void store() {
    for (int d = 0; d < demes.numDemes; ++d) {
      TDeme& deme = demes.demes[d];
      deme.loci.Flush();
      if (deme.sampleSize <= 0) continue;
      for (int c = 0; c < lists.numLists; ++c) {
        auto* table = new TLocusAsShortIntArray(deme.sampleSize, lists[c].count);
        for (int g = 0; g < deme.sampleSize; ++g)
          for (int i = 0; i < lists[c].count; ++i) {
            auto it = states.find({d, c, i, g});
            table->row(g)[i] = static_cast<TSiteState>(it == states.end() ? 0 : it->second);
          }
        deme.loci.Add(table);
      }
    }
  }

  TTavrinWriter writer() { return TTavrinWriter(model.settings, demes, lists, *ran); }

  // The project text in the order the replicate driver writes it.
  std::string project(int genotypic, int phased, MY_TArrayAsVector<int> const* asc = nullptr) {
    store();
    TTextFile os;
    TTavrinWriter w = writer();
    w.ascertainedSites = asc;
    int numSamples = 0;
    for (int d = 0; d < demes.numDemes; ++d)
      if (demes.demes[d].sampleSize > 0) ++numSamples;
    os << "#Tavrin input file written by the simulation program velmora ver. 2\n";
    write_Tavrin_header(numSamples, static_cast<DataType>(model.settings.modelDataType), os, genotypic, phased);
    os << "\n";
    if (!TSimSettings::printAllSites) w.writePolSiteInfo(os, lists.numLists);
    std::ostringstream err;
    EXPECT_TRUE(w.writeDataToTavrinFile(os, genotypic, err)) << err.str();
    w.write_group_section_to_Tavrin_file(os);
    return std::string(os.text());
  }

  // The same project written with a gap for the characters of each sample
  // line, the gaps then filled run by run (runs cover every chromosome, in
  // order) from a thread per run, as the threads of a run fill them once the
  // project has been handed to its file. Into the file `path` (written
  // behind) when given, else in memory. gapsLeft: whether the writer left
  // gaps.
  std::string projectWithGaps(int genotypic, std::vector<TBatchRange> const& runs, fs::path const* path,
                              bool& gapsLeft) {
    store();
    TTextFile os;
    std::ostringstream err;
    if (path) {
      os.setWriteBehind(true);
      EXPECT_TRUE(os.open(path->string(), err)) << err.str();
    }
    TTavrinWriter w = writer();
    std::vector<size_t> gaps;
    w.columnGaps = &gaps;
    EXPECT_TRUE(w.writeDataToTavrinFile(os, genotypic, err)) << err.str();
    os.handOver();
    gapsLeft = !gaps.empty();
    std::vector<std::thread> fillers;
    size_t before = 0;
    for (TBatchRange run : runs) {
      fillers.emplace_back([&, run, before] {
        TTextBuffer scratch;
        fillDnaColumnGaps(os, gaps, before, demes, lists, run, scratch);
      });
      for (int c = run.first; c < run.last; ++c) before += static_cast<size_t>(lists[c].count);
    }
    for (auto& t : fillers) t.join();
    if (!path) return std::string(os.text());
    EXPECT_TRUE(os.commit(err)) << err.str();
    return readFile(*path);
  }
  // The sample blocks of a project (from the first one to the structure section).
  static std::string sampleBlocks(std::string const& project) {
    const size_t from = project.find("\t\tSampleName=");
    return project.substr(from, project.find("\n[[Structure]]") - from);
  }

  std::string genotypeTable(int genotypic, std::ostream& err) {
    store();
    TTextFile os;
    writeGenotypeTableHeader(demes, os, genotypic);
    writer().writeGenotypeTable(os, genotypic, err);
    return std::string(os.text());
  }

  // The data lines (labels removed) of every sample block of a project.
  static std::vector<std::string> dataLines(std::string const& project) {
    std::vector<std::string> lines;
    std::istringstream in(project);
    bool inside = false;
    for (std::string line; std::getline(in, line);) {
      if (line == "\t\tSampleData= {") {
        inside = true;
      } else if (inside && line.empty()) {
        inside = false;
      } else if (inside) {
        const size_t tab = line.rfind('\t');
        lines.push_back(line.substr(tab + 1));
      }
    }
    return lines;
  }

  vlmtest::ModelBuilder model;
  std::unique_ptr<GlobalRandom> ran;
  TDemeCollection demes;
  TPolymSiteLists lists;
  std::map<std::tuple<int, int, int, int>, int> states;
};

constexpr char kProfileHead[] =
    "#Tavrin input file written by the simulation program velmora ver. 2\n"
    "\n[Profile]\n"
    "\tTitle=\"A series of simulated samples\"\n";

// ---- the project file ----

// Two demes sampled 4 and 2 genes, one DNA chromosome with sites at positions
// 2 (nucleotide row 0, "AGCT") and 7 (row 5, "CTGA").
TEST_F(WithOutputDefaults, WorkedExampleGivesTheProjectAndTheGenotypeTable) {
  Replicate r({1000, 1000}, {4, 2}, {{DNA, 10}}, 1);
  r.addSite(0, 2, 0);
  r.addSite(0, 7, 5);
  r.setStates(0, 0, 0, {0, 1, 0, 0});
  r.setStates(1, 0, 0, {1, 1});
  r.setStates(0, 0, 1, {0, 0, 0, 1});
  r.setStates(1, 0, 1, {0, 0});

  const std::string expected = std::string(kProfileHead) +
                               "\tNbSamples=2\n\n"
                               "\tGenotypicData=0\n"
                               "\tGameticPhase=0\n"
                               "\tRecessiveData=0\n"
                               "\tDataType=DNA\n"
                               "\tLocusSeparator=NONE\n"
                               "\tMissingData='?'\n"
                               "\n[Data]\n"
                               "\t[[Samples]]\n"
                               "\n"
                               "#Number of independent chromosomes: 1\n"
                               "#Total number of polymorphic sites: 2\n"
                               "# 2 polymorphic positions on chromosome 1\n"
                               "#3, 8\n"
                               "\t\tSampleName=\"Sample 1\"\n"
                               "\t\tSampleSize=4\n"
                               "\t\tSampleData= {\n"
                               "1_1\t1\tAC\n"
                               "1_2\t1\tGC\n"
                               "1_3\t1\tAC\n"
                               "1_4\t1\tAT\n"
                               "\n}\n"
                               "\t\tSampleName=\"Sample 2\"\n"
                               "\t\tSampleSize=2\n"
                               "\t\tSampleData= {\n"
                               "2_1\t1\tGC\n"
                               "2_2\t1\tGC\n"
                               "\n}\n"
                               "\n[[Structure]]\n"
                               "\n\tStructureName=\"Simulated data\""
                               "\n\tNbGroups=1"
                               "\n\tGroup={"
                               "\n\t   \"Sample 1\""
                               "\n\t   \"Sample 2\""
                               "\n\t}\n";
  EXPECT_EQ(r.project(0, 0), expected);

  std::ostringstream err;
  EXPECT_EQ(r.genotypeTable(0, err),
            "Chrom\tPos\tAnc_all\tDer_all\tA_1_1\tA_1_2\tA_1_3\tA_1_4\tA_2_1\tA_2_2\n"
            "1\t3\tA\tG\t0\t1\t0\t0\t1\t1\t\n"
            "1\t8\tC\tT\t0\t0\t0\t1\t0\t0\t\n"
            "\n");
  EXPECT_EQ(err.str(), "");
}

// Genes two by two are individuals: the second line of each has no name, the
// table gives 0 (both ancestral), 1 (different) or 2 (same derived state).
TEST_F(WithOutputDefaults, GenotypicDataPairTheGenes) {
  Replicate r({1000}, {6}, {{DNA, 5}}, 1);
  r.addSite(0, 0, 0);
  r.addSite(0, 4, 0);
  r.setStates(0, 0, 0, {0, 0, 0, 1, 1, 1});
  r.setStates(0, 0, 1, {2, 2, 3, 2, 0, 0});
  const std::string project = r.project(1, 1);
  EXPECT_NE(project.find("\tGenotypicData=1\n\tGameticPhase=1\n"), std::string::npos);
  EXPECT_NE(project.find("\t\tSampleSize=3\n\t\tSampleData= {\n"
                         "1_1\t1\tAC\n\t\tAC\n1_2\t1\tAT\n\t\tGC\n1_3\t1\tGA\n\t\tGA\n\n}\n"),
            std::string::npos)
      << project;

  std::ostringstream err;
  EXPECT_EQ(r.genotypeTable(1, err),
            "Chrom\tPos\tAnc_all\tDer_all\tG_1_1\tG_1_2\tG_1_3\n"
            "1\t1\tA\tG\t0\t1\t2\t\n"
            "1\t5\tA\tC\t2\t1\t0\t\n"
            "\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(WithOutputDefaults, GenotypicTableOfAnOddSampleIsWrittenGeneByGeneWithAMessagePerSite) {
  Replicate r({1000}, {3}, {{DNA, 5}}, 1);
  r.addSite(0, 1, 0);
  r.addSite(0, 3, 0);
  r.setStates(0, 0, 0, {1, 0, 1});
  std::ostringstream err;
  EXPECT_EQ(r.genotypeTable(1, err),
            "Chrom\tPos\tAnc_all\tDer_all\tG_1_1\n"
            "1\t2\tA\tG\t1\t0\t1\t\n"
            "1\t4\tA\tA\t0\t0\t0\t\n"
            "\n");
  const std::string message =
      "\nTDemeCollection::writeGenotypeTable  Attempting to write genotypic data with odd sample size i deme 0\n\n";
  EXPECT_EQ(err.str(), message + message);
}

// -s N: digits instead of letters, and each line (and the table) stops after
// the site of running index N - 1, over all chromosomes.
TEST_F(WithOutputDefaults, DnaAsNumbersAndTheMaximumNumberOfSites) {
  for (int maxSNPs : {0, 5}) {
    SCOPED_TRACE(maxSNPs);
    TSimSettings::OUTPUT_DNA_AS_SNP = true;
    TSimSettings::maxNumSNPs = maxSNPs;
    Replicate r({1000}, {2}, {{DNA, 20}}, 2);
    for (int i = 0; i < 3; ++i) r.addSite(0, 2 * i, 1);
    for (int i = 0; i < 4; ++i) r.addSite(1, 3 * i, 1);
    r.setStates(0, 0, 0, {1, 0});
    r.setStates(0, 0, 2, {2, 3});
    r.setStates(0, 1, 1, {0, 1});
    r.setStates(0, 1, 3, {3, 3});
    const std::string project = r.project(0, 0);
    const std::vector<std::string> lines = Replicate::dataLines(project);
    ASSERT_EQ(lines.size(), 2u);
    if (maxSNPs == 0) {
      EXPECT_EQ(lines[0], "1020003");
      EXPECT_EQ(lines[1], "0030103");
      EXPECT_EQ(project.find("#Reporting status"), std::string::npos);
    } else {
      EXPECT_EQ(lines[0], "10200");
      EXPECT_EQ(lines[1], "00301");
      EXPECT_NE(project.find("#Total number of polymorphic sites: 7\n#Reporting status of a maximum of 5 sites\n"),
                std::string::npos);
    }
    std::ostringstream err;
    const std::vector<std::string> table = splitLines(r.genotypeTable(0, err));
    // Header, one row per written site, the final empty line.
    EXPECT_EQ(table.size(), 1u + (maxSNPs == 0 ? 7u : 5u) + 1u);
    EXPECT_EQ(table.back(), "");
  }
}

// With several threads the sample lines are written with a gap for their
// characters, which the threads fill run of chromosomes by run: the lines are
// those written from the tables, letters or digits, genes alone or in pairs,
// a deme without sample and a chromosome without site included, in memory
// and in a file.
TEST_F(WithOutputDefaults, SampleLinesFilledInGapsRunByRunAreThoseOfTheTables) {
  for (bool asNumbers : {false, true})
    for (int genotypic : {0, 1})
      for (bool inFile : {false, true}) {
        SCOPED_TRACE(testing::Message() << "as numbers " << asNumbers << ", genotypic " << genotypic << ", file "
                                        << inFile);
        TSimSettings::OUTPUT_DNA_AS_SNP = asNumbers;
        Replicate r({1000, 1000, 1000}, {4, 0, 2}, {{DNA, 30}}, 4);
        for (int c : {0, 1, 3})
          for (int i = 0; i < 3 + c; ++i) {
            r.addSite(c, 2 * i + c, (i + c) % 6);
            r.setStates(0, c, i, {(i + c) % 4, 0, 3 - i % 4, (c * i) % 4});
            r.setStates(2, c, i, {(i * 3) % 4, 1});
          }
        const std::string fromTables = Replicate::sampleBlocks(r.project(genotypic, 0));
        const fs::path path = folder / "gaps.tvp";
        bool gapsLeft = false;
        const std::string withGaps = r.projectWithGaps(genotypic, {{0, 1}, {1, 3}, {3, 4}}, inFile ? &path : nullptr, gapsLeft);
        EXPECT_TRUE(gapsLeft);
        EXPECT_EQ(withGaps, fromTables);
        EXPECT_FALSE(fs::exists(partialFileName(path.string())));
      }
}

// Lines cut at a number of sites, and data sets without a site, are written
// whole by the writer itself: no gap is left. (Digits: a placeholder letter
// would be drawn anew for each project.)
TEST_F(WithOutputDefaults, LinesThatAreNotOneCharacterPerSiteLeaveNoGap) {
  TSimSettings::OUTPUT_DNA_AS_SNP = true;
  for (bool withSites : {true, false}) {
    SCOPED_TRACE(testing::Message() << "with sites " << withSites);
    TSimSettings::maxNumSNPs = withSites ? 1 : 0;
    Replicate r({1000}, {2}, {{DNA, 10}}, 2);
    if (withSites) {
      r.addSite(0, 1, 0);
      r.addSite(1, 4, 0);
      r.setStates(0, 1, 0, {1, 0});
    }
    const std::string fromTables = Replicate::sampleBlocks(r.project(0, 0));
    bool gapsLeft = true;
    EXPECT_EQ(r.projectWithGaps(0, {{0, 1}, {1, 2}}, nullptr, gapsLeft), fromTables);
    EXPECT_FALSE(gapsLeft);
  }
}

// Chromosomes are filled in gaps only when their sites are wide enough and
// all DNA, and every sampled deme has their tables.
TEST_F(WithOutputDefaults, ColumnsFitOnlyWideRunsOfDnaSites) {
  Replicate r({1000}, {2}, {{DNA, 10}, {MICROSAT, 2}}, 2);
  r.addSite(0, 1, 0);
  r.addSite(0, 4, 0);
  r.addSite(1, 3, 0);
  r.addSite(1, 10, 0, MICROSAT);
  r.store();
  std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>> tables(1);
  for (int c = 0; c < 2; ++c) tables[0].Add(r.demes.demes[0].loci[c]);
  EXPECT_TRUE(dnaColumnsFit(r.model.settings, r.demes, tables, r.lists, {0, 1}, 2));
  EXPECT_FALSE(dnaColumnsFit(r.model.settings, r.demes, tables, r.lists, {0, 1}, 3));
  EXPECT_FALSE(dnaColumnsFit(r.model.settings, r.demes, tables, r.lists, {0, 2}, 0));
  std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>> noTables(1);
  EXPECT_FALSE(dnaColumnsFit(r.model.settings, r.demes, noTables, r.lists, {0, 1}, 0));
}

// -S: every position of the chromosome, placeholders between the sites.
TEST_F(WithOutputDefaults, WholeSequencesFillTheGapsWithPlaceholders) {
  for (bool asNumbers : {false, true}) {
    SCOPED_TRACE(asNumbers);
    TSimSettings::printAllSites = true;
    TSimSettings::OUTPUT_DNA_AS_SNP = asNumbers;
    Replicate r({1000}, {3}, {{DNA, 10}}, 1);
    r.addSite(0, 2, 0);
    r.addSite(0, 7, 5);
    r.setStates(0, 0, 0, {1, 0, 0});
    r.setStates(0, 0, 1, {0, 0, 1});
    const std::string project = r.project(0, 0);
    EXPECT_EQ(project.find("#Number of independent chromosomes"), std::string::npos) << "no report with -S";
    const std::vector<std::string> lines = Replicate::dataLines(project);
    ASSERT_EQ(lines.size(), 3u);
    const std::string sites[3] = {asNumbers ? "10" : "GC", asNumbers ? "00" : "AC", asNumbers ? "01" : "AT"};
    for (int g = 0; g < 3; ++g) {
      ASSERT_EQ(lines[g].size(), 10u);
      EXPECT_EQ(lines[g][2], sites[g][0]);
      EXPECT_EQ(lines[g][7], sites[g][1]);
      for (int p : {0, 1, 3, 4, 5, 6, 8, 9}) {
        if (asNumbers)
          EXPECT_EQ(lines[g][p], '0');
        else
          EXPECT_NE(std::string("AGCT").find(lines[g][p]), std::string::npos) << lines[g];
      }
    }
  }
}

// Placeholders follow the type of the block holding the position.
TEST_F(WithOutputDefaults, PlaceholdersFollowTheBlockOfThePosition) {
  TSimSettings::printAllSites = true;
  TSimSettings::OUTPUT_DNA_AS_SNP = true;
  Replicate r({1000}, {1}, {{DNA, 3}, {MICROSAT, 2}, {STANDARD, 1}}, 1);
  r.addSite(0, 3, 0, MICROSAT);
  r.setStates(0, 0, 0, {2});
  const std::vector<std::string> lines = Replicate::dataLines(r.project(0, 0));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "000 502  500 0");
}

struct EmptyCase {
  char const* name;
  int type;
  bool asNumbers;
  char const* line;  // nullptr: one DNA letter
  char const* dataType;
};

class EmptyDataSet : public WithOutputDefaults, public ::testing::WithParamInterface<EmptyCase> {};

TEST_P(EmptyDataSet, WritesOnePlaceholderPerGene) {
  EmptyCase const& c = GetParam();
  TSimSettings::OUTPUT_DNA_AS_SNP = c.asNumbers;
  Replicate r({1000}, {2}, {{c.type, 4}}, 2);
  const std::string project = r.project(0, 0);
  EXPECT_NE(project.find(std::string("\tDataType=") + c.dataType + "\n"), std::string::npos);
  EXPECT_NE(project.find("# 0 polymorphic positions on chromosome 1\n# 0 polymorphic positions on chromosome 2\n"),
            std::string::npos);
  const std::vector<std::string> lines = Replicate::dataLines(project);
  ASSERT_EQ(lines.size(), 2u);
  for (auto const& line : lines) {
    if (c.line)
      EXPECT_EQ(line, c.line);
    else
      EXPECT_TRUE(line.size() == 1 && std::string("AGCT").find(line[0]) != std::string::npos) << line;
  }
}

INSTANTIATE_TEST_SUITE_P(Types, EmptyDataSet,
                         ::testing::Values(EmptyCase{"microsat", MICROSAT, false, " 500", "MICROSAT"},
                                           EmptyCase{"standard", STANDARD, false, " 0", "STANDARD"},
                                           EmptyCase{"dnaAsNumbers", DNA, true, "0", "DNA"},
                                           EmptyCase{"dnaLetters", DNA, false, nullptr, "DNA"}),
                         [](::testing::TestParamInfo<EmptyCase> const& p) { return std::string(p.param.name); });

TEST_F(WithOutputDefaults, MicrosatelliteAndStandardSitesAreWrittenWithBlanks) {
  Replicate r({1000}, {2}, {{MICROSAT, 2}, {STANDARD, 1}}, 1);
  r.addSite(0, 0, 0, MICROSAT);
  r.addSite(0, 1, 0, MICROSAT);
  r.addSite(0, 2, 0, STANDARD);
  r.setStates(0, 0, 0, {-3, 4});
  r.setStates(0, 0, 2, {0, 2});
  const std::string project = r.project(0, 0);
  EXPECT_NE(project.find("\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"), std::string::npos)
      << "a chromosome mixing types is STANDARD";
  EXPECT_EQ(Replicate::dataLines(project), (std::vector<std::string>{" 497  500  0 ", " 504  500  2 "}));
}

TEST_F(WithOutputDefaults, DemesWithoutSampleHaveNoBlockNoGroupAndNoColumn) {
  Replicate r({1000, 1000, 1000}, {2, 0, 1}, {{DNA, 4}}, 1);
  r.addSite(0, 1, 0);
  r.setStates(2, 0, 0, {1});
  const std::string project = r.project(0, 0);
  EXPECT_NE(project.find("\tNbSamples=2\n"), std::string::npos);
  EXPECT_EQ(project.find("Sample 2"), std::string::npos);
  EXPECT_NE(project.find("\t\tSampleName=\"Sample 3\"\n\t\tSampleSize=1\n\t\tSampleData= {\n3_1\t1\tG\n\n}\n"),
            std::string::npos);
  EXPECT_NE(project.find("\n\tGroup={\n\t   \"Sample 1\"\n\t   \"Sample 3\"\n\t}\n"), std::string::npos);
  std::ostringstream err;
  EXPECT_EQ(r.genotypeTable(0, err), "Chrom\tPos\tAnc_all\tDer_all\tA_1_1\tA_1_2\tA_3_1\n1\t2\tA\tG\t0\t0\t1\t\n\n");
}

// ---- the polymorphic-site report ----

TEST_F(WithOutputDefaults, ReportListsThePositionsOfEveryChromosome) {
  Replicate r({1000}, {2}, {{DNA, 10}}, 3);
  r.addSite(0, 2, 0);
  r.addSite(0, 7, 0);
  r.addSite(1, 4, 0);
  TTextFile os;
  r.writer().writePolSiteInfo(os, 3);
  EXPECT_EQ(os.text(),
            "#Number of independent chromosomes: 3\n"
            "#Total number of polymorphic sites: 3\n"
            "# 2 polymorphic positions on chromosome 1\n"
            "#3, 8\n"
            "# 1 polymorphic positions on chromosome 2\n"
            "#5\n"
            "# 0 polymorphic positions on chromosome 3\n");
}

// With ascertainment the report names the retained sites, and the data lines
// hold only them (running indices over all chromosomes).
TEST_F(WithOutputDefaults, AscertainmentKeepsTheFlaggedSitesOnly) {
  TSimSettings::SNPascertainment = true;
  TSimSettings::ascertainedDeme = 0;
  TSimSettings::ascertainedSize = 2;
  Replicate r({1000}, {2}, {{DNA, 10}}, 3);
  r.addSite(0, 2, 0);
  r.addSite(0, 7, 0);
  r.addSite(1, 4, 0);
  r.addSite(1, 6, 0);
  r.setStates(0, 0, 1, {1, 0});
  r.setStates(0, 1, 1, {0, 1});
  MY_TArrayAsVector<int> asc;
  asc.Add(1);
  asc.Add(3);
  const std::string project = r.project(0, 0, &asc);
  EXPECT_NE(project.find("#Total number of polymorphic sites: 4\n"
                         "#ASCERTAINED DATA\n"
                         "#Ascertained deme: 0\n"
                         "#Number of ascertained chromomosomes: 2\n"
                         "#Number of polym. sites meeting ascertainment criterion: 2\n"
                         "# 2 polymorphic positions on chromosome 1\n"
                         "#3, 8\n"
                         "#Ascertained polymorphic positions on chromosome 1\n"
                         "#8\n"
                         "# 2 polymorphic positions on chromosome 2\n"
                         "#5, 7\n"
                         "#Ascertained polymorphic positions on chromosome 2\n"
                         "#7\n"
                         "# 0 polymorphic positions on chromosome 3\n"
                         "\t\tSampleName"),
            std::string::npos)
      << project;
  EXPECT_EQ(Replicate::dataLines(project), (std::vector<std::string>{"GA", "AG"}));

  TSimSettings::OUTPUT_DNA_AS_SNP = true;
  TSimSettings::maxNumSNPs = 1;  // the line ends after the first written site
  EXPECT_EQ(Replicate::dataLines(r.project(0, 0, &asc)), (std::vector<std::string>{"1", "0"}));

  MY_TArrayAsVector<int> none;
  TSimSettings::maxNumSNPs = 0;
  const std::string empty = r.project(0, 0, &none);
  EXPECT_NE(empty.find("#Ascertained polymorphic positions on chromosome 2\n#No ascertained polym. sites\n"),
            std::string::npos);
}

// ---- the temporary-file path ----

TEST_F(WithOutputDefaults, DataLinesFromTemporaryFilesCopyEachGenesText) {
  Replicate r({1000}, {2}, {{DNA, 10}}, 1);
  r.addSite(0, 2, 0);
  r.addSite(0, 7, 0);
  const std::string temp = (folder / "garbage0").string();
  fs::create_directory(temp);
  std::ofstream(tempFileName(temp, 1, 1)) << "GC";
  std::ofstream(tempFileName(temp, 1, 2)) << "AT";
  TTavrinWriter w = r.writer();
  w.fromTempFiles = true;
  w.tempFolder = temp;
  std::ostringstream err;
  {
    TTextFile os;
    ASSERT_TRUE(w.writeDataToTavrinFile(os, 0, err)) << err.str();
    EXPECT_EQ(os.text(), "\t\tSampleName=\"Sample 1\"\n\t\tSampleSize=2\n\t\tSampleData= {\n1_1\t1\tGC\n1_2\t1\tAT\n\n}\n");
  }
  {
    TSimSettings::printAllSites = true;
    TSimSettings::OUTPUT_DNA_AS_SNP = true;  // placeholders "0"
    TTextFile os;
    ASSERT_TRUE(w.writeDataToTavrinFile(os, 0, err)) << err.str();
    EXPECT_NE(os.text().find("1_1\t1\t00G0000C00\n1_2\t1\t00A0000T00\n"), std::string::npos) << os.text();
  }
  // A gene whose file is gone would silently lose its data: that is an error.
  fs::remove(tempFileName(temp, 1, 2));
  TTextFile os;
  EXPECT_FALSE(w.writeDataToTavrinFile(os, 0, err));
  EXPECT_NE(err.str().find("Unable to read temporary file " + tempFileName(temp, 1, 2)), std::string::npos);
}

// ---- tree files ----

TEST(TreeText, HeaderNamesAndFooter) {
  std::ostringstream os;
  write_PAUP_trees_section_header(os);
  EXPECT_EQ(os.str(), "#NEXUS\nbegin trees;  [Treefile generated by velmora.exe (Norvast)]\n\n");
  const std::pair<tree_output_type, char const*> kinds[] = {
      {BRANCH_LENGTH_GENERATIONS, "\ttree NumGen_tree_3_1_pos_0 = [&U] "},
      {BRANCH_LENGTH_MUTATIONS, "\ttree MutRate_tree_3_1_pos_0 = [&U] "},
      {NUM_MUTATIONS, "\ttree NumMut_tree_3_1_pos_0 = [&U] "},
      {ASC_SCORE, "\ttree NumMut_tree_3_1_pos_0 = [&U] "}};
  for (auto const& [type, text] : kinds) {
    std::ostringstream name;
    write_PAUP_tree_name(name, 3, 0, type, 1);
    EXPECT_EQ(name.str(), text);
  }
  std::ostringstream end;
  write_PAUP_end(end);
  EXPECT_EQ(end.str(), "end;\n");
}

// ---- files that are never left looking complete ----

TEST_F(WithOutputDefaults, TextFileTakesItsNameOnlyWhenComplete) {
  const fs::path name = folder / "data.tvp";
  std::ostringstream err;
  {
    TTextFile f;
    ASSERT_TRUE(f.open(name.string(), err));
    f << "first " << 42 << "\n";
    EXPECT_TRUE(fs::exists(partialFileName(name.string())));
    EXPECT_FALSE(fs::exists(name));
    ASSERT_TRUE(f.commit(err));
  }
  EXPECT_EQ(readFile(name), "first 42\n");
  EXPECT_FALSE(fs::exists(partialFileName(name.string())));
  {
    TTextFile f;  // destroyed while open: removed, the complete file stays as it was
    ASSERT_TRUE(f.open(name.string(), err));
    f << "second\n";
  }
  EXPECT_FALSE(fs::exists(partialFileName(name.string())));
  EXPECT_EQ(readFile(name), "first 42\n");
  {
    TTextFile f;
    ASSERT_TRUE(f.openForAppend(name.string(), err));
    f << "appended\n";
    ASSERT_TRUE(f.close(err));
  }
  EXPECT_EQ(readFile(name), "first 42\nappended\n");
  EXPECT_EQ(err.str(), "");
}

TEST_F(WithOutputDefaults, TextFileReportsAFolderItCannotWriteIn) {
  const std::string name = (folder / "missing" / "data.tvp").string();
  std::ostringstream err;
  TTextFile f;
  EXPECT_FALSE(f.open(name, err));
  EXPECT_EQ(err.str(), "Unable to write file \"" + name + "\" (No such file or directory)\n");
}

// Blocks written by the helper thread reach the file whole and in order, with
// texts formatted elsewhere and taken in between (small ones copied, large
// ones handed over), and a file dropped while a block is being written is
// removed all the same.
TEST_F(WithOutputDefaults, TextFileWrittenBehindHoldsEveryBlockInOrder) {
  const fs::path name = folder / "behind.tvp";
  std::string expected;
  std::ostringstream err;
  {
    TTextFile f;
    f.setWriteBehind(true);
    ASSERT_TRUE(f.open(name.string(), err));
    for (int i = 0; i < 300000; ++i) {  // about 5 blocks
      const std::string line = std::to_string(i) + "\tline of the project\n";
      f << line;
      expected += line;
      f.lineDone();
      if (i % 100000 == 99999) {
        TTextFile part;  // in memory: a small text, then one of two blocks
        const std::string text(i < 150000 ? 100 : 2 * TTextFile::kBlockSize, static_cast<char>('a' + i % 26));
        part << text;
        f.take(part);
        EXPECT_EQ(part.text(), "");
        expected += text;
      }
    }
    ASSERT_TRUE(f.commit(err));
  }
  EXPECT_TRUE(readFile(name) == expected);
  EXPECT_FALSE(fs::exists(partialFileName(name.string())));
  {
    TTextFile f;
    f.setWriteBehind(true);
    ASSERT_TRUE(f.open(name.string(), err));
    f.write(std::string(3 * TTextFile::kBlockSize, 'A'));
    f.lineDone();  // handed to the helper thread; the file is dropped while it writes
  }
  EXPECT_FALSE(fs::exists(partialFileName(name.string())));
  EXPECT_TRUE(readFile(name) == expected);
  EXPECT_EQ(err.str(), "");
}

// Gaps left among the text, spread over several blocks and filled later from
// several threads, last gap first, hold their text in place; the file takes
// its name once they are filled and committed.
TEST_F(WithOutputDefaults, TextFileGapsFilledFromThreadsHoldTheirText) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(testing::Message() << "written behind " << behind);
    const fs::path name = folder / "gaps.tvp";
    fs::remove(name);
    std::ostringstream err;
    TTextFile f;
    f.setWriteBehind(behind);
    ASSERT_TRUE(f.open(name.string(), err));
    ASSERT_TRUE(f.takesGaps());
    std::string expected;
    std::vector<std::pair<size_t, std::string>> gaps;
    for (int i = 0; i < 12; ++i) {
      const std::string line = "line " + std::to_string(i) + "\t";
      f << line;
      expected += line;
      // Gaps of a few characters to more than a block, between short and long texts.
      const std::string text(i % 3 == 0 ? 5 : (i % 3 == 1 ? 300000 : TTextFile::kBlockSize + 7), static_cast<char>('a' + i));
      gaps.emplace_back(f.leaveGap(text.size()), text);
      expected += text;
      f << "\n";
      expected += "\n";
      f.lineDone();
    }
    f << "end\n";
    expected += "end\n";
    f.handOver();
    std::vector<std::thread> fillers;
    for (int t = 0; t < 2; ++t)
      fillers.emplace_back([&, t] {
        for (size_t g = gaps.size(); g-- > 0;)
          if (static_cast<int>(g % 2) == t) f.fillGap(gaps[g].first, gaps[g].second.data(), gaps[g].second.size());
      });
    for (auto& t : fillers) t.join();
    EXPECT_FALSE(fs::exists(name));
    ASSERT_TRUE(f.commit(err));
    EXPECT_TRUE(readFile(name) == expected);
    EXPECT_EQ(err.str(), "");
  }
}

// Gaps need a file to seek in: appended files and devices take none.
TEST_F(WithOutputDefaults, TextFileTakesGapsOnlyInARegularFileItWrites) {
  std::ostringstream err;
  TTextFile inMemory;
  EXPECT_TRUE(inMemory.takesGaps());
  TTextFile appended;
  ASSERT_TRUE(appended.openForAppend((folder / "log.txt").string(), err));
  EXPECT_FALSE(appended.takesGaps());
  ASSERT_TRUE(appended.close(err));
  const std::string device = (folder / "device.tvp").string();
  fs::create_symlink("/dev/null", partialFileName(device));
  TTextFile onDevice;
  ASSERT_TRUE(onDevice.open(device, err));
  EXPECT_FALSE(onDevice.takesGaps());
  onDevice.discard();
}

// A small file rewritten in place holds the new text only, shorter or
// longer than the old one; a device that takes nothing or a folder in the
// way is a failure.
TEST_F(WithOutputDefaults, SmallFileIsRewrittenWhole) {
  const fs::path name = folder / "seed.txt";
  for (std::string text : {"Random generator seed :123456789\n", "Random generator seed :7\n",
                           "Random generator seed :12345678901\n"}) {
    ASSERT_TRUE(rewriteSmallFile(name.string(), text));
    EXPECT_EQ(readFile(name), text);
  }
  fs::create_symlink("/dev/full", folder / "full.txt");
  EXPECT_FALSE(rewriteSmallFile((folder / "full.txt").string(), "text\n"));
  fs::create_directory(folder / "folder.txt");
  EXPECT_FALSE(rewriteSmallFile((folder / "folder.txt").string(), "text\n"));
}

// Over an existing file, written behind or not: texts taken one after the
// other queue up in order behind what was written before them, and the file
// of the final name (held open from the moment write-behind is turned on, or
// from just before the rename) is kept whole when the new one is dropped and
// replaced when it is committed.
TEST_F(WithOutputDefaults, TextFileReplacesItsNamesakeOnlyWhenCommitted) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(testing::Message() << "written behind " << behind);
    const fs::path name = folder / "replaced.tvp";
    const std::string old(2 * TTextFile::kBlockSize + 7, 'o');
    {
      std::ofstream(name, std::ios::binary) << old;
    }
    std::ostringstream err;
    {
      TTextFile f;
      ASSERT_TRUE(f.open(name.string(), err));
      f.setWriteBehind(behind);  // on an open file: the helper takes hold of the namesake at once
      f.write(std::string(2 * TTextFile::kBlockSize, 'n'));
      f.lineDone();
      ASSERT_TRUE(f.flush());
      f.discard();
    }
    EXPECT_TRUE(readFile(name) == old);
    std::string expected = "header\n";
    {
      TTextFile f;
      ASSERT_TRUE(f.open(name.string(), err));
      f.setWriteBehind(behind);
      f << "header\n";
      for (char c : {'x', 'y', 'z'}) {
        TTextFile part;  // in memory
        const std::string text(TTextFile::kBlockSize + static_cast<size_t>(c), c);
        part << text;
        f.take(part);
        EXPECT_EQ(part.text(), "");
        expected += text;
      }
      f << "tail\n";
      expected += "tail\n";
      ASSERT_TRUE(f.commit(err));
    }
    EXPECT_TRUE(readFile(name) == expected);
    EXPECT_FALSE(fs::exists(partialFileName(name.string())));
    EXPECT_EQ(err.str(), "");
  }
}

// A file whose final name is a named pipe is written and renamed like any
// other: taking hold of what the name stands for (on the write-behind helper,
// or just before the rename) does not wait on the pipe for a writer that
// never comes.
TEST_F(WithOutputDefaults, TextFileOverANamedPipeIsNotHeldUp) {
  for (bool behind : {true, false}) {
    SCOPED_TRACE(testing::Message() << "written behind " << behind);
    const fs::path name = folder / "pipe.tvp";
    fs::remove(name);
    ASSERT_EQ(::mkfifo(name.c_str(), 0644), 0);
    const std::string text(3 * TTextFile::kBlockSize, 'P');
    std::ostringstream err;
    TTextFile f;
    f.setWriteBehind(behind);
    ASSERT_TRUE(f.open(name.string(), err));
    f.write(text);
    f.lineDone();
    ASSERT_TRUE(f.commit(err)) << err.str();
    EXPECT_TRUE(fs::is_regular_file(name));
    EXPECT_TRUE(readFile(name) == text);
  }
}

// A full disk shows up when the text is handed over (written behind: when the
// next block is) or at the latest when the file is closed; the file is then
// removed, never renamed.
TEST_F(WithOutputDefaults, TextFileOnAFullDiskIsReportedAndRemoved) {
  for (auto [large, behind] : {std::pair{false, false}, {true, false}, {false, true}, {true, true}}) {
    SCOPED_TRACE(testing::Message() << "large " << large << ", written behind " << behind);
    const std::string name = (folder / "full.gen").string();
    fs::create_symlink("/dev/full", partialFileName(name));
    std::ostringstream err;
    TTextFile f;
    f.setWriteBehind(behind);
    ASSERT_TRUE(f.open(name, err));
    const std::string line(1000, 'A');
    for (int i = 0; i < (large ? 3000 : 1); ++i) {
      f << line << "\n";
      f.lineDone();
    }
    EXPECT_EQ(f.good(), !large) << "a block handed over fails at once";
    EXPECT_FALSE(f.commit(err));
    EXPECT_EQ(err.str(), "Unable to write file \"" + name + "\" (No space left on device)\n");
    EXPECT_FALSE(fs::exists(name));
    EXPECT_FALSE(fs::exists(fs::symlink_status(partialFileName(name))));
  }
}

// A gap that cannot be filled (here the file may not grow past 64 KiB, as
// on a full disk) fails the commit like a block would, and no file is left.
TEST_F(WithOutputDefaults, TextFileWhoseGapCannotBeFilledIsReportedAndRemoved) {
  const std::string name = (folder / "gap.tvp").string();
  std::ostringstream err;
  TTextFile f;
  f.setWriteBehind(true);
  ASSERT_TRUE(f.open(name, err));
  f << "head\n";
  const std::string text(TTextFile::kBlockSize, 'g');
  const size_t gap = f.leaveGap(text.size());
  f << "\ntail\n";
  ASSERT_TRUE(f.flush());
  struct sigaction ignore = {}, before = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &before), 0);
  rlimit limit = {}, saved = {};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
  limit = saved;
  limit.rlim_cur = 64 << 10;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
  f.fillGap(gap, text.data(), text.size());
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &saved), 0);
  ASSERT_EQ(sigaction(SIGXFSZ, &before, nullptr), 0);
  EXPECT_FALSE(f.commit(err));
  EXPECT_EQ(err.str(), "Unable to write file \"" + name + "\" (File too large)\n");
  EXPECT_FALSE(fs::exists(name));
  EXPECT_FALSE(fs::exists(partialFileName(name)));
}

TEST_F(WithOutputDefaults, BadParameterFileHoldsTheModelText) {
  TSimSettings s;
  s.parFileName = (folder / "model.par").string().c_str();
  s.parFileText = "//a model\n1\n1000";
  std::ostringstream err;
  EXPECT_EQ(write_bad_param_file(s, err), 1);
  const std::string name = (folder / "model_bad.par").string();
  EXPECT_EQ(err.str(), "Bad parameters leading to non-convergent coalescent are written in file " + name + "\n");
  EXPECT_EQ(readFile(name), "//a model\n1\n1000\n");
}

}  // namespace
