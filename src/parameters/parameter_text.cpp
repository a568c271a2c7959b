/*
 * Cuts lines into words, tests and lower-cases them, and words the reading errors. The functions
 * keep no state and work on the text they are given.
 */
#include "parameters/parameter_text.h"

#include <cctype>

namespace vlm_params {

std::vector<std::string> splitWords(std::string_view line) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t' || line[i] == '\r')) ++i;
    const size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t' && line[i] != '\r') ++i;
    // Trailing blanks leave start at the end of the line, and this test keeps them from adding an
    // empty word.
    if (i > start) words.emplace_back(line.substr(start, i - start));
  }
  return words;
}

bool isWholeNumber(std::string_view text) {
  size_t i = 0;
  // The cast matters because std::isdigit is undefined for negative char values.
  const auto digitAt = [&](size_t k) { return k < text.size() && std::isdigit(static_cast<unsigned char>(text[k])); };
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  bool digits = false;
  while (digitAt(i)) ++i, digits = true;
  if (i < text.size() && text[i] == '.') {
    ++i;
    while (digitAt(i)) ++i, digits = true;
  }
  // One digit on either side of the point is enough: "5." and ".5" pass, "." does not.
  if (!digits) return false;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
    if (!digitAt(i)) return false;
    while (digitAt(i)) ++i;
  }
  // Leftover text refuses the number: "10x" stops at index 2 of 3.
  return i == text.size();
}

std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower;
}

my_string onLine(std::string const& what, int lineNo) {
  const std::string text = what + " on line " + std::to_string(lineNo);
  return my_string(text.c_str());
}

}  // namespace vlm_params
