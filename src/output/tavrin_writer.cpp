#include "output/tavrin_writer.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <ostream>
#include <vector>

#include "core/batch_runner.h"
#include "core/errors.h"
#include "mutation/mutation_context.h"

// ---- sections that do not depend on the data ----

void write_Tavrin_header(int const& numSamples, DataType const& type, TTextFile& os, int const& genotypic,
                         int const& phased) {
  os << "\n[Profile]\n"
     << "\tTitle=\"A series of simulated samples\"\n"
     << "\tNbSamples=" << numSamples << "\n\n";
  os << (genotypic ? "\tGenotypicData=1\n" : "\tGenotypicData=0\n");
  os << (phased ? "\tGameticPhase=1\n" : "\tGameticPhase=0\n");
  os << "\tRecessiveData=0\n";
  os << "\tDataType=";
  switch (type) {
    case MICROSAT:
      os << "MICROSAT\n" << "\tLocusSeparator=WHITESPACE\n";
      break;
    case RFLP:
      os << "RFLP\n" << "\tLocusSeparator=WHITESPACE\n";
      break;
    case DNA:
    case SNP:
      os << "DNA\n" << "\tLocusSeparator=NONE\n";
      break;
    default:  // STANDARD (and FREQ, which never reaches a project file)
      os << "STANDARD\n" << "\tLocusSeparator=WHITESPACE\n";
      break;
  }
  os << "\tMissingData='?'\n"
     << "\n[Data]\n"
     << "\t[[Samples]]\n";
}

void write_Tavrin_sample_header(int const& sampleNumber, int const& sampleSize, TTextFile& os, int const& genotypic) {
  os << "\t\tSampleName=\"Sample " << sampleNumber << "\"\n"
     << "\t\tSampleSize=" << (genotypic ? sampleSize / 2 : sampleSize) << "\n\t\tSampleData= {\n";
}

void write_Tavrin_sample_footer(TTextFile& os) { os << "\n}\n"; }

void writeGenotypeTableHeader(TDemeCollection const& demes, TTextFile& os, int const& genotypic) {
  os << "Chrom\tPos\tAnc_all\tDer_all";
  for (int d = 0; d < demes.numDemes; ++d) {
    const int n = demes.demes[d].sampleSize;
    if (genotypic) {
      for (int j = 1; j <= n / 2; ++j) os << "\tG_" << d + 1 << "_" << j;
    } else {
      for (int j = 1; j <= n; ++j) os << "\tA_" << d + 1 << "_" << j;
    }
  }
  os << "\n";
}

void writeSiteText(TTextFile& os, TSiteState state, TPolymSiteInfo const& site, int previousType) {
  switch (site.dataType) {
    case DNA:
      if (!TSimSettings::OUTPUT_DNA_AS_SNP)
        os.put(nucleotideLetter(site.nucleotideRow, state));
      else if (state >= 0 && state <= 9)
        os.put(static_cast<char>('0' + state));
      else
        os.writeInt(state);
      break;
    case MICROSAT:
      os.put(' ');
      os.writeInt(state + 500);
      os.put(' ');
      break;
    case RFLP:
    case STANDARD:
      os.put(' ');
      os.writeInt(state);
      os.put(' ');
      break;
    case SNP:
      if (previousType != SNP) os.put(' ');
      os.writeInt(state);
      break;
    default:  // FREQ: no text
      break;
  }
}

