// Template substitution, template files and the value sets of the template
// mode (estimation draws, definition files, initial values).
#include "input/templates.h"

#include <array>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "core/errors.h"
#include "core/random.h"
#include "input/sim_settings.h"

// Turns a template and sets of value texts into model text. The readers fill paramNames and
// paramValueSets from an estimation file with draws or initial values, or from the rows of a
// definition file; the createParFile methods then pass one set to the substitution and write the
// result to disk or read it back from memory. Names and values are paired by index alone, so names
// must be loaded before sets are added, and both must follow parameter order: simple parameters
// first, complex ones after them.
TParamValues::TParamValues(MY_TArrayAsVector<TParameter> const& params)
    : MY_TArrayAsVector<my_string>(params.count, 10) {
  for (int i = 0; i < params.count; ++i) Add(formatParameterValue(params[i].value, params[i].isInt));
}

// Text between matches is copied in stretches, and copiedUpTo marks how much of the template is
// already in out. With N = 100 and NANC = 500, "NANC N" becomes "500 100": at position 0 both
// names match and the longer one is kept.
bool substituteParameterValues(std::string_view tplText, MY_TArrayAsVector<my_string> const& names, int numNames,
                               TParamValues const& values, std::string& out, char const* tplName) {
  out.clear();
  out.reserve(tplText.size() + tplText.size() / 4);
  // Names by their first byte, so that most positions are passed with one lookup.
  std::array<bool, 256> starts{};
  // The smallest of the three counts bounds every index used below, so a name without a value
  // stays in the text unchanged.
  const int n = std::min(numNames, std::min(names.count, values.count));
  // Empty names are left out here and again in the matching loop: a match of length 0 would not
  // move i forward.
  for (int k = 0; k < n; ++k)
    if (names[k].len() > 0) starts[static_cast<unsigned char>(names[k][0])] = true;

  size_t copiedUpTo = 0;
  size_t i = 0;
  while (i < tplText.size()) {
    if (!starts[static_cast<unsigned char>(tplText[i])]) {
      ++i;
      continue;
    }
    int best = -1;
    size_t bestLength = 0;
    for (int k = 0; k < n; ++k) {
      const size_t length = static_cast<size_t>(names[k].len());
      // The test against the end of the template keeps memcmp inside the text when a name could
      // only match past its end.
      if (length == 0 || length < bestLength || i + length > tplText.size()) continue;
      if (std::memcmp(tplText.data() + i, names[k].c_str(), length) != 0) continue;
      best = k;  // equal lengths: the later name wins
      bestLength = length;
    }
    if (best < 0) {
      ++i;
      continue;
    }
    out.append(tplText.substr(copiedUpTo, i - copiedUpTo));
    out.append(values[best].c_str(), static_cast<size_t>(values[best].len()));
    // The jump is measured in the template, by the length of the name and not of the value, so the
    // next stretch starts right after the replaced name.
    i += bestLength;
    copiedUpTo = i;
  }
  out.append(tplText.substr(copiedUpTo));
  // The length is known only when all values are in, since a value may be longer or shorter than
  // its name. On failure out still holds the text that is too long.
  if (out.size() > static_cast<size_t>(my_string::maxLength)) {
    std::cerr << "The model written from template \"" << tplName << "\" would be longer than "
              << my_string::maxLength << " characters" << std::endl;
    return VLM_FAILED(false);
  }
  return true;
}

