// Whole runs of the data-simulation mode: the files a run writes, how the
// views of one data set (letters, digits, whole sequences, genotypes, trees,
// MRCA records) agree with each other, and how faults end a run.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "output/newick.h"
#include "output/tavrin_layout.h"
#include "support/velmora_run.h"

namespace vlmrun {
namespace {

// One deme of 1000 genes, 6 sampled, `chromosomes` DNA chromosomes of 200 sites.
ModelText oneDeme(int chromosomes) {
  ModelText m;
  m.sizes = {1000};
  m.samples = {6};
  m.chromosomes = chromosomes;
  m.blocks = {"DNA 200 0 1e-5 0.33"};
  return m;
}

// Two demes exchanging migrants, samples 4 and 2.
ModelText twoDemes(int chromosomes) {
  ModelText m;
  m.sizes = {1000, 2000};
  m.samples = {4, 2};
  m.matrixRows = {"0 0.0005", "0.0005 0"};
  m.chromosomes = chromosomes;
  m.blocks = {"DNA 200 0 1e-5 0.33"};
  return m;
}

// Two demes as above; on each chromosome DNA blocks around microsatellites
// and standard loci.
ModelText mixedTypes(int chromosomes) {
  ModelText m = twoDemes(chromosomes);
  m.blocks = {"DNA 20 0 1e-4 0.33", "MICROSAT 2 0 1e-3 0 0", "STANDARD 2 0 1e-3", "DNA 10 0 1e-4 0.33"};
  return m;
}

class OutputRun : public VelmoraRun {
protected:
  // Writes the model as <name>.par in `where` and runs velmora on it there.
  TResult simulate(ModelText const& model, std::string const& options, std::string const& name = "m",
                   fs::path where = {}) {
    if (where.empty()) where = folder;
    fs::create_directories(where);
    writeFile(where / (name + ".par"), model.str());
    return run("-i " + name + ".par " + options, where);
  }

  // Names of everything left in a folder.
  static std::set<std::string> namesIn(fs::path const& dir) {
    std::set<std::string> names;
    for (auto const& entry : fs::directory_iterator(dir)) names.insert(entry.path().filename().string());
    return names;
  }

  // Nothing half-written and no temporary state folder left in an output folder.
  static void expectNoLeftovers(fs::path const& dir) {
    for (auto const& entry : fs::directory_iterator(dir)) {
      const std::string name = entry.path().filename().string();
      EXPECT_EQ(name.find(".part"), std::string::npos) << name;
      if (entry.is_directory()) {
        EXPECT_EQ(name.rfind("garbage", 0), std::string::npos) << name;
      }
    }
  }
};

// ---- a golden data set ----

// Three demes, the second without sample, two DNA chromosomes of 12 sites,
// infinite sites.
constexpr char kThreeDemes[] = R"(//Number of population samples (demes)
3
//Population effective sizes (number of genes)
1000
1000
1000
//Sample sizes
4
0
2
//Growth rates
0
0
0
//Number of migration matrices
1
//Migration matrix 0
0 0.001 0.001
0.001 0 0.001
0.001 0.001 0
//Historical events
0 historical events
//Number of independent loci [chromosomes]
2 0
//Per chromosome: number of linkage blocks
1
//Per block: data type, num loci, rec. rate and mut rate + optional parameters
DNA 12 0 2e-5 0.33
)";

// data/three_demes_1_1.tvp is the project of this run. How it was made: its
// lines were written by hand from the layout rules (first line, profile with
// NbSamples=2 because deme 2 has no sample, the report, the blocks "Sample 1"
// and "Sample 3" with labels 1_1..1_4 and 3_1..3_2, the structure section);
// only the report's numbers and the allele letters come from the run, since a
// seed's draws cannot be derived by hand. Those were checked by hand: 4 sites
// on chromosome 1 at positions 5, 8, 9, 12 within 1..12 and none on
// chromosome 2; every line holds 4 letters; with infinite sites each column
// holds exactly two letters (one mutation per site); and the genotype table
// of the same run marks as derived exactly the genes whose letter differs
// from its ancestral letter. The same checks run below on every run.
TEST_F(OutputRun, SmallRunMatchesTheGoldenProject) {
  writeFile(folder / "three_demes.par", kThreeDemes);
  const TResult r = run("-i three_demes.par -n 1 -r 14 -B 2 -q -I -G");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::string project = readFile(folder / "three_demes" / "three_demes_1_1.tvp");
  EXPECT_EQ(project, readFile(sourceDir / "tests" / "output" / "data" / "three_demes_1_1.tvp"));

  TLayout layout;
  layout.samples = {4, 0, 2};
  const TProject p = readProject(project, layout);
  const std::vector<std::string> lines = p.allLines();
  ASSERT_EQ(lines.size(), 6u);
  for (auto const& line : lines) EXPECT_EQ(static_cast<long>(line.size()), p.totalSites);
  EXPECT_EQ(polymorphicColumns(lines), p.totalSites) << "one mutation per site: every column is polymorphic";
  for (size_t c = 0; c < lines[0].size(); ++c) {
    std::set<char> letters;
    for (auto const& l : lines) letters.insert(l[c]);
    EXPECT_EQ(letters.size(), 2u) << "column " << c;
  }
  EXPECT_EQ(readFile(folder / "three_demes" / "three_demes_1.tvb"), "three_demes/three_demes_1_1.tvp\n");
}

// ---- the files of a run ----

TEST_F(OutputRun, EveryReplicateIsACompleteProjectListedInTheBatchFile) {
  const TResult r = simulate(oneDeme(3), "-n 4 -r 3 -B 2");
  ASSERT_EQ(r.code, 0) << r.err;
  for (int k = 1; k <= 4; ++k)
    EXPECT_NE(r.out.find("\tGenealogy # " + std::to_string(k) + "/4\n"), std::string::npos) << r.out;
  const std::vector<std::string> listed = splitLines(readFile(folder / "m" / "m_1.tvb"));
  ASSERT_EQ(listed.size(), 4u);
  TLayout layout;
  layout.samples = {6};
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(listed[static_cast<size_t>(k - 1)], "m/m_1_" + std::to_string(k) + ".tvp");
    const TProject p = readProject(readFile(folder / listed[static_cast<size_t>(k - 1)]), layout);
    EXPECT_EQ(p.numChromosomes, 3);
    ASSERT_EQ(p.positions.size(), 3u);
    for (auto const& chromosome : p.positions) {
      for (size_t i = 0; i < chromosome.size(); ++i) {
        EXPECT_GE(chromosome[i], 1);
        EXPECT_LE(chromosome[i], 200);
        if (i > 0) {
          EXPECT_LT(chromosome[i - 1], chromosome[i]) << "finite sites: one entry per position";
        }
      }
    }
    for (auto const& line : p.allLines()) EXPECT_EQ(static_cast<long>(line.size()), p.totalSites);
  }
  EXPECT_NE(readFile(folder / "m" / "m_1_1.tvp"), readFile(folder / "m" / "m_1_2.tvp"));
  expectNoLeftovers(folder / "m");
}

