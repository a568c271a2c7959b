// Settings and model of a run or of one iteration.
//
// Static members hold the option settings of the command line and values that
// every copy shares; they are written by the main flow before any batch runs and
// only read afterwards. Per-object fields hold the model read from a model file
// and the per-iteration file names.
//
// The deme collection built from the model lives beside the settings in the
// iteration (coalescent/ sits above input/), not inside this object.
#pragma once

#include <cstdint>
#include <fstream>
#include <iosfwd>
#include <string>

#include "core/arrays.h"
#include "core/my_string.h"
#include "input/model_records.h"
#include "input/templates.h"
#include "parameters/parameters.h"

class GlobalRandom;

// The .simparam echo of the model; opened by the model reader, appended to by
// the main flow until the end of the iteration.
extern std::ofstream TavSimulConditions;

class TSimSettings {
public:
  // ---- option settings (command line), see resetStaticsToDefaults ----
  static int numThreads;                  // -c
  static int numBatches;                  // -B, 1..100
  static bool OUTPUT_DNA_AS_SNP;          // -s
  static int maxNumSNPs;                  // -s value, 0 = all
  static bool printAllSites;              // -S
  static int useInfiniteSiteModel;        // -I
  static bool compDAF;                    // -d
  static bool compMAF;                    // -m
  static bool outputTree;                 // -T
  static int64_t numPolSitesToKeepInMemory;  // -k
  static bool OUTPUT_TAVRIN;              // off with -x
  static bool generateIndividualGenotypeTable;  // -G
  static bool SNPascertainment;           // on with -a or -A
  static int ascertainedDeme;             // -a
  static int ascertainedSize;             // -A
  static bool isMultiSFS;                 // -u
  static double brentTOL;                 // -w
  static bool computePooledSFS;           // -P
  static bool recordMRCAs;                // --recordMRCA
  static bool noSingleton;                // --nosingleton
  static bool isInitParamValues;          // --initValues

  // ---- values shared by every copy, set by the model reader ----
  static int* sfsPools;                   // OWNED: one per deme, -1 for none
  static int numSfsPoolEntries;           // entries allocated in sfsPools
  static bool foundSFSPool;               // some deme line named a pool
  static bool isPopGrowthInParFile;       // sticky for the whole run
  static bool isDNA;                      // sticky for the whole run
  static int numMigMat;                   // migration matrices declared by the file
  static char workingDirectory[2001];     // generic name + "/"

  // Every option default in one place; tests call it between cases.
  static void resetStaticsToDefaults();

  // ---- model (one read per iteration) ----
  int numDemes = 0;
  MY_TArrayAsVector<int64_t> demeSizes;      // genes
  MY_TArrayAsVector<int> sampleSizes;        // genes
  int totalSampleSize = 0;
  MY_TArrayAsVector<double> sampleAges;      // generations, 0 = present
  MY_TArrayAsVector<double> inbreedingCoefs;
  MY_TArrayAsVector<double> growthRates;     // per generation
  MY_TArrayAsVector<TMigrationMatrix> migrationMatrices;  // matrix 0 in force at time 0
  MY_TSArrayAsVector<THistoricalEvent> events;            // time order, sample ages included
  int numEvents = 0;
  int numChromosomes = 0;
  int chromStructuresDiffer = 0;
  int numChromStructures = 0;
  MY_TArrayAsVector<TChromStructure> chromStructures;     // numChromStructures used
  int modelDataType = STANDARD;
  bool outputExpectedSFS = false;
  bool isRecombining = false;               // some block has recRate > 0

  // ---- per-iteration file names ----
  my_string parFileName;
  my_string genericName;
  my_string outputPrefix;
  my_string tavBatchFileName;
  my_string batFileName;
  my_string paupFileName;
  my_string trueTreesFileName;
  my_string mutTreesFileName;
  my_string ascTreesFileName;
  my_string simParamFileName;