namespace {

// False means that the file could not be opened, and text is then untouched; no message is
// written, so reporting is left to the caller. An empty file gives true and an empty text.
bool readWholeFile(char const* path, std::string& text) {
  std::ifstream file(path, std::ios::in | std::ios::binary);
  if (!file) return false;
  std::ostringstream s;
  s << file.rdbuf();
  text = s.str();
  return true;
}

// Writes text to path whole: under a temporary name first, renamed when complete.
bool writeWholeFile(char const* path, std::string_view text) {
  // The temporary file lies in the folder of path, so the rename stays within one file system, and
  // a failed write leaves an existing file at path as it was.
  const std::string part = std::string(path) + ".part";
  {
    std::ofstream file(part, std::ios::out | std::ios::binary | std::ios::trunc);
    if (!file) {
      std::cerr << "Unable to write file \"" << path << "\"" << std::endl;
      return VLM_FAILED(false);
    }
    file.write(text.data(), static_cast<std::streamsize>(text.size()));
    // Closing flushes what is still buffered, so a write error such as a full disk may show only
    // now; the stream is therefore tested again after the close.
    file.close();
    if (!file) {
      std::remove(part.c_str());
      std::cerr << "Unable to write file \"" << path << "\"" << std::endl;
      return VLM_FAILED(false);
    }
  }
  if (std::rename(part.c_str(), path) != 0) {
    std::remove(part.c_str());
    std::cerr << "Unable to write file \"" << path << "\"" << std::endl;
    return VLM_FAILED(false);
  }
  return true;
}

// The public name of parameter i: a paraminrange simple parameter is known by its twin's name.
my_string publicName(TSampleParameters const& set, int i) {
  TParameter const& p = set[i];
  // Complex parameters keep their own name, and so does a simple one with a negative
  // linkedParamIndex, which has no twin to borrow from.
  if (!p.isComplex && p.isParamInRange && p.linkedParamIndex >= 0) return set[p.linkedParamIndex].name;
  return p.name;
}

// A paraminrange simple parameter given a value: its fraction of the current
// range, which the twin turns back into the value. False when outside the range.
bool setInRangeFraction(TSampleParameters& set, int i) {
  TParameter& p = set[i];
  if (!p.isParamInRange) return true;
  // A bound that is itself a parameter is taken from that parameter's current value and stored in
  // p, so all values must be assigned before the first call. With bounds 100 and 500, a value of
  // 200 gives (200 - 100) / 400 = 0.25.
  const double lo = p.minIsParam ? (p.minValue = set[p.minParamIndex].value) : p.minValue;
  const double hi = p.maxIsParam ? (p.maxValue = set[p.maxParamIndex].value) : p.maxValue;
  // A range of zero width would divide by zero, so the fraction is fixed at 1.
  if (hi == lo) {
    p.inRangeFraction = 1.0;
    return true;
  }
  p.inRangeFraction = (p.value - lo) / (hi - lo);
  return p.inRangeFraction >= 0.0 && p.inRangeFraction <= 1.0;
}

std::string lineMessage(char const* kind, my_string const& file, int lineNo) {
  return std::string("Error in ") + kind + " \"" + file.c_str() + "\" on line " + std::to_string(lineNo) + ": ";
}

// Names that one template will receive, paraminrange parameters by their public name.
void appendParameterNames(TSampleParameters const& set, int from, MY_TArrayAsVector<my_string>& names) {
  // The start index lets readDefinitionFile append just the complex parameters behind its header
  // names, while readEstimationFile passes 0 to list the whole set.
  for (int i = from; i < set.numParams(); ++i) names.Add(publicName(set, i));
}

}  // namespace

// ---------------------------------------------------------------------------

bool TSimSettings::scanTplFile(char const* tplName) {
  std::ifstream file(tplName, std::ios::in | std::ios::binary);
  if (!file) return false;
  my_string line;
  // The line is searched before more is tested, so text that arrives together with a false result
  // is still looked at.
  for (bool more = true; more;) {
    more = line.read_line(file);
    if (line.contains("FREQ")) return true;
  }
  return false;
}

// Rebuilds the name list in the order of the parameters just read and drops the old value sets,
// which were paired with the earlier names.
bool TSimSettings::readEstimationFile(my_string const& estName) {
  if (!sampleParameters.readEstimationFile(estName)) return VLM_FAILED(false);
  paramNames.Flush();
  appendParameterNames(sampleParameters, 0, paramNames);
  numParamNames = paramNames.count;
  paramValueSets.Flush();
  paramValueSets.ResizeCarefully(numIterations + 1);
  paramValueSets.ownsItems = true;
  return true;
}

// If the absolute path cannot be formed, the name is kept as given. For "in/model.tpl",
// genParFileName becomes "model.par".
void TSimSettings::resolveTemplatePath() {
  std::error_code ec;
  const std::filesystem::path absolute = std::filesystem::absolute(tplFileName.c_str(), ec);
  tplFilePath = ec ? tplFileName : my_string(absolute.lexically_normal().c_str());
  my_string generic = tplFileName;
  generic.remove_path();
  generic.remove_extension();
  genParFileName = generic + ".par";
}