namespace {

// The characters of n DNA sites of one gene (state(i): see withStatesOf):
// letters of the sites' rows, or digits with -s. False when a state has no
// one-digit text (never made by the DNA model); the caller then writes the
// sites one by one.
template <class State>
bool writeDnaRow(char* out, State state, TPolymSiteInfo const* items, int n) {
  if (TSimSettings::OUTPUT_DNA_AS_SNP) {
    bool ok = true;
    for (int i = 0; i < n; ++i) {
      const int s = state(i);
      ok &= s >= 0 && s <= 9;
      out[i] = static_cast<char>('0' + s);
    }
    return ok;
  }
  for (int i = 0; i < n; ++i) out[i] = nucleotideLetter(static_cast<int>(items[i].nucleotideRow), state(i));
  return true;
}

// The characters of a gene's count DNA sites: digits with asNumbers, else
// letters of the sites' rows. Returns non-zero when a state has no one-digit
// text (never made by the DNA model).
template <class State>
unsigned fillDnaChars(char* out, State state, TPolymSiteInfo const* items, int count, bool asNumbers) {
  if (!asNumbers) {
    for (int i = 0; i < count; ++i) out[i] = nucleotideLetter(static_cast<int>(items[i].nucleotideRow), state(i));
    return 0;
  }
  unsigned bad = 0;
  for (int i = 0; i < count; ++i) {
    const TSiteState s = state(i);
    bad |= static_cast<std::uint16_t>(s) > 9 ? 1u : 0u;
    out[i] = static_cast<char>('0' + s);
  }
  return bad;
}

// The four digits ("0".."3") of the four states of every byte of a packed
// row, first site first: a byte of states becomes its text in one copy.
struct TPackedDigits {
  char text[256][4];
};
constexpr TPackedDigits makePackedDigits() {
  TPackedDigits digits{};
  for (int v = 0; v < 256; ++v)
    for (int k = 0; k < 4; ++k) digits.text[v][k] = static_cast<char>('0' + ((v >> (2 * k)) & 3));
  return digits;
}
constexpr TPackedDigits kPackedDigits = makePackedDigits();

// fillDnaChars for a packed row (2-bit states, always 0..3): a whole byte of
// four sites at a time.
// Inlined in both callers, as when it had one: it runs for every chromosome
// and gene (2 million times on workload 1).
[[gnu::always_inline]] inline void fillPackedDnaChars(char* out, std::uint8_t const* row, TPolymSiteInfo const* items, int count,
                                                      bool asNumbers) {
  const int whole = count / 4;  // bytes whose four sites are all in the list
  if (asNumbers) {
    for (int b = 0; b < whole; ++b) std::memcpy(out + 4 * b, kPackedDigits.text[row[b]], 4);
  } else {
    for (int b = 0; b < whole; ++b) {
      const unsigned v = row[b];
      TPolymSiteInfo const* site = items + 4 * b;
      char* text = out + 4 * b;
      text[0] = nucleotideTable[4 * site[0].nucleotideRow + (v & 3)];
      text[1] = nucleotideTable[4 * site[1].nucleotideRow + ((v >> 2) & 3)];
      text[2] = nucleotideTable[4 * site[2].nucleotideRow + ((v >> 4) & 3)];
      text[3] = nucleotideTable[4 * site[3].nucleotideRow + (v >> 6)];
    }
  }
  for (int j = 4 * whole; j < count; ++j) {
    const TSiteState s = TLocusAsShortIntArray::packedState(row, j);
    out[j] = asNumbers ? static_cast<char>('0' + s) : nucleotideTable[4 * items[j].nucleotideRow + s];
  }
}

// Whether every block of every chromosome structure is DNA: every site then
// is, and the sites need not be scanned (that scan read the whole site lists).
bool everyBlockIsDna(TSimSettings const& settings) {
  for (int s = 0; s < settings.chromStructures.count; ++s) {
    TChromStructure const& cs = settings.chromStructures[s];
    for (int b = 0; b < cs.blocks.count; ++b)
      if (cs.blocks[b].dataType != DNA) return false;
  }
  return settings.chromStructures.count > 0;
}

constexpr int kTablesAhead = 8;  // chromosomes

// The characters of the DNA sites of chromosome c (its table and site list)
// for rows [row0, row1) of the table, row r's from out(r) on. The tables of
// the chromosomes kTablesAhead and 2 kTablesAhead further on (before last,
// in loci) are requested first: each visit reads a few dozen states from a
// table that is rarely in the cache, and takes less time than fetching it.
// Returns non-zero when a state has no one-digit text (never made by the DNA
// model). Inlined in both writers: it runs for every chromosome.
template <class Out>
[[gnu::always_inline]] inline unsigned fillDnaRows(MY_TIArrayAsVector<TLocusAsShortIntArray> const& loci, int c,
                                                   int last, TLocusAsShortIntArray const& table,
                                                   TPolymSiteList const& list, int row0, int row1, bool asNumbers,
                                                   Out out) {
  if (c + 2 * kTablesAhead < last) __builtin_prefetch(loci[c + 2 * kTablesAhead]);
  if (c + kTablesAhead < last) {
    TLocusAsShortIntArray const* next = loci[c + kTablesAhead];
    if (next && next->numSites > 0 && row1 <= next->numGenes)
      for (int r = row0; r < row1; ++r) __builtin_prefetch(next->rowAddress(r));
  }
  // Locals, so that the character stores (which may alias anything) do not
  // make the compiler reload them per site.
  const int count = list.count;
  TPolymSiteInfo const* items = list.items;
  if (table.stateBits == 2) {
    for (int r = row0; r < row1; ++r) fillPackedDnaChars(out(r), table.packedRow(r), items, count, asNumbers);
    return 0;
  }
  unsigned notDigit = 0;
  for (int r = row0; r < row1; ++r) {
    char* text = out(r);
    notDigit |= withStatesOf(table, r, [&](auto state) { return fillDnaChars(text, state, items, count, asNumbers); });
  }
  return notDigit;
}

}  // namespace

// ---- TTavrinWriter ----

int64_t TTavrinWriter::totalSites() const { return sites.totalSites(); }

int64_t TTavrinWriter::chromosomeLength(int chromosome) const {
  const int s = structureOf(chromosome);
  if (s < 0 || s >= settings.chromStructures.count) return 0;
  return settings.chromStructures[s].totalLoci;
}

void TTavrinWriter::writeLabel(TTextFile& os, int demeIndex, int gene, int genotypic, int& individual) const {
  if (!genotypic) {
    os << demeIndex + 1 << "_" << gene + 1 << "\t1\t";
  } else if (gene % 2 == 0) {
    ++individual;
    os << demeIndex + 1 << "_" << individual << "\t1\t";
  } else {
    os << "\t\t";
  }
}

void TTavrinWriter::drawPlaceholderLetters() {
  if (lettersDrawn_) return;
  lettersDrawn_ = true;
  placeholderLetters_.clear();
  letterOffset_.clear();
  if (TSimSettings::OUTPUT_DNA_AS_SNP) return;  // the DNA placeholder is "0"
  // Without -S a placeholder is written only for a data set without any
  // site: position 0 of chromosome 0. Only the chromosomes drawn get an
  // offset (10^5 offsets made on the calling thread, for none drawn, cost
  // 3 ms of a 2-thread run).
  const int numChromosomes =
      std::min(sites.numLists, TSimSettings::printAllSites ? sites.numLists : (sites.anySite() ? 0 : 1));
  letterOffset_.assign(static_cast<size_t>(std::max(numChromosomes, 0)), 0);
  for (int c = 0; c < numChromosomes; ++c) {
    letterOffset_[static_cast<size_t>(c)] = placeholderLetters_.size();
    const int64_t length = TSimSettings::printAllSites ? chromosomeLength(c) : 1;
    const int s = structureOf(c);
    TChromStructure const* cs = s >= 0 && s < settings.chromStructures.count ? &settings.chromStructures[s] : nullptr;
    const int numBlocks = cs ? std::min(cs->blocks.count, cs->lociPerBlock.count) : 0;
    placeholderLetters_.resize(placeholderLetters_.size() + static_cast<size_t>(length), 'N');
    char* letters = placeholderLetters_.data() + letterOffset_[static_cast<size_t>(c)];
    int64_t blockBegin = 0;
    for (int b = 0; b < numBlocks && blockBegin < length; ++b) {
      const int64_t blockEnd = std::min<int64_t>(blockBegin + cs->lociPerBlock[b], length);
      if (cs->blocks[b].dataType == DNA)
        // nextIndex clamps a uniform of exactly 1.0, which would index past "AGCT"
        for (int64_t p = blockBegin; p < blockEnd; ++p) letters[p] = "AGCT"[placeholderRandom.nextIndex(4)];
      blockBegin = blockEnd;
    }
  }
}

