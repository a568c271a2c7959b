// The command-line options of velmora, one record each: the names, whether a
// value follows, the setting a run takes when the option is not given, the
// accepted range of its value and the messages that go with a value outside
// it. The parser registers the options from this table and corrects values
// with its bounds and messages; the run-wide settings (TSimSettings, AFS,
// GlobalRandom, the console switch) take their defaults from it, so that a
// default is written in one place only.
//
// Messages may hold "{value}" (the text the user gave), "{min}", "{max}" and
// "{default}" (the record's numbers, written as integers when they are).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct TOptionRecord {
  char const* name;     // long name without "--"; null for a letter-only option
  char letter;          // '\0' for a long-only option
  bool isFlag;          // a switch without value (default 0: off)
  double defaultValue;  // the setting when the option is not given
  double minValue;      // accepted range of a value
  double maxValue;
  char const* invalid;  // said when the value is not a number of the right kind (null: nothing said)
  char const* belowMin; // said when the value is below minValue (null: nothing said)
  char const* aboveMax; // said when the value is above maxValue (null: nothing said)
};

inline constexpr double kNoBound = 1e300;

// In the order of registration (which the parser keeps for the option lookups).
inline constexpr TOptionRecord kOptionTable[] = {
    {"removeZeroSFS", '0', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"ascDeme", 'a', false, -1, 0, kNoBound, nullptr, nullptr, nullptr},  // -1: no ascertainment
    {"ascSize", 'A', false, 2, 2, kNoBound, nullptr, nullptr, nullptr},
    {"numBatches", 'B', false, 12, 1, 100, "Invalid number of batches ({value}), setting it to default value of {default})\n",
     "Chosen no. of batches is zero, setting it to {min}\n",
     "Chosen no. of batches ({value}) is too large, setting it to maximum allowed value of {max}\n"},
    // 0 leaves the number of threads to the OpenMP runtime.
    {"cores", 'c', false, 1, 0, 100, nullptr, nullptr,
     "Adjusting number of threads ({value}) to number maximum allowed ({max})\n"},
    {"minSFSCount", 'C', false, 1.0, -kNoBound, kNoBound, nullptr, nullptr, nullptr},
    {"dsfs", 'd', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"estfile", 'e', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"numest", 'E', false, 1, -kNoBound, kNoBound, nullptr, nullptr, nullptr},
    {"dfile", 'f', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"dFile", 'F', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"genotypic", 'g', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"help", 'h', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"header", 'H', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"ifile", 'i', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"inf", 'I', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"jobs", 'j', true, 0, 0, 0, nullptr, nullptr, nullptr},
    // 0: no limit; below 0 counts as 0.
    {"keep", 'k', false, 100000, 0, 9.2233720368547758e18, nullptr, nullptr, nullptr},
    {"minnumloops", 'l', false, 10, 1, kNoBound, nullptr, "Unspecified number of loops to perform. Setting it to {default}\n",
     nullptr},
    {"numloops", 'L', false, 20, -kNoBound, kNoBound, nullptr, nullptr, nullptr},
    {"msfs", 'm', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"maxlhood", 'M', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"numsims", 'n', false, 0, 1, kNoBound, "Need to specify how many simulations to perform after -n option\n",
     "Invalid number of simulation to be performed after -n option. Aborting program\n", nullptr},
    {"maxnumsims", 'N', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"phased", 'p', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"quiet", 'q', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"repetition", 'R', false, 1, -kNoBound, kNoBound, nullptr, nullptr, nullptr},
    {"seed", 'r', false, 0, -kNoBound, kNoBound, nullptr, nullptr, nullptr},
    // 0: every SNP.
    {"dnatosnp", 's', false, 0, 0, kNoBound, "Unspecified number of SNPs to output after -s option. Aborting program.\n",
     nullptr, nullptr},
    {"allsites", 'S', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"tplfile", 't', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"tree", 'T', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"multiSFS", 'u', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"version", 'v', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"brentol", 'w', false, 0.01, 1e-5, 0.1, nullptr,
     "Warning: parameter -w set to too small value. Resetting it to min value of 1e-5\n",
     "Warning: parameter -w set to too large value. Resetting it to max value of 0.1\n"},
    {"notavoutput", 'x', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"indgenot", 'G', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"pooledsfs", 'P', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"numboot", 'b', false, 0, 0, kNoBound, nullptr, nullptr, nullptr},
    {"foldedSFS", '\0', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"logprecision", '\0', false, 23, 10, 23, nullptr, nullptr, nullptr},
    {"nosingleton", '\0', true, 0, 0, 0, nullptr, nullptr, nullptr},
    {"initValues", '\0', false, 0, 0, 0, nullptr, nullptr, nullptr},
    {"recordMRCA", '\0', true, 0, 0, 0, nullptr, nullptr, nullptr},
};

// The record of an option by letter or by long name. A name that is not in
// the table does not compile where it is used in a constant expression.
constexpr TOptionRecord const& optionRecord(char letter) {
  for (TOptionRecord const& r : kOptionTable)
    if (r.letter == letter && letter != '\0') return r;
  throw "no option with this letter";
}
constexpr TOptionRecord const& optionRecord(std::string_view name) {
  for (TOptionRecord const& r : kOptionTable)
    if (r.name && name == r.name) return r;
  throw "no option with this name";
}
template <class Key>
constexpr double optionDefault(Key key) {
  return optionRecord(key).defaultValue;
}
template <class Key>
constexpr int optionDefaultInt(Key key) {
  return static_cast<int>(optionRecord(key).defaultValue);
}

// A message of a record with its placeholders filled in.
std::string optionMessage(char const* text, TOptionRecord const& record, std::string_view value);
