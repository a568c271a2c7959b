// One parameter: its line of the estimation file, its prior draw, its listing.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/random.h"
#include "parameters/parameter_text.h"
#include "parameters/parameters.h"

using vlm_params::isWholeNumber;
using vlm_params::lowerCase;
using vlm_params::onLine;
using vlm_params::splitWords;

namespace {

// Turns one line of the estimation file into a parameter and later gives that parameter its
// values. The readers split a line into words, take out the keywords wherever they stand, then
// check the remaining fields in order and stop at the first bad one. A bound written as a name
// becomes an index into the earlier parameters, so a draw relies on those having been drawn
// already. Names are matched by substring, which is unambiguous as long as no name lies inside
// another, the condition that checkNamesDoNotOverlap tests.
bool isKeyword(std::string const& word) {
  const std::string lower = lowerCase(word);
  return lower == "output" || lower == "hide" || lower == "reference" || lower == "bounded" ||
         lower == "paraminrange";
}

// 0 or 1 written as a whole number; -1 for anything else.
int readIsInt(std::string const& word) {
  if (word == "0") return 0;
  if (word == "1") return 1;
  return -1;
}

}  // namespace

// With N1 and N10 declared in that order, the text "N10" gives index 0, because N1 occurs in it
// and comes first. Such pairs of names are refused once the whole file has been read.
int getParamId(my_string const& text, MY_TArrayAsVector<TParameter> const& params) {
  for (int p = 0; p < params.count; ++p)
    if (text.contains(params[p].name)) return p;
  return -1;
}

// Compares each pair once and goes on after a hit, so one run reports every conflict. Two equal
// names contain each other and are reported too.
bool checkNamesDoNotOverlap(MY_TArrayAsVector<my_string> const& names, std::ostream& err) {
  bool ok = true;
  for (int i = 0; i < names.count; ++i)
    for (int j = i + 1; j < names.count; ++j) {
      if (!names[i].contains(names[j]) && !names[j].contains(names[i])) continue;
      err << "\nERROR: Parameters " << names[i] << " and " << names[j] << " are incompatible\n"
          << "\tas one is a subset of the other, which can lead to errors during parameter estimations\n"
          << "\tPlease correct the tpl file accordingly" << std::endl;
      ok = false;
    }
  return ok;
}

my_string formatParameterValue(double value, int isInt) {
  char text[512];
  // The largest double takes 309 digits with "%.0f", so 512 characters are enough. In the other
  // format 0.5 becomes 5.000000000000000e-01.
  std::snprintf(text, sizeof text, isInt ? "%.0f" : "%.15e", value);
  return my_string(text);
}

