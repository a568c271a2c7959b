/*
 * Turns the command line of a run into settings. parseCommandLine drives the work: it registers
 * the options of the option table with an AnyOption, takes the arguments from the replay file when
 * there are none, lets AnyOption store the raw text of the options it finds, and has
 * processOptions convert and check those texts. Registration has to come first, because the parser
 * skips words that match no registered option. Results go partly into RunOptions and partly into
 * static members of TSimSettings, AFS and GlobalRandom, which outlive the call; resetOptionStatics
 * puts these back to their defaults. Problems are reported as messages and an OptionStatus, and
 * anything but Continue ends the processing at once.
 */
#include "app/options.h"

#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <new>
#include <ostream>
#include <utility>

#include "core/errors.h"
#include "core/option_table.h"
#include "core/random.h"
#include "input/sim_settings.h"
#include "sfs/afs.h"

namespace {

// Parts of the banner line: program generation, version and date of the release.
constexpr char const* kBannerFormat = "Velmora%s (ver %s.%s.%s - %s)";
constexpr char const* kGeneration = "2";
constexpr char const* kMajorVersion = "2";
constexpr char const* kMinorVersion = "7.0";
constexpr char const* kBuild = "1";
constexpr char const* kReleaseDate = "14.04.21";

// Looked up in the working directory at start-up, before the folder named inside it is entered.
constexpr char const* kReplayFileName = "vlm_run.txt";

// Bounds of the options, from the option table.
constexpr TOptionRecord const& kBatches = optionRecord('B');
constexpr int kMaxNumBatches = static_cast<int>(kBatches.maxValue);  // the size of ranGenArray
// Stops the build when the table's upper bound for -B changes. processOptions clamps to that
// bound, so the table and the generator array must change together.
static_assert(kMaxNumBatches == 100, "ranGenArray holds 100 generators");
constexpr TOptionRecord const& kCores = optionRecord('c');
constexpr TOptionRecord const& kBrentTolerance = optionRecord('w');
constexpr TOptionRecord const& kMinLoops = optionRecord('l');
constexpr TOptionRecord const& kNumSims = optionRecord('n');

// The option lines of the usage text, in the order they are printed.
constexpr char const* kOptionUsageLines[] = {
    " -h  --help              : prints this help ",
    " -i  --ifile test.par    : name of parameter file",
    " -n  --numsims 1000      : number of simulations to perform",
    "                           Also applies for parameter estimation",
    " -t  --tplfile test.tpl  : name of template parameter file (optional)",
    " -f  --dfile test.def    : name of parameter definition file (optional)",
    " -F  --dFile test.def    : same as -f, but only uses simple parameters defined",
    "                           in template file. Complex params are recomputed",
    " -e  --estfile test.est  : parameter prior definition file (optional)",
    "                           Parameters drawn from specified distributions are ",
    "                           substituted into template file.",
    " -E  --numest 10         : number of draws from parameter priors (optional)",
    "                           Listed parameter values are substituted in template file",
    " -g  --genotypic         : generates tavrin projects with genotypic data",
    " -p  --phased            : specifies that phase is known in tavrin output",
    "                           default: phase is unknown",
    " -s  --dnatosnp 2000     : output DNA as SNP data, and specify maximum no. of SNPs",
    "                           to output (use 0 to output all SNPs).",
    " -S  --allsites          : output the whole DNA sequence, incl. monomorphic sites ",
    " -I  --inf               : generates DNA mutations according to an",
    "                           infinite site (IS) mutation model",
    " -d  --dsfs              : computes derived site frequency spectrum",
    "                           (for SNP or DNA as SNP (-s) data only).",
    " -m  --msfs              : computes minor site frequency spectrum",
    "                           (for SNP or DNA as SNP (-s) data only)",
    " -j  --jobs              : output one simulated or bootstrapped SFS per file",
    "                           in a separate directory for easier analysis",
    "                           (requires -d or -m and -s0 options)",
    " -b  --numboot 10        : number of bootstraps to perform on polymorphic sites to extract SFS",
    "                           (should be used in addition to -s0 and -j options)",
    " -H  --header            : generates header in site frequency spectrum files",
    " -q  --quiet             : minimal message output to console",
    " -T  --tree              : outputs coalescent tree in nexus format",
    " -k  --keep  10000       : number of simulated polymorphic sites kept in memory",
    "                           If the simulated no. is larger, then temporary files",
    "                           are created. Default value is 10000",
    " -r  --seed              : seed for random number generator (positive integer <= 1E6)",
    " -x  --notavoutput       : does not generate Tavrin output",
    " -G  --indgenot          : generates an individual genotype table",
    " -M  --maxlhood          : perform parameter estimation by max lhood from SFS",
    "                           values between iterations",
    " -L  --numloops 20       : number of loops (ECM cycles) to perform during",
    "                           lhood maximization. Default is 20",
    " -l  --minnumloops 2     : number of  loops (ECM cycles) for which the lhood is ",
    "                           computed on both monomorphic and polymorphic sites",
    "                           if REFERENCE parameter is defined",
    " -C  --minSFSCount 1     : minimum observed SFS entry count taken into account in",
    "                           likelihood computation (default = 1, but value can be < 1. e.g  0.5)",
    " -0  --removeZeroSFS     : do not take into account monomorphic sites for SFS",
    "                           likelihood computation",
    " -a  --ascDeme 0         : This is the deme id where ascertainment is performed",
    "                           when simulating SNPs. Default: no ascertainment.",
    " -A  --ascSize 2         : number of ascertained chromosomes used to define SNPs in",
    "                           a given deme. Optional parameter. Default value is 2",
    " -u   --multiSFS         : generate or use multidimensional SFS",
    " -w   --brentol 0.01     : tolerance for Brent optimization",
    "                           Default = 0.01. Smaller value imply more precise estimations",
    "                           but require more computation time (min;max) = (1e-1;1e-5)",
    " -c   --cores 1          : number of openMP threads for parameter estimation",
    "                           (default=1, max=numBatches, use 0 to let openMP choose optimal value)",
    " -B   --numBatches 12    : max. no. of batches for multi-threaded runs",
    "                           (default=12)",
    " -P   --pooledsfs        : computes pooled SFS over all samples.",
    "                           Assumes -d or -m, but not -u flag activated",
    "      --recordMRCA       : records tMRCAs for each non recombining segment and outputs",
    "                           results in <generic name>_mrca.txt. Beware: huge slow down of computing time",
    "      --foldedSFS        : computes the 1D and 2D MAF SFS by simply folding the DAF SFS",
    "      --logprecision 23  : precision for computation of logs of random numbers. Max value is 23",
    "                           Default value is 23 (full precision). Recommended lower value is 18",
    "      --initValues my.pv : specifies a file (*.pv) containing initial parameter values",
    "                           for parameter optimization",
    "      --nosingleton      : ignores singletons in likelihood computation",
};

// ---- Conversions of option texts -------------------------------------------

// Decimal conversion of a real number: leading blanks allowed, trailing text
// ignored, a text without a number gives 0.
double readReal(char const* text) { return std::strtod(text, nullptr); }

// The base-10 integer at the start of the text (leading blanks allowed, trailing
// text ignored, 0 when there is none), saturated at the 64-bit limits.
long long readInteger(char const* text) { return std::strtoll(text, nullptr, 10); }

// Clamps before narrowing, so that a large number keeps its sign and stays large: 3000000000 gives
// 2147483647, where a bare cast would typically wrap to -1294967296.
int saturateToInt(long long value) {
  if (value > INT_MAX) return INT_MAX;
  if (value < INT_MIN) return INT_MIN;
  return static_cast<int>(value);
}

// A real value truncated toward zero, saturated at the int limits. Counts such as
// -n 1e12 would otherwise overflow the conversion; NaN counts as 0.
int truncateToInt(double value) {
  // NaN has to be caught first: it fails both comparisons below and would reach the cast, which is
  // undefined for it. Ordinary values lose their fraction: 2.9 gives 2 and -2.9 gives -2.
  if (std::isnan(value)) return 0;
  if (value >= static_cast<double>(INT_MAX)) return INT_MAX;
  if (value <= static_cast<double>(INT_MIN)) return INT_MIN;
  return static_cast<int>(value);
}

// A fixed list instead of std::isspace, which depends on the locale and is undefined for negative
// char values such as the bytes of accented letters.
bool isWhiteSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

}  // namespace

