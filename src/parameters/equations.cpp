// Parsing and evaluation of complex-parameter equations.
//
// The operator is the first of + * / log10 log pow10 exp abs %min% %max% ? -
// found in the equation, in that order, so A/2-1 is A / (2-1) would never be
// read: it is A/B with B = "2-1", which is not a number and is refused. Two
// kinds of character never count as operators: those inside a parameter name
// (a parameter "Nexp" is not the function exp) and the sign of an exponent
// (1e+5 is one number, so N*1e+5 is N times 100000).
#include <algorithm>
#include <cmath>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors.h"
#include "parameters/parameter_text.h"
#include "parameters/parameters.h"

namespace {

using vlm_params::isWholeNumber;

// Turns the text of an equation into one operator with indexed or constant operands, then computes
// it as often as needed. dissectEquation masks the characters that belong to names and exponents,
// looks for the first free operator in table order, and resolves the text on either side to a
// parameter index or a number. The outcome stays in the fields of the parameter, so calcEquation
// needs no further parsing and only reads the current values through those indices. This requires
// that the parameter array keeps its order after dissection, and that the parameters an equation
// uses are evaluated before it. Malformed equations raise a TException while being dissected.
bool isNameChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// Marks the characters of eq that cannot be operators: parameter names
// (longest name at each position) and exponent signs.
std::vector<bool> maskOperands(std::string_view eq, MY_TArrayAsVector<TParameter> const& params,
                               std::span<std::string const> laterNames) {
  // One flag per character of eq, true where findOperator must not match.
  std::vector<bool> covered(eq.size(), false);
  size_t i = 0;
  while (i < eq.size()) {
    size_t longest = 0;
    // Every name is tried at this position and the longest wins, so with parameters N and Nexp the
    // text "Nexp*2" has four characters covered, not one.
    for (int p = 0; p < params.count; ++p) {
      const std::string_view name(params[p].name.c_str(), static_cast<size_t>(params[p].name.len()));
      if (name.size() > longest && eq.substr(i, name.size()) == name) longest = name.size();
    }
    // Names defined further on are masked too. An operand using one then reaches resolveOperand
    // whole and gets the out-of-order message, instead of being split at an operator inside the
    // name.
    for (std::string const& name : laterNames)
      if (name.size() > longest && eq.substr(i, name.size()) == name) longest = name.size();
    if (longest > 0) {
      std::fill(covered.begin() + static_cast<long>(i), covered.begin() + static_cast<long>(i + longest), true);
      // Continues after the name, so no second name can start inside one already matched.
      i += longest;
    } else {
      ++i;
    }
  }
  // The sign needs a digit and an 'e' before it and a digit after it, hence the start at 2 and the
  // k + 1 bound. In "1e+5" the sign is at k = 2.
  for (size_t k = 2; k + 1 < eq.size(); ++k) {
    if ((eq[k] != '+' && eq[k] != '-') || (eq[k - 1] != 'e' && eq[k - 1] != 'E')) continue;
    if (!std::isdigit(static_cast<unsigned char>(eq[k + 1]))) continue;
    // The mantissa before the 'e' must be a number on its own, not the tail of a name such as N1e.
    size_t start = k - 1;
    // Stays false when only dots precede the 'e', so such text is not taken as a mantissa.
    bool digits = false;
    while (start > 0 && (std::isdigit(static_cast<unsigned char>(eq[start - 1])) || eq[start - 1] == '.')) {
      digits = digits || eq[start - 1] != '.';
      --start;
    }
    // For "1e+5" start walks back from 1 to 0 and the '+' is covered. In "N1e+5" it stops behind
    // the N, a name character, so this pass leaves the '+' free to be an operator.
    if (digits && (start == 0 || !isNameChar(eq[start - 1]))) covered[k] = true;
  }
  return covered;
}

// First occurrence of op at or after from whose characters are all free, or npos.
size_t findOperator(std::string_view eq, std::vector<bool> const& covered, std::string_view op, size_t from = 0) {
  // A covered hit only moves the search one character on. With a parameter log_N, "log_N-1" has
  // its "log" at 0 rejected, and the equation ends up as a subtraction split at 5.
  for (size_t pos = eq.find(op, from); pos != std::string_view::npos; pos = eq.find(op, pos + 1)) {
    bool free = true;
    for (size_t k = pos; k < pos + op.size(); ++k) free = free && !covered[k];
    if (free) return pos;
  }
  return std::string_view::npos;
}

// Index of the parameter whose name is exactly text, or -1.
int exactParamId(std::string_view text, MY_TArrayAsVector<TParameter> const& params) {
  // The first match is returned, so if a name occurs twice the lower index is used.
  for (int p = 0; p < params.count; ++p)
    if (text == std::string_view(params[p].name.c_str(), static_cast<size_t>(params[p].name.len()))) return p;
  return -1;
}

// Resolves one operand: a parameter name (index returned) or a whole number
// (constant set, -1 returned). Anything else throws, naming what it is.
int resolveOperand(std::string_view text, MY_TArrayAsVector<TParameter> const& params,
                   std::span<std::string const> laterNames, std::string const& equation, double& constant,
                   char const* overflowMessage) {
  // Names are tried before numbers, so a parameter whose name reads as a number takes precedence
  // over the constant.
  const int id = exactParamId(text, params);
  if (id >= 0) return id;
  const std::string operand(text);
  if (isWholeNumber(text)) {
    char message[512];
    // overflowMessage is a printf format with one %s, which receives the operand. The text is
    // built before the conversion because the converter takes it as an argument.
    std::snprintf(message, sizeof message, overflowMessage, operand.c_str());
    constant = convert_string_to_double(operand.c_str(), message);
    return -1;
  }
  for (std::string const& name : laterNames)
    if (text == name)
      throw TException(my_string(("Equation " + equation + " uses parameter " + operand +
                                  " before it is defined (a circular or out-of-order definition)")
                                     .c_str()),
                       EXCEPTION::error);
  // Must come before the name test: all_of is true for an empty range, so an empty operand, as in
  // "A*", would otherwise be reported as an unknown parameter.
  if (operand.empty())
    throw TException(my_string(("Equation " + equation + " has an empty operand").c_str()), EXCEPTION::error);
  // Only selects the message. "Nx" is reported as an unknown parameter, while "2N" or "A-B" gets
  // the general explanation.
  const bool looksLikeName = std::all_of(operand.begin(), operand.end(), isNameChar) &&
                             !std::isdigit(static_cast<unsigned char>(operand[0]));
  if (looksLikeName)
    throw TException(my_string(("Equation " + equation + " uses unknown parameter " + operand).c_str()),
                     EXCEPTION::error);
  throw TException(my_string(("Equation " + equation + ": \"" + operand +
                              "\" is neither a number nor the name of an earlier parameter (an equation holds one "
                              "operator or function, and a condition is written with <, > or !=)")
                                 .c_str()),
                   EXCEPTION::error);
}

// Links an operator form to the text that spells it in an equation.
struct TFormName {
  TEquationForm form;
  char const* text;
};

// The row order is the search order and decides how an equation is split. log10 stands before log,
// or "log10(N)" would be read as the log of "10(N)"; ? stands before -, so a minus inside a
// condition or value does not split the equation. compBetween stays last because the search loop
// stops there. dissectEquation also finds a function's row from the enumerator value, so both
// orders must change together.
constexpr TFormName kFormsInOrder[] = {
    {TEquationForm::add, "+"},        {TEquationForm::multiply, "*"},  {TEquationForm::divide, "/"},
    {TEquationForm::log10, "log10"},  {TEquationForm::log, "log"},     {TEquationForm::pow10, "pow10"},
    {TEquationForm::exp, "exp"},      {TEquationForm::abs, "abs"},     {TEquationForm::min, "%min%"},
    {TEquationForm::max, "%max%"},    {TEquationForm::conditional, "?"}, {TEquationForm::subtract, "-"},
    {TEquationForm::compBetween, "%compBetween%"}};

}  // namespace

