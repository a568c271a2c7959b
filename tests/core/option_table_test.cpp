// The option table: one record per option, messages filled from the record.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/option_table.h"

namespace {

TEST(OptionTable, NamesAndLettersAreUniqueAndDefaultsWithinBounds) {
  std::set<std::string> names;
  std::set<char> letters;
  for (TOptionRecord const& r : kOptionTable) {
    ASSERT_NE(r.name, nullptr);
    EXPECT_TRUE(names.insert(r.name).second) << r.name;
    if (r.letter != '\0') {
      EXPECT_TRUE(letters.insert(r.letter).second) << r.letter;
    }
    if (r.isFlag) {
      EXPECT_EQ(r.defaultValue, 0) << r.name << ": a flag is off unless given";
    }
    // A value that the parser corrects into its bounds has a default inside
    // them (-n has none: it must be given).
    if ((r.belowMin || r.aboveMax) && r.letter != 'n') {
      EXPECT_GE(r.defaultValue, r.minValue) << r.name;
      EXPECT_LE(r.defaultValue, r.maxValue) << r.name;
    }
  }
}

TEST(OptionTable, MessagesTakeTheValueAndTheRecordsNumbers) {
  TOptionRecord const& batches = optionRecord('B');
  EXPECT_EQ(optionMessage(batches.aboveMax, batches, "250"),
            "Chosen no. of batches (250) is too large, setting it to maximum allowed value of 100\n");
  EXPECT_EQ(optionMessage(batches.invalid, batches, "x"),
            "Invalid number of batches (x), setting it to default value of 12)\n");
  EXPECT_EQ(optionMessage(batches.belowMin, batches, "0"), "Chosen no. of batches is zero, setting it to 1\n");
  EXPECT_EQ(optionMessage("{min}<{value}<{max} {default}", optionRecord("brentol"), "v"), "1e-05<v<0.1 0.01");
  EXPECT_EQ(optionMessage(nullptr, batches, "x"), "");
  EXPECT_EQ(optionDefaultInt('A'), 2);
  EXPECT_EQ(optionDefault("logprecision"), 23);
}

}  // namespace