void TTavrinWriter::writeDnaPlaceholder(TTextFile& os, int chromosome, int64_t position) {
  if (TSimSettings::OUTPUT_DNA_AS_SNP) {
    os.put('0');
    return;
  }
  drawPlaceholderLetters();
  VLM_CHECK_MSG(static_cast<size_t>(chromosome) < letterOffset_.size(),
                "a DNA placeholder for a chromosome whose letters were not drawn");
  const size_t at = letterOffset_[static_cast<size_t>(chromosome)] + static_cast<size_t>(position);
  VLM_CHECK_MSG(at < placeholderLetters_.size(), "a DNA placeholder for a position whose letter was not drawn");
  os.put(placeholderLetters_[at]);
}

void TTavrinWriter::writePlaceholder(TTextFile& os, int dataType, int chromosome, int64_t position) {
  switch (dataType) {
    case MICROSAT:
      os << " 500";
      break;
    case RFLP:
    case SNP:
      os.put('0');
      break;
    case STANDARD:
      os << " 0";
      break;
    case DNA:
      writeDnaPlaceholder(os, chromosome, position);
      break;
    default:  // FREQ
      break;
  }
}

void TTavrinWriter::writePlaceholders(TTextFile& os, int chromosome, int64_t from, int64_t to) {
  if (from >= to) return;
  const int s = structureOf(chromosome);
  if (s < 0 || s >= settings.chromStructures.count) {
    for (int64_t p = from; p < to; ++p) writePlaceholder(os, STANDARD, chromosome, p);
    return;
  }
  // The blocks are walked once instead of looking the type up per position.
  TChromStructure const& cs = settings.chromStructures[s];
  const int numBlocks = std::min(cs.blocks.count, cs.lociPerBlock.count);
  int b = 0;
  int64_t blockBegin = 0;
  while (b < numBlocks && from >= blockBegin + cs.lociPerBlock[b]) blockBegin += cs.lociPerBlock[b++];
  int64_t p = from;
  while (p < to) {
    int64_t blockEnd = to;
    int type = STANDARD;  // beyond every block
    if (b < numBlocks) {
      blockEnd = blockBegin + cs.lociPerBlock[b];
      type = cs.blocks[b].dataType;
    }
    const int64_t stop = std::min(blockEnd, to);
    if (type == DNA && !TSimSettings::OUTPUT_DNA_AS_SNP) {
      drawPlaceholderLetters();
      VLM_CHECK_MSG(static_cast<size_t>(chromosome) < letterOffset_.size(),
                    "DNA placeholders for a chromosome whose letters were not drawn");
      const size_t at = letterOffset_[static_cast<size_t>(chromosome)] + static_cast<size_t>(p);
      VLM_CHECK_MSG(at + static_cast<size_t>(stop - p) <= placeholderLetters_.size(),
                    "DNA placeholders for positions whose letters were not drawn");
      os.write(std::string_view(placeholderLetters_).substr(at, static_cast<size_t>(stop - p)));
      p = stop;
    }
    for (; p < stop; ++p) writePlaceholder(os, type, chromosome, p);
    blockBegin = blockEnd;
    ++b;
  }
}

// ---- where the site texts of a line come from ----

namespace {

// A gene's states in the state tables of its deme, one table per chromosome.
class TMemoryGene {
public:
  TMemoryGene(TDeme const& deme, int gene) : deme_(deme), gene_(gene) {}
  bool beginChromosome(TPolymSiteList const& list, int c) {
    TLocusAsShortIntArray const* table = deme_.loci[c];
    VLM_CHECK_MSG(table && table->numSites == list.count && gene_ < table->numGenes,
                  "state table and site list of a chromosome differ");
    table_ = table;
    return true;
  }
  bool write(TTextFile& os, TPolymSiteInfo const* items, int i) {
    writeSiteText(os, table_->state(gene_, i), items[i], i > 0 ? items[i - 1].dataType : -1);
    return true;
  }
  bool skip(TPolymSiteInfo const*, int) { return true; }
  bool lineDone() const { return true; }

private:
  TDeme const& deme_;
  int gene_;
  TLocusAsShortIntArray const* table_ = nullptr;
};

// A gene's temporary file: the texts of all its sites, chromosome after
// chromosome, read one site at a time in the order of the site lists.
class TFileGene {
public:
  TFileGene(std::string const& content, std::string const& path, std::ostream& err)
      : content_(content), path_(path), err_(err) {}
  bool beginChromosome(TPolymSiteList const&, int) { return true; }
  bool write(TTextFile& os, TPolymSiteInfo const* items, int i) {
    const size_t n = next(items[i].dataType);
    if (n == std::string_view::npos) return false;
    os.write(std::string_view(content_).substr(at_, n));
    at_ += n;
    return true;
  }
  bool skip(TPolymSiteInfo const* items, int i) {
    const size_t n = next(items[i].dataType);
    if (n == std::string_view::npos) return false;
    at_ += n;
    return true;
  }
  // A line that went through every site must have used the whole file.
  bool lineDone() const {
    if (at_ == content_.size()) return true;
    err_ << "Temporary file " << path_ << " holds more sites than the replicate\n";
    return false;
  }

private:
  size_t next(int dataType) const {
    const size_t n = siteTextLength(content_, at_, dataType);
    if (n == std::string_view::npos)
      err_ << "Temporary file " << path_ << (at_ >= content_.size() ? " holds fewer sites than the replicate\n"
                                                                     : " holds a site text that cannot be read\n");
    return n;
  }
  std::string const& content_;
  std::string const& path_;
  std::ostream& err_;
  size_t at_ = 0;
};

}  // namespace