// Fills form and the operand indices and constants that calcEquation reads. Returns 1 on success;
// every failure is a TException. Refuses an empty equation and a parameter that is not complex.
int TParameter::dissectEquation(MY_TArrayAsVector<TParameter> const& params, std::span<std::string const> laterNames) {
  involvesParam = false;
  if (equation.empty()) {
    std::cerr << "Equation for parameter " << name << " is empty " << std::endl;
    char message[512];
    std::snprintf(message, sizeof message, "Equation for parameter %s is empty ", name.c_str());
    throw TException(message, EXCEPTION::error);
  }
  if (!isComplex) {
    std::cerr << "Equation cannot be computed for the simple parameter " << name << std::endl;
    char message[512];
    std::snprintf(message, sizeof message, "Equation cannot be computed for the simple parameter %s", name.c_str());
    throw TException(message, EXCEPTION::error);
  }
  const std::string eqText(equation.c_str(), static_cast<size_t>(equation.len()));
  const std::string_view eq(eqText);
  // Leaves before the operand fields are reset below, which would erase the indices and constants
  // the reader has stored.
  if (eq == "%compBetween%") {  // operands set by the estimation-file reader
    form = TEquationForm::compBetween;
    involvesParam = true;
    isDissected = true;
    return 1;
  }
  const std::vector<bool> covered = maskOperands(eq, params, laterNames);

  form = TEquationForm::none;
  size_t at = std::string_view::npos;
  // Table order counts, not position in the text: "A-B+C" is split at the '+', and its left side
  // "A-B" is then refused unless a parameter has that name.
  for (TFormName const& candidate : kFormsInOrder) {
    if (candidate.form == TEquationForm::compBetween) break;
    at = findOperator(eq, covered, candidate.text);
    if (at != std::string_view::npos) {
      form = candidate.form;
      break;
    }
  }
  // An index of -1 means that the matching constant is used. Resetting everything keeps operands
  // of an earlier dissection from surviving in fields this form does not set.
  minParamIndex = maxParamIndex = trueParamIndex = falseParamIndex = -1;
  minConstant = maxConstant = trueConstant = falseConstant = 0.0;
  // Resolves an operand and records whether it is a parameter; "2*3" leaves involvesParam false.
  const auto operandAt = [&](std::string_view text, double& constant, char const* overflow) {
    const int id = resolveOperand(text, params, laterNames, eqText, constant, overflow);
    if (id >= 0) involvesParam = true;
    return id;
  };

  switch (form) {
    // A lone name or number also ends here, since an equation needs an operator.
    case TEquationForm::none:
      throw TException(my_string(("Equation " + eqText +
                                  " holds no operator or function (+ * / - log10 log pow10 exp abs %min% %max% ?:)")
                                     .c_str()),
                       EXCEPTION::error);
    case TEquationForm::add:
    case TEquationForm::multiply:
    case TEquationForm::divide:
    case TEquationForm::subtract:
    case TEquationForm::min:
    case TEquationForm::max: {
      // Length of the operator text to skip. In "A%min%B" at is 1, so the left operand is "A" and
      // the right one starts at 6 with "B".
      const size_t width = (form == TEquationForm::min || form == TEquationForm::max) ? 5 : 1;
      const std::string_view left = eq.substr(0, at);
      const std::string_view right = eq.substr(at + width);
      // A leading minus is a negation: -N is 0 - N.
      if (form == TEquationForm::subtract && left.empty())
        minConstant = 0.0;
      else
        minParamIndex = operandAt(left, minConstant, "Left term of Equation (%s) cannot be computed");
      maxParamIndex = operandAt(right, maxConstant, "Right term of Equation (%s) cannot be computed");
      break;
    }
    case TEquationForm::log10:
    case TEquationForm::log:
    case TEquationForm::pow10:
    case TEquationForm::exp:
    case TEquationForm::abs: {
      // Works only while each form's enumerator is one more than its row in kFormsInOrder.
      const size_t keyword = std::strlen(kFormsInOrder[static_cast<int>(form) - 1].text);
      if (at != 0)
        throw TException(my_string(("Equation " + eqText + " has text before its function").c_str()),
                         EXCEPTION::error);
      std::string_view operand = eq.substr(keyword);
      // Parentheses are optional, so "expN" and "exp(N)" give the same operand.
      if (!operand.empty() && operand.front() == '(') {
        // The first ')' must be the last character. For "log(N)" the operand is "(N)", close is 2
        // and "N" remains; "log(N)2" is refused.
        const size_t close = operand.find(')');
        if (close == std::string_view::npos || close + 1 != operand.size())
          throw TException(my_string(("Equation " + eqText + " needs one operand between ( and ) at its end").c_str()),
                           EXCEPTION::error);
        // The function's single operand goes into the max fields, the side calcEquation reads as
        // b.
        operand = operand.substr(1, close - 1);
      }
      maxParamIndex = operandAt(operand, maxConstant, "Right term of Equation (%s) cannot be computed");
      break;
    }
    case TEquationForm::conditional: {
      const std::string condition(eq.substr(0, at));
      // For "A<B?1:0" at is 3 and colon is 5, which gives the condition "A<B" and the values "1"
      // and "0".
      const size_t colon = eq.find(':', at + 1);
      if (colon == std::string_view::npos)
        throw TException(my_string(("Conditional equation " + eqText + " lacks the \":\" before its second value").c_str()),
                         EXCEPTION::error);
      const std::string_view cond(condition);
      // The tests run in the order <, >, !=. "A<=B" is split at '<' and leaves "=B", which is
      // refused as an operand unless a parameter bears that name.
      size_t split = cond.find('<');
      size_t width = 1;
      if (split != std::string_view::npos) {
        isLessCondition = true;
        isNotEqualCondition = false;
      } else if ((split = cond.find('>')) != std::string_view::npos) {
        // Both flags false stand for "greater than" in calcEquation.
        isLessCondition = isNotEqualCondition = false;
      } else if ((split = cond.find("!=")) != std::string_view::npos) {
        isLessCondition = false;
        isNotEqualCondition = true;
        width = 2;
      } else {
        char message[1024];
        std::snprintf(message, sizeof message, "Unknown condition (%s) in conditional assignment", condition.c_str());
        throw TException(message, EXCEPTION::error);
      }
      minParamIndex = operandAt(cond.substr(0, split), minConstant, "Left term of Equation (%s) cannot be computed");
      maxParamIndex = operandAt(cond.substr(split + width), maxConstant, "Right term of Equation (%s) cannot be computed");
      const std::string yes(eq.substr(at + 1, colon - at - 1));
      const std::string no(eq.substr(colon + 1));
      const std::string trueMessage = "Value (%s) if condition (" + condition + ") is true is not a number";
      const std::string falseMessage = "Value (%s) if condition (" + condition + ") is false is not a number";
      trueParamIndex = resolveOperand(yes, params, laterNames, eqText, trueConstant, trueMessage.c_str());
      falseParamIndex = resolveOperand(no, params, laterNames, eqText, falseConstant, falseMessage.c_str());
      break;
    }
    case TEquationForm::compBetween:
      break;
  }
  // Reached only once every operand is resolved; an exception above skips it.
  isDissected = true;
  return 1;
}

