// Errors, console switch, timing and the two tiers of internal checks.
//
// How velmora reports problems:
//   - User errors (bad files, bad options) are messages on the error stream plus
//     a failure value the caller passes up; main ends the run with exit code 1.
//     Only the estimation-file reader and the parameter computations throw
//     TException, and the estimation-file reader catches it.
//   - Internal bugs are caught by VLM_CHECK (always on, cheap): it prints the
//     file and line and aborts. It is never used for anything a user can cause.
//   - VLM_FAILED(v) wraps a failure value where it is first produced; in builds
//     with VLM_TRACE_FAILURES (the dev preset) it records the place, so a
//     debugger breakpoint on vlmNoteFailure stops at the origin of any failure.
#pragma once

#include <sys/time.h>

#include "core/my_string.h"

// Severity carried by a TException. The throw sites of velmora use error; the
// severity is carried along but not printed.
enum class EXCEPTION { warning = 0, error = 1, fatal_error = 2 };

class TException {
public:
  my_string message;   // OWNED: shown to the user after "Error message : "
  EXCEPTION severity;  // EXCEPTION::error at every throw site of velmora

  TException(my_string text, EXCEPTION level);
  ~TException();
};

// Decimal conversion of a number written in an estimation file: leading blanks
// allowed, trailing text ignored, a text without a number gives 0.
// Throws TException(message, EXCEPTION::error) when the result is not a finite
// double (a magnitude beyond the largest double, or an infinity or NaN written
// out), so that such a value never reaches the parameter ranges.
double convert_string_to_double(char const* text, my_string message);

// Wall-clock seconds elapsed since start, with microsecond resolution.
double timeProgramGCC(timeval start);

// Progress messages and model echoes go to standard output only while this is
// on; -q turns it off. Error messages and run-level messages ignore it.
extern bool consoleOutput;

// ---- Internal checks ------------------------------------------------------

// Prints "<file>:<line>: internal error: <what>" on the error stream and aborts.
[[noreturn]] void vlmCheckFailed(char const* file, int line, char const* what);

// Always-on check of a cheap internal invariant (a bug if it fails, never user input).
#define VLM_CHECK(cond)                                         \
  do {                                                          \
    if (!(cond)) [[unlikely]]                                   \
      vlmCheckFailed(__FILE__, __LINE__, "check failed: " #cond); \
  } while (0)

// The same with a sentence saying what went wrong.
#define VLM_CHECK_MSG(cond, msg)                 \
  do {                                           \
    if (!(cond)) [[unlikely]]                    \
      vlmCheckFailed(__FILE__, __LINE__, (msg)); \
  } while (0)

// Where the most recent failure of this thread began (trace builds only).
struct TFailureTrace {
  char const* file = nullptr;  // NOT OWNED: a __FILE__ literal
  int line = 0;
  long count = 0;  // failures noted on this thread so far
};

// Records file and line as the origin of a failure: the one place to put a
// breakpoint on every failure. Defined in every build; called only by
// VLM_FAILED in builds with VLM_TRACE_FAILURES.
void vlmNoteFailure(char const* file, int line);
TFailureTrace const& vlmLastFailure();

#ifdef VLM_TRACE_FAILURES
#define VLM_FAILED(v) (vlmNoteFailure(__FILE__, __LINE__), (v))
#else
#define VLM_FAILED(v) (v)
#endif
