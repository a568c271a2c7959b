/*
 * Fills the placeholders of an option message in one pass from left to right, so inserted text is
 * never searched for placeholders itself.
 */
#include "core/option_table.h"

#include <cmath>
#include <cstdio>

namespace {

std::string numberText(double v) {
  char text[32];
  // 100 becomes "100" and 1e-5 becomes "1e-05".
  std::snprintf(text, sizeof text, v == std::trunc(v) ? "%.0f" : "%g", v);
  return text;
}

}  // namespace

std::string optionMessage(char const* text, TOptionRecord const& record, std::string_view value) {
  std::string out;
  if (!text) return out;
  const std::string_view t(text);
  for (size_t i = 0; i < t.size();) {
    auto fill = [&](std::string_view token, std::string_view with) {
      if (t.substr(i, token.size()) != token) return false;
      out += with;
      i += token.size();
      return true;
    };
    if (fill("{value}", value) || fill("{min}", numberText(record.minValue)) ||
        fill("{max}", numberText(record.maxValue)) || fill("{default}", numberText(record.defaultValue)))
      continue;
    // Braces around an unknown name are copied unchanged.
    out += t[i++];
  }
  return out;
}