// The same seed seen through different options: letters, digits (-s 0),
// whole sequences (-S), genotypic lines (-g -p), a cut at 5 sites (-s 5) and
// the genotype table (-G) describe one data set.
TEST_F(OutputRun, ViewsOfOneDataSetAgree) {
  const ModelText model = twoDemes(3);
  const std::map<std::string, std::string> views = {
      {"letters", "-G"}, {"digits", "-s 0"}, {"whole", "-S"}, {"genotypic", "-g -p"}, {"cut", "-s 5"}};
  std::map<std::string, TProject> projects;
  for (auto const& [name, options] : views) {
    const TResult r = simulate(model, "-n 1 -r 21 -B 2 -q " + options, "m", folder / name);
    ASSERT_EQ(r.code, 0) << name << ": " << r.err;
    TLayout layout;
    layout.samples = {4, 2};
    layout.report = name != "whole";
    layout.genotypic = layout.phased = name == "genotypic" ? 1 : 0;
    layout.maxNumSNPs = name == "cut" ? 5 : 0;
    SCOPED_TRACE(name);
    projects[name] = readProject(readFile(folder / name / "m" / "m_1_1.tvp"), layout);
  }
  TProject const& letters = projects["letters"];
  const std::vector<std::string> base = letters.allLines();
  ASSERT_EQ(base.size(), 6u);
  ASSERT_GE(letters.totalSites, 6) << "a data set with a few sites";
  EXPECT_EQ(projects["digits"].positions, letters.positions);

  // Digits and letters: within a site, equal digits are equal letters and the reverse.
  const std::vector<std::string> digits = projects["digits"].allLines();
  ASSERT_EQ(digits.size(), base.size());
  for (size_t c = 0; c < base[0].size(); ++c) {
    std::map<char, char> toLetter, toDigit;
    for (size_t g = 0; g < base.size(); ++g) {
      ASSERT_EQ(digits[g].size(), base[g].size());
      EXPECT_NE(std::string("0123").find(digits[g][c]), std::string::npos);
      EXPECT_TRUE(toLetter.emplace(digits[g][c], base[g][c]).first->second == base[g][c]) << "column " << c;
      EXPECT_TRUE(toDigit.emplace(base[g][c], digits[g][c]).first->second == digits[g][c]) << "column " << c;
    }
  }
  // Genotypic lines: the same data, two lines per individual.
  EXPECT_EQ(projects["genotypic"].allLines(), base);
  // A cut at 5 sites: the first 5 digits.
  for (size_t g = 0; g < base.size(); ++g) EXPECT_EQ(projects["cut"].allLines()[g], digits[g].substr(0, 5));
  // Whole sequences: 200 positions per chromosome, the sites in their places.
  const std::vector<std::string> whole = projects["whole"].allLines();
  ASSERT_EQ(whole.size(), base.size());
  for (size_t g = 0; g < base.size(); ++g) {
    ASSERT_EQ(whole[g].size(), 600u);
    size_t column = 0;
    for (size_t c = 0; c < letters.positions.size(); ++c)
      for (long position : letters.positions[c])
        EXPECT_EQ(whole[g][c * 200 + static_cast<size_t>(position) - 1], base[g][column++]);
  }
  // Every other position is monomorphic: one letter in every gene.
  std::set<size_t> siteColumns;
  for (size_t c = 0; c < letters.positions.size(); ++c)
    for (long position : letters.positions[c]) siteColumns.insert(c * 200 + static_cast<size_t>(position) - 1);
  for (size_t column = 0; column < 600; ++column) {
    if (siteColumns.count(column) > 0) continue;
    for (size_t g = 1; g < whole.size(); ++g) EXPECT_EQ(whole[g][column], whole[0][column]) << "column " << column;
  }

  // Genotype table: one row per site; a gene is 1 exactly when its letter is
  // not the ancestral one; the derived letter is that of the first such gene.
  const std::vector<std::string> table = splitLines(readFile(folder / "letters" / "m" / "m_1_1.gen"));
  ASSERT_EQ(table.size(), static_cast<size_t>(letters.totalSites) + 2);
  EXPECT_EQ(table[0], "Chrom\tPos\tAnc_all\tDer_all\tA_1_1\tA_1_2\tA_1_3\tA_1_4\tA_2_1\tA_2_2");
  EXPECT_EQ(table.back(), "");
  size_t row = 1;
  for (size_t c = 0; c < letters.positions.size(); ++c) {
    for (long position : letters.positions[c]) {
      std::vector<std::string> cells;
      std::istringstream in(table[row]);
      for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 10u) << table[row];
      EXPECT_EQ(cells[0], std::to_string(c + 1));
      EXPECT_EQ(cells[1], std::to_string(position));
      const size_t column = row - 1;
      char derived = cells[2][0];
      for (size_t g = 0; g < base.size(); ++g) {
        const bool isDerived = base[g][column] != cells[2][0];
        EXPECT_EQ(cells[4 + g], isDerived ? "1" : "0") << "row " << row << " gene " << g;
        if (isDerived && derived == cells[2][0]) derived = base[g][column];
      }
      EXPECT_EQ(cells[3], std::string(1, derived));
      EXPECT_EQ(table[row].back(), '\t');
      ++row;
    }
  }
}

