// Writers of one simulated replicate: the Tavrin project file (profile
// section, polymorphic-site report, one sample block per deme, structure
// section) and the genotype table of its DNA sites.
//
// They run on the main thread once the batches of the replicate have been
// merged (the characters of long DNA lines are filled in afterwards by the
// run's threads, see fillDnaColumnGaps), and read the run's collection
// (sample sizes and the state tables of every deme, one table per
// chromosome), the site lists of the chromosomes and, when the replicate went
// to temporary files, the merged per-gene files.
//
// Text of one site: MICROSAT " <state + 500> ", RFLP and STANDARD " <state> ",
// DNA the letter of the state in the site's nucleotide row, or the state as a
// number with -s; FREQ nothing. A position without a site (whole sequences,
// -S, or a data set without any site) is written as the placeholder of its
// block's type: MICROSAT " 500", RFLP and SNP "0", STANDARD " 0", DNA "0" with
// -s or else a letter drawn from the main generator ("AGCT"), once per
// position and shared by every gene (a monomorphic position must look
// monomorphic). The letters are drawn before the first sample block, position
// after position, chromosome after chromosome.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "coalescent/deme_collection.h"
#include "core/batch_runner.h"
#include "core/random.h"
#include "input/model_records.h"
#include "input/sim_settings.h"
#include "mutation/polym_sites.h"
#include "output/output_file.h"
#include "recombination/rec_tree_engine.h"

// ---- sections that do not depend on the data ----

// The profile section, from "\n[Profile]" to "\t[[Samples]]". numSamples
// counts the demes with a sample; DNA (and SNP) data are "DNA" with no locus
// separator, the other types use white space.
void write_Tavrin_header(int const& numSamples, DataType const& type, TTextFile& os, int const& genotypic,
                         int const& phased);
// Name, size (individuals with -g) and the opening of a sample's data.
void write_Tavrin_sample_header(int const& sampleNumber, int const& sampleSize, TTextFile& os, int const& genotypic);
void write_Tavrin_sample_footer(TTextFile& os);
// The header row of a genotype table (columns per individual with -g, per gene without).
void writeGenotypeTableHeader(TDemeCollection const& demes, TTextFile& os, int const& genotypic);

// With several threads, the characters of DNA sample lines (one per site
// and gene) are laid out once the whole project has been handed to the
// file: the writer leaves a gap for them in each line (columnGaps below),
// and the batches' chromosomes are then filled in side by side, each from
// its own sites onward in every line. A line is its label followed by the
// characters of every chromosome, chromosome after chromosome.

// Whether the characters of chromosomes [range.first, range.last) can be
// filled in that way: at least minWidth sites, all of them DNA, and every
// sampled deme's state table of each chromosome (tables[d], from
// range.first on) at hand. Whether the lines may be written with gaps at all
// (SNP ascertainment, cut lines, every position, no site) is the writer's
// to decide.
[[nodiscard]] bool dnaColumnsFit(TSimSettings const& settings, TDemeCollection const& demes,
                                 std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>> const& tables,
                                 TPolymSiteLists const& sites, TBatchRange range, size_t minWidth);

// Fills the characters of chromosomes range into the gaps a writer left in
// os (gaps: a file offset per sampled gene, demes in order), starting
// `before` characters into each gap: the sites of the chromosomes before
// range.first. The states are the run's (demes, every chromosome). scratch
// is the caller's room, reused from one call to the next. Safe from several
// threads for disjoint ranges.
void fillDnaColumnGaps(TTextFile& os, std::vector<size_t> const& gaps, size_t before, TDemeCollection const& demes,
                       TPolymSiteLists const& sites, TBatchRange range, TTextBuffer& scratch);

class TTavrinWriter {
public:
  TSimSettings const& settings;               // NOT OWNED: options and chromosome structures
  TDemeCollection const& demes;               // NOT OWNED: the run's collection, batches merged
  TPolymSiteLists const& sites;               // NOT OWNED: site list of every chromosome
  MY_TArrayAsVector<int> const* ascertainedSites = nullptr;  // NOT OWNED: running indices (SNP ascertainment)
  std::vector<TRecPosInfo> const* recPositions = nullptr;    // NOT OWNED: recombination events in chromosome
                                                             // order; null when no chromosome recombines
  GlobalRandom& placeholderRandom;            // NOT OWNED: the main generator (DNA placeholders)
  bool fromTempFiles = false;                 // the states are in the per-gene files of tempFolder
  std::string tempFolder;                     // folder of the merged per-gene files
  // NOT OWNED: the position lines of consecutive runs of chromosomes covering
  // them all, in order, formatted beforehand (by the threads that simulated
  // them); empty when the report formats them itself. Not with ascertainment.
  std::vector<TTextFile*> positionLines;
  // NOT OWNED: set when dnaColumnsFit holds for every chromosome. The DNA
  // sample lines are then written as their label, a gap the width of their
  // characters (laid out afterwards, fillDnaColumnGaps) and the line's end,
  // and each gap's file offset is added here, one per sampled gene, demes in
  // order. It stays empty when the lines are not of that kind or the file
  // takes no gaps: the writer then fills the lines itself.
  std::vector<size_t>* columnGaps = nullptr;