// Continue maps to 0 as well, so the exit code alone does not tell whether the run should go on;
// the status has to be tested first.
int exitCodeOf(OptionStatus status) { return status == OptionStatus::ExitFailure ? 1 : 0; }

// ---- AnyOption ---------------------------------------------------------------

AnyOption::AnyOption(std::ostream& outStream, std::ostream& err) : out(outStream) {
  // The reserved sizes are starting capacities, not limits. A failed allocation is recorded in
  // constructedOk instead of being thrown, and parseCommandLine tests it before it registers
  // anything.
  try {
    longOptions.reserve(10);
    shortOptions.reserve(10);
    values.reserve(10);
    usageLines.reserve(3);
  } catch (std::bad_alloc const&) {
    err << "OPTIONS ERROR : Failed allocating memory\n";
    err << "Exiting.";
    constructedOk = false;
  }
}

// Lines are printed later in the order of these calls. The result is false when memory runs out,
// which lets callers chain calls with && and stop at the first failure.
bool AnyOption::addUsage(char const* line) {
  try {
    usageLines.emplace_back(line);
  } catch (std::bad_alloc const&) {
    out << "OPTIONS ERROR : Failed allocating extra memory \n";
    out << "While adding the usage/help  : \"" << line << "\"\n";
    out << "Exiting.\n\n";
    return false;
  }
  return true;
}

// Gives the option one value slot and enters it under its long name, its letter or both. The two
// entries share the slot, so -n 1000 and --numsims 1000 set the same value and a lookup by either
// form finds it.
bool AnyOption::registerOption(char const* name, char letter, bool isFlag) {
  try {
    // Taken before the new slot is added, so it is the index of that slot: the first option gets
    // 0. An index stays valid when values grows and moves its elements, which a pointer would not.
    const int slot = static_cast<int>(values.size());
    values.emplace_back();
    if (name) longOptions.push_back(Registration{name, letter, isFlag, slot});
    if (letter != '\0') shortOptions.push_back(Registration{name ? name : "", letter, isFlag, slot});
  } catch (std::bad_alloc const&) {
    out << "OPTIONS ERROR : Failed allocating extra memory \n";
    if (name)
      out << "While adding the option : \"" << name << "\"\n";
    else
      out << "While adding the option: \"" << letter << "\"\n";
    out << "Exiting.\n\n";
    return false;
  }
  return true;
}

