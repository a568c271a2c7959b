// The parameter set: the estimation-file reader, drawing, and the tables.
#include <cmath>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/random.h"
#include "parameters/parameter_text.h"
#include "parameters/parameters.h"

// Builds the parameter set from an estimation file, draws its values and writes its tables.
// Reading puts the simple parameters first, then the twins of the paraminrange ones, then the
// declared complex parameters, and drawing, computing and listing all rely on that order.
// Parameters refer to one another by array index, so entries may be appended but not moved or
// removed. A failed draw or computation returns false with some values already replaced, so the
// set has to be drawn again before use.
bool TSampleParameters::isReferenceParameters = false;

namespace {

struct TNumberedLine {
  my_string text;  // cleaned as the model reader cleans a line
  int lineNo;
};

// The names of the complex parameters declared in the lines from first on,
// for naming circular references (a parameter used before its definition).
std::vector<std::string> complexNamesFrom(std::vector<TNumberedLine> const& lines, size_t first) {
  std::vector<std::string> names;
  // Drops the same two words as readComplexParameter, so that the second remaining word is the
  // name here too. Lines with fewer than two words are passed over.
  for (size_t k = first; k < lines.size(); ++k) {
    std::vector<std::string> words;
    for (std::string const& w : vlm_params::splitWords(lines[k].text.c_str())) {
      const std::string lower = vlm_params::lowerCase(w);
      if (lower != "output" && lower != "hide") words.push_back(w);
    }
    if (words.size() >= 2) names.push_back(words[1]);
  }
  return names;
}

// "%.5e" when the value is above 10000 or below 0.001 (or not a number), else fixed.
void writeTableValue(std::ostream& os, TParameter const& p, int fixedDecimals) {
  char text[512];
  // The negated comparison sends zero, negative values and NaN to the exponent form as well: 0 is
  // written 0.00000e+00, while 0.5 with 7 decimals is 0.5000000.
  if (p.isInt)
    std::snprintf(text, sizeof text, "%.0f", p.value);
  else if (p.value > 10000.0 || !(p.value >= 0.001))
    std::snprintf(text, sizeof text, "%.5e", p.value);
  else
    std::snprintf(text, sizeof text, "%.*f", fixedDecimals, p.value);
  os << text;
}

}  // namespace

bool TSampleParameters::readEstimationFile(my_string const& fileName) {
  std::ifstream file(fileName.c_str(), std::ios::in | std::ios::binary);
  if (!file) {
    std::cerr << "Parameter settings file \"" << fileName << "\" cannot be found. Aborting procedure." << std::endl;
    return VLM_FAILED(false);
  }
  if (consoleOutput) std::cout << "Reading parameter settings file " << fileName << "..." << "\n";
  const bool ok = readEstimationFile(file, fileName);
  if (ok && consoleOutput) std::cout << "done reading parameter settings file!" << "\n";
  return ok;
}