// Works in three stages: load all lines, check the header, convert the rows. A false return can
// leave the new names and the earlier rows loaded, so the caller must not go on to produce models
// from them.
bool TSimSettings::readDefinitionFile(my_string const& defName, my_string const& tplName, bool const& simpleParamsOnly) {
  (void)tplName;
  std::ifstream file(defName.c_str(), std::ios::in | std::ios::binary);
  if (!file) return VLM_FAILED(false);

  std::vector<std::string> lines;
  for (std::string line; std::getline(file, line);) lines.push_back(line);
  // Extraction with >> treats tabs, spaces and carriage returns alike, so files with Windows line
  // ends give the same words although the file is opened in binary mode, and a blank row gives no
  // words.
  const auto words = [](std::string const& line) {
    std::vector<std::string> result;
    std::istringstream in(line);
    for (std::string w; in >> w;) result.push_back(w);
    return result;
  };

  const std::vector<std::string> header = lines.empty() ? std::vector<std::string>() : words(lines[0]);
  if (header.empty()) {
    std::cerr << lineMessage("definition file", defName, 1) << "the first line must list the parameter names"
              << std::endl;
    return VLM_FAILED(false);
  }
  paramNames.Flush();
  for (std::string const& w : header) paramNames.Add(my_string(w.c_str()));
  const int numHeaderNames = static_cast<int>(header.size());
  if (simpleParamsOnly) {
    if (numHeaderNames != sampleParameters.numSimpleParams) {
      std::cerr << lineMessage("definition file", defName, 1) << numHeaderNames << " names, but the estimation file has "
                << sampleParameters.numSimpleParams << " simple parameters (with -F the header lists them all, in order)"
                << std::endl;
      return VLM_FAILED(false);
    }
    for (int j = 0; j < numHeaderNames; ++j) {
      const my_string expected = publicName(sampleParameters, j);
      // The comparison uses public names because the header lists a paraminrange parameter under
      // the name of its twin.
      if (!(expected == header[static_cast<size_t>(j)].c_str())) {
        std::cerr << lineMessage("definition file", defName, 1) << "parameter #" << (j + 1) << " is "
                  << header[static_cast<size_t>(j)] << ", but in the estimation file it is " << expected << std::endl;
        return VLM_FAILED(false);
      }
    }
    // The complex names go behind the simple ones, in the order in which their computed values are
    // appended to each row. A twin thus comes after its simple parameter, and its value is the one
    // substituted.
    appendParameterNames(sampleParameters, numHeaderNames, paramNames);
  }
  // The check runs after the complex names are added, so that clashes between them and the header
  // names are found too.
  if (!checkNamesDoNotOverlap(paramNames, std::cerr)) {
    std::cerr << "(names of definition file \"" << defName << "\", line 1)" << std::endl;
    return VLM_FAILED(false);
  }
  numParamNames = simpleParamsOnly ? sampleParameters.numParams() : numHeaderNames;
  numIterations = 0;
  paramValueSets.Flush();
  paramValueSets.ownsItems = true;

  // Rows are computed in a copy, so sampleParameters keeps its values if a row is refused. With
  // simpleParamsOnly it takes over the state of the last row once all rows are accepted.
  TSampleParameters working = sampleParameters;
  for (size_t l = 1; l < lines.size(); ++l) {
    const int lineNo = static_cast<int>(l) + 1;
    const std::vector<std::string> row = words(lines[l]);
    if (row.empty()) continue;
    if (static_cast<int>(row.size()) < numHeaderNames) {
      std::cerr << lineMessage("definition file", defName, lineNo) << row.size() << " values for " << numHeaderNames
                << " parameter names" << std::endl;
      return VLM_FAILED(false);
    }
    // Until paramValueSets takes ownership at Add, each error path must delete this set itself.
    auto* values = new TParamValues();
    // Values from the file keep their text as typed; just the computed ones below are formatted.
    for (int j = 0; j < numHeaderNames; ++j) values->Add(my_string(row[static_cast<size_t>(j)].c_str()));
    if (simpleParamsOnly) {
      for (int j = 0; j < numHeaderNames; ++j) {
        std::string const& text = row[static_cast<size_t>(j)];
        char* end = nullptr;
        const double v = std::strtod(text.c_str(), &end);
        // The number must use up the whole word: "12abc" is refused, and so are "inf", "nan" and
        // values that overflow, such as "1e999".
        if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) {
          std::cerr << lineMessage("definition file", defName, lineNo) << "value \"" << text << "\" of parameter "
                    << header[static_cast<size_t>(j)] << " is not a number" << std::endl;
          delete values;
          return VLM_FAILED(false);
        }
        working[j].value = v;
      }
      // A separate loop after all values are stored, because the bound of one parameter may be the
      // value of another further along the row.
      for (int j = 0; j < numHeaderNames; ++j)
        if (!setInRangeFraction(working, j)) {
          std::cerr << lineMessage("definition file", defName, lineNo) << "parameter " << header[static_cast<size_t>(j)]
                    << " is outside the range of values defined in the estimation file" << std::endl;
          delete values;
          return VLM_FAILED(false);
        }
      // Needs the fractions set just above, from which a twin recovers its value.
      if (!working.computeComplexParameters()) {
        std::cerr << lineMessage("definition file", defName, lineNo) << "the complex parameters cannot be computed"
                  << std::endl;
        delete values;
        return VLM_FAILED(false);
      }
      for (int j = numHeaderNames; j < working.numParams(); ++j)
        values->Add(formatParameterValue(working[j].value, working[j].isInt));
    }
    paramValueSets.Add(values);
    ++numIterations;
  }
  if (numIterations == 0) {
    std::cerr << "Definition file \"" << defName << "\" holds no row of parameter values" << std::endl;
    return VLM_FAILED(false);
  }
  if (simpleParamsOnly) sampleParameters = working;

  if (consoleOutput) {
    std::cout << "\n\nDefinition file contains...\n";
    for (int k = 0; k < paramNames.count; ++k) std::cout << paramNames[k] << "\t";
    std::cout << "\n";
    for (int r = 0; r < paramValueSets.count; ++r) {
      TParamValues const& row = *paramValueSets[r];
      for (int k = 0; k < row.count; ++k) std::cout << row[k] << "\t";
      std::cout << "\n";
    }
    std::cout << "\n";
    working.write(std::cout);
  }
  return true;
}