// A flag takes no argument and is stored as "true"; an option takes a text. A letter of '\0' means
// that there is no short form, and no entry is made in shortOptions.
bool AnyOption::setFlag(char const* name, char letter) { return registerOption(name, letter, true); }
bool AnyOption::setOption(char const* name, char letter) { return registerOption(name, letter, false); }
bool AnyOption::setFlag(char const* name) { return registerOption(name, '\0', true); }
bool AnyOption::setOption(char const* name) { return registerOption(name, '\0', false); }

// Exact, case-sensitive search: --dfile and --dFile are different options and an abbreviation such
// as --num finds nothing. With duplicate names the first registration wins. The pointer refers
// into longOptions, so a later registration can invalidate it.
AnyOption::Registration const* AnyOption::findLong(std::string const& name) const {
  for (auto const& option : longOptions)
    if (option.name == name) return &option;
  return nullptr;
}

// Case matters here too, as -f and -F have different meanings. The '\0' test keeps the marker for
// "no short form" from being looked up as a letter.
AnyOption::Registration const* AnyOption::findLetter(char letter) const {
  if (letter == '\0') return nullptr;
  for (auto const& option : shortOptions)
    if (option.letter == letter) return &option;
  return nullptr;
}

// Overwrites what the slot held, so when an option is repeated on the command line its last value
// counts, whichever form was used.
void AnyOption::store(Registration const& option, std::string value) {
  values[static_cast<size_t>(option.slot)] = std::move(value);
}

// Scans the words after the program name and stores a text for each registered option it meets.
// Values of an earlier call are cleared first, so nothing carries over. Unknown options are
// skipped without a message. The forms -n 1000, -n1000, -n=1000 and --numsims=1000 all store
// "1000".
void AnyOption::processCommandArgs(int argc, char const* const* argv) {
  for (auto& value : values) value.reset();
  commandLineHadOptions = argc > 1;
  for (int i = 1; i < argc; ++i) {
    char const* arg = argv[i];
    if (arg == nullptr) continue;
    // The double dash must be tested before the single one, since a long option also starts with
    // '-' and would otherwise be read as a group of letters. For a lone "-", arg[1] is the
    // terminating zero.
    if (arg[0] == '-' && arg[1] == '-') {
      // Long option: --name, --name value or --name=value.
      char const* body = arg + 2;
      // The split is at the first '=', so a value may itself contain one: --initValues=a=b.pv
      // gives "a=b.pv". For a flag the text after '=' is ignored and the flag is set.
      char const* equals = std::strchr(body, '=');
      if (equals) {
        Registration const* option = findLong(std::string(body, static_cast<size_t>(equals - body)));
        if (option) store(*option, option->isFlag ? std::string("true") : std::string(equals + 1));
        continue;
      }
      Registration const* option = findLong(body);
      if (!option) continue;
      if (option->isFlag) {
        store(*option, "true");
      } else if (i + 1 < argc && argv[i + 1] != nullptr) {
        // The next word is taken whatever it starts with, which lets negative numbers through.
        // Skipping it with ++i keeps it from being read again as an option. When no word follows,
        // nothing is stored and the option counts as not given.
        store(*option, argv[i + 1]);
        ++i;
      }
      continue;
    }
    if (arg[0] == '-') {
      // Group of letters: flags go on; a value letter ends the group.
      for (char const* p = arg + 1; *p != '\0'; ++p) {
        // In -ds0, d is a flag and the loop goes on; s takes a value and the rest of the word,
        // "0", becomes that value. An unknown letter is passed over and the letters after it are
        // still read.
        Registration const* option = findLetter(*p);
        if (!option) continue;
        if (option->isFlag) {
          store(*option, "true");
          continue;
        }
        if (p[1] == '\0') {
          if (i + 1 < argc && argv[i + 1] != nullptr) {
            store(*option, argv[i + 1]);
            ++i;
          }
        } else {
          // The rest of the word is the value, without leading blanks or '='. Blanks occur when
          // the shell passes a quoted "-n 1000" as one word.
          char const* value = p + 1;
          while (*value == ' ' || *value == '=') ++value;
          store(*option, value);
        }
        // What follows a value letter is its value, so reading on would take the characters of
        // that value for options.
        break;
      }
      continue;
    }
    // A plain argument: velmora takes none.
  }
}

// Null stands both for an unregistered name and for an option that was not given. Otherwise the
// pointer refers to the text held in the slot and is valid until that slot is stored again or
// processCommandArgs clears it.
char const* AnyOption::getValue(char const* name) const {
  Registration const* option = name ? findLong(name) : nullptr;
  if (!option) return nullptr;
  auto const& value = values[static_cast<size_t>(option->slot)];
  return value ? value->c_str() : nullptr;
}

char const* AnyOption::getValue(char letter) const {
  Registration const* option = findLetter(letter);
  if (!option) return nullptr;
  auto const& value = values[static_cast<size_t>(option->slot)];
  return value ? value->c_str() : nullptr;
}

// Works through the stored text: a flag that was met holds "true", and one that was not met has no
// value, which gives false.
bool AnyOption::getFlag(char const* name) const {
  char const* value = getValue(name);
  return value && std::strcmp(value, "true") == 0;
}

