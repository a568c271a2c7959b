// The parameters of a template model: the estimation file (.est) that declares
// them, their priors, the equations of complex parameters, and the tables that
// list their values.
//
// An estimation file has a [PARAMETERS] section of simple parameters, one per
// line ("isInt name unif|logunif min max [keywords]"), an optional [RULES]
// section that is skipped with a warning, and a [COMPLEX PARAMETERS] section of
// parameters computed from the ones before them ("isInt name = equation").
// Simple parameters come first in the array, in file order, then the complex
// ones, in file order, so evaluating the complex parameters in array order
// always sees current values of everything an equation uses.
//
// Equations hold one operator or function: A+B, A*B, A/B, A-B, log10(B),
// log(B), pow10(B), exp(B), abs(B), A%min%B, A%max%B and the conditional
// C?X:Y with C one of A<B, A>B, A!=B. Every operand is the name of an earlier
// parameter or a number written out in full; anything else is refused when the
// file is read.
//
// Reading errors are thrown as TException and caught by readEstimationFile,
// which names the file; every message names the line. Evaluation never throws:
// a result that is not a finite number is reported and makes the value set
// invalid (drawParameterValues / computeComplexParameters return false).
#pragma once

#include <iosfwd>
#include <span>
#include <string>

#include "core/arrays.h"
#include "core/my_string.h"

class GlobalRandom;
class TSampleParameters;

// The form of a complex parameter's equation, decided once when it is parsed.
enum class TEquationForm {
  none,         // not parsed yet, or a simple parameter
  add,          // A+B
  multiply,     // A*B
  divide,       // A/B
  log10,        // log10(B)
  log,          // log(B), natural logarithm
  pow10,        // pow10(B) = 10^B
  exp,          // exp(B)
  abs,          // abs(B)
  min,          // A%min%B
  max,          // A%max%B
  conditional,  // C?X:Y
  subtract,     // A-B
  compBetween   // twin of a paraminrange parameter: lower + fraction x (upper - lower)
};

class TParameter {
public:
  int isInt = 0;           // 1: whole numbers; drawn and computed values are rounded to them
  my_string name;
  int distribution = 0;    // 0 uniform ("unif"), 1 log-uniform ("logunif"); simple parameters
  double minValue = 0.0;   // current range; for a bound given as a parameter, that parameter's value
  double maxValue = 0.0;
  bool minIsParam = false;  // the lower end is the parameter at minParamIndex
  bool maxIsParam = false;
  // Simple parameter: the parameter giving an end, -1 when the end is a number.
  // Complex parameter: the left (min) and right (max) operand, -1 when a number;
  // a function's single operand is the right one.
  int minParamIndex = -1;
  int maxParamIndex = -1;
  // Simple paraminrange parameter: the numeric ends as written. Complex
  // parameter: the numeric operands.
  double minConstant = 0.0;
  double maxConstant = 0.0;
  double rangeWidth = 0.0;  // max - min, or log10(max) - log10(min) for log-uniform
  double value = 0.0;       // current value
  bool isOutput = true;     // listed in the parameter tables ("hide" clears it)
  bool isReference = false;
  bool isBounded = false;
  bool isParamInRange = false;  // drawn as a fraction of the range between two bounds
  bool isComplex = false;

  // ---- complex parameters ----
  my_string equation;  // right-hand side, blanks removed
  TEquationForm form = TEquationForm::none;
  bool isLessCondition = false;      // conditional: A<B
  bool isNotEqualCondition = false;  // conditional: A!=B (neither flag: A>B)
  int trueParamIndex = -1;           // conditional: value taken when the condition holds, -1: trueConstant
  int falseParamIndex = -1;          // conditional: value taken otherwise, -1: falseConstant
  double trueConstant = 0.0;
  double falseConstant = 0.0;
  bool isDissected = false;
  bool involvesParam = false;  // some operand (not counting the conditional's two values) is a parameter

  double inRangeFraction = 0.0;  // paraminrange simple parameter: the last uniform draw, in [0, 1]
  int linkedParamIndex = -1;     // paraminrange: hidden simple parameter <-> its complex twin

  // ---- maximisation ----
  double searchMin = 0.0;
  double searchMax = 0.0;
  double searchWidth = 0.0;