// Trees and MRCA rows describe the genealogies the data were drawn from: with
// infinite sites every mutation is one site, so a chromosome's mutation tree
// adds up to its sites; the true tree is ultrametric with the MRCA's age.
TEST_F(OutputRun, TreesAndMrcaRecordsMatchTheData) {
  const TResult r = simulate(twoDemes(3), "-n 2 -r 5 -B 2 -q -I -T --recordMRCA");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> trueTrees = splitLines(readFile(folder / "m" / "m_1_true_trees.trees"));
  const std::vector<std::string> mutTrees = splitLines(readFile(folder / "m" / "m_1_mut_trees.trees"));
  const std::vector<std::string> mrca = splitLines(readFile(folder / "m" / "m_mrca.txt"));
  ASSERT_EQ(trueTrees.size(), 3u + 6u + 1u);
  ASSERT_EQ(mutTrees.size(), trueTrees.size());
  for (auto const* file : {&trueTrees, &mutTrees}) {
    EXPECT_EQ((*file)[0], "#NEXUS");
    EXPECT_EQ((*file)[1], "begin trees;  [Treefile generated by velmora.exe (Norvast)]");
    EXPECT_EQ((*file)[2], "");
    EXPECT_EQ(file->back(), "end;");
  }
  ASSERT_EQ(mrca.size(), 5u + 6u + 1u) << "header, one row per chromosome, the closing empty line";
  EXPECT_EQ(mrca[0], std::string(66, '='));
  EXPECT_EQ(mrca[1].rfind("velmora started on ", 0), 0u);
  EXPECT_EQ(mrca[2], "");
  EXPECT_EQ(mrca[3], "TMRCAs per non-recombining segment");
  EXPECT_EQ(mrca[4], "Locus\tSegment_length\tData_Type\tTime_(gen)\tdeme\tNum_Mutations");
  EXPECT_EQ(mrca.back(), "");

  TLayout layout;
  layout.samples = {4, 2};
  for (int replicate = 1; replicate <= 2; ++replicate) {
    const TProject p = readProject(readFile(folder / "m" / ("m_1_" + std::to_string(replicate) + ".tvp")), layout);
    ASSERT_EQ(p.positions.size(), 3u);
    for (int c = 0; c < 3; ++c) {
      SCOPED_TRACE(::testing::Message() << "replicate " << replicate << " chromosome " << c);
      const size_t line = 3 + static_cast<size_t>((replicate - 1) * 3 + c);
      const std::string name = "_tree_" + std::to_string(replicate) + "_1_pos_0 = [&U] ";
      ASSERT_EQ(trueTrees[line].rfind("\ttree NumGen" + name, 0), 0u) << trueTrees[line];
      ASSERT_EQ(mutTrees[line].rfind("\ttree NumMut" + name, 0), 0u) << mutTrees[line];
      const TNewick generations = parseNewick(trueTrees[line].substr(trueTrees[line].find("] ") + 2));
      const TNewick mutations = parseNewick(mutTrees[line].substr(mutTrees[line].find("] ") + 2));
      ASSERT_TRUE(generations.ok && mutations.ok);
      EXPECT_EQ(generations.leafLabels, (std::set<std::string>{"1.1", "2.1", "3.1", "4.1", "5.2", "6.2"}));
      EXPECT_EQ(mutations.leafLabels, generations.leafLabels);
      EXPECT_DOUBLE_EQ(mutations.totalLength, static_cast<double>(p.positions[static_cast<size_t>(c)].size()));
      const double height = generations.maxDepth;
      EXPECT_LT(generations.maxDepth - generations.minDepth, 1e-4) << "all genes sampled at present";

      std::vector<std::string> cells;
      std::istringstream in(mrca[5 + static_cast<size_t>((replicate - 1) * 3 + c)]);
      for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
      ASSERT_EQ(cells.size(), 6u);
      EXPECT_EQ(cells[0], std::to_string(c));
      EXPECT_EQ(cells[1], "200");
      EXPECT_EQ(cells[2], "data unknown");
      EXPECT_NEAR(std::stod(cells[3]), height, 1e-5 * height + 1e-4);
      EXPECT_TRUE(cells[4] == "0" || cells[4] == "1");
      EXPECT_EQ(cells[5], std::to_string(p.positions[static_cast<size_t>(c)].size()));
    }
  }
}