template <class Gene>
bool TTavrinWriter::writeGeneSites(TTextFile& os, Gene& gene) {
  const bool ascertained = TSimSettings::SNPascertainment && ascertainedSites;
  const int maxSNPs = TSimSettings::maxNumSNPs;
  int64_t offset = 0;   // running index of the chromosome's first site
  int64_t written = 0;  // DNA sites written (ascertainment)
  int nextAsc = 0;
  for (int c = 0; c < sites.numLists; ++c) {
    TPolymSiteList const& list = sites[c];
    if (!gene.beginChromosome(list, c)) return false;
    TPolymSiteInfo const* items = list.items;
    for (int i = 0; i < list.count; ++i) {
      const int64_t running = offset + i;
      if (items[i].dataType != DNA) {
        if (!gene.write(os, items, i)) return false;
        continue;
      }
      if (ascertained) {
        if (nextAsc < ascertainedSites->count && (*ascertainedSites)[nextAsc] == running) {
          ++nextAsc;
        } else {
          if (!gene.skip(items, i)) return false;
          continue;
        }
      }
      if (!gene.write(os, items, i)) return false;
      ++written;
      // The line ends after the maximum number of sites; the rest is left out.
      if (maxSNPs > 0 && ((!ascertained && running == maxSNPs - 1) || (ascertained && written == maxSNPs)))
        return true;
    }
    offset += list.count;
  }
  if (offset == 0) writePlaceholder(os, settings.getDataType(0, 0), 0, 0);
  return gene.lineDone();
}

template <class Gene>
bool TTavrinWriter::writeAllGeneSites(TTextFile& os, Gene& gene) {
  const bool ascertained = TSimSettings::SNPascertainment && ascertainedSites;
  const int maxSNPs = TSimSettings::maxNumSNPs;
  int64_t offset = 0;
  int64_t written = 0;
  int nextAsc = 0;
  for (int c = 0; c < sites.numLists; ++c) {
    TPolymSiteList const& list = sites[c];
    if (!gene.beginChromosome(list, c)) return false;
    TPolymSiteInfo const* items = list.items;
    int64_t p = 0;
    for (int i = 0; i < list.count; ++i) {
      TPolymSiteInfo const& site = items[i];
      const int64_t running = offset + i;
      writePlaceholders(os, c, p, site.position);
      bool shown = true;
      if (site.dataType == DNA) {
        if (ascertained) {
          shown = nextAsc < ascertainedSites->count && (*ascertainedSites)[nextAsc] == running;
          if (shown) ++nextAsc;
        }
        // Past the maximum number of sites, a site is shown as a placeholder
        // so that the line still covers every position.
        if (shown && maxSNPs > 0) shown = ascertained ? written < maxSNPs : running < maxSNPs;
        if (shown) ++written;
      }
      if (shown) {
        if (!gene.write(os, items, i)) return false;
      } else {
        if (!gene.skip(items, i)) return false;
        writeDnaPlaceholder(os, c, site.position);
      }
      p = site.position + 1;
    }
    writePlaceholders(os, c, p, chromosomeLength(c));
    offset += list.count;
  }
  return gene.lineDone();
}

bool dnaColumnsFit(TSimSettings const& settings, TDemeCollection const& demes,
                   std::vector<MY_TIArrayAsVector<TLocusAsShortIntArray>> const& tables, TPolymSiteLists const& sites,
                   TBatchRange range, size_t minWidth) {
  const bool allBlocksDna = everyBlockIsDna(settings);
  size_t width = 0;
  for (int c = range.first; c < range.last; ++c) {
    TPolymSiteList const& list = sites[c];
    if (!allBlocksDna)
      for (int i = 0; i < list.count; ++i)
        if (list.items[i].dataType != DNA) return false;
    width += static_cast<size_t>(list.count);
  }
  if (width < minWidth) return false;
  for (int d = 0; d < demes.numDemes; ++d)
    if (demes.demes[d].sampleSize > 0 &&
        (static_cast<size_t>(d) >= tables.size() || tables[static_cast<size_t>(d)].count < range.size()))
      return false;
  return true;
}

void fillDnaColumnGaps(TTextFile& os, std::vector<size_t> const& gaps, size_t before, TDemeCollection const& demes,
                       TPolymSiteLists const& sites, TBatchRange range, TTextBuffer& scratch) {
  const size_t genes = gaps.size();
  if (genes == 0) return;
  const bool asNumbers = TSimSettings::OUTPUT_DNA_AS_SNP;
  // A piece of chromosomes at a time, as wide as kPieceWidth sites allow,
  // for as many genes at a time as kPassBytes of characters hold: each
  // gene's share of a piece then goes to the file in one write. Writes this
  // large cost the file system much less per character than writes of a
  // block's share of every gene (two threads, n = 20, 10^5 chromosomes in
  // twelve batches: 296 KB writes, 3 passes over each batch's tables, made
  // the run 6% faster than 52 KB writes in one pass), and the tables of a
  // batch stay in the caches from one pass to the next.
  constexpr size_t kPieceWidth = size_t{1} << 20;
  constexpr size_t kPassBytes = size_t{2} << 20;
  unsigned notDigit = 0;
  size_t column = before;  // of the piece's first site, in every gap
  for (int first = range.first; first < range.last;) {
    size_t width = 0;
    int last = first;
    while (last < range.last && width < kPieceWidth) width += static_cast<size_t>(sites[last++].count);
    const size_t perPass = std::clamp<size_t>(kPassBytes / std::max<size_t>(width, 1), 1, genes);
    for (size_t g0 = 0; g0 < genes && width > 0; g0 += perPass) {
      const size_t g1 = std::min(genes, g0 + perPass);
      scratch.clear();
      char* const text = scratch.extend((g1 - g0) * width);
      size_t firstGene = 0;  // of the deme, among every sampled gene
      for (int d = 0; d < demes.numDemes && firstGene < g1; ++d) {
        const int n = demes.demes[d].sampleSize;
        if (n <= 0) continue;
        const size_t from = std::max(firstGene, g0);
        const size_t to = std::min(firstGene + static_cast<size_t>(n), g1);
        MY_TIArrayAsVector<TLocusAsShortIntArray> const& loci = demes.demes[d].loci;
        size_t offset = 0;  // of the chromosome in the piece
        for (int c = first; c < last && from < to; ++c) {
          TPolymSiteList const& list = sites[c];
          TLocusAsShortIntArray const* table = loci[c];
          VLM_CHECK_MSG(table && table->numSites == list.count && n <= table->numGenes,
                        "state table and site list of a chromosome differ");
          // Row r of the deme's tables is gene firstGene + r, line firstGene + r - g0 of the pass.
          notDigit |= fillDnaRows(loci, c, last, *table, list, static_cast<int>(from - firstGene),
                                  static_cast<int>(to - firstGene), asNumbers,
                                  [&](int r) { return text + (firstGene + static_cast<size_t>(r) - g0) * width + offset; });
          offset += static_cast<size_t>(list.count);
        }
        firstGene += static_cast<size_t>(n);
      }
      for (size_t k = g0; k < g1; ++k) os.fillGap(gaps[k] + column, text + (k - g0) * width, width);
    }
    column += width;
    first = last;
  }
  VLM_CHECK_MSG(notDigit == 0, "a DNA state outside 0..3");
}