  // One line of the [PARAMETERS] section; params holds the parameters read
  // before it. Returns 1 when a parameter was read, 0 for a blank line, -1
  // after a message on the error stream; throws TException for a malformed
  // field (the message names the line).
  [[nodiscard]] int readSimpleParameter(my_string const& line, int lineNo, TSampleParameters* params);
  // One line of the [COMPLEX PARAMETERS] section, parsed against the
  // parameters before it. Returns 1 or 0 (blank line); throws TException.
  // laterNames are the complex parameters declared after this one (and this
  // one), so that a reference to them can be named as circular.
  [[nodiscard]] int readComplexParameter(my_string& line, MY_TArrayAsVector<TParameter> const& params, int lineNo,
                                         std::span<std::string const> laterNames = {});
  // Parses equation against params (the parameters before this one). Returns 1;
  // throws TException (without a line number) when the equation cannot be read.
  int dissectEquation(MY_TArrayAsVector<TParameter> const& params, std::span<std::string const> laterNames = {});
  // Evaluates the equation with the current values of params, stores the
  // result in value and returns it; integer parameters are rounded. The result
  // may be infinite or not a number: callers check it (see
  // TSampleParameters::computeComplexParameters).
  double calcEquation(MY_TArrayAsVector<TParameter>& params);
  // Draws a value from the prior (one uniform from ran, none when the range is
  // a single value), rounds it when isInt, stores and returns it. Bounds given
  // as parameters are read from params first.
  double generateRandomValue(GlobalRandom& ran, TSampleParameters* params);
  // Re-reads bounds given as parameters, then sets the search interval to the range.
  void updateInBetweenParamBoundaries(TSampleParameters& params);

  // "isInt\tname\t..." as described for the parameter listing.
  void write(std::ostream& os) const;
};

// Index of the first parameter whose name occurs inside text, or -1.
int getParamId(my_string const& text, MY_TArrayAsVector<TParameter> const& params);

// Reports every pair of names of which one occurs inside the other (such names
// would corrupt each other in a template) on err. Returns false if any.
[[nodiscard]] bool checkNamesDoNotOverlap(MY_TArrayAsVector<my_string> const& names, std::ostream& err);

// Value of a parameter as a template receives it: "%.0f" for integer
// parameters, "%.15e" otherwise.
my_string formatParameterValue(double value, int isInt);

class TSampleParameters {
public:
  // Set as soon as a simple parameter carries the keyword "reference"; written
  // only while an estimation file is read, outside parallel regions.
  static bool isReferenceParameters;

  MY_TArrayAsVector<TParameter> parameters;  // simple parameters first, then complex ones
  int numSimpleParams = 0;
  double rescalingFactor = 1.0;  // written next to the values when a reference parameter exists

  TSampleParameters() : parameters(20, 10) {}
  TSampleParameters(TSampleParameters const&) = default;
  TSampleParameters& operator=(TSampleParameters const&) = default;

  int numParams() const { return parameters.count; }
  TParameter& operator[](int i) { return parameters[i]; }
  TParameter const& operator[](int i) const { return parameters[i]; }

  // Reads an estimation file. False after messages on the error stream (the
  // file name, the line and what is wrong).
  [[nodiscard]] bool readEstimationFile(my_string const& fileName);
  // The reader proper; fileName is used in messages only.
  [[nodiscard]] bool readEstimationFile(std::istream& is, my_string const& fileName);

  // Turns every paraminrange simple parameter into a hidden fraction and
  // appends the complex twin that carries its name.
  void addComplexParamsAssociatedToIsBetweenParameters();
  // False when one parameter name occurs inside another (every pair reported).
  [[nodiscard]] bool checkParameterCompatibility() const;

  // Draws every simple parameter from its prior, then computes the complex
  // ones, in array order. False (after a message) when some value is not a
  // finite number, for instance a division by zero: the set must not be used.
  [[nodiscard]] bool drawParameterValues(GlobalRandom& ran);
  // Recomputes every complex parameter from the current values. False (after
  // a message naming the equation) when some result is not a finite number.
  [[nodiscard]] bool computeComplexParameters();

  // One line of the parameter table (no end of line): "Param#" column when
  // index >= 0, every output parameter, the rescaling factor when a reference
  // parameter exists, and with lhoodColumns (header only) the likelihood columns.
  void writeParameters(int index, std::ostream& os, bool header, bool lhoodColumns) const;
  // Every simple parameter (a paraminrange one by its twin), tab-separated.
  void writeAllSimpleParameters(std::ostream& os, bool header) const;
  // The listing: "[PARAMETERS]" and one "Par. k:" line per parameter.
  void write(std::ostream& os) const;
};