  // ---- template mode (filled by the template and estimation readers) ----
  my_string tplFileName;     // as given on the command line
  my_string tplFilePath;     // the same, absolute: valid from inside the output folder too
  my_string genParFileName;  // template name without folder and extension + ".par", in the run's folder
  my_string initValuesFileName;
  my_string tplText;         // the template, read once for the models produced in memory
  my_string parFileText;     // last model produced in memory
  int numIterations = 1;
  TSampleParameters sampleParameters;        // the parameters of the estimation file
  MY_TArrayAsVector<my_string> paramNames;   // names substituted, in the order of the value sets
  int numParamNames = 0;                     // entries of paramNames in use
  MY_TIArrayAsVector<TParamValues> paramValueSets{10, 10};  // OWNED (ownsItems): one per model to produce
  GlobalRandom* ranGen = nullptr;            // NOT OWNED: the main flow's generator, for prior draws
  std::string substitutionBuffer;            // working text of the in-memory substitution

  TSimSettings() = default;

  // One model read per iteration. Returns false after a message on the error stream.
  [[nodiscard]] bool readInputFiles(bool const& isTemplate, bool const& drawFromPriors, my_string const& parFile,
                                    my_string const& tplFile, int const& iteration);
  // Sets the file names, creates the output folder, opens and reads the file.
  [[nodiscard]] bool readInputFile(my_string fileName, bool createStructures, int iteration, bool writeSimParam);
  // The reader proper.
  [[nodiscard]] bool readInputFile(std::istream& is, bool createStructures, int iteration, bool writeSimParam);
  [[nodiscard]] bool readParFileFromString(bool createStructures, int iteration);

  // ---- templates, definition files and initial values ----
  // True when some line of the template holds "FREQ" (a template that cannot
  // be opened gives false).
  static bool scanTplFile(char const* tplName);
  // Sets tplFilePath (absolute) and genParFileName from tplFileName. Call
  // before anything changes the working folder.
  void resolveTemplatePath();
  // Reads the estimation file into sampleParameters and lists one name per
  // parameter (a paraminrange parameter by its public name). False after a message.
  [[nodiscard]] bool readEstimationFile(my_string const& estName);
  // Reads a definition file: the header of names, then one value set per
  // non-empty row (numIterations = the number of rows). With simpleParamsOnly
  // (-F) the header lists the estimation file's simple parameters in order and
  // the complex ones are computed for every row. False when the file cannot be
  // opened (no message: the caller reports it) or after a message naming the
  // file and line.
  [[nodiscard]] bool readDefinitionFile(my_string const& defName, my_string const& tplName,
                                        bool const& simpleParamsOnly);
  // Draws all parameters from their priors and appends the value set. False
  // when there are no names or the draw is invalid (after a message).
  [[nodiscard]] bool drawParametersFromDistributions(GlobalRandom& ran);
  // Reads initValuesFileName (.pv: a line of simple-parameter names, a line of
  // values, any white space between them) into sampleParameters and appends
  // the value set. Returns 1 when read, 0 when the file cannot be opened (the
  // caller then draws from the priors), -1 when the file is refused (after a
  // message naming the file and the line or parameter).
  [[nodiscard]] int readParametersFromFile();
  // Writes the model of value set setIndex, from the template tplName, to parName.
  [[nodiscard]] bool createParFileFromTemplateFile(my_string const& tplName, my_string const& parName, int setIndex);
  // Writes the model of values to genParFileName, or with maxL to its "_maxL.par" form.
  [[nodiscard]] bool createParFileFromTemplateFile(TParamValues& values, bool maxL);
  // The in-memory form, for every likelihood evaluation: parFileText becomes
  // the template with values substituted (with maxL it is also written to the
  // "_maxL.par" file) and the model is read from it.
  [[nodiscard]] bool createParFileFromTemplateFileNew(TParamValues& values, bool maxL);
  // The names (row < 0) or value texts of value set row, tab-separated, no end of line.
  void writeParametersFromDef(std::ostream& os, int row);
  my_string maxLParFileName() const;

  void createNewChromStructures(int n);
  void resetChromStructures();
  int getDataType(int const& locus, int const& chromosome) const;
};