bool TTavrinWriter::printDnaLinesWithGaps(TTextFile& os, int demeIndex, int genotypic) {
  if (!columnGaps || !os.takesGaps() || (TSimSettings::SNPascertainment && ascertainedSites) ||
      TSimSettings::maxNumSNPs > 0 || TSimSettings::printAllSites || fromTempFiles)
    return false;
  const auto total = static_cast<size_t>(totalSites());
  if (total == 0) return false;  // the lines show a placeholder
  int individual = 0;
  for (int g = 0; g < demes.demes[demeIndex].sampleSize; ++g) {
    writeLabel(os, demeIndex, g, genotypic, individual);
    columnGaps->push_back(os.leaveGap(total));
    os.put('\n');
    os.lineDone();
  }
  return true;
}

bool TTavrinWriter::printDnaDataForTavrin(TTextFile& os, int demeIndex, int genotypic) {
  TDeme const& deme = demes.demes[demeIndex];
  if ((TSimSettings::SNPascertainment && ascertainedSites) || TSimSettings::maxNumSNPs > 0) return false;
  const int numChromosomes = std::min(sites.numLists, deme.loci.count);
  const bool allBlocksDna = everyBlockIsDna(settings);
  // The chromosomes are cut into consecutive parts, one per thread of the run
  // (-c): each part fills its own columns of every line of a group. A
  // character depends only on its site and gene, so the lines are the same
  // whatever the cut. A part's first column is the sites of the chromosomes
  // before it, counted in the same pass as the total (an array of every
  // chromosome's first column was 10^5 fresh entries to fill first).
  const std::vector<TBatchRange> parts = planBatches(numChromosomes, batchThreadCount(TSimSettings::numThreads));
  std::vector<size_t> partStart(parts.size(), 0);  // characters before the part's first chromosome
  size_t total = 0;
  for (size_t p = 0, c = 0; p < parts.size(); ++p) {
    partStart[p] = total;
    for (; c < static_cast<size_t>(parts[p].last); ++c) {
      TPolymSiteList const& list = sites[static_cast<int>(c)];
      if (!allBlocksDna)
        for (int i = 0; i < list.count; ++i)
          if (list.items[i].dataType != DNA) return false;
      total += static_cast<size_t>(list.count);
    }
  }
  if (total == 0 || numChromosomes < sites.numLists) return false;

  // Every line holds one character per site, so the lines of a group of genes
  // are laid out first and then filled chromosome by chromosome: each state
  // table is visited once per group instead of once per gene, which keeps
  // the walk over many small tables in the cache. Groups are sized to hold
  // about 16 MiB of text. 2026-12-15: with two-byte states 4 MiB groups ran
  // 20% slower than 32 MiB, each table being walked once per gene; with
  // one-byte states 8 MiB groups used 26 MB less fresh memory (n = 20, 10^5
  // loci) for less CPU time. Once packed rows were written a byte at a time,
  // fetching the tables was most of the fill: 16 MiB groups (4 genes at
  // n = 20, 5 walks instead of 10) took the fill from 7% to 4% of the run
  // for 7 MB more peak memory (73 -> 80 MB); 24 MiB gave 3% for 90 MB.
  // Only many tables need such groups: with few chromosomes a table visit
  // costs nothing beside its sites, and a group of 8 KiB of text per
  // chromosome (at least a file block, 1 MiB, below) keeps a long
  // chromosome's sample block from being held whole (7.5 MB at n = 1000 and
  // 7500 sites). Such groups end where the file's blocks do (below), so the
  // text held stays near a block; groups of 256 KiB, which a block laid on
  // top of an unwritten one once needed, made four times as many parallel
  // fills, each waking the threads (n = 10000, two threads: a third of the
  // time the project took).
  const int n = deme.sampleSize;
  const size_t groupBytes = std::clamp<size_t>(static_cast<size_t>(numChromosomes) * (size_t{8} << 10),
                                               TTextFile::kBlockSize, size_t{16} << 20);
  const int groupSize = static_cast<int>(std::clamp<size_t>(groupBytes / (total + 32), 1, static_cast<size_t>(n)));
  const bool asNumbers = TSimSettings::OUTPUT_DNA_AS_SNP;
  // With few chromosomes (5 at n = 10000, two threads: 2 against 3) the
  // genes of a group are cut instead of the chromosomes, each part filling
  // whole lines.
  const int threads = batchThreadCount(TSimSettings::numThreads);
  constexpr int kChromosomesPerPart = 8;  // fewer per thread: the genes are cut
  const bool cutGenes = numChromosomes < kChromosomesPerPart * threads;
  const int numParts = cutGenes ? std::max(1, threads) : static_cast<int>(parts.size());
  std::vector<unsigned> partNotDigit(static_cast<size_t>(numParts), 0);
  std::vector<size_t> start(static_cast<size_t>(groupSize));
  std::vector<size_t> labelEnd(static_cast<size_t>(groupSize));
  TTextFile labels;  // in memory: the labels of a group's lines, one after the other
  int individual = 0;
  // The file takes the text a block (TTextFile::kBlockSize) at a time, once
  // it has passed a block's end. Groups no larger than a block end where the
  // block does, so that the text held never grows much past a block: groups
  // laid out whole on top of a block not yet handed over held up to 1.8 MB
  // (n = 1000, 100 chromosomes), fresh pages touched twice over with two
  // threads, where the file writes one buffer while the next is filled.
  const bool cutAtBlocks = groupBytes <= TTextFile::kBlockSize;
  for (int g0 = 0, genes = 0; g0 < n; g0 += genes) {
    genes = std::min(groupSize, n - g0);
    if (cutAtBlocks) {
      const size_t room = TTextFile::kBlockSize - os.size() % TTextFile::kBlockSize;
      genes = std::clamp(static_cast<int>(room / (total + 32)), 1, genes);
    }
    labels.clearText();
    for (int k = 0; k < genes; ++k) {
      writeLabel(labels, demeIndex, g0 + k, genotypic, individual);
      labelEnd[static_cast<size_t>(k)] = labels.size();
    }
    // The group's room is made here but written by the parts below, labels
    // and line ends included: the fresh pages of the text (at n = 10000, a
    // fault every eight lines) are then first touched side by side rather
    // than one after the other by the calling thread.
    os.reserve(static_cast<size_t>(genes) * (total + 32));  // a label takes well under 32 characters
    const size_t groupStart = os.size();
    (void)os.extend(labels.size() + static_cast<size_t>(genes) * (total + 1));
    for (int k = 0; k < genes; ++k)
      start[static_cast<size_t>(k)] = groupStart + labelEnd[static_cast<size_t>(k)] + static_cast<size_t>(k) * (total + 1);
    // Filled in place: the group's room was made above and does not move.
    char* const text = os.at(0);
    char const* const labelText = labels.text().data();
    auto fillPart = [&](int p) {
      // Chromosomes [range.first, range.last) of genes [kFirst, kLast) of the
      // group; the part's share of the lines' labels and ends either way.
      const int linesFirst = static_cast<int>(static_cast<int64_t>(genes) * p / numParts);
      const int linesLast = static_cast<int>(static_cast<int64_t>(genes) * (p + 1) / numParts);
      for (int k = linesFirst; k < linesLast; ++k) {
        const size_t from = k > 0 ? labelEnd[static_cast<size_t>(k) - 1] : 0;
        const size_t length = labelEnd[static_cast<size_t>(k)] - from;
        std::memcpy(text + start[static_cast<size_t>(k)] - length, labelText + from, length);
        text[start[static_cast<size_t>(k)] + total] = '\n';
      }
      TBatchRange const range = cutGenes ? TBatchRange{0, numChromosomes} : parts[static_cast<size_t>(p)];
      const int kFirst = cutGenes ? linesFirst : 0;
      const int kLast = cutGenes ? linesLast : genes;
      unsigned notDigit = 0;
      size_t nextOffset = cutGenes ? 0 : partStart[static_cast<size_t>(p)];
      for (int c = range.first; c < range.last && kFirst < kLast; ++c) {
        TPolymSiteList const& list = sites[c];
        TLocusAsShortIntArray const* table = deme.loci[c];
        VLM_CHECK_MSG(table && table->numSites == list.count && n <= table->numGenes,
                      "state table and site list of a chromosome differ");
        const size_t offset = nextOffset;
        nextOffset += static_cast<size_t>(list.count);
        // Line k of the group is row g0 + k of the deme's tables.
        notDigit |= fillDnaRows(deme.loci, c, range.last, *table, list, g0 + kFirst, g0 + kLast, asNumbers,
                                [&](int r) { return text + start[static_cast<size_t>(r - g0)] + offset; });
      }
      partNotDigit[static_cast<size_t>(p)] |= notDigit;
      return true;
    };
    (void)runBatchesOnWorkers(numParts, TSimSettings::numThreads, fillPart);
    unsigned notDigit = 0;
    for (unsigned bad : partNotDigit) notDigit |= bad;
    VLM_CHECK_MSG(notDigit == 0, "a DNA state outside 0..3");
    os.lineDone();
  }
  return true;
}

