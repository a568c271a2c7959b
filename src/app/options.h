// The command line of velmora: the option parser, the option table, the replay
// file "vlm_run.txt" and the conversion of option values into run settings.
//
// Nothing here ends the program: every step returns an OptionStatus that the
// main flow maps to an exit code, and every message goes to the streams the
// caller passes, so that the whole command line can be checked in-process and
// parsed again and again (call resetOptionStatics() between two runs).
#pragma once

#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

#include "core/my_string.h"
#include "core/option_table.h"

// What the caller does after a step of the option processing.
enum class OptionStatus {
  Continue,     // go on with the run
  ExitSuccess,  // stop now with exit code 0 (the version request)
  ExitFailure   // stop now with exit code 1 (the message has been written)
};

// Exit code of the program for a status that stops the run (0 for Continue).
int exitCodeOf(OptionStatus status);

// Option parser for the subset of syntax velmora uses.
//
// An option is registered with a long name ("--numsims"), a letter ("-n"), or
// both; both forms then share one value slot. A value option stores the text it
// was given; a flag that was given stores "true". Syntax:
//   --name value   --name=value   -n value   -n10   -n=10   -dq (flags grouped)
// A value option takes the next word whatever it holds (even "-d"); given as the
// last word it stays unset. Unregistered names, letters and plain words are
// ignored without a message. An option given twice keeps its last value.
class AnyOption {
public:
  // out receives the usage text and the messages of a failed allocation, err
  // the message of a failed construction.
  AnyOption(std::ostream& out, std::ostream& err);

  // Registration. Each returns false after a message on out when memory runs out.
  [[nodiscard]] bool addUsage(char const* line);
  [[nodiscard]] bool setFlag(char const* name, char letter);
  [[nodiscard]] bool setOption(char const* name, char letter);
  [[nodiscard]] bool setFlag(char const* name);
  [[nodiscard]] bool setOption(char const* name);
  // False when the constructor could not allocate its storage (message on err).
  bool constructed() const { return constructedOk; }

  // Parses argv[1 .. argc-1] (argv[0] is the program name). Forgets the values
  // of any previous parse.
  void processCommandArgs(int argc, char const* const* argv);
  // True when the last parsed command line held more than the program name.
  bool hasOptions() const { return commandLineHadOptions; }

  // The stored text, or null when the option was not given (flags: "true").
  char const* getValue(char const* name) const;
  char const* getValue(char letter) const;
  // True when the stored text is exactly "true".
  bool getFlag(char const* name) const;
  bool getFlag(char letter) const;

  // On the first call: a newline, each usage line followed by a newline, and one
  // more newline on out. Later calls write nothing.
  void printUsage();

private:
  struct Registration {
    std::string name;  // long name, empty for a letter-only option
    char letter;       // '\0' for a long-only option
    bool isFlag;
    int slot;          // index into values
  };

  [[nodiscard]] bool registerOption(char const* name, char letter, bool isFlag);
  Registration const* findLong(std::string const& name) const;
  Registration const* findLetter(char letter) const;
  void store(Registration const& option, std::string value);

  std::ostream& out;
  std::vector<Registration> longOptions;   // in registration order
  std::vector<Registration> shortOptions;  // in registration order
  std::vector<std::optional<std::string>> values;
  std::vector<std::string> usageLines;
  bool usagePrinted = false;
  bool commandLineHadOptions = false;
  bool constructedOk = true;
};

// An argument vector built from a text (the replay file's command line). It owns
// its words; argv() stays valid while the object lives and is not changed.
class TCommandLine {
public:
  TCommandLine() = default;
  // argv() points into the words: a copy would point into the original.
  TCommandLine(TCommandLine const&) = delete;
  TCommandLine& operator=(TCommandLine const&) = delete;

  int argc() const { return static_cast<int>(words.size()); }
  char** argv() { return pointers.data(); }
  void assign(std::vector<std::string> newWords);

private:
  std::vector<std::string> words;
  std::vector<char*> pointers;
};