TEST_F(OutputRun, NoProjectFilesWithX) {
  const TResult r = simulate(oneDeme(2), "-n 2 -r 4 -q -x -G");
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(namesIn(folder / "m"), (std::set<std::string>{"m_1.simparam", "m_1_1.gen", "m_1_2.gen"}));
}

// Beyond the in-memory limit (-k) the states go through temporary files; the
// projects are the same byte for byte whatever the options and marker types
// (whole sequences, a cut at N sites, ascertainment, microsatellites and
// standard loci beside DNA), and no temporary file is left.
TEST_F(OutputRun, TemporaryFilesGiveTheSameProjects) {
  struct Case {
    char const* name;
    ModelText model;
    char const* options;
  };
  const Case cases[] = {
      {"dna", twoDemes(5), ""},
      {"whole", twoDemes(5), "-S"},
      {"cut", twoDemes(5), "-s 5"},
      {"wholeCut", twoDemes(5), "-S -s 3"},
      {"ascertained", twoDemes(5), "-a 0 -A 3"},
      {"ascertainedCut", twoDemes(5), "-a 0 -A 2 -s 4"},
      {"ascertainedWhole", twoDemes(5), "-S -a 1"},
      {"mixed", mixedTypes(2), ""},
      {"mixedWholeGenotypic", mixedTypes(2), "-S -g"},
      {"mixedWholeCut", mixedTypes(2), "-S -s 2"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string options = std::string("-n 2 -r 8 -B 3 -c 2 -q ") + c.options;
    const fs::path memory = folder / c.name / "memory";
    const fs::path files = folder / c.name / "files";
    const TResult inMemory = simulate(c.model, options, "m", memory);
    ASSERT_EQ(inMemory.code, 0) << inMemory.err;
    const TResult r = simulate(c.model, options + " -k 2", "m", files);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.err, inMemory.err);
    for (int k = 1; k <= 2; ++k) {
      const std::string name = "m_1_" + std::to_string(k) + ".tvp";
      EXPECT_EQ(readFile(files / "m" / name), readFile(memory / "m" / name)) << name;
    }
    expectNoLeftovers(files / "m");
  }
  // A genotype table needs the states in memory: said, and no table is left
  // that would look like a data set without sites.
  const TResult r = simulate(twoDemes(5), "-n 1 -r 8 -q -G -k 2", "m", folder / "table");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.err.find("Unable to output genotype table for very large data set. Try to increase the no. of sites "
                       "to keep in memory (-k option = 2, now)\n"),
            std::string::npos)
      << r.err;
  EXPECT_FALSE(fs::exists(folder / "table" / "m" / "m_1_1.gen"));
  EXPECT_TRUE(fs::exists(folder / "table" / "m" / "m_1_1.tvp"));
}

// A recombining chromosome is written tree by tree: the trees' first
// positions, the segments of the MRCA file and the recombination positions of
// the project file all describe the same breakpoints.
TEST_F(OutputRun, RecombiningChromosomesGiveTreesSegmentsAndPositionsThatAgree) {
  ModelText model = twoDemes(3);
  model.blocks = {"DNA 3000 5e-7 1e-5 0.33"};
  const TResult r = simulate(model, "-n 1 -r 5 -q -T --recordMRCA");
  ASSERT_EQ(r.code, 0) << r.err;

  // Trees: a new chromosome starts at tree number 1.
  std::vector<std::vector<long>> treeStarts;
  std::istringstream trees(readFile(folder / "m" / "m_1_true_trees.trees"));
  for (std::string line; std::getline(trees, line);) {
    int replicate = 0, number = 0;
    long position = 0;
    if (std::sscanf(line.c_str(), "\ttree NumGen_tree_%d_%d_pos_%ld", &replicate, &number, &position) != 3) continue;
    if (number == 1) treeStarts.emplace_back();
    ASSERT_FALSE(treeStarts.empty());
    EXPECT_EQ(number, static_cast<int>(treeStarts.back().size()) + 1);
    treeStarts.back().push_back(position);
  }
  ASSERT_EQ(treeStarts.size(), 3u);
  size_t numTrees = 0;
  for (auto const& starts : treeStarts) {
    EXPECT_EQ(starts.front(), 0);
    numTrees += starts.size();
  }
  EXPECT_GT(numTrees, 6u) << "rho of about 5 per chromosome";

  // Project file: the positions where the trees after the first start.
  const std::string project = readFile(folder / "m" / "m_1_1.tvp");
  const std::string totalLine = "#Total number of recombination events: ";
  const size_t total = project.find(totalLine);
  ASSERT_NE(total, std::string::npos) << project.substr(0, 2000);
  EXPECT_EQ(std::stol(project.substr(total + totalLine.size())), static_cast<long>(numTrees - 3));
  for (size_t c = 0; c < 3; ++c) {
    std::string expected;
    for (size_t k = 1; k < treeStarts[c].size(); ++k) expected += (k > 1 ? ", " : "") + std::to_string(treeStarts[c][k]);
    const std::string header = "\n# Chromosome " + std::to_string(c + 1) + "\n#\t";
    if (expected.empty()) {
      EXPECT_EQ(project.find(header), std::string::npos);
    } else {
      EXPECT_NE(project.find(header + expected + "\n"), std::string::npos) << header + expected;
    }
  }

  // MRCA file: one DNA row per tree, the rows of a chromosome tiling its sites.
  std::istringstream mrca(readFile(folder / "m" / "m_mrca.txt"));
  std::string line;
  bool header = false;
  std::vector<std::pair<long, long>> rows;
  while (std::getline(mrca, line)) {
    if (line == "Beg_segment\tEnd_segment\tData_Type\tTime_(gen)\tdeme\tNum_Mutations") header = true;
    long first = 0, end = 0;
    char type[16] = {};
    if (std::sscanf(line.c_str(), "%ld\t%ld\t%15s", &first, &end, type) == 3 && std::string(type) == "DNA")
      rows.emplace_back(first, end);
  }
  EXPECT_TRUE(header);
  ASSERT_EQ(rows.size(), numTrees);
  size_t k = 0;
  for (auto const& starts : treeStarts) {
    for (size_t t = 0; t < starts.size(); ++t, ++k) {
      EXPECT_EQ(rows[k].first, starts[t]);
      EXPECT_EQ(rows[k].second, t + 1 < starts.size() ? starts[t + 1] : 3000);
    }
  }
}