bool AnyOption::getFlag(char letter) const {
  char const* value = getValue(letter);
  return value && std::strcmp(value, "true") == 0;
}

// Prints once per object. With -h alone, processOptions prints the text and then fails for want of
// an input file, where printUsage is called again; usagePrinted suppresses the second copy.
void AnyOption::printUsage() {
  if (usagePrinted) return;
  usagePrinted = true;
  out << "\n";
  for (auto const& line : usageLines) out << line << "\n";
  out << "\n";
}

// ---- Argument vectors ----------------------------------------------------------

void TCommandLine::assign(std::vector<std::string> newWords) {
  // The words must be in their final place before pointers are taken, because short strings keep
  // their characters inside the string object. The pointers hold as long as words is neither
  // resized nor changed.
  words = std::move(newWords);
  pointers.clear();
  for (auto& word : words) pointers.push_back(word.data());
  pointers.push_back(nullptr);  // argv[argc] is null, as for a real command line
}

// Accepts a text only when it is a base-10 integer from its first to its last character and fits
// 64 bits. "+5" and "-12" pass; "1e6", " 5", "5 " and a lone "-" do not. The check of the first
// character is needed because strtoll would skip leading blanks.
bool isInteger(std::string const& text) {
  if (text.empty()) return false;
  const char first = text[0];
  if (first != '+' && first != '-' && (first < '0' || first > '9')) return false;
  char* end = nullptr;
  // strtoll sets errno on overflow but does not clear it on success, so an ERANGE left by an
  // earlier call would make a valid number fail.
  errno = 0;
  (void)std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE) return false;
  // The first test rejects a sign without digits, where strtoll reads nothing and leaves end at
  // the start; the second rejects trailing text.
  return end != text.c_str() && end == text.c_str() + text.size();
}

// Splits text at white space into a new argument vector, with the current program name as word 0.
// Quotes have no special meaning, so a file name with a blank becomes two words. argc and argv
// change only on success and then point into storage, which must outlive their use.
bool assignNewCmdLine(my_string const& text, int& argc, char**& argv, TCommandLine& storage, std::ostream& err) {
  std::vector<std::string> words;
  words.emplace_back(argc >= 1 && argv && argv[0] ? argv[0] : "velmora");
  std::string word;
  for (int i = 0; i < text.len(); ++i) {
    const char c = text[i];
    if (isWhiteSpace(c)) {
      // Several blanks in a row produce no empty words. The clear() gives the moved-from string a
      // known content before characters are added again.
      if (!word.empty()) words.push_back(std::move(word));
      word.clear();
    } else {
      word += c;
    }
  }
  // The last word usually has no white space after it, so the loop leaves it pending.
  if (!word.empty()) words.push_back(std::move(word));
  // Word 0 is the program name, so a size of 1 means that the text held no options.
  if (words.size() == 1) {
    err << "No options specified on command line\n";
    return false;
  }
  storage.assign(std::move(words));
  argc = storage.argc();
  argv = storage.argv();
  return true;
}

// snprintf writes at most the size of the buffer with its closing zero, so longer version texts
// would be cut off, not overrun it.
std::string bannerText() {
  char banner[128];
  std::snprintf(banner, sizeof banner, kBannerFormat, kGeneration, kMajorVersion, kMinorVersion, kBuild,
                kReleaseDate);
  return banner;
}

// Adds the usage text, headed by the banner, and then the options of kOptionTable. ok turns false
// at the first failed allocation and the remaining additions are skipped. The usage lines and the
// table are separate lists: a new option needs an entry in both to be accepted and documented.
bool registerUsageAndOptions(AnyOption& o) {
  const std::string banner = bannerText();
  bool ok = o.addUsage("") && o.addUsage(banner.c_str()) && o.addUsage("") && o.addUsage("Usage:") && o.addUsage("");
  for (char const* line : kOptionUsageLines) ok = ok && o.addUsage(line);
  for (TOptionRecord const& option : kOptionTable) {
    if (!ok) break;
    if (option.letter != '\0')
      ok = option.isFlag ? o.setFlag(option.name, option.letter) : o.setOption(option.name, option.letter);
    else
      ok = option.isFlag ? o.setFlag(option.name) : o.setOption(option.name);
  }
  return ok;
}

// ---- Run-wide settings ---------------------------------------------------------

void resetOptionStatics() {
  // Needed between runs in one process: processOptions mostly sets statics for options that are
  // present and does not undo them. After a run with -I, for example, useInfiniteSiteModel would
  // still be 1 in the next run without it.
  TSimSettings::resetStaticsToDefaults();
  AFS::resetStaticsToDefaults();
  GlobalRandom::logPrecision = optionDefaultInt("logprecision");
  consoleOutput = true;
}

// ---- Replay file -----------------------------------------------------------------

namespace {

// A replay file saved with carriage returns must name the same folder and options.
void dropTrailingCarriageReturns(my_string& text) {
  // Counts back over carriage returns at the end and leaves those inside the text alone. For "-n
  // 10\r" the length is 6 and n stops at 5, so one character is removed.
  int n = text.len();
  while (n > 0 && text[n - 1] == '\r') --n;
  if (n < text.len()) text.remove(n, text.len() - n);
}

}  // namespace