void TTavrinWriter::printDataForTavrin(TTextFile& os, int const& demeIndex, int const& genotypic) {
  TDeme const& deme = demes.demes[demeIndex];
  if (deme.loci.count == 0) return;
  VLM_CHECK_MSG(deme.loci.count >= sites.numLists, "a deme without the state table of every chromosome");
  if (printDnaLinesWithGaps(os, demeIndex, genotypic)) return;
  if (printDnaDataForTavrin(os, demeIndex, genotypic)) return;
  const bool filtered = (TSimSettings::SNPascertainment && ascertainedSites) || TSimSettings::maxNumSNPs > 0;
  const int numChromosomes = sites.numLists;
  std::vector<char> dnaOnly(static_cast<size_t>(numChromosomes), 1);
  for (int c = 0; c < numChromosomes; ++c)
    for (int i = 0; i < sites[c].count && dnaOnly[static_cast<size_t>(c)]; ++i)
      if (sites[c].items[i].dataType != DNA) dnaOnly[static_cast<size_t>(c)] = 0;
  int individual = 0;
  for (int g = 0; g < deme.sampleSize; ++g) {
    writeLabel(os, demeIndex, g, genotypic, individual);
    TMemoryGene gene(deme, g);
    if (filtered || totalSites() == 0) {
      (void)writeGeneSites(os, gene);  // from memory: cannot fail
    } else {
      // The common case: every site written, no line cut; a chromosome of
      // DNA sites only is one character per site.
      for (int c = 0; c < numChromosomes; ++c) {
        TPolymSiteList const& list = sites[c];
        (void)gene.beginChromosome(list, c);
        TLocusAsShortIntArray const* table = deme.loci[c];
        TPolymSiteInfo const* items = list.items;
        const size_t n = static_cast<size_t>(list.count);
        if (!dnaOnly[static_cast<size_t>(c)] ||
            !withStatesOf(*table, g, [&](auto state) { return writeDnaRow(os.extend(n), state, items, list.count); })) {
          if (dnaOnly[static_cast<size_t>(c)]) os.shrink(n);
          for (int i = 0; i < list.count; ++i) (void)gene.write(os, items, i);
        }
      }
    }
    os.put('\n');
    os.lineDone();
  }
}

