/*
 * Pins down the behaviour of my_string: how it takes text from a stream, what it does at its
 * length limit, and how it edits, searches and copies. The stream tests check both the text taken
 * and what is left behind, because the readers differ in whether they consume the character that
 * stops them. Where a test compares length as well as c_str(), it catches a stored length that has
 * drifted from the text.
 */
#include "core/my_string.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

// Drains the stream with get(), which unlike >> keeps blanks and newlines. The stream is at its
// end afterwards, so this must be the last use of it.
std::string rest(std::istream& is) {
  std::string r;
  char c;
  while (is.get(c)) r += c;
  return r;
}

struct LineCase {
  const char* input;
  const char* expected;
};

// The standard way a model-file data line is taken: blanks folded, comments cut,
// trailing spaces and tabs removed, a carriage return kept.
class ReadLineAndRemoveComments : public ::testing::TestWithParam<LineCase> {};

TEST_P(ReadLineAndRemoveComments, YieldsTheDataPart) {
  std::istringstream is(GetParam().input);
  my_string s;
  s.read_line_and_remove_comments(is);
  EXPECT_STREQ(s.c_str(), GetParam().expected);
  EXPECT_EQ(s.length, static_cast<int>(std::string(GetParam().expected).size()));
}

// A run of blanks folds to its first character: in the fourth line " \t  " becomes a space and
// "\t\t" a tab. Whichever comment marker comes first cuts the line, so "7 #hash first // ..."
// leaves "7".
INSTANTIATE_TEST_SUITE_P(
    Lines, ReadLineAndRemoveComments,
    ::testing::Values(LineCase{"42   // size of deme 0 # second\nnext", "42"},
                      LineCase{"  \t// only a comment\n", ""},
                      LineCase{"\n", ""},
                      LineCase{"10 \t  20\t\t30\n", "10 20\t30"},
                      LineCase{"1e-8 0.5\r\n", "1e-8 0.5\r"},
                      LineCase{"7 #hash first // then slashes\n", "7"},
                      LineCase{"tail without newline", "tail without newline"}));

TEST(MyStringReaders, ReadLineReportsHowTheLineEnded) {
  struct Case {
    // A std::string built with an explicit size of 5 carries the zero byte in "ab\0cd"; a plain
    // literal would end there. The "\xff" literal is split from "cd" because c and d would be read
    // as further hex digits.
    std::string input;
    bool ended;
    const char* text;
  } cases[] = {{"abc\nrest", true, "abc"},
               {"abc", false, "abc"},
               {std::string("ab\0cd", 5), true, "ab"},
               {"ab\xff" "cd", true, "ab"},
               {"", false, ""}};
  for (const auto& c : cases) {
    std::istringstream is(c.input);
    my_string s;
    EXPECT_EQ(s.read_line(is), c.ended) << c.text;
    EXPECT_STREQ(s.c_str(), c.text);
  }
}

TEST(MyStringReaders, ReadToSeparatorWithAndWithoutSkipping) {
  std::istringstream skipping(" \t42\tx");
  my_string s;
  s.read_to_separator(skipping, true);
  EXPECT_STREQ(s.c_str(), "42");
  EXPECT_EQ(rest(skipping), "x");

  // Without skipping, the leading space is itself the separator: it is consumed, the result is
  // empty and the old "42" is gone.
  std::istringstream noSkip(" \t42\tx");
  s.read_to_separator(noSkip, false);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(rest(noSkip), "\t42\tx");

  // Skipping covers blanks but not a newline, which ends the empty field and is consumed.
  std::istringstream newlineFirst("\nabc");
  s.read_to_separator(newlineFirst, true);
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(rest(newlineFirst), "abc");
}

// Extraction consumes a tab after the word but leaves a newline in the stream, so repeated >>
// stays at the line end until something else reads past it.
TEST(MyStringReaders, WordExtractionKeepsTheLineEnd) {
  std::istringstream is("first\tsecond\n");
  my_string s;
  is >> s;
  EXPECT_STREQ(s.c_str(), "first");
  EXPECT_EQ(rest(is), "second\n");

  std::istringstream bare("\nnext");
  bare >> s;
  EXPECT_STREQ(s.c_str(), "");
  EXPECT_EQ(rest(bare), "\nnext");

  std::istringstream atEnd("word\nnext");
  atEnd >> s;
  EXPECT_STREQ(s.c_str(), "word");
  EXPECT_EQ(rest(atEnd), "\nnext");
}

TEST(MyStringReaders, ReadToDelimKeepsLeadingBlanks) {
  std::istringstream is("  a b\nc");
  my_string s;
  EXPECT_TRUE(s.read_to_delim(is));
  EXPECT_STREQ(s.c_str(), "  a b");
}