// A replay that cannot complete a tree gives up the chromosome, and with it
// the replicate. Two sampled genes in deme 0 and two absorbing demes that
// deme 0 sends rare migrants to: a lineage that reaches one of them can only
// meet another that reaches the same one. The first tree (two genes) strands
// its lineages with a probability of about 1e-4; a recombinant drifts away
// about as often, but a chromosome of 1 Mb at this rate replays ~1e5 trees, so
// some replay finds its lineages split between the two absorbing demes and
// stops on them, long before the end, whatever the seed.
TEST_F(OutputRun, AReplayThatCannotFinishItsTreeEndsTheRunWithNothingWritten) {
  ModelText model;
  model.sizes = {1000, 1000, 1000};
  model.samples = {2, 0, 0};
  model.matrixRows = {"0 1e-7 1e-7", "0 0 0", "0 0 0"};
  model.chromosomes = 2;
  model.blocks = {"DNA 1000000 5e-5 1e-8 0.33"};
  const TResult r = simulate(model, "-n 1 -r 5 -q -T --recordMRCA -c 2 -B 2");
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find("TDemeCollection::replayBuildTreeWithRecs: Coalescent process did not converge"),
            std::string::npos)
      << r.err;
  EXPECT_NE(r.err.find("Unable to build coalescent tree for chromosome "), std::string::npos) << r.err;
  for (char const* name : {"m_1_1.tvp", "m_1.tvb", "m_1_true_trees.trees", "m_1_mut_trees.trees"})
    EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "m" / name))) << name;
  // The MRCA file keeps its header and no row of the abandoned replicate.
  const std::string mrca = readFile(folder / "m" / "m_mrca.txt");
  const std::string header = "Beg_segment\tEnd_segment\tData_Type\tTime_(gen)\tdeme\tNum_Mutations\n";
  ASSERT_NE(mrca.find(header), std::string::npos) << mrca;
  EXPECT_EQ(mrca.substr(mrca.find(header) + header.size()), "") << mrca;
  expectNoLeftovers(folder / "m");
}
TEST_F(OutputRun, SpectraOfTheDataSetsAreWrittenBesideThem) {
  const TResult withSnp = simulate(oneDeme(2), "-n 2 -r 4 -q -s 0 -d -b 1", "m", folder / "a");
  ASSERT_EQ(withSnp.code, 0) << withSnp.err;
  EXPECT_EQ(withSnp.err.find("not available"), std::string::npos) << withSnp.err;
  fs::path const out = folder / "a" / "m";
  EXPECT_TRUE(fs::exists(out / "m_1_2.tvp"));
  // Two data sets and a bootstrap of each: four observations in each file.
  const std::vector<std::string> spectrum = splitLines(readFile(out / "m_1_DAFpop0.obs"));
  ASSERT_EQ(spectrum.size(), 6u);
  EXPECT_EQ(spectrum[0], "4 observations");
  EXPECT_EQ(spectrum[1], "d0_0\td0_1\td0_2\td0_3\td0_4\td0_5\td0_6\t");
  const std::vector<std::string> counts = splitLines(readFile(out / "m_1_numPolymSites.obs"));
  ASSERT_EQ(counts.size(), 8u);
  EXPECT_EQ(counts[1].rfind("400\t", 0), 0u) << "two chromosomes of 200 sites: " << counts[1];
  const std::vector<std::string> table = splitLines(readFile(out / "m.lhoodObs"));
  ASSERT_EQ(table.size(), 2u);
  EXPECT_EQ(table[0], "NumCoalSims\tNumObs\tDAFLHood_1\tDAFLHood_2\tDAFLHood_3\tDAFLHood_4");
  expectNoLeftovers(out);

  const TResult withoutSnp = simulate(oneDeme(2), "-n 2 -r 4 -q -m", "m", folder / "b");
  EXPECT_EQ(withoutSnp.code, 0);
  EXPECT_NE(withoutSnp.err.find("Unable to compute SFS without -s option\n"), std::string::npos) << withoutSnp.err;
  EXPECT_FALSE(fs::exists(folder / "b" / "m" / "m_1_MAFpop0.obs"));
}

TEST_F(OutputRun, JobFoldersHoldOneSpectrumEachUnderTheModelName) {
  const TResult r = simulate(oneDeme(2), "-n 2 -r 4 -q -s 0 -m -b 2 -j");
  ASSERT_EQ(r.code, 0) << r.err;
  for (int m = 1; m <= 6; ++m) {
    fs::path const job = folder / "m" / ("m_1_" + std::to_string(m));
    ASSERT_TRUE(fs::is_directory(job)) << job;
    EXPECT_EQ(splitLines(readFile(job / "m_MAFpop0.obs")).at(0), "1 observation") << job;
    EXPECT_TRUE(fs::exists(job / "m_numPolymSites.obs")) << job;
  }
  EXPECT_FALSE(fs::exists(folder / "m" / "m_1_7"));
  expectNoLeftovers(folder / "m");
}