// Each success appends one set and leaves the drawn values in sampleParameters; a failed draw
// appends nothing.
bool TSimSettings::drawParametersFromDistributions(GlobalRandom& ran) {
  if (numParamNames == 0) return VLM_FAILED(false);
  if (!sampleParameters.drawParameterValues(ran)) return VLM_FAILED(false);
  paramValueSets.ownsItems = true;
  paramValueSets.Add(new TParamValues(sampleParameters.parameters));
  return true;
}

// Names are compared first, then values are converted, ranges checked and complex parameters
// computed. A refused file adds no value set but may already have changed values in
// sampleParameters.
int TSimSettings::readParametersFromFile() {
  std::ifstream file(initValuesFileName.c_str(), std::ios::in | std::ios::binary);
  if (!file) {
    std::cerr << "Unable to read initial parameter values in file " << initValuesFileName
              << ". Using random initial parameter values instead ...\n";
    return 0;
  }
  // The program writes these files with tabs: any white space separates.
  std::string namesLine, valuesLine;
  std::getline(file, namesLine);
  std::getline(file, valuesLine);
  std::vector<std::string> names, values;
  {
    std::istringstream in(namesLine);
    for (std::string w; in >> w;) names.push_back(w);
    std::istringstream vin(valuesLine);
    for (std::string w; vin >> w;) values.push_back(w);
  }
  const int numSimple = sampleParameters.numSimpleParams;
  for (int j = 1; j <= numSimple; ++j) {
    // A missing name becomes an empty word and is compared like the others. Names beyond the
    // simple parameters are not compared, so the file may list complex ones as well.
    const std::string word = j <= static_cast<int>(names.size()) ? names[static_cast<size_t>(j - 1)] : "";
    if (!(paramNames[j - 1] == word.c_str())) {
      std::cerr << "List of parameters in .est file does not match that in initial parameter values file ("
                << initValuesFileName << ")\n"
                << "Parameter #" << j << " in est file is " << paramNames[j - 1] << ", but that in pv file is " << word
                << "\n";
      return VLM_FAILED(-1);
    }
  }
  if (static_cast<int>(values.size()) < numSimple) {
    std::cerr << lineMessage("initial values file", initValuesFileName, 2) << values.size() << " values for "
              << numSimple << " parameters" << std::endl;
    return VLM_FAILED(-1);
  }
  for (int j = 0; j < numSimple; ++j) {
    std::string const& text = values[static_cast<size_t>(j)];
    char* end = nullptr;
    const double v = std::strtod(text.c_str(), &end);
    if (end == text.c_str() || *end != '\0' || !std::isfinite(v)) {
      std::cerr << lineMessage("initial values file", initValuesFileName, 2) << "value \"" << text
                << "\" of parameter " << paramNames[j] << " is not a number" << std::endl;
      return VLM_FAILED(-1);
    }
    sampleParameters[j].value = v;
  }
  // As in readDefinitionFile, ranges wait until every value is stored, because bounds may be
  // parameters.
  for (int j = 0; j < numSimple; ++j)
    if (!setInRangeFraction(sampleParameters, j)) {
      std::cerr << "Parameter " << publicName(sampleParameters, j)
                << " has a value that is outside the range of values defined in est file\n"
                << "Check .pv and .est files \n"
                << std::endl;
      return VLM_FAILED(-1);
    }
  if (!sampleParameters.computeComplexParameters()) return VLM_FAILED(-1);
  paramValueSets.ownsItems = true;
  paramValueSets.Add(new TParamValues(sampleParameters.parameters));
  return 1;
}