// True when text is non-empty, starts with '+', '-' or a digit, and is entirely
// consumed as a base-10 integer that fits in 64 bits ("1e5" and "2.5" are not
// integers).
bool isInteger(std::string const& text);

// Splits text at white space and makes storage hold the program name (argv[0],
// or "velmora" when there is none) followed by the words; argc and argv then
// refer to storage. Returns false, after "No options specified on command line"
// on err, when the text holds no word (argc and argv are left unchanged).
[[nodiscard]] bool assignNewCmdLine(my_string const& text, int& argc, char**& argv, TCommandLine& storage,
                                    std::ostream& err);

// The banner line "Velmora2 (ver 2.7.0.1 - 14.04.21)".
std::string bannerText();

// Registers the usage lines and the option table, in their fixed order.
[[nodiscard]] bool registerUsageAndOptions(AnyOption& options);

// What the command line decided, beside the run-wide statics it sets
// (TSimSettings, AFS, GlobalRandom::logPrecision, consoleOutput).
struct RunOptions {
  // Input files and mode.
  bool isTemplate = false;           // -t: a template is filled in before each model read
  bool hasDefFile = false;           // -f or -F
  bool defSimpleParamsOnly = false;  // -F: complex parameters recomputed from the estimation file
  bool hasEstFile = false;           // -e
  bool maxLhood = false;             // -M
  bool initValuesGiven = false;      // --initValues
  my_string parFileName;             // -i value (plain model mode)
  my_string tplFileName;             // -t value
  my_string defFileName;             // -F value, else -f value
  my_string estFileName;             // -e value
  my_string initValuesFileName;      // --initValues value
  my_string genericName;             // model, definition or template file name without folder and extension
  my_string lhoodFileName;           // genericName + "/" + genericName + ".lhoods"
  my_string paramTableFileName;      // template name without extension + ".params" (with -e)
  int numEstimations = 1;            // iterations of a template run with an estimation file

  // Counts.
  int numSims = 0;      // -n, at least 1
  int numBoot = 0;      // -b, at least 0
  int repetitions = optionDefaultInt('R');  // -R as given (plain model mode), 1 in the template mode
  int numLoops = optionDefaultInt('L');     // -L, ECM cycles (set with -M)
  int minNumLoops = optionDefaultInt('l');  // -l, cycles using monomorphic sites too (set with -M)

  // Seed: the flow uses the absolute value of the given one.
  bool seedGiven = false;  // -r
  long seed = 0;           // -r value as given

  // Switches passed to the data driver.
  bool genotypic = false;  // -g
  bool phased = false;     // -p
  bool jobs = false;       // -j
};

// Puts every run-wide setting the options write back to its default: the
// TSimSettings and AFS statics, GlobalRandom::logPrecision and consoleOutput.
void resetOptionStatics();

// The replay file: reads "vlm_run.txt" in the current folder, changes the working
// folder to the path on its first line, and makes storage, argc and argv the
// program name followed by the words of its second line. currentFolder is the
// folder read at start-up, named in the message when the file is missing.
[[nodiscard]] OptionStatus readReplayFile(char const* currentFolder, int& argc, char**& argv, TCommandLine& storage,
                                          AnyOption& options, std::ostream& out, std::ostream& err);

// Everything after the parse: echo of the command line, -h, -v, the choice of
// input files, the conversion, correction and rejection of every option value
// in their fixed order, and the test opening of the input files.
[[nodiscard]] OptionStatus processOptions(AnyOption& options, int argc, char const* const* argv, RunOptions& run,
                                          std::ostream& out, std::ostream& err);

// The whole command line: registration, the replay file when argv holds only the
// program name (argc and argv then refer to replay, which must outlive them),
// the parse and processOptions.
[[nodiscard]] OptionStatus parseCommandLine(int& argc, char**& argv, char const* currentFolder, RunOptions& run,
                                            TCommandLine& replay, std::ostream& out, std::ostream& err);