// A data set without any mutation shows no difference between genes: the
// placeholder letter of a position is drawn once and shared by every gene.
TEST_F(OutputRun, PositionsWithoutASiteLookTheSameInEveryGene) {
  ModelText still = twoDemes(2);
  still.blocks = {"DNA 30 0 0 0.33"};
  for (std::string const options : {"", "-S"}) {
    SCOPED_TRACE(options);
    const fs::path where = folder / ("still" + options);
    const TResult r = simulate(still, "-n 1 -r 3 -q " + options, "m", where);
    ASSERT_EQ(r.code, 0) << r.err;
    TLayout layout;
    layout.samples = {4, 2};
    layout.report = options.empty();
    const std::vector<std::string> lines = readProject(readFile(where / "m" / "m_1_1.tvp"), layout).allLines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_EQ(lines[0].size(), options.empty() ? 1u : 60u);
    for (auto const& line : lines) EXPECT_EQ(line, lines[0]);
  }
}

// The project header takes one locus separator for the whole file: it must
// suit every chromosome, not only the first.
TEST_F(OutputRun, ProjectHeaderSuitsEveryChromosome) {
  struct Case {
    char const* name;
    std::vector<std::vector<std::string>> structures;
    char const* header;
  };
  const Case cases[] = {
      {"dnaThenMixed",
       {{"DNA 10 0 1e-4 0.33"}, {"DNA 5 0 1e-4 0.33", "MICROSAT 2 0 1e-3 0 0"}},
       "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"},
      {"dnaThenMicrosat",
       {{"DNA 10 0 1e-4 0.33"}, {"MICROSAT 3 0 1e-3 0 0"}},
       "\tDataType=STANDARD\n\tLocusSeparator=WHITESPACE\n"},
      {"dnaOnly", {{"DNA 10 0 1e-4 0.33"}, {"DNA 8 0 1e-4 0.33"}}, "\tDataType=DNA\n\tLocusSeparator=NONE\n"},
      {"microsatOnly",
       {{"MICROSAT 3 0 1e-3 0 0"}, {"MICROSAT 2 0 1e-3 0 0"}},
       "\tDataType=MICROSAT\n\tLocusSeparator=WHITESPACE\n"},
  };
  for (Case const& c : cases) {
    SCOPED_TRACE(c.name);
    ModelText model = twoDemes(2);
    model.structures = c.structures;
    const TResult r = simulate(model, "-n 1 -r 6 -q", "m", folder / c.name);
    ASSERT_EQ(r.code, 0) << r.err;
    EXPECT_NE(readFile(folder / c.name / "m" / "m_1_1.tvp").find(c.header), std::string::npos);
  }
}

// The mutation trees count the mutations of every locus of a chromosome, so
// that each tree adds up to the count of its MRCA row, whatever the markers.
TEST_F(OutputRun, MutationTreesCountEveryLocus) {
  const TResult r = simulate(mixedTypes(3), "-n 1 -r 12 -B 2 -q -T --recordMRCA");
  ASSERT_EQ(r.code, 0) << r.err;
  const std::vector<std::string> mutTrees = splitLines(readFile(folder / "m" / "m_1_mut_trees.trees"));
  const std::vector<std::string> mrca = splitLines(readFile(folder / "m" / "m_mrca.txt"));
  ASSERT_EQ(mutTrees.size(), 3u + 3u + 1u);
  ASSERT_EQ(mrca.size(), 5u + 3u + 1u);
  double all = 0;
  for (size_t c = 0; c < 3; ++c) {
    SCOPED_TRACE(c);
    const TNewick tree = parseNewick(mutTrees[3 + c].substr(mutTrees[3 + c].find("] ") + 2));
    ASSERT_TRUE(tree.ok);
    std::vector<std::string> cells;
    std::istringstream in(mrca[5 + c]);
    for (std::string cell; std::getline(in, cell, '\t');) cells.push_back(cell);
    ASSERT_EQ(cells.size(), 6u);
    EXPECT_DOUBLE_EQ(tree.totalLength, std::stod(cells[5]));
    all += tree.totalLength;
  }
  EXPECT_GT(all, 20) << "microsatellites and standard loci mutate at 1e-3 per generation";
}

// The MRCA report accumulates runs: a write that fails (a full disk, here a
// file size limit) leaves it as it was before that write, never with a torn row.
TEST_F(OutputRun, MrcaReportKeepsWholeRowsWhenTheDiskIsFull) {
  fs::create_directories(folder / "m");
  const std::string earlier = std::string(4000, '#') + "\n";  // the rows of earlier runs
  writeFile(folder / "m" / "m_mrca.txt", earlier);
  writeFile(folder / "m.par", oneDeme(1).str());
  // Room for the header and a few rows, not for the 50 replicates.
  const rlim_t limit = earlier.size() + 345;  // the cut falls inside a row with this seed
  const TResult r = run("-i m.par -n 50 -r 5 -q --recordMRCA", {}, [limit] {
    std::signal(SIGXFSZ, SIG_IGN);
    const rlimit size{limit, limit};
    setrlimit(RLIMIT_FSIZE, &size);
  });
  EXPECT_EQ(r.code, 1);
  EXPECT_NE(r.err.find("Unable to write file \"m/m_mrca.txt\" (File too large)"), std::string::npos) << r.err;
  const std::string text = readFile(folder / "m" / "m_mrca.txt");
  ASSERT_EQ(text.rfind(earlier, 0), 0u);
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n');
  const std::vector<std::string> lines = splitLines(text.substr(earlier.size()));
  ASSERT_GE(lines.size(), 6u) << "the header and at least one row were written";
  EXPECT_EQ(lines[4], "Locus\tSegment_length\tData_Type\tTime_(gen)\tdeme\tNum_Mutations");
  for (size_t i = 5; i < lines.size(); ++i)
    EXPECT_EQ(std::count(lines[i].begin(), lines[i].end(), '\t'), 5) << "row " << i << ": " << lines[i];
}