// All lines are stored before the first is interpreted, because an equation that uses a name
// declared further down can be reported as circular only if the later names are known.
bool TSampleParameters::readEstimationFile(std::istream& is, my_string const& fileName) {
  std::vector<TNumberedLine> lines;
  for (int lineNo = 1;; ++lineNo) {
    my_string line;
    const bool more = line.read_line_and_remove_comments(is);
    // The line is stored before the end test, so text on a last line without a line end is not
    // lost.
    lines.push_back({line, lineNo});
    if (!more) break;
  }

  enum class Section { none, simple, rules, complex };
  Section section = Section::none;
  // The number and a copy of the text live outside the try block so that the handler can quote
  // them; a copy is needed because readComplexParameter gets the line by non-const reference.
  int lineNo = 0;
  my_string lineText;
  try {
    for (size_t k = 0; k < lines.size(); ++k) {
      my_string& line = lines[k].text;
      lineNo = lines[k].lineNo;
      lineText = line;
      const bool opensComplex = line.contains("[COMPLEX PARAMETERS]");
      if (section != Section::complex && opensComplex) {
        // The twins must exist before the first equation is read: they carry the public names from
        // here on, and they have to come before the parameters that use them.
        addComplexParamsAssociatedToIsBetweenParameters();
        section = Section::complex;
        continue;
      }
      // Since this test follows the one for the complex header, that header is what ends a [RULES]
      // section.
      if (section == Section::rules) continue;
      if (section != Section::complex && line.contains("[RULES]")) {
        std::cout << "\nWARNING: The [RULES] section is not supported (or read) since version 2.7.\n"
                  << "         All rules defined in this section will be ignored\n"
                  << std::endl;
        section = Section::rules;
        continue;
      }
      // Text ahead of the [PARAMETERS] header is ignored.
      if (section == Section::none) {
        if (line.contains("[PARAMETERS]")) section = Section::simple;
        continue;
      }
      TParameter parameter;
      if (section == Section::simple) {
        const int read = parameter.readSimpleParameter(line, lineNo, this);
        if (read < 0) return VLM_FAILED(false);
        if (read == 1) {
          // Added at once, so that the next line can name this parameter as a bound.
          parameters.Add(parameter);
          ++numSimpleParams;
        }
      } else {
        // Starts at the current line, so a parameter that uses its own name is covered as well.
        const std::vector<std::string> laterNames = complexNamesFrom(lines, k);
        if (parameter.readComplexParameter(line, parameters, lineNo, laterNames) == 1) parameters.Add(parameter);
      }
    }
  } catch (TException const& e) {
    std::cerr << "\nProblem reading the parameter settings file \"" << fileName << "\"\n"
              << "Error message : " << e.message << "\n"
              << "Line " << lineNo << ": " << lineText << "\n"
              << "...exiting" << std::endl;
    return VLM_FAILED(false);
  }
  // A file without a complex section still needs the twins of its paraminrange parameters.
  if (section != Section::complex) addComplexParamsAssociatedToIsBetweenParameters();
  if (!checkParameterCompatibility()) return VLM_FAILED(false);
  return true;
}

// With three simple parameters and paraminrange on index 2, the twin goes to index 3 under the
// public name, the simple one becomes isBetweenParam_2, and each holds the index of the other. The
// count is taken beforehand, so new twins are not visited.
void TSampleParameters::addComplexParamsAssociatedToIsBetweenParameters() {
  const int numBefore = parameters.count;
  for (int i = 0; i < numBefore; ++i) {
    // An existing link marks a parameter that already has its twin, so a second call adds nothing
    // for it.
    if (parameters[i].isComplex || !parameters[i].isParamInRange || parameters[i].linkedParamIndex >= 0) continue;
    TParameter twin;
    TParameter& simple = parameters[i];
    twin.name = simple.name;
    twin.isInt = simple.isInt;
    twin.isOutput = simple.isOutput;
    twin.isComplex = true;
    // This text must not be empty, or computeComplexParameters would skip the twin. It is not
    // parsed: the form and operands are filled in directly.
    twin.equation = "%compBetween%";
    twin.form = TEquationForm::compBetween;
    twin.isDissected = true;
    twin.involvesParam = true;
    twin.minParamIndex = simple.minIsParam ? simple.minParamIndex : -1;
    twin.minConstant = simple.minConstant;
    twin.maxParamIndex = simple.maxIsParam ? simple.maxParamIndex : -1;
    twin.maxConstant = simple.maxConstant;
    twin.linkedParamIndex = i;
    simple.name = my_string("isBetweenParam_") + std::to_string(i).c_str();
    simple.isOutput = false;
    // The count is the index the twin is about to get, so this has to come before Add. The
    // reference to the simple parameter is not used afterwards, when the array may have grown.
    simple.linkedParamIndex = parameters.count;
    parameters.Add(twin);
  }
}

