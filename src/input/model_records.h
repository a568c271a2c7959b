// The records a model file is made of: historical events, migration matrices
// and the linkage blocks of a chromosome structure.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <string>
#include <vector>

#include "core/arrays.h"

// Engine time unit in generations. Deme sizes are divided and migration rates
// multiplied by it inside the genealogy engines; the model reader already
// multiplies migration rates by it.
inline constexpr double kCTTimeUnit = 1000000.0;

// Marker type of a linkage block; the numbers are used in files and tables.
enum DataType { MICROSAT = 0, RFLP = 1, DNA = 2, SNP = 3, STANDARD = 4, FREQ = 5 };

class THistoricalEvent {
public:
  int64_t time = 0;      // generations before the present
  double timeCT = 0;     // time / kCTTimeUnit; set by the reader for sample-age events only
  int source = 0;        // deme number, 0-based; lineages move backward from source to sink
  int sink = 0;          // deme number, 0-based
  double migrants = 0;   // fraction of the source's lineages moved to the sink
  double newSize = 0;    // relative (or absolute) new size of the sink; bottleneck intensity for instbot
  double growthRate = 0; // new growth rate of the sink, per generation (0 when keepGrowthRate)
  bool keepGrowthRate = false;
  int migMatrix = 0;     // matrix in force after the event; -1 when keepMigMatrix
  bool keepMigMatrix = false;
  bool noMigration = false;
  bool isSampleAge = false;         // activates a deme's ancient sample; made by the reader
  bool isInstantBottleneck = false;
  bool isAbsoluteResize = false;

  // Events are held in time order; equal times keep their reading order.
  bool operator<(THistoricalEvent const& other) const { return time < other.time; }
};

// Reads one event line (cleaned like a data line). Returns the stream. Numbers
// too large for an integer field are saturated at the field's limits (a model
// reader then refuses them); nothing here checks them against a model.
std::istream& operator>>(std::istream& is, THistoricalEvent& event);
// The tokens of a cleaned event line: cut at every single space, tab or
// carriage return (runs of blanks are already reduced to one).
std::vector<std::string> splitEventLine(char const* cleanedLine);
std::ostream& operator<<(std::ostream& os, THistoricalEvent const& event);

class TMigrationMatrix {
public:
  int size = 0;             // number of demes
  double** rates = nullptr; // OWNED: size x size, [row][column] in file order, per engine time unit

  TMigrationMatrix() = default;
  explicit TMigrationMatrix(int n) : size(n) { (void)allocate_matrix(); }
  TMigrationMatrix(TMigrationMatrix const& other);
  TMigrationMatrix& operator=(TMigrationMatrix const& other);
  ~TMigrationMatrix() { de_allocate_matrix(); }

  // size rows of size zeros; false after a message when memory runs out.
  [[nodiscard]] bool allocate_matrix();
  void de_allocate_matrix();
  void display_matrix(std::ostream& os) const;
};

std::ostream& operator<<(std::ostream& os, TMigrationMatrix const& matrix);

// One linkage block; plain data, copied bytewise by its arrays.
struct TBlock {
  double recRate = 0;            // per generation between adjacent loci of the block
  double recRateToPrevious = 0;  // between the previous block's last locus and this block's first
  double mutRate = 0;            // per generation, per site (DNA) or per locus
  double geomParam = 0;          // MICROSAT step-size geometric parameter
  double transitionRate = 0.333; // fraction of DNA mutations that are transitions
  int rangeConstraint = 0;       // MICROSAT range constraint, 0 = none
  int dataType = STANDARD;       // DataType
  int64_t numLoci = 0;           // loci (sites) in the block
  int64_t firstPos = 0;          // position of the first locus on the chromosome
  int64_t lastPos = 0;           // firstPos + numLoci - 1
};

// One chromosome structure: its linkage blocks and their totals.
struct TChromStructure {
  int numBlocks = 0;
  MY_TArrayAsVector<int> lociPerBlock;
  MY_TArrayAsVector<TBlock> blocks;
  int64_t totalLoci = 0;
  double totalRecRate = 0;  // map length, recombination events per generation
  double totalMutRate = 0;  // sum of numLoci x mutRate
  bool mixedDataTypes = false;
};
