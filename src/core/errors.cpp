/*
 * Turns unusable numbers into exceptions and broken invariants into an abort, and notes where each
 * thread's latest failure began.
 */
#include "core/errors.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <utility>

bool consoleOutput = true;

TException::TException(my_string text, EXCEPTION level)
    : message(std::move(text)), severity(level) {}

TException::~TException() = default;

double convert_string_to_double(char const* text, my_string message) {
  if (text == nullptr) return 0.0;
  const double value = std::strtod(text, nullptr);
  // strtod gives an infinity on overflow (1e999), so this one test also catches a written-out inf
  // or nan.
  if (!std::isfinite(value)) throw TException(std::move(message), EXCEPTION::error);
  return value;
}

double timeProgramGCC(timeval start) {
  timeval now;
  gettimeofday(&now, nullptr);
  // The microsecond difference may be negative: from 1.9 s to 3.1 s gives 2 - 0.8 = 1.2.
  return static_cast<double>(now.tv_sec - start.tv_sec) +
         static_cast<double>(now.tv_usec - start.tv_usec) * 1e-6;
}

void vlmCheckFailed(char const* file, int line, char const* what) {
  std::fprintf(stderr, "%s:%d: internal error: %s\n", file, line, what);
  std::fflush(stderr);
  std::abort();
}

namespace {
// One per thread, so noting a failure needs no lock.
thread_local TFailureTrace lastFailure;
}

void vlmNoteFailure(char const* file, int line) {
  lastFailure.file = file;
  lastFailure.line = line;
  ++lastFailure.count;
}

TFailureTrace const& vlmLastFailure() { return lastFailure; }