TEST(MyStringLimits, OverlongTextsAreNeverStored) {
  const std::string big(my_string::maxLength + 1, 'x');
  const std::string atLimit(my_string::maxLength, 'y');
  my_string s("keep");
  s = big.c_str();
  EXPECT_STREQ(s.c_str(), "keep");
  s = atLimit.c_str();
  EXPECT_EQ(s.length, my_string::maxLength);
  s += "z";
  EXPECT_EQ(s.length, my_string::maxLength);
  EXPECT_EQ(s[s.length - 1], 'y');
  EXPECT_TRUE((s + "z").empty());

  // The line is one character too long: it is cut to maxLength and the surplus 'x' is discarded,
  // otherwise the second read would return "x" instead of "next".
  std::istringstream is(big + "\nnext\n");
  my_string line;
  EXPECT_TRUE(line.read_line(is));
  EXPECT_EQ(line.length, my_string::maxLength);
  line.read_line(is);
  EXPECT_STREQ(line.c_str(), "next");
}

TEST(MyStringEditing, Cases) {
  struct Case {
    const char* input;
    // A plain function pointer suffices because the lambdas capture nothing.
    void (*edit)(my_string&);
    const char* expected;
  } cases[] = {
      {"a \t b\r c", [](my_string& s) { s.remove_blanks(); }, "abc"},
      {"x  \t\r y", [](my_string& s) { s.remove_repeated_seperators(); }, "x y"},
      {"x \t\r", [](my_string& s) { s.remove_trailing_blanks(); }, "x \t\r"},
      {"x \t ", [](my_string& s) { s.remove_trailing_blanks(); }, "x"},
      {"abc#d//e", [](my_string& s) { s.remove_comments(); }, "abc"},
      {"dir/sub\\file.par", [](my_string& s) { s.remove_path(); }, "file.par"},
      {"noslash", [](my_string& s) { s.remove_path(); }, "noslash"},
      {"runs/model.par", [](my_string& s) { s.remove_extension(); }, "runs/model"},
      {"model", [](my_string& s) { s.remove_extension(); }, ""},
      {"a.par.b/x.par", [](my_string& s) { s.remove_extension(); }, "a"},
      {"MixEd9", [](my_string& s) { s.to_lower(); }, "mixed9"},
      {"MixEd9", [](my_string& s) { s.to_upper(); }, "MIXED9"},
      {"abcdef", [](my_string& s) { s.remove(2, 2); }, "abef"},
      {"abcdef", [](my_string& s) { s.remove(4, 10); }, "abcd"},
      {"abcdef", [](my_string& s) { s.remove(-1, 2); }, "abcdef"},
      {"abcdef", [](my_string& s) { s.remove(1, 0); }, "abcdef"},
  };
  // Edge cases to preserve: remove() clamps a count running past the end but ignores a negative
  // start, and remove_extension() empties a name that has no extension.
  for (const auto& c : cases) {
    my_string s(c.input);
    c.edit(s);
    EXPECT_STREQ(s.c_str(), c.expected) << "input: " << c.input;
    EXPECT_EQ(s.length, static_cast<int>(std::string(c.expected).size())) << "input: " << c.input;
  }
}

// An empty search text counts as not found, unlike in std::string. When the separator is absent,
// both extract_before and extract_after return the whole text, so the result alone does not tell
// whether it was there.
TEST(MyStringQueries, ContainsFindAndExtract) {
  const my_string s("key=value//note#tag");
  EXPECT_TRUE(s.contains("value"));
  EXPECT_FALSE(s.contains(""));
  EXPECT_FALSE(s.contains("absent"));
  EXPECT_EQ(s.rfind(my_string("=")), 3);
  EXPECT_EQ(s.rfind(my_string("absent")), -1);
  EXPECT_EQ(s.rfind(my_string("")), -1);
  EXPECT_STREQ(s.extract_before('=').c_str(), "key");
  EXPECT_STREQ(s.extract_after('=').c_str(), "value//note#tag");
  EXPECT_STREQ(my_string("end=").extract_after('=').c_str(), "");
  EXPECT_STREQ(my_string("none").extract_after('=').c_str(), "none");
  EXPECT_STREQ(my_string("none").extract_before('=').c_str(), "none");
  EXPECT_STREQ(s.extract_before_doubleSlash().c_str(), "key=value");
  EXPECT_STREQ(s.extract_before_hashtag().c_str(), "key=value//note");
  EXPECT_STREQ(s.c_str(), "key=value//note#tag");
}

TEST(MyStringCopies, AreIndependent) {
  my_string a("first");
  my_string b(a);
  b += " second";
  a = b;
  b = "third";
  EXPECT_STREQ(a.c_str(), "first second");
  EXPECT_STREQ(b.c_str(), "third");
  // Source and target are the same object, so the append must not lose or keep re-reading the text
  // it is extending: 12 characters become exactly 24.
  a += a;
  EXPECT_STREQ(a.c_str(), "first secondfirst second");
  std::ostringstream os;
  os << (my_string("x") + my_string("y")) << (my_string("z") + "w");
  EXPECT_EQ(os.str(), "xyzw");
}

}  // namespace