bool TSampleParameters::checkParameterCompatibility() const {
  // The hidden fraction of a paraminrange parameter never appears in a
  // template; its public name is checked through its twin.
  MY_TArrayAsVector<my_string> names;
  for (int i = 0; i < parameters.count; ++i) {
    TParameter const& p = parameters[i];
    if (!p.isComplex && p.isParamInRange && p.linkedParamIndex >= 0) continue;
    names.Add(p.name);
  }
  return checkNamesDoNotOverlap(names, std::cerr);
}

bool TSampleParameters::drawParameterValues(GlobalRandom& ran) {
  for (int i = 0; i < parameters.count; ++i) {
    TParameter& p = parameters[i];
    // Simple parameters fill the front of the array, so the first complex one ends the draws.
    if (p.isComplex) break;
    // A log-uniform prior whose lower bound is a parameter now at 0 and whose upper bound is 100
    // gives NaN and is caught here.
    if (!std::isfinite(p.generateRandomValue(ran, this))) {
      std::cerr << "The prior of parameter " << p.name << " gives " << p.value << " for bounds " << p.minValue
                << " and " << p.maxValue << ": this set of parameter values is not used" << std::endl;
      return VLM_FAILED(false);
    }
  }
  return computeComplexParameters();
}

bool TSampleParameters::computeComplexParameters() {
  for (int i = 0; i < parameters.count; ++i) {
    TParameter& p = parameters[i];
    if (!p.isComplex) continue;
    // An empty equation is reported but does not fail the set, and the value stays as it was. The
    // file reader refuses such equations, so none comes from there.
    if (p.equation.empty()) {
      std::cerr << "Equation for parameter " << p.name << " is empty " << std::endl;
      continue;
    }
    if (!std::isfinite(p.calcEquation(parameters))) {
      std::cerr << "Complex parameter " << p.name << " = " << p.equation << " gives " << p.value
                << " for the current values: this set of parameter values is not used" << std::endl;
      return VLM_FAILED(false);
    }
  }
  return true;
}

void TSampleParameters::writeParameters(int index, std::ostream& os, bool header, bool lhoodColumns) const {
  if (index >= 0) {
    if (header)
      os << "Param#\t";
    else
      os << index << "\t";
  }
  // Hidden parameters are skipped, so the tab depends on whether a column was already written, not
  // on i. Header and value lines pass through the same tests, which keeps their columns aligned.
  bool first = true;
  for (int i = 0; i < parameters.count; ++i) {
    TParameter const& p = parameters[i];
    if (!p.isOutput) continue;
    if (!first) os << "\t";
    first = false;
    if (header)
      os << p.name;
    else
      writeTableValue(os, p, 7);
  }
  if (isReferenceParameters) {
    if (header)
      os << "\tRescaling_Factor";
    else
      os << "\t" << rescalingFactor;
  }
  if (header && lhoodColumns) os << "\tMaxEstLhood" << "\tMaxObsLhood";
}

void TSampleParameters::writeAllSimpleParameters(std::ostream& os, bool header) const {
  for (int i = 0; i < numSimpleParams; ++i) {
    TParameter const& simple = parameters[i];
    // The twin supplies the public name and the computed value. isOutput is not consulted, so
    // parameters marked "hide" are listed too.
    TParameter const& p = simple.isParamInRange && simple.linkedParamIndex >= 0 ? parameters[simple.linkedParamIndex]
                                                                                : simple;
    if (i > 0) os << "\t";
    if (header)
      os << p.name;
    else
      writeTableValue(os, p, 10);
  }
}

void TSampleParameters::write(std::ostream& os) const {
  if (parameters.count == 0) {
    os << "No parameters defined\n";
    return;
  }
  os << "[PARAMETERS]\n";
  for (int k = 0; k < parameters.count; ++k) {
    // The listing counts from 1, the array from 0. It includes hidden parameters, so a
    // paraminrange one shows up twice, as isBetweenParam_ and as its twin.
    os << "Par. " << (k + 1) << ":\t";
    parameters[k].write(os);
    os << "\n";
  }
}
