#include "core/errors.h"

#include <gtest/gtest.h>
#include <sys/time.h>

#include <cmath>
#include <cstring>
#include <iomanip>
#include <sstream>
#include <string>

namespace {

struct Conversion {
  const char* text;
  double value;  // ignored when the conversion throws
  bool throws;
};

void PrintTo(Conversion const& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ErrorsConvertStringToDouble : public ::testing::TestWithParam<Conversion> {};

TEST_P(ErrorsConvertStringToDouble, ConvertsOrThrowsWithTheGivenMessage) {
  const Conversion& c = GetParam();
  if (!c.throws) {
    EXPECT_EQ(convert_string_to_double(c.text, my_string("unused")), c.value) << c.text;
    return;
  }
  try {
    (void)convert_string_to_double(c.text, my_string("bad upper bound of N_POP0"));
    ADD_FAILURE() << c.text << " did not throw";
  } catch (TException const& e) {  // what the estimation-file reader catches
    EXPECT_STREQ(e.message.c_str(), "bad upper bound of N_POP0");
    EXPECT_EQ(e.severity, EXCEPTION::error);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ErrorsConvertStringToDouble,
    ::testing::Values(Conversion{"1e400", 0, true},      // overflow
                      Conversion{"-1e400", 0, true},     // overflow towards minus infinity
                      Conversion{"inf", 0, true},        // an infinity written out
                      Conversion{"nan", 0, true},        //
                      Conversion{"abc", 0.0, false},     // nothing to convert
                      Conversion{"", 0.0, false},        //
                      Conversion{"2.5x", 2.5, false},    // trailing text ignored
                      Conversion{" \t-3.25e2", -325.0, false},  // leading blanks
                      Conversion{"1e-400", 0.0, false},  // underflow is not an overflow
                      Conversion{"1.7976931348623157e308", 1.7976931348623157e308, false}));

TEST(ErrorsTException, OwnsItsMessageWhenCopied) {
  my_string text("first");
  TException original(text, EXCEPTION::fatal_error);
  text = "changed";
  TException copy = original;
  original.message = "gone";
  EXPECT_STREQ(copy.message.c_str(), "first");
  EXPECT_EQ(copy.severity, EXCEPTION::fatal_error);
  EXPECT_EQ(static_cast<int>(EXCEPTION::warning), 0);
  EXPECT_EQ(static_cast<int>(EXCEPTION::error), 1);
  EXPECT_EQ(static_cast<int>(EXCEPTION::fatal_error), 2);
}

// A start point the given number of microseconds before now.
timeval startAgo(long microseconds) {
  timeval now;
  gettimeofday(&now, nullptr);
  const long long total = static_cast<long long>(now.tv_sec) * 1000000 + now.tv_usec - microseconds;
  timeval start;
  start.tv_sec = static_cast<time_t>(total / 1000000);
  start.tv_usec = static_cast<suseconds_t>(total % 1000000);
  return start;
}

class TimingSince : public ::testing::TestWithParam<long> {};

TEST_P(TimingSince, ReturnsElapsedSeconds) {
  const long ago = GetParam();
  const double elapsed = timeProgramGCC(startAgo(ago));
  EXPECT_GE(elapsed, ago * 1e-6 - 1e-9);
  EXPECT_LT(elapsed, ago * 1e-6 + 0.2);  // the time between the two clock readings
}

// Offsets whose microseconds need a borrow from the seconds and ones that do not.
INSTANTIATE_TEST_SUITE_P(Offsets, TimingSince, ::testing::Values(1250000L, 999999L, 1L, 3000001L));

TEST(TimingPrint, TimingMessageShowsThreeDecimals) {
  // A few tries: a pause of half a millisecond between the two clock readings
  // (a busy machine) would round up the third decimal.
  std::string shown;
  for (int attempt = 0; attempt < 5 && shown != "1.250"; ++attempt) {
    std::ostringstream s;
    s << std::fixed << std::setprecision(3) << timeProgramGCC(startAgo(1250000));
    shown = s.str();
  }
  EXPECT_EQ(shown, "1.250");
}

TEST(ErrorsFailureTrace, FailedValuePassesThroughAndRecordsItsOrigin) {
  const long before = vlmLastFailure().count;
  const int line = __LINE__ + 1;
  const int status = VLM_FAILED(-7);
  EXPECT_EQ(status, -7);
#ifdef VLM_TRACE_FAILURES
  EXPECT_EQ(vlmLastFailure().count, before + 1);
  EXPECT_EQ(vlmLastFailure().line, line);
  EXPECT_NE(std::strstr(vlmLastFailure().file, "errors_test.cpp"), nullptr);
#else
  EXPECT_EQ(vlmLastFailure().count, before);
  (void)line;
#endif
}

TEST(ErrorsCheckDeathTest, FailedCheckNamesFileAndLineAndAborts) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const int bad = 3;
  VLM_CHECK(bad == 3);  // holds: nothing happens
  EXPECT_DEATH(VLM_CHECK(bad == 4), "errors_test\\.cpp:[0-9]+: internal error: check failed: bad == 4");
  EXPECT_DEATH(VLM_CHECK_MSG(bad < 0, "counts are never negative"),
               "errors_test\\.cpp:[0-9]+: internal error: counts are never negative");
}

}  // namespace
