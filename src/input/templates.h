// Template models: a model file in which parameter names stand where numbers
// would be. Before each model read the names are replaced by value texts taken
// from a draw of the priors, a row of a definition file (.def), a file of
// initial values (.pv) or the current values of the maximisation.
//
// Substitution is one pass over the template: at each position the longest
// parameter name that starts there is replaced by its value text, and the
// scan resumes after the name, so an inserted value is never scanned again
// (a name "e" cannot hit the "e" of "1.0e-03" inserted for another name, and
// NANC is never split by the replacement of N). Names occur anywhere, inside
// words and comments too.
#pragma once

#include <string>
#include <string_view>

#include "core/arrays.h"
#include "core/my_string.h"
#include "parameters/parameters.h"

// One value text per parameter, in the order of the parameter set (and of
// TSimSettings::paramNames).
class TParamValues : public MY_TArrayAsVector<my_string> {
public:
  TParamValues() = default;
  // Formats every parameter's value ("%.0f" for integers, "%.15e" otherwise).
  explicit TParamValues(MY_TArrayAsVector<TParameter> const& params);
};

// Writes into out the template text with the first numNames names replaced by
// the value text of the same index. When two names are equal (a paraminrange
// parameter and its twin), the later one wins: its value is the one the model
// uses. Returns false when the result would be longer than a model text may
// be (my_string::maxLength), after a message naming the template.
[[nodiscard]] bool substituteParameterValues(std::string_view tplText, MY_TArrayAsVector<my_string> const& names,
                                             int numNames, TParamValues const& values, std::string& out,
                                             char const* tplName);