// An interrupted run (Ctrl-C, or SIGTERM from a batch queue) keeps the
// projects it completed, listed in the batch file, removes everything it had
// begun (temporary state, partial files), and ends with 128 + the signal.
TEST_F(OutputRun, InterruptedRunKeepsItsCompleteProjectsOnly) {
  for (int sig : {SIGINT, SIGTERM}) {
    SCOPED_TRACE(sig);
    const fs::path where = folder / std::to_string(sig);
    fs::create_directories(where);
    writeFile(where / "m.par", twoDemes(40).str());
    const pid_t pid = start("-i m.par -n 100000 -r 5 -q -k 3 -T --recordMRCA -B 4 -c 2", where, [] {
      std::signal(SIGINT, SIG_DFL);
      std::signal(SIGTERM, SIG_DFL);
    });
    ASSERT_GT(pid, 0);
    // Interrupted once a few projects are complete.
    const fs::path list = where / "m" / "m_1.tvb";
    for (int wait = 0; wait < 6000 && splitLines(readFile(list)).size() < 3; ++wait) usleep(10000);
    kill(pid, sig);
    const TResult r = finish(pid);
    EXPECT_EQ(r.code, 128 + sig) << r.err;
    EXPECT_NE(r.err.find(sig == SIGINT ? "Run interrupted by SIGINT" : "Run interrupted by SIGTERM"),
              std::string::npos)
        << r.err;
    const std::vector<std::string> listed = splitLines(readFile(list));
    ASSERT_GE(listed.size(), 3u);
    TLayout layout;
    layout.samples = {4, 2};
    for (auto const& name : listed) {
      const std::string project = readFile(where / name);
      EXPECT_TRUE(project.size() > 4 && project.substr(project.size() - 4) == "\n\t}\n") << name;
      (void)readProject(project, layout);
    }
    size_t projects = 0;
    for (auto const& entry : fs::directory_iterator(where / "m"))
      if (entry.path().extension() == ".tvp") ++projects;
    EXPECT_EQ(projects, listed.size()) << "no project beyond those listed";
    EXPECT_FALSE(fs::exists(where / "m" / "m_1_true_trees.trees"));
    expectNoLeftovers(where / "m");
  }
}

// A run starts from clean temporary folders whatever an earlier run left in them.
TEST_F(OutputRun, LeftoverTemporaryFoldersAreCleared) {
  fs::create_directories(folder / "left" / "m" / "garbage0" / "inner");
  fs::create_directories(folder / "left" / "m" / "garbage1");
  writeFile(folder / "left" / "m" / "garbage0" / "Ind_1_99.tmp", "left by a killed run");
  writeFile(folder / "left" / "m" / "garbage1" / "Ind_2_1.tmp", "stale states");
  const TResult r = simulate(twoDemes(3), "-n 2 -r 5 -q -k 2 -B 2", "m", folder / "left");
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_EQ(r.err, "");
  expectNoLeftovers(folder / "left" / "m");
  ASSERT_EQ(simulate(twoDemes(3), "-n 2 -r 5 -q -k 2 -B 2", "m", folder / "clean").code, 0);
  EXPECT_EQ(readFile(folder / "left" / "m" / "m_1_2.tvp"), readFile(folder / "clean" / "m" / "m_1_2.tvp"));
}

// -a alone asks for a panel of 2 genes, as the usage text says.
TEST_F(OutputRun, AscertainmentPanelDefaultsToTwoGenes) {
  const TResult alone = simulate(twoDemes(3), "-n 1 -r 5 -q -a 0", "m", folder / "alone");
  ASSERT_EQ(alone.code, 0) << alone.err;
  const std::string project = readFile(folder / "alone" / "m" / "m_1_1.tvp");
  EXPECT_NE(project.find("#Ascertained deme: 0\n#Number of ascertained chromomosomes: 2\n"), std::string::npos);
  ASSERT_EQ(simulate(twoDemes(3), "-n 1 -r 5 -q -a 0 -A 2", "m", folder / "two").code, 0);
  EXPECT_EQ(project, readFile(folder / "two" / "m" / "m_1_1.tvp"));
}

// ---- faults: a clear message, exit code 1, no file left looking complete ----

struct FaultCase {
  char const* name;
  std::function<void(fs::path const&)> prepare;  // receives the output folder "m" (already made)
  ModelText model;
  char const* options;
  char const* message;                  // part of the error stream
  std::vector<std::string> written;     // files of the folder that must exist afterwards
  std::vector<std::string> absent;      // and those that must not
};

void PrintTo(FaultCase const& c, std::ostream* os) { *os << c.name; }

class Faults : public OutputRun, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(Faults, EndTheRunWithAMessageAndNoFinishedLookingFile) {
  FaultCase const& c = GetParam();
  fs::create_directories(folder / "m");
  c.prepare(folder / "m");
  const TResult r = simulate(c.model, c.options);
  EXPECT_EQ(r.code, 1) << r.err;
  EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  for (auto const& name : c.written) EXPECT_TRUE(fs::exists(folder / "m" / name)) << name;
  for (auto const& name : c.absent) EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "m" / name))) << name;
  expectNoLeftovers(folder / "m");
}