void TTavrinWriter::printAllDataForTavrin(TTextFile& os, int const& demeIndex, int const& genotypic) {
  TDeme const& deme = demes.demes[demeIndex];
  if (deme.loci.count == 0) return;
  VLM_CHECK_MSG(deme.loci.count >= sites.numLists, "a deme without the state table of every chromosome");
  int individual = 0;
  for (int g = 0; g < deme.sampleSize; ++g) {
    writeLabel(os, demeIndex, g, genotypic, individual);
    TMemoryGene gene(deme, g);
    (void)writeAllGeneSites(os, gene);  // from memory: cannot fail
    os.put('\n');
    os.lineDone();
  }
}

// One gene's whole temporary file into content_; a file that cannot be read
// is an error, never a gene without data.
bool TTavrinWriter::loadGeneTempFile(int demeIndex, int gene, std::ostream& err) {
  const std::string path = tempFileName(tempFolder, demeIndex + 1, gene + 1);
  if (readTempFileWhole(path, content_)) return true;
  err << "Unable to read temporary file " << path << "\n";
  return false;
}

bool TTavrinWriter::printLociForTavrinFromTempFiles(TTextFile& os, int const& demeIndex, int const& genotypic,
                                                    std::ostream& err) {
  TDeme const& deme = demes.demes[demeIndex];
  const bool filtered = (TSimSettings::SNPascertainment && ascertainedSites) || TSimSettings::maxNumSNPs > 0;
  int individual = 0;
  for (int g = 0; g < deme.sampleSize; ++g) {
    if (!loadGeneTempFile(demeIndex, g, err)) return false;
    writeLabel(os, demeIndex, g, genotypic, individual);
    if (filtered) {
      // The file is read site by site, so that the lines hold the same
      // sites as those written from memory.
      const std::string path = tempFileName(tempFolder, demeIndex + 1, g + 1);
      TFileGene gene(content_, path, err);
      if (!writeGeneSites(os, gene)) return false;
    } else {
      // The file already holds the texts of every site, in order.
      os.write(content_);
    }
    os.put('\n');
    os.lineDone();
  }
  return true;
}

bool TTavrinWriter::printAllLociForTavrinFromTempFiles(TTextFile& os, int const& demeIndex, int const& genotypic,
                                                       std::ostream& err) {
  TDeme const& deme = demes.demes[demeIndex];
  int individual = 0;
  for (int g = 0; g < deme.sampleSize; ++g) {
    if (!loadGeneTempFile(demeIndex, g, err)) return false;
    writeLabel(os, demeIndex, g, genotypic, individual);
    const std::string path = tempFileName(tempFolder, demeIndex + 1, g + 1);
    TFileGene gene(content_, path, err);
    if (!writeAllGeneSites(os, gene)) return false;
    os.put('\n');
    os.lineDone();
  }
  return true;
}

bool TTavrinWriter::writeSampleBlock(TTextFile& os, int demeIndex, int genotypic, std::ostream& err) {
  TDeme const& deme = demes.demes[demeIndex];
  write_Tavrin_sample_header(demeIndex + 1, deme.sampleSize, os, genotypic);
  bool ok = true;
  if (fromTempFiles) {
    ok = TSimSettings::printAllSites ? printAllLociForTavrinFromTempFiles(os, demeIndex, genotypic, err)
                                     : printLociForTavrinFromTempFiles(os, demeIndex, genotypic, err);
  } else if (TSimSettings::printAllSites) {
    printAllDataForTavrin(os, demeIndex, genotypic);
  } else {
    printDataForTavrin(os, demeIndex, genotypic);
  }
  write_Tavrin_sample_footer(os);
  os.lineDone();
  return ok;
}

bool TTavrinWriter::writeDataToTavrinFile(TTextFile& os, int const& genotypic, std::ostream& err) {
  drawPlaceholderLetters();
  for (int d = 0; d < demes.numDemes; ++d)
    if (demes.demes[d].sampleSize > 0 && !writeSampleBlock(os, d, genotypic, err)) return false;
  return true;
}

bool TTavrinWriter::writeLociToTavrinFileFromTempFiles(TTextFile& os, DataType const& type, int const& genotypic,
                                                       std::ostream& err) {
  (void)type;  // the files already hold each site's text
  const bool saved = fromTempFiles;
  fromTempFiles = true;
  const bool ok = writeDataToTavrinFile(os, genotypic, err);
  fromTempFiles = saved;
  return ok;
}

void TTavrinWriter::write_group_section_to_Tavrin_file(TTextFile& os) const {
  os << "\n[[Structure]]\n"
     << "\n\tStructureName=\"Simulated data\""
     << "\n\tNbGroups=1"
     << "\n\tGroup={";
  for (int d = 0; d < demes.numDemes; ++d)
    if (demes.demes[d].sampleSize > 0) os << "\n\t   \"Sample " << d + 1 << "\"";
  os << "\n\t}" << "\n";
}

void TTavrinWriter::writePositionLines(TTextFile& os, int chromosome) const {
  ::writePositionLines(os, sites[chromosome], chromosome);
}

void writePositionLines(TTextFile& os, TPolymSiteList const& list, int chromosome) {
  const int n = list.count;
  os << "# " << n << " polymorphic positions on chromosome " << chromosome + 1 << "\n";
  if (n == 0) return;
  os.put('#');
  // Room for a stretch of positions is made at once and cut to what they
  // took: a position has at most 17 digits (56 bits), 19 with its ", ".
  constexpr int kStretch = 4096;  // positions
  constexpr size_t kMaxText = 19;
  for (int first = 0; first < n; first += kStretch) {
    const int last = std::min(n, first + kStretch);
    char* const begin = os.extend(static_cast<size_t>(last - first) * kMaxText);
    char* out = begin;
    for (int i = first; i < last; ++i) {
      if (i > 0) {
        out[0] = ',';
        out[1] = ' ';
        out += 2;
      }
      out = std::to_chars(out, out + 17, static_cast<long long>(list.items[i].position + 1)).ptr;
    }
    os.shrink(static_cast<size_t>(begin + static_cast<size_t>(last - first) * kMaxText - out));
  }
  os.put('\n');
}