// Computes the equation from the current values in params, stores the result in value and returns
// it. The array is not const because compBetween also writes to the linked parameter. An empty
// equation or a simple parameter gives 0.0 and leaves value as it was.
double TParameter::calcEquation(MY_TArrayAsVector<TParameter>& params) {
  if (equation.empty()) {
    std::cerr << "Equation for parameter " << name << " is empty " << std::endl;
    return 0.0;
  }
  if (!isComplex) {
    std::cerr << "Equation cannot be computed for the simple parameter " << name << std::endl;
    return 0.0;
  }
  // Dissects on first use if that has not been done. A failure is printed and gives NaN instead of
  // an exception, and as isDissected stays false the next call tries again.
  if (!isDissected) {
    try {
      (void)dissectEquation(params);
    } catch (TException const& e) {
      std::cerr << e.message << std::endl;
      value = std::nan("");
      return value;
    }
  }
  const double a = minParamIndex >= 0 ? params[minParamIndex].value : minConstant;
  const double b = maxParamIndex >= 0 ? params[maxParamIndex].value : maxConstant;
  // Starts from the stored value, so a form of none leaves it unchanged apart from integer
  // rounding.
  double result = value;
  switch (form) {
    case TEquationForm::none: break;
    case TEquationForm::add: result = a + b; break;
    case TEquationForm::multiply: result = a * b; break;
    case TEquationForm::divide: result = a / b; break;
    case TEquationForm::subtract: result = a - b; break;
    case TEquationForm::log10: result = std::log10(b); break;
    case TEquationForm::log: result = std::log(b); break;
    // Ten to the power b, written as e^(b ln 10); b = 2 gives 100 up to floating-point rounding.
    case TEquationForm::pow10: result = std::exp(b * std::log(10.0)); break;
    case TEquationForm::exp: result = std::exp(b); break;
    case TEquationForm::abs: result = std::fabs(b); break;
    case TEquationForm::min: result = std::min(a, b); break;
    case TEquationForm::max: result = std::max(a, b); break;
    case TEquationForm::conditional: {
      const bool holds = isLessCondition ? a < b : (isNotEqualCondition ? a != b : a > b);
      result = holds ? (trueParamIndex >= 0 ? params[trueParamIndex].value : trueConstant)
                     : (falseParamIndex >= 0 ? params[falseParamIndex].value : falseConstant);
      break;
    }
    case TEquationForm::compBetween: {
      if (linkedParamIndex < 0) {
        std::cerr << "Unable to find index of simple parameter " << name << std::endl;
        return 0.0;
      }
      TParameter& hidden = params[linkedParamIndex];
      // The two bounds may come in either order. With a = 200, b = 100 and a fraction of 0.25, lo
      // is 100, hi is 200 and the result is 125.
      const double lo = std::min(a, b);
      const double hi = std::max(a, b);
      result = lo + (hi - lo) * hidden.inRangeFraction;
      // Rounded before the copy into hidden, so both parameters hold the same integer.
      if (isInt) result = std::nearbyint(result);
      // The linked parameter receives the range that applies to this evaluation, which changes
      // whenever the parameters behind the bounds do.
      hidden.minValue = lo;
      hidden.maxValue = hi;
      hidden.value = result;
      break;
    }
  }
  // The model receives "%.0f" of an integer parameter: later equations must see that same value.
  if (isInt) result = std::nearbyint(result);
  // Stored as well as returned, because later equations read this parameter through its value
  // field.
  value = result;
  return value;
}