void nothing(fs::path const&) {}
auto fullDiskAt(std::string name) {
  return [name](fs::path const& dir) { fs::create_symlink("/dev/full", dir / name); };
}

auto folderAt(std::string name) {
  return [name](fs::path const& dir) { fs::create_directory(dir / name); };
}

ModelText oddSample() {
  ModelText m = twoDemes(1);
  m.samples = {4, 3};
  return m;
}

ModelText isolatedDemes() {
  ModelText m;
  m.sizes = {1000, 1000};
  m.samples = {3, 3};
  m.chromosomes = 4;
  return m;
}

INSTANTIATE_TEST_SUITE_P(
    Output, Faults,
    ::testing::Values(
        FaultCase{"genealogy", nothing, isolatedDemes(), "-n 2 -r 5 -q -T --recordMRCA -c 2 -B 3",
                  "Unable to build coalescent tree for chromosome ",
                  {"m_1.simparam"},
                  {"m_1_1.tvp", "m_1.tvb", "m_1_true_trees.trees", "m_1_mut_trees.trees"}},
        FaultCase{"genealogyNamed", nothing, isolatedDemes(), "-n 2 -r 5 -q",
                  "Replicate 1 of model file \"m.par\" abandoned: none of its files is written\n",
                  {},
                  {"m_1_1.tvp", "m_1.tvb"}},
        FaultCase{"projectOnFullDisk", fullDiskAt("m_1_2.tvp.part"), oneDeme(2), "-n 3 -r 5 -q",
                  "Unable to write file \"m/m_1_2.tvp\" (No space left on device)\n",
                  {"m_1_1.tvp"},
                  {"m_1_2.tvp", "m_1_3.tvp", "m_1.tvb"}},
        FaultCase{"tableOnFullDisk", fullDiskAt("m_1_1.gen.part"), oneDeme(2), "-n 2 -r 5 -q -G",
                  "Unable to write file \"m/m_1_1.gen\" (No space left on device)\n",
                  {},
                  {"m_1_1.gen", "m_1_1.tvp", "m_1_2.tvp", "m_1.tvb"}},
        FaultCase{"batchFileOnFullDisk", fullDiskAt("m_1.tvb"), oneDeme(2), "-n 2 -r 5 -q",
                  "Unable to write file \"m/m_1.tvb\"\n",
                  {},
                  {"m_1_2.tvp"}},
        FaultCase{"treeFileOnFullDisk", fullDiskAt("m_1_true_trees.trees.part"), oneDeme(2), "-n 2 -r 5 -q -T",
                  "Unable to write file \"m/m_1_true_trees.trees\" (No space left on device)\n",
                  {},
                  {"m_1_true_trees.trees", "m_1_mut_trees.trees", "m_1_1.tvp"}},
        FaultCase{"treeFileIsAFolder", folderAt("m_1_mut_trees.trees"), oneDeme(2), "-n 2 -r 5 -q -T",
                  "Unable to write file \"m/m_1_mut_trees.trees\" (Is a directory)\n",
                  {},
                  {"m_1_true_trees.trees", "m_1_1.tvp", "m_1.tvb"}},
        FaultCase{"seedOnFullDisk", [](fs::path const& dir) { fs::create_symlink("/dev/full", dir.parent_path() / "seed.txt"); },
                  oneDeme(1), "-n 1 -r 5 -q", "Unable to write file \"seed.txt\"\n",
                  {},
                  {"m_1_1.tvp", "m_1.tvb"}},
        FaultCase{"seedIsAFolder", [](fs::path const& dir) { fs::create_directory(dir.parent_path() / "seed.txt"); },
                  oneDeme(1), "-n 1 -r 5 -q", "Unable to write file \"seed.txt\"\n",
                  {},
                  {"m_1_1.tvp", "m_1.tvb"}},
        FaultCase{"simparamOnFullDisk", fullDiskAt("m_1.simparam"), oneDeme(1), "-n 1 -r 5 -q",
                  "Error: cannot write file \"./m/m_1.simparam\"\nUnable to read file m.par\n",
                  {},
                  {"m_1_1.tvp", "m_1.tvb", "m_1.simparam"}},
        FaultCase{"oddGenotypicSample", nothing, oddSample(), "-n 1 -r 5 -q -g",
                  "Genotypic data (-g option) need an even sample size in every deme: deme 1 (numbered from 0, "
                  "\"Sample 2\" in the projects) of model file \"m.par\" samples 3 genes\n",
                  {},
                  {"m_1_1.tvp", "m_1.tvb"}},
        FaultCase{"spectraOfStatesInTemporaryFiles", nothing, oneDeme(2), "-n 2 -r 5 -q -s 0 -d -k 2 -B 1",
                  "Unable to compute SFS for such a large number (",
                  {},
                  {"m_1_DAFpop0.obs", "m_1_numPolymSites.obs", "m.lhoodObs", "m_1.tvb"}},
        FaultCase{"blockedTemporaryFolder",
                  [](fs::path const& dir) { writeFile(dir / "garbage0", "not a folder"); }, oneDeme(2),
                  "-n 1 -r 5 -q -k 2 -B 1", "Unable to create folder m/garbage0 for temporary files",
                  {},
                  {"m_1_1.tvp", "m_1.tvb"}}),
    [](::testing::TestParamInfo<FaultCase> const& p) { return std::string(p.param.name); });

}  // namespace
}  // namespace vlmrun