  TTavrinWriter(TSimSettings const& s, TDemeCollection const& d, TPolymSiteLists const& l, GlobalRandom& ran)
      : settings(s), demes(d), sites(l), placeholderRandom(ran) {}

  // The polymorphic-site report: comment lines listing the sites of every
  // chromosome (1-based positions) and, with ascertainment, those retained.
  void writePolSiteInfo(TTextFile& os, int const& numChromosomes) const;
  // The position lines of one chromosome (its count, then its positions from 1).
  void writePositionLines(TTextFile& os, int chromosome) const;
  // Every sample block, from memory or from the temporary files. A per-gene
  // file that cannot be read would silently drop that gene's data: returns
  // false after "Unable to read temporary file <path>" on err.
  [[nodiscard]] bool writeDataToTavrinFile(TTextFile& os, int const& genotypic, std::ostream& err);
  [[nodiscard]] bool writeLociToTavrinFileFromTempFiles(TTextFile& os, DataType const& type, int const& genotypic,
                                                        std::ostream& err);
  // The structure section (one group holding every sample).
  void write_group_section_to_Tavrin_file(TTextFile& os) const;
  // Rows of the genotype table: one per DNA site, then an empty line.
  void writeGenotypeTable(TTextFile& os, int const& genotypic, std::ostream& err) const;

  // Data lines of one deme (demeIndex from 0).
  void printDataForTavrin(TTextFile& os, int const& demeIndex, int const& genotypic);
  void printAllDataForTavrin(TTextFile& os, int const& demeIndex, int const& genotypic);
  // From the temporary files; false after a message when a file cannot be read
  // or holds fewer sites than the site lists.
  [[nodiscard]] bool printLociForTavrinFromTempFiles(TTextFile& os, int const& demeIndex, int const& genotypic,
                                                     std::ostream& err);
  [[nodiscard]] bool printAllLociForTavrinFromTempFiles(TTextFile& os, int const& demeIndex, int const& genotypic,
                                                        std::ostream& err);

private:
  int structureOf(int chromosome) const { return settings.chromStructuresDiffer ? chromosome : 0; }
  int64_t chromosomeLength(int chromosome) const;
  void writeLabel(TTextFile& os, int demeIndex, int gene, int genotypic, int& individual) const;
  // The placeholder of a position of a block of type dataType.
  void writePlaceholder(TTextFile& os, int dataType, int chromosome, int64_t position);
  // Placeholders for positions [from, to) of a chromosome.
  void writePlaceholders(TTextFile& os, int chromosome, int64_t from, int64_t to);
  // The DNA placeholder of a position: "0" with -s, else its shared letter.
  void writeDnaPlaceholder(TTextFile& os, int chromosome, int64_t position);
  // Draws the letters of the DNA positions the lines of this replicate may
  // show as placeholders: one per position, shared by every gene, so that a
  // position without a site looks the same in every gene.
  void drawPlaceholderLetters();
  [[nodiscard]] bool writeSampleBlock(TTextFile& os, int demeIndex, int genotypic, std::ostream& err);
  // printDataForTavrin for DNA-only data without ascertainment or line cut.
  // Returns false (nothing written) when the data are not of that kind.
  [[nodiscard]] bool printDnaDataForTavrin(TTextFile& os, int demeIndex, int genotypic);
  // The same lines with gaps for their characters (columnGaps). Returns
  // false (nothing written) when not asked or the lines are not of that kind.
  [[nodiscard]] bool printDnaLinesWithGaps(TTextFile& os, int demeIndex, int genotypic);
  // The data of one line, site by site, from a gene's states in memory or
  // its temporary file (Gene, see the .cpp): every site, or only the
  // ascertained ones and at most maxNumSNPs of them. False after a message
  // when the gene's text does not match the site lists.
  template <class Gene>
  [[nodiscard]] bool writeGeneSites(TTextFile& os, Gene& gene);
  // The same with every position of every chromosome (-S).
  template <class Gene>
  [[nodiscard]] bool writeAllGeneSites(TTextFile& os, Gene& gene);
  int64_t totalSites() const;
  [[nodiscard]] bool loadGeneTempFile(int demeIndex, int gene, std::ostream& err);
  std::string content_;              // scratch: one gene's temporary file
  std::string placeholderLetters_;   // DNA placeholder letter per position of every chromosome
  std::vector<size_t> letterOffset_; // per chromosome drawn: its first position in placeholderLetters_
  bool lettersDrawn_ = false;
};

// The position lines of one chromosome (see TTavrinWriter::writePositionLines).
void writePositionLines(TTextFile& os, TPolymSiteList const& list, int chromosome);

// The site text of one state (see the file comment); previousType is the
// type of the preceding site of the chromosome, -1 for none.
void writeSiteText(TTextFile& os, TSiteState state, TPolymSiteInfo const& site, int previousType);