// Keywords are collected from the whole line before any field is checked, because the handling of
// the bounds depends on paraminrange, which may stand after them.
int TParameter::readSimpleParameter(my_string const& line, int lineNo, TSampleParameters* params) {
  my_string bare = line;
  bare.remove_comments();
  bare.remove_blanks();
  if (bare.empty()) return 0;

  // Keywords are whole words anywhere on the line; the other words are the
  // five fields in order.
  std::vector<std::string> fields;
  isOutput = true;
  bool sawOutput = false;
  for (std::string const& word : splitWords(line.c_str())) {
    if (!isKeyword(word)) {
      fields.push_back(word);
      continue;
    }
    const std::string keyword = lowerCase(word);
    if (keyword == "output") sawOutput = true;
    if (keyword == "hide" && !sawOutput) isOutput = false;
    if (keyword == "reference") {
      isReference = true;
      // This flag is shared by all parameter sets, and writeParameters adds the rescaling column
      // when it is set.
      TSampleParameters::isReferenceParameters = true;
    }
    if (keyword == "bounded") isBounded = true;
    if (keyword == "paraminrange") isParamInRange = isBounded = true;
  }
  // "output" wins over "hide" in either order: the loop ignores a "hide" that follows it, and this
  // line undoes one that came before.
  if (sawOutput) isOutput = true;

  isInt = fields.empty() ? -1 : readIsInt(fields[0]);
  // A line with nothing but keywords has no fields and is refused here as well, before the count
  // of fields is tested.
  if (isInt < 0) {
    std::cerr << "Incorrect value for isInt in est file on line " << lineNo << std::endl;
    throw TException("Incorrect value for parameter isInt", EXCEPTION::error);
  }
  if (fields.size() < 5)
    throw TException(onLine("A simple parameter needs five fields (isInt name distribution min max), found " +
                                std::to_string(fields.size()),
                            lineNo),
                     EXCEPTION::error);
  name = fields[1].c_str();
  const std::string distributionText = lowerCase(fields[2]);
  // "logunif" also contains "unif", so it has to be tested first or a log-uniform prior would be
  // taken for a uniform one.
  if (distributionText.find("logunif") != std::string::npos) {
    distribution = 1;
  } else if (distributionText.find("unif") != std::string::npos) {
    distribution = 0;
  } else {
    std::cerr << "Incorrect value for distribution type in est file on line " << lineNo << std::endl;
    throw TException("Incorrect value for distribution type in est file ", EXCEPTION::error);
  }

  MY_TArrayAsVector<TParameter> const& earlier = params->parameters;
  // Reads one bound. The name of an earlier parameter is tried first and leaves the number
  // untouched, as its value is looked up at each draw; any other text must be a number in full.
  const auto readEnd = [&](std::string const& text, bool& isParam, int& index, double& number, double& constant,
                           char const* which, char const* overflowMessage) {
    index = getParamId(my_string(text.c_str()), earlier);
    isParam = index >= 0;
    if (isParam) return;
    if (!isWholeNumber(text))
      throw TException(onLine(std::string("The ") + which + " \"" + text + "\" of parameter " + name.c_str() +
                                  " is neither a number nor the name of an earlier parameter",
                              lineNo),
                       EXCEPTION::error);
    number = convert_string_to_double(text.c_str(), overflowMessage);
    // The constant keeps the number as written, since a paraminrange draw overwrites minValue and
    // maxValue with its sorted range.
    if (isParamInRange) constant = number;
  };
  readEnd(fields[3], minIsParam, minParamIndex, minValue, minConstant, "minimum", "Incorrect value for min in est file ");
  readEnd(fields[4], maxIsParam, maxParamIndex, maxValue, maxConstant, "maximum", "Incorrect value for max in est file ");

  // Two numeric bounds can be checked for good at reading time. A bound given as a parameter
  // changes from draw to draw, so its range is worked out in generateRandomValue.
  if (!minIsParam && !maxIsParam) {
    // A reversed range is a typing error more often than an intent: say so
    // rather than draw from a range the user did not write.
    if (minValue > maxValue)
      throw TException(onLine("The minimum " + fields[3] + " of parameter " + name.c_str() + " is above its maximum " +
                                  fields[4],
                              lineNo),
                       EXCEPTION::error);
    if (distribution == 1 && minValue <= 0.0)
      throw TException(onLine("The log-uniform prior of parameter " + std::string(name.c_str()) +
                                  " needs a minimum above 0, not " + fields[3],
                              lineNo),
                       EXCEPTION::error);
    // For logunif from 10 to 1000 the width is 3 - 1 = 2 decades; for unif it would be 990.
    rangeWidth = distribution == 1 ? std::log10(maxValue) - std::log10(minValue) : maxValue - minValue;
  } else if (distribution == 1 && ((!minIsParam && minValue <= 0.0) || (!maxIsParam && maxValue <= 0.0))) {
    // With one bound a parameter, just the numeric one can be tested here.
    throw TException(onLine("The log-uniform prior of parameter " + std::string(name.c_str()) +
                                " needs bounds above 0",
                            lineNo),
                     EXCEPTION::error);
  }

  // A paraminrange parameter needs at least one end that is a parameter. This case returns -1
  // instead of throwing, and readEstimationFile then gives up on the file.
  if (isParamInRange && !minIsParam && !maxIsParam) {
    std::cerr << "\nBoundary parameter for simple parameter \"" << name
              << "\" not defined yet. Impossible to estimate it. Check your est file. \n"
              << std::endl;
    return -1;
  }
  return 1;
}

