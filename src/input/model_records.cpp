#include "input/model_records.h"

#include <cfloat>
#include <cmath>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <new>
#include <sstream>

#include "core/my_string.h"

namespace {

// A token read as a real with stream extraction; what cannot be read is 0.
// Out-of-range magnitudes come back as +-DBL_MAX, as the stream gives them.
double tokenAsReal(char const* token) {
  std::istringstream in(token);
  double value = 0;
  in >> value;
  if (in.fail() && value != DBL_MAX && value != -DBL_MAX) value = 0;
  return value;
}

// Truncation toward zero, saturated at the limits of the target type, so that
// a huge value in a file turns into a number the reader refuses rather than
// into an undefined conversion.
int truncToInt(double v) {
  if (!(v > -2147483648.0)) return v < 0 ? INT32_MIN : 0;  // also NaN -> 0
  if (v >= 2147483647.0) return INT32_MAX;
  return static_cast<int>(v);
}

int64_t truncToInt64(double v) {
  if (!(v > -9.2e18)) return v < 0 ? INT64_MIN : 0;
  if (v >= 9.2e18) return INT64_MAX;
  return static_cast<int64_t>(v);
}

bool isEventBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

}  // namespace

std::vector<std::string> splitEventLine(char const* cleanedLine) {
  std::vector<std::string> tokens(1);
  for (char const* p = cleanedLine; *p; ++p) {
    if (isEventBlank(*p))
      tokens.emplace_back();
    else
      tokens.back() += *p;
  }
  return tokens;
}

// An event line: time, source, sink, migrants, new size, growth rate, matrix
// index, then free words. The keywords "instbot" and "absoluteresize" may stand
// anywhere on the line; "keep" and "nomig" are recognised inside the growth-rate
// and matrix tokens only.
std::istream& operator>>(std::istream& is, THistoricalEvent& event) {
  my_string line;
  line.read_line_and_remove_comments(is);

  event = THistoricalEvent();
  my_string lower(line);
  lower.to_lower();
  event.isInstantBottleneck = lower.contains("instbot");
  event.isAbsoluteResize = lower.contains("absoluteresize");

  const std::vector<std::string> tokens = splitEventLine(line.c_str());
  auto token = [&tokens](size_t i) -> char const* { return i < tokens.size() ? tokens[i].c_str() : ""; };

  const double time = tokenAsReal(token(0));
  event.time = time < 0 ? 0 : truncToInt64(time);
  event.source = truncToInt(tokenAsReal(token(1)));
  event.sink = truncToInt(tokenAsReal(token(2)));
  event.migrants = tokenAsReal(token(3));
  event.newSize = tokenAsReal(token(4));

  my_string growth(token(5));
  growth.to_lower();
  if (growth.contains("keep")) {
    event.keepGrowthRate = true;
    event.growthRate = 0;
  } else {
    event.growthRate = tokenAsReal(token(5));
  }

  my_string matrix(token(6));
  matrix.to_lower();
  if (matrix.contains("keep")) {
    event.keepMigMatrix = true;
    event.migMatrix = -1;
  } else {
    event.migMatrix = truncToInt(tokenAsReal(token(6)));
  }
  event.noMigration = matrix.contains("nomig");
  return is;
}

std::ostream& operator<<(std::ostream& os, THistoricalEvent const& event) {
  if (event.isSampleAge) {
    os << "\n#Make lineages of deme " << event.source << " active at time " << event.time << "\n";
    return os;
  }
  os << "\n#Time              : " << event.time;
  os << "\n#Source            : " << event.source;
  os << "\n#Sink              : " << event.sink;
  os << "\n#Migrants          : " << event.migrants;
  if (event.isAbsoluteResize)
    os << "\n#New absolute size : ";
  else if (event.isInstantBottleneck)
    os << "\n#Bot. intensity    : ";
  else
    os << "\n#New relative size : ";
  os << event.newSize;
  os << "\n#New growth rate   : " << event.growthRate;
  os << "\n#New migr. matrix  : " << event.migMatrix;
  if (event.isInstantBottleneck) os << "\n#Instantaneous bottleneck\n";
  return os;
}

// ---------------------------------------------------------------------------
// TMigrationMatrix: the rows point into one block of size x size doubles.

TMigrationMatrix::TMigrationMatrix(TMigrationMatrix const& other) : size(other.size) {
  if (other.rates && allocate_matrix())
    std::memcpy(rates[0], other.rates[0], sizeof(double) * static_cast<size_t>(size) * static_cast<size_t>(size));
}

TMigrationMatrix& TMigrationMatrix::operator=(TMigrationMatrix const& other) {
  if (this == &other) return *this;
  de_allocate_matrix();
  size = other.size;
  if (other.rates && allocate_matrix())
    std::memcpy(rates[0], other.rates[0], sizeof(double) * static_cast<size_t>(size) * static_cast<size_t>(size));
  return *this;
}

bool TMigrationMatrix::allocate_matrix() {
  de_allocate_matrix();
  if (size <= 0) return true;
  const size_t n = static_cast<size_t>(size);
  rates = new (std::nothrow) double*[n];
  double* block = rates ? new (std::nothrow) double[n * n]() : nullptr;
  if (!block) {
    delete[] rates;
    rates = nullptr;
    std::cerr << "TMigrationMatrix::allocate_matrix(): memory error !" << std::endl;
    return false;
  }
  for (size_t r = 0; r < n; ++r) rates[r] = block + r * n;
  return true;
}

void TMigrationMatrix::de_allocate_matrix() {
  if (rates) {
    delete[] rates[0];
    delete[] rates;
    rates = nullptr;
  }
}

// Each rate fixed with 7 decimals, right-aligned in 10 characters; the fixed
// notation stays on the stream afterwards, as for every fixed value echoed.
void TMigrationMatrix::display_matrix(std::ostream& os) const {
  if (!rates) {
    os << "Matrix contains no data\n";
    return;
  }
  os << std::fixed << std::setprecision(7) << std::right;
  for (int r = 0; r < size; ++r) {
    for (int c = 0; c < size; ++c) os << std::setw(10) << rates[r][c] << " ";
    os << "\n";
  }
  os << "\n";
}

std::ostream& operator<<(std::ostream& os, TMigrationMatrix const& matrix) {
  matrix.display_matrix(os);
  return os;
}