bool TSimSettings::createParFileFromTemplateFile(my_string const& tplName, my_string const& parName, int setIndex) {
  std::string tpl;
  if (!readWholeFile(tplName.c_str(), tpl)) return VLM_FAILED(false);
  // setIndex counts from 0 and the message from 1: index 3 with three sets loaded is reported as
  // model 4.
  if (setIndex < 0 || setIndex >= paramValueSets.count) {
    std::cerr << "No parameter values for model " << (setIndex + 1) << " (" << paramValueSets.count
              << " sets of values loaded)" << std::endl;
    return VLM_FAILED(false);
  }
  std::string text;
  if (!substituteParameterValues(tpl, paramNames, numParamNames, *paramValueSets[setIndex], text, tplName.c_str()))
    return VLM_FAILED(false);
  return writeWholeFile(parName.c_str(), text);
}

// For "model.par" the result is "model_maxL.par".
my_string TSimSettings::maxLParFileName() const {
  my_string name = genParFileName;
  name.remove_extension();
  return name + "_maxL.par";
}

bool TSimSettings::createParFileFromTemplateFile(TParamValues& values, bool maxL) {
  std::string tpl;
  // Without a resolved path the template is sought one level up, which fits a working folder that
  // is the output folder directly below the starting one.
  const my_string path = tplFilePath.empty() ? my_string("../") + tplFileName : tplFilePath;
  if (!readWholeFile(path.c_str(), tpl)) return VLM_FAILED(false);
  std::string text;
  if (!substituteParameterValues(tpl, paramNames, numParamNames, values, text, path.c_str())) return VLM_FAILED(false);
  // The temporary returned by maxLParFileName lives until the end of this full expression, so its
  // pointer stays valid during the call.
  return writeWholeFile(maxL ? maxLParFileName().c_str() : genParFileName.c_str(), text);
}

bool TSimSettings::createParFileFromTemplateFileNew(TParamValues& values, bool maxL) {
  // An empty tplText means that the template is not loaded yet. Later calls use the stored text,
  // so changing tplFileName alone has no effect after the first load.
  if (tplText.empty()) {
    const my_string path = tplFilePath.empty() ? my_string("../") + tplFileName : tplFilePath;
    std::string tpl;
    if (!readWholeFile(path.c_str(), tpl)) {
      std::cerr << "Template file \"" << tplFileName << "\" not found. Aborting computations\n" << std::endl;
      return VLM_FAILED(false);
    }
    if (tpl.size() > static_cast<size_t>(my_string::maxLength)) {
      std::cerr << "Template file \"" << tplFileName << "\" is longer than " << my_string::maxLength << " characters"
                << std::endl;
      return VLM_FAILED(false);
    }
    tplText = tpl.c_str();
  }
  // The buffer is a member so that its storage can be used again from one likelihood evaluation to
  // the next.
  if (!substituteParameterValues(std::string_view(tplText.c_str(), static_cast<size_t>(tplText.len())), paramNames,
                                 numParamNames, values, substitutionBuffer, tplFileName.c_str()))
    return VLM_FAILED(false);
  parFileText = substitutionBuffer.c_str();
  if (maxL && !writeWholeFile(maxLParFileName().c_str(), substitutionBuffer)) return VLM_FAILED(false);
  // Chromosome structures are requested only while there are none, so evaluations that find them
  // in place keep using them.
  return readParFileFromString(chromStructures.count == 0, 0);
}

// A row past the last set writes nothing. The tab goes before every item but the first, so none
// trails.
void TSimSettings::writeParametersFromDef(std::ostream& os, int row) {
  if (row < 0) {
    for (int k = 0; k < numParamNames && k < paramNames.count; ++k) os << (k ? "\t" : "") << paramNames[k];
    return;
  }
  if (row >= paramValueSets.count) return;
  TParamValues const& values = *paramValueSets[row];
  for (int k = 0; k < values.count; ++k) os << (k ? "\t" : "") << values[k];
}