int TParameter::readComplexParameter(my_string& line, MY_TArrayAsVector<TParameter> const& params, int lineNo,
                                     std::span<std::string const> laterNames) {
  my_string bare = line;
  bare.remove_comments();
  bare.remove_blanks();
  if (bare.empty()) return 0;

  std::vector<std::string> words;
  isOutput = true;
  bool sawOutput = false;
  for (std::string const& word : splitWords(line.c_str())) {
    const std::string lower = lowerCase(word);
    if (lower == "output") {
      sawOutput = true;
    } else if (lower == "hide") {
      isOutput = false;
    } else {
      words.push_back(word);
    }
  }
  if (sawOutput) isOutput = true;

  isInt = words.empty() ? -1 : readIsInt(words[0]);
  if (isInt < 0) {
    std::cerr << "Incorrect value for isInt in parameter definition on line " << lineNo << std::endl;
    throw TException("Incorrect value for isInt in parameter definition file ", EXCEPTION::error);
  }
  // The equals sign must be in the third word, so "0 N2 = N1*2" and "0 N2 =N1*2" are read, while
  // "0 N2=N1*2" has too few words and is refused.
  if (words.size() < 3 || words[2].find('=') == std::string::npos) {
    std::cerr << "Missing \"=\" assignement of complex parameter on line " << lineNo << std::endl;
    throw TException("Missing \"=\" assignement of complex parameter  ", EXCEPTION::error);
  }
  name = words[1].c_str();
  // Takes what follows the first "=" and joins the later words without blanks: "= N1 * 2" gives
  // "N1*2". A later "!=" in a condition is kept.
  std::string rhs = words[2].substr(words[2].find('=') + 1);
  for (size_t w = 3; w < words.size(); ++w) rhs += words[w];
  equation = rhs.c_str();
  isComplex = true;
  if (equation.empty())
    throw TException(onLine("The equation of complex parameter " + std::string(name.c_str()) + " is empty", lineNo),
                     EXCEPTION::error);
  // The parser does not know the line number, so its message is thrown again with the line added
  // and the same severity.
  try {
    (void)dissectEquation(params, laterNames);
  } catch (TException const& e) {
    throw TException(onLine(e.message.c_str(), lineNo), e.severity);
  }
  // An equation made of numbers alone is refused. The two values of a conditional do not count, so
  // its condition must involve a parameter.
  if (!involvesParam) {
    char message[1024];
    std::snprintf(message, sizeof message,
                  "Equation %s does not involve any previously defined parameter. Aborting computations\n",
                  equation.c_str());
    throw TException(message, EXCEPTION::error);
  }
  return 1;
}

// Needs the current values of the parameters that serve as bounds, hence the draw in array order
// by drawParameterValues.
double TParameter::generateRandomValue(GlobalRandom& ran, TSampleParameters* params) {
  if (isParamInRange) {
    // One uniform is consumed here even when both ends are equal, unlike in the other branch;
    // changing that would shift all later draws of the same random sequence.
    const double u = ran.nextUniform();
    inRangeFraction = u;
    // The distribution is not used in this branch: the fraction is linear and counts from the
    // lower end. Ends 200 and 100 with u = 0.25 give 100 + 0.25 * 100 = 125.
    double lo = minIsParam ? (*params)[minParamIndex].value : minConstant;
    double hi = maxIsParam ? (*params)[maxParamIndex].value : maxConstant;
    if (lo > hi) std::swap(lo, hi);
    minValue = lo;
    maxValue = hi;
    rangeWidth = hi - lo;
    value = lo + u * (hi - lo);
  } else {
    if (minIsParam || maxIsParam) {
      if (minIsParam) minValue = (*params)[minParamIndex].value;
      if (maxIsParam) maxValue = (*params)[maxParamIndex].value;
      if (minValue > maxValue) std::swap(minValue, maxValue);
      rangeWidth = distribution == 1 ? std::log10(maxValue) - std::log10(minValue) : maxValue - minValue;
    }
    // A range of a single value takes no random number.
    if (minValue == maxValue) {
      value = minValue;
    } else if (distribution == 0) {
      value = minValue + rangeWidth * ran.nextUniform();
    } else {
      const double u = ran.nextUniform();
      // Uniform on the log10 scale, with exp(x * ln 10) serving as 10^x. From 10 to 1000 with u =
      // 0.5, x = 1 + 0.5 * 2 = 2 and the value is 100.
      value = std::exp((std::log10(minValue) + u * (std::log10(maxValue) - std::log10(minValue))) * std::log(10.0));
    }
  }
  // The model receives "%.0f" of an integer parameter; rounding here lets the
  // complex parameters be computed from that same value.
  if (isInt) value = std::nearbyint(value);
  return value;
}

void TParameter::updateInBetweenParamBoundaries(TSampleParameters& params) {
  if (minIsParam) minValue = params[minParamIndex].value;
  if (maxIsParam) maxValue = params[maxParamIndex].value;
  if (minValue > maxValue) std::swap(minValue, maxValue);
  searchMin = minValue;
  searchMax = maxValue;
  // The search width is the plain difference even for a log-uniform prior, whereas rangeWidth is
  // then measured in log10 units.
  searchWidth = maxValue - minValue;
}

void TParameter::write(std::ostream& os) const {
  os << isInt << "\t" << name << "\t";
  if (isComplex)
    os << "=\t" << equation;
  else
    os << (distribution == 1 ? "log10unif" : "unif") << "\t" << minValue << "\t" << maxValue;
  os << (isOutput ? "\toutput" : "\thide");
  os << (isComplex ? "\t(complex parameter)" : "\t(simple parameter)");
}