// Replaces an empty command line by the one in the replay file: its first line is the folder to
// work in, its second the options. On success the working directory has changed for the whole
// process and argc and argv refer to storage.
OptionStatus readReplayFile(char const* currentFolder, int& argc, char**& argv, TCommandLine& storage,
                            AnyOption& options, std::ostream& out, std::ostream& err) {
  out << "vlm was launched without any argument: attempting to read file \"" << kReplayFileName << "\"\n";
  std::ifstream file(kReplayFileName);
  if (!file.is_open()) {
    err << "Unable to find file \"" << kReplayFileName << "\" in current directory(" << currentFolder << ")\n";
    options.printUsage();
    return OptionStatus::ExitFailure;
  }
  out << "\"" << kReplayFileName << "\" contains\n";
  my_string path;
  my_string commandLine;
  (void)path.read_line(file);
  (void)commandLine.read_line(file);
  // Has to happen before the path is used: a trailing carriage return would be part of the folder
  // name and chdir would fail. It also lets a line holding just a carriage return count as empty.
  dropTrailingCarriageReturns(path);
  dropTrailingCarriageReturns(commandLine);
  out << "   Path: " << path << "\n";
  out << "   Command line options: " << commandLine << "\n";
  if (path.empty()) {
    err << "  No path specified in file \"" << kReplayFileName << "\"\n";
    options.printUsage();
    return OptionStatus::ExitFailure;
  }
  // Done before the input files are opened, so relative file names in the options are resolved
  // against this folder.
  if (chdir(path.c_str()) != 0) {
    err << "\nUnable to find path \n" << path << " \n specified in file \"" << kReplayFileName << "\"\n";
    return OptionStatus::ExitFailure;
  }
  if (!assignNewCmdLine(commandLine, argc, argv, storage, err)) {
    options.printUsage();
    return OptionStatus::ExitFailure;
  }
  return OptionStatus::Continue;
}

// ---- Input files -----------------------------------------------------------------

namespace {

// The name a run's output folder and files carry: the file name without folder
// and extension, as the model reader forms it.
my_string genericNameOf(char const* fileName) {
  // For example, "models/test.par" gives "test", and likelihoodFileNameOf turns that into
  // "test/test.lhoods".
  my_string name(fileName);
  name.remove_path();
  name.remove_extension();
  return name;
}

my_string likelihoodFileNameOf(my_string const& generic) { return generic + "/" + generic + ".lhoods"; }

bool canOpen(my_string const& fileName) {
  std::ifstream file(fileName.c_str());
  return file.is_open();
}

// Decides between a parameter file and a template with its source of values, and sets the names
// derived from them. -i takes precedence: with it, -t, -f, -F, -e and -E are not looked at.
// Nothing is opened here; checkInputFilesOpen does that later.
OptionStatus chooseInputFiles(AnyOption& o, RunOptions& run, std::ostream& err) {
  if (char const* model = o.getValue('i')) {
    run.isTemplate = false;
    run.parFileName = model;
    run.genericName = genericNameOf(model);
    run.lhoodFileName = likelihoodFileNameOf(run.genericName);
    run.numEstimations = 1;
    return OptionStatus::Continue;
  }
  char const* tpl = o.getValue('t');
  if (!tpl) {
    err << "Need to specify parameter file name or template file name\n";
    o.printUsage();
    return OptionStatus::ExitFailure;
  }
  run.isTemplate = true;
  run.tplFileName = tpl;
  if (!run.tplFileName.contains(".tpl")) {
    err << "Invalid template file name \"" << tpl << "\". Lack of \".tpl\" extension. Exiting program.\n";
    return OptionStatus::ExitFailure;
  }
  // -F wins when both -F and -f are given. The flag defSimpleParamsOnly then records that complex
  // parameters are recomputed, which needs the estimation file as well.
  if (char const* def = o.getValue('F')) {
    run.hasDefFile = true;
    run.defSimpleParamsOnly = true;
    run.defFileName = def;
  } else if (char const* plainDef = o.getValue('f')) {
    run.hasDefFile = true;
    run.defFileName = plainDef;
  }
  // The definition file, when there is one, names the output; otherwise the template does.
  // Different definition files used with one template thus get separate output names.
  run.genericName = genericNameOf(run.hasDefFile ? run.defFileName.c_str() : tpl);
  run.lhoodFileName = likelihoodFileNameOf(run.genericName);

  if (char const* est = o.getValue('e')) {
    run.hasEstFile = true;
    run.estFileName = est;
    if (!run.estFileName.contains(".est")) {
      err << "Invalid estimation file name \"" << est << "\". Lack of \".est\" extension. Exiting program.\n";
      return OptionStatus::ExitFailure;
    }
    // The order sets the priority: -F means one estimation even when -E is given, then comes the
    // count of -E, then a single one for -M. Without any of these the number of draws is unknown
    // and the run stops.
    if (run.defSimpleParamsOnly) {
      run.numEstimations = 1;
    } else if (char const* draws = o.getValue('E')) {
      run.numEstimations = truncateToInt(readReal(draws));
    } else if (o.getFlag('M')) {
      run.numEstimations = 1;
    } else {
      err << "Need to specify how many estimations to perform (-E numest) when option -e is activated\n";
      o.printUsage();
      return OptionStatus::ExitFailure;
    }
    // The folder is not removed here, unlike in genericNameOf: "models/test.tpl" gives
    // "models/test.params", next to the template.
    my_string table(tpl);
    table.remove_extension();
    run.paramTableFileName = table + ".params";
  } else {
    run.numEstimations = 1;
    // A template needs values to substitute, so at least one of the two files must be given.
    if (!run.hasDefFile) {
      err << "Need to specify parameter a definition file name (-d *.def) or\n";
      err << "\na parameter estimation file (-e *.est) if template input file is used\n";
      o.printUsage();
      return OptionStatus::ExitFailure;
    }
  }
  // -e together with -f would give two competing sources of values. With -F the pair is allowed,
  // because the two files then complement each other.
  if (run.hasDefFile && !run.defSimpleParamsOnly && run.hasEstFile) {
    err << "Cannot define both a parameter definition file name (-d *.def) and \n";
    err << "\na parameter estimation file (-e *.est) if template input file is used\n";
    err << "You need to specify how parameters are substituted into template file\n";
    o.printUsage();
    return OptionStatus::ExitFailure;
  }
  return OptionStatus::Continue;
}

// Opens every input file of the run once. A missing template, or a missing or
// unreadable estimation file next to a -F definition file, stops the run only
// after the remaining files have been tried.
OptionStatus checkInputFilesOpen(RunOptions const& run, std::ostream& err) {
  if (!run.isTemplate) {
    if (!canOpen(run.parFileName)) {
      err << "Unable to open input file (" << run.parFileName << ")\n";
      return OptionStatus::ExitFailure;
    }
    return OptionStatus::Continue;
  }
  bool failed = false;
  if (!canOpen(run.tplFileName)) {
    err << "Unable to open input file (" << run.tplFileName << "). Exiting program.\n";
    failed = true;
  }
  // Without a definition file, chooseInputFiles has made sure that an estimation file is named, so
  // estFileName is set here.
  if (!run.hasDefFile) {
    if (!canOpen(run.estFileName)) {
      err << "Unable to open input file (" << run.estFileName << ")\n";
      return OptionStatus::ExitFailure;
    }
  } else if (run.defSimpleParamsOnly) {
    if (!run.hasEstFile) {
      err << "Need an est file to be able to recompute complex parameters from def file\n";
      failed = true;
    } else if (!canOpen(run.estFileName)) {
      err << "Unable to open input file (" << run.estFileName << "). Exiting program.\n";
      failed = true;
    }
  }
  if (run.hasDefFile && !canOpen(run.defFileName)) {
    err << "Unable to open input file (" << run.defFileName << "). Exiting program.\n";
    return OptionStatus::ExitFailure;
  }
  return failed ? OptionStatus::ExitFailure : OptionStatus::Continue;
}

}  // namespace