void TTavrinWriter::writePolSiteInfo(TTextFile& os, int const& numChromosomes) const {
  const bool ascertained = TSimSettings::SNPascertainment && ascertainedSites;
  os << "#Number of independent chromosomes: " << numChromosomes << "\n";
  os << "#Total number of polymorphic sites: " << static_cast<long long>(totalSites()) << "\n";
  if (TSimSettings::maxNumSNPs != 0) os << "#Reporting status of a maximum of " << TSimSettings::maxNumSNPs << " sites\n";
  if (ascertained) {
    os << "#ASCERTAINED DATA\n"
       << "#Ascertained deme: " << TSimSettings::ascertainedDeme << "\n"
       << "#Number of ascertained chromomosomes: " << TSimSettings::ascertainedSize << "\n"
       << "#Number of polym. sites meeting ascertainment criterion: " << ascertainedSites->count << "\n";
  }
  const int listed = std::min(numChromosomes, sites.numLists);
  // The position lines of a chromosome depend on that chromosome only: with
  // several threads (-c), consecutive parts of the chromosomes are formatted
  // side by side and written in chromosome order.
  const bool formatted = !ascertained && !positionLines.empty();
  const std::vector<TBatchRange> parts = ascertained || formatted
                                             ? std::vector<TBatchRange>{}
                                             : planBatches(listed, batchThreadCount(TSimSettings::numThreads));
  if (formatted)
    for (TTextFile* text : positionLines) os.take(*text);
  if (parts.size() > 1) {
    std::vector<TTextFile> texts(parts.size());
    (void)runBatchesOnWorkers(static_cast<int>(parts.size()), TSimSettings::numThreads, [&](int p) {
      TTextFile& text = texts[static_cast<size_t>(p)];
      for (int c = parts[static_cast<size_t>(p)].first; c < parts[static_cast<size_t>(p)].last; ++c)
        writePositionLines(text, c);
      return true;
    });
    for (TTextFile& text : texts) os.take(text);
  }
  int64_t offset = 0;
  int nextAsc = 0;
  for (int c = formatted || parts.size() > 1 ? listed : 0; c < listed; ++c) {
    TPolymSiteList const& list = sites[c];
    const int n = list.count;
    writePositionLines(os, c);
    if (n > 0 && ascertained) {
      os << "#Ascertained polymorphic positions on chromosome " << c + 1 << "\n";
      bool any = false;
      while (nextAsc < ascertainedSites->count && (*ascertainedSites)[nextAsc] < offset + n) {
        const int64_t i = (*ascertainedSites)[nextAsc++] - offset;
        if (i < 0) continue;
        os << (any ? ", " : "#");
        os.writeInt(list.items[i].position + 1);
        any = true;
      }
      os << (any ? "\n" : "#No ascertained polym. sites\n");
    }
    os.lineDone();
    offset += n;
  }
  if (recPositions) {
    // Positions where new trees start, as stored (not shifted by one).
    os << "\n#Total number of recombination events: " << static_cast<long long>(recPositions->size()) << "\n"
       << "#Positions of recombination events: ";
    int chromosome = -1;
    for (TRecPosInfo const& r : *recPositions) {
      if (r.chromosome != chromosome) {
        chromosome = r.chromosome;
        os << "\n# Chromosome " << chromosome + 1 << "\n#\t";
      } else {
        os << ", ";
      }
      os << static_cast<long long>(r.position);
      os.lineDone();
    }
    os << "\n\n";
  }
}

void TTavrinWriter::writeGenotypeTable(TTextFile& os, int const& genotypic, std::ostream& err) const {
  const int maxSNPs = TSimSettings::maxNumSNPs;
  int64_t offset = 0;
  bool tableEnded = false;
  for (int c = 0; c < sites.numLists && !tableEnded; ++c) {
    TPolymSiteList const& list = sites[c];
    for (int i = 0; i < list.count; ++i) {
      const int64_t running = offset + i;
      if (maxSNPs > 0 && running >= maxSNPs) {
        tableEnded = true;
        break;
      }
      TPolymSiteInfo const& site = list.items[i];
      if (site.dataType != DNA) continue;
      const char ancestral = nucleotideLetter(site.nucleotideRow, 0);
      char derived = ancestral;
      for (int d = 0; d < demes.numDemes && derived == ancestral; ++d) {
        TDeme const& deme = demes.demes[d];
        if (deme.sampleSize <= 0 || c >= deme.loci.count) continue;
        TLocusAsShortIntArray const* table = deme.loci[c];
        for (int g = 0; g < table->numGenes; ++g) {
          const TSiteState s = table->state(g, i);
          if (s != 0) {
            derived = nucleotideLetter(site.nucleotideRow, s);
            break;
          }
        }
      }
      os << c + 1 << "\t";
      os.writeInt(site.position + 1);
      os << "\t" << ancestral << "\t" << derived << "\t";
      for (int d = 0; d < demes.numDemes; ++d) {
        TDeme const& deme = demes.demes[d];
        if (deme.sampleSize <= 0 || c >= deme.loci.count) continue;
        TLocusAsShortIntArray const* table = deme.loci[c];
        const int n = table->numGenes;
        const bool pairs = genotypic && n % 2 == 0;
        if (genotypic && !pairs)
          err << "\nTDemeCollection::writeGenotypeTable  Attempting to write genotypic data with odd sample size i deme "
              << d << "\n" << "\n";
        if (pairs) {
          for (int g = 0; g + 1 < n; g += 2) {
            const TSiteState a = table->state(g, i);
            const TSiteState b = table->state(g + 1, i);
            os.put(a != b ? '1' : (a != 0 ? '2' : '0'));
            os.put('\t');
          }
        } else {
          for (int g = 0; g < n; ++g) {
            os.put(table->state(g, i) != 0 ? '1' : '0');
            os.put('\t');
          }
        }
      }
      os.put('\n');
      os.lineDone();
    }
    offset += list.count;
  }
  os.put('\n');
}
