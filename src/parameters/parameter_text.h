// Text helpers shared by the estimation-file reader and the equation parser.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/my_string.h"

namespace vlm_params {

// The blank-separated words of a line (spaces, tabs, carriage returns).
std::vector<std::string> splitWords(std::string_view line);

// True when the whole of text is one decimal number (sign, digits, point,
// exponent with its own sign). An empty text, trailing letters, "1e", "inf"
// or "nan" are not numbers.
bool isWholeNumber(std::string_view text);

// Lower-cased copy.
std::string lowerCase(std::string_view text);

// "text" with the line number appended: the form every reading error takes.
my_string onLine(std::string const& what, int lineNo);

}  // namespace vlm_params