// ---- Option values -----------------------------------------------------------------

OptionStatus processOptions(AnyOption& o, int argc, char const* const* argv, RunOptions& run, std::ostream& out,
                            std::ostream& err) {
  // Converts the stored texts and applies them in a fixed order, as several options depend on
  // earlier ones: -P before -u, --foldedSFS before -d and -m, -B before -c, -L before -l. Settings
  // made before a failure stay in place.
  if (!o.hasOptions()) {
    o.printUsage();
    return OptionStatus::ExitFailure;
  }
  out << "velmora was invoked with the following command line arguments:\n";
  for (int i = 0; i < argc; ++i) out << (argv[i] ? argv[i] : "") << " ";
  out << "\n";

  // -h does not end the processing: the usage text is printed and the remaining options are still
  // evaluated. -v does end it, before any input file is required.
  if (o.getFlag('h')) o.printUsage();
  if (o.getFlag('v')) {
    out << bannerText() << "\n\n";
    return OptionStatus::ExitSuccess;
  }
  if (const OptionStatus status = chooseInputFiles(o, run, err); status != OptionStatus::Continue) return status;

  // Number of simulations: required, a positive integer.
  char const* sims = o.getValue('n');
  if (!sims) {
    err << "Need to specify how many simulations to perform using -n option\n";
    o.printUsage();
    return OptionStatus::ExitFailure;
  }
  // The whole text must be an integer, so "1e6" is refused although readReal could read it. A
  // count beyond the int range passes this test and is saturated below: 3000000000 becomes
  // 2147483647.
  if (!isInteger(sims)) {
    err << optionMessage(kNumSims.invalid, kNumSims, sims);
    o.printUsage();
    return OptionStatus::ExitFailure;
  }
  run.numSims = truncateToInt(readReal(sims));
  // A negative count would size the per-simulation likelihood arrays below zero.
  if (run.numSims < kNumSims.minValue) {
    err << optionMessage(kNumSims.belowMin, kNumSims, sims);
    return OptionStatus::ExitFailure;
  }

  // SNP ascertainment.
  if (char const* deme = o.getValue('a')) {
    TSimSettings::ascertainedDeme = saturateToInt(readInteger(deme));
    TSimSettings::SNPascertainment = true;
  }
  if (char const* size = o.getValue('A')) {
    TSimSettings::ascertainedSize = saturateToInt(readInteger(size));
    TSimSettings::SNPascertainment = true;
  }
  // Tested after -a and -A, since either of them turns ascertainment on and this flag excludes it.
  if (o.getFlag("nosingleton")) {
    if (TSimSettings::SNPascertainment) {
      err << "Cannot use \"nosingleton\" flag with ascertained data, sorry. Stopping computations ...\n";
      return OptionStatus::ExitFailure;
    }
    TSimSettings::noSingleton = true;
  }

  if (char const* initValues = o.getValue("initValues")) {
    TSimSettings::isInitParamValues = true;
    run.initValuesGiven = true;
    run.initValuesFileName = initValues;
  }
  run.genotypic = o.getFlag('g');
  run.phased = o.getFlag('p');
  // -H is accepted for old command lines; it changes no output.

  if (char const* snps = o.getValue('s')) {
    if (!isInteger(snps)) {
      err << optionMessage(optionRecord('s').invalid, optionRecord('s'), snps);
      o.printUsage();
      return OptionStatus::ExitFailure;
    }
    TSimSettings::OUTPUT_DNA_AS_SNP = true;
    const int maxSNPs = truncateToInt(readReal(snps));
    // A limit below 1 means no limit: -s 2000 keeps up to 2000 SNPs, while -s 0 and -s -5 both
    // select all of them.
    TSimSettings::maxNumSNPs = maxSNPs < 1 ? 0 : maxSNPs;  // 0: all SNPs
  }

  if (o.getFlag('S')) TSimSettings::printAllSites = true;
  if (o.getFlag('P')) TSimSettings::computePooledSFS = true;
  run.jobs = o.getFlag('j');
  if (char const* keep = o.getValue('k')) {
    // Rounded down; no count below 0 (every site then goes to the temporary files).
    const double sites = std::floor(readReal(keep));
    // Written as a negation so that NaN ends up here too. 0.5 has been rounded down to 0 and takes
    // the same path, while 10000.9 is stored as 10000.
    if (!(sites > 0))
      TSimSettings::numPolSitesToKeepInMemory = 0;
    else if (sites >= static_cast<double>(INT64_MAX))  // 2^63: beyond every int64
      TSimSettings::numPolSitesToKeepInMemory = INT64_MAX;
    else
      TSimSettings::numPolSitesToKeepInMemory = static_cast<std::int64_t>(sites);
  }
  if (o.getFlag('I')) TSimSettings::useInfiniteSiteModel = 1;
  // Pooling takes precedence: when -P and -u are both given, isMultiSFS is not set.
  // computePooledSFS must therefore be settled first.
  if (o.getFlag('u') && !TSimSettings::computePooledSFS) TSimSettings::isMultiSFS = true;
  if (o.getFlag("foldedSFS")) AFS::foldedSFS = true;

  // Which spectra: folding turns the requested kind into the one that is computed.
  if (o.getFlag('d')) {
    // With --foldedSFS and -u, -d selects the minor spectrum; without -u it stays with the derived
    // one.
    if (TSimSettings::isMultiSFS && AFS::foldedSFS) {
      TSimSettings::compMAF = true;
      TSimSettings::compDAF = false;
    } else {
      TSimSettings::compDAF = true;
    }
  }
  if (o.getFlag('m')) {
    // With --foldedSFS but no -u, -m selects the derived spectrum, from which the folded one is
    // formed. When -d and -m are both given, folding leaves one kind: derived without -u, minor
    // with -u.
    if (AFS::foldedSFS && !TSimSettings::isMultiSFS) {
      TSimSettings::compDAF = true;
      TSimSettings::compMAF = false;
    } else {
      TSimSettings::compMAF = true;
    }
  }

  if (char const* batches = o.getValue('B')) {
    // A text that is no integer, or one beyond 64 bits, becomes -1 and so shares the branch of the
    // negative values. Other values outside the bounds move to the nearest bound: -B 250 gives
    // 100.
    const long long requested = isInteger(batches) ? readInteger(batches) : -1;
    if (requested < 0) {
      // Not a count of batches (negative values included): the default stays.
      err << optionMessage(kBatches.invalid, kBatches, batches);
      TSimSettings::numBatches = static_cast<int>(kBatches.defaultValue);
    } else if (requested < kBatches.minValue) {
      err << optionMessage(kBatches.belowMin, kBatches, batches);
      TSimSettings::numBatches = static_cast<int>(kBatches.minValue);
    } else if (requested > kMaxNumBatches) {
      err << optionMessage(kBatches.aboveMax, kBatches, std::to_string(requested));
      TSimSettings::numBatches = kMaxNumBatches;
    } else {
      TSimSettings::numBatches = static_cast<int>(requested);
    }
  }

  if (char const* cores = o.getValue('c')) {
    // Not an integer, or below 0: one thread. 0 leaves the choice to the OpenMP runtime.
    long long requested = isInteger(cores) ? readInteger(cores) : 1;
    if (requested < 0) requested = 1;
    long long threads = requested;
    if (threads > kCores.maxValue) {
      err << optionMessage(kCores.aboveMax, kCores, std::to_string(requested));
      threads = static_cast<long long>(kCores.maxValue);
    }
    // The limit is the batch count settled just above, so -B must be handled before -c. With -B 4
    // and a table limit of at least 6, -c 6 ends at 4 threads. 0 passes both limits unchanged. The
    // messages show the number as requested.
    if (threads > TSimSettings::numBatches) {
      err << "Adjusting number of threads (" << requested << ") to number of defined  batches ("
          << TSimSettings::numBatches << ")\n";
      threads = TSimSettings::numBatches;
    }
    TSimSettings::numThreads = static_cast<int>(threads);
  }

  if (o.getFlag('x')) TSimSettings::OUTPUT_TAVRIN = false;
  if (o.getFlag('G')) TSimSettings::generateIndividualGenotypeTable = true;
  if (char const* boot = o.getValue('b')) {
    // No count below 0: the driver keeps (bootstraps + 1) values per simulation.
    const int bootstraps = saturateToInt(readInteger(boot));
    run.numBoot = bootstraps < 0 ? 0 : bootstraps;
  }
  if (o.getFlag('q')) consoleOutput = false;
  if (o.getFlag('T')) TSimSettings::outputTree = true;
  if (char const* seed = o.getValue("seed")) {
    // Kept apart from the value, so that a given seed of 0 differs from no seed at all.
    run.seedGiven = true;
    run.seed = static_cast<long>(readInteger(seed));
  }
  if (o.getFlag("recordMRCA")) TSimSettings::recordMRCAs = true;

  // A text that is not an integer is ignored without a message and the precision stays as it was.
  if (char const* precision = o.getValue("logprecision"); precision && isInteger(precision))
    (void)GlobalRandom::setLogPrecision(static_cast<long>(readInteger(precision)), out, err);

  // Comes before the block for -M, so a named file that cannot be opened is reported as such
  // before the requirements of the maximisation are checked.
  if (const OptionStatus status = checkInputFilesOpen(run, err); status != OptionStatus::Continue) return status;

  if (o.getFlag('M')) {
    run.maxLhood = true;
    // This refuses -M with -i, and also a template that has just a definition file: the parameters
    // to estimate come from the estimation file.
    if (!(run.isTemplate && run.hasEstFile)) {
      err << "Brent minimization procedure requires the presence of \"est\" and \"tpl\" files,\n ";
      err << "which are not found here\n";
      return OptionStatus::ExitFailure;
    }
    if (char const* tolerance = o.getValue('w')) {
      double tol = readReal(tolerance);
      // Values outside the bounds are moved to the nearest one and the run goes on: a tolerance of
      // 0.5 is above the maximum and becomes that maximum.
      if (!(tol >= kBrentTolerance.minValue)) {  // NaN counts as too small
        err << optionMessage(kBrentTolerance.belowMin, kBrentTolerance, tolerance);
        tol = kBrentTolerance.minValue;
      } else if (tol > kBrentTolerance.maxValue) {
        err << optionMessage(kBrentTolerance.aboveMax, kBrentTolerance, tolerance);
        tol = kBrentTolerance.maxValue;
      }
      TSimSettings::brentTOL = tol;
    }
    if (char const* loops = o.getValue('L')) {
      run.numLoops = saturateToInt(readInteger(loops));
    } else {
      run.numLoops = optionDefaultInt('L');
      err << "Unspecified number of loops to perform. Setting it to " << run.numLoops << "\n";
    }
    // Without -l the minimum equals the number of loops, so numLoops has to be final at this
    // point.
    run.minNumLoops = run.numLoops;
    if (char const* minLoops = o.getValue('l')) {
      int minimum = saturateToInt(readInteger(minLoops));
      // A value that is too small is replaced by the default first, and the result is then capped
      // at numLoops, since the default itself may exceed a small -L. With -L 20, -l 5 stays 5 and
      // -l 30 becomes 20.
      if (minimum < kMinLoops.minValue) {
        err << optionMessage(kMinLoops.belowMin, kMinLoops, minLoops);
        minimum = static_cast<int>(kMinLoops.defaultValue);
      }
      if (minimum > run.numLoops) {
        err << "Minimum number of loops is larger than predefined number of loops. Resetting it to " << run.numLoops
            << " loops.\n";
        minimum = run.numLoops;
      }
      run.minNumLoops = minimum;
    }
  }

  // Read as a real number because thresholds below 1, such as 0.5, are allowed. This and -0 stand
  // outside the -M block and take effect without it too.
  if (char const* minCount = o.getValue('C')) AFS::minValidSFSEntry = readReal(minCount);
  if (o.getFlag('0')) AFS::includeMonoSites = false;

  if (char const* repetitions = o.getValue('R')) {
    // -R repeats a fixed model, so it applies to runs started with -i. With a template it is not
    // an error: the message goes to out and the run continues with one repetition.
    if (run.isTemplate || run.hasDefFile) {
      out << "Cannot use the -R option when -t option or -d options are used. Use -E option in that case\n";
      run.repetitions = 1;
    } else {
      run.repetitions = saturateToInt(readInteger(repetitions));
    }
  }
  return OptionStatus::Continue;
}

// argc and argv are references because the replay file may replace them; they then point into
// replay, which the caller must keep alive as long as it uses them. currentFolder serves just for
// the message about a replay file that was not found.
OptionStatus parseCommandLine(int& argc, char**& argv, char const* currentFolder, RunOptions& run,
                              TCommandLine& replay, std::ostream& out, std::ostream& err) {
  AnyOption options(out, err);
  if (!options.constructed() || !registerUsageAndOptions(options)) return OptionStatus::ExitFailure;
  // The options are already registered here, since readReplayFile prints the usage text on
  // failure. When it returns Continue, argc is at least 2 and the words are parsed exactly like
  // those of a real command line.
  if (argc <= 1) {
    const OptionStatus status = readReplayFile(currentFolder, argc, argv, replay, options, out, err);
    if (status != OptionStatus::Continue) return status;
  }
  options.processCommandArgs(argc, argv);
  return processOptions(options, argc, argv, run, out, err);
}
