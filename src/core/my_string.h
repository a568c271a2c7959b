// The string every reader and writer of velmora uses.
//
// The model, estimation and SFS readers depend on the token and comment rules
// below: which characters are blanks, where a token ends, what a comment is.
// A text is never longer than my_string::maxLength characters; an operation that
// would make it longer leaves the string as it was (or yields an empty string
// for operator+), and characters read from a stream past the limit are dropped.
#pragma once

#include <iosfwd>

class my_string {
public:
  static constexpr int maxLength = 210000;  // characters, terminator not counted
  static constexpr int growStep = 100;      // extra room when appending single characters

  char* text;    // OWNED: always NUL-terminated
  int length;    // characters before the terminator
  int capacity;  // bytes allocated for text

  my_string();
  my_string(char const* s);  // NOLINT: implicit on purpose, texts are passed as literals
  my_string(my_string const& other);
  my_string(my_string&& other) noexcept;
  ~my_string();

  my_string& operator=(my_string const& other);
  my_string& operator=(my_string&& other) noexcept;
  my_string& operator=(char const* s);
  my_string& operator+=(my_string const& other);
  my_string& operator+=(char const* s);
  my_string& operator+=(char c);

  char const* c_str() const { return text; }
  int len() const { return length; }
  bool empty() const { return length == 0; }
  char& operator[](int i) { return text[i]; }
  char operator[](int i) const { return text[i]; }

  // Stream readers. Each empties the string first and reads one character at a
  // time; a byte 0xFF counts as the end of the stream.
  //   read_line: skips leading spaces and tabs, keeps the rest of the line (a
  //     carriage return stays). True when the line ended at a newline, a NUL or
  //     0xFF; false when the stream ended or failed first.
  //   read_to_delim: the rest of the line, no blanks skipped.
  //   read_to_separator: one token ending at a space, tab, newline, carriage
  //     return, NUL or 0xFF, which is consumed; an empty token when a separator
  //     comes first (after the optional skipping of spaces and tabs).
  bool read_line(std::istream& is);
  bool read_to_delim(std::istream& is);
  bool read_to_separator(std::istream& is, bool skipLeadingBlanks);
  // read_line, then remove_repeated_seperators, remove_comments and
  // remove_trailing_blanks: the way a model-file data line is taken.
  bool read_line_and_remove_comments(std::istream& is);

  // Editing in place.
  void to_lower();
  void to_upper();
  void Lower() { to_lower(); }
  void Upper() { to_upper(); }
  void remove(int pos, int n);
  void remove_blanks();               // spaces, tabs and carriage returns
  void remove_repeated_seperators();  // a run of blanks keeps its first character
  void remove_trailing_blanks();      // spaces and tabs, not carriage returns
  void remove_comments();             // cut at the first "//", then at the first "#"
  void remove_path();                 // keep what follows the last '/' or '\'
  // The extension is the text from the last '.' on; the text is cut where that
  // extension first occurs. A text without '.' is all extension: it becomes empty.
  void remove_extension();

  // Queries: the receiver is not changed.
  bool contains(char const* s) const;  // an empty argument gives false
  bool contains(my_string const& s) const { return contains(s.text); }
  int rfind(my_string const& s) const;  // first occurrence, -1 when absent or empty
  my_string extract_before(char c) const;
  my_string extract_after(char c) const;
  my_string extract_before_doubleSlash() const;
  my_string extract_before_hashtag() const;

private:
  bool assign(char const* s, int n);  // false (and unchanged) beyond maxLength
  bool append(char const* s, int n);
};

my_string operator+(my_string const& a, my_string const& b);
my_string operator+(my_string const& a, char const* b);
bool operator==(my_string const& a, my_string const& b);
bool operator==(my_string const& a, char const* b);
std::ostream& operator<<(std::ostream& os, my_string const& s);
// One word: skips spaces and tabs; stops at a space or tab (consumed) or at a
// newline (put back, so the caller's line structure survives).
std::istream& operator>>(std::istream& is, my_string& s);
