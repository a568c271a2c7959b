/*
 * Keeps a text in one heap buffer and reads, edits and searches it there. Between calls
 * text[length] is the terminator and length + 1 never exceeds capacity, so the C string functions
 * can run on the buffer directly. Copy assignment and string appends go through assign and append,
 * which check the length limit before touching anything. The stream readers empty the string and
 * then add one character at a time with operator+=, which drops what passes the limit. The editing
 * methods only shorten or rewrite the text in place.
 */
#include "core/my_string.h"

#include <cstring>
#include <istream>
#include <ostream>
#include <utility>

namespace {

// Outside 0..255, the range of a byte from get(), so no character can be mistaken for it.
constexpr int kEndOfStream = -1;

// One character from the stream, with 0xFF folded into the end of the stream.
inline int getChar(std::istream& is) {
  const int c = is.get();
  if (c == std::char_traits<char>::eof() || c == 0xFF) return kEndOfStream;
  return c;
}

inline bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// The capacity must be at least 1, since the terminator is written at once. The caller owns the
// buffer and frees it with delete[].
char* allocText(int capacity) {
  char* t = new char[capacity];
  t[0] = '\0';
  return t;
}

}  // namespace

my_string::my_string() : text(allocText(10)), length(0), capacity(10) {}

my_string::my_string(char const* s) : text(nullptr), length(0), capacity(0) {
  const size_t n = s ? std::strlen(s) : 0;
  // Compared as size_t before the cast to int, so a huge length cannot wrap into range. A text
  // that is too long gives an empty string.
  if (n > static_cast<size_t>(maxLength)) {
    text = allocText(10);
    capacity = 10;
    return;
  }
  length = static_cast<int>(n);
  // One byte for the terminator and one spare, so that a single character can be appended without
  // reallocating.
  capacity = length + 2;
  text = allocText(capacity);
  if (n) std::memcpy(text, s, n + 1);
}

my_string::my_string(my_string const& other)
    : text(allocText(other.length + 2)), length(other.length), capacity(other.length + 2) {
  std::memcpy(text, other.text, static_cast<size_t>(length) + 1);
}

my_string::my_string(my_string&& other) noexcept
    : text(other.text), length(other.length), capacity(other.capacity) {
  // The source gets a fresh empty buffer because the other methods use text without a null check.
  other.text = allocText(10);
  other.length = 0;
  other.capacity = 10;
}

my_string::~my_string() { delete[] text; }

bool my_string::assign(char const* s, int n) {
  if (n > maxLength) return false;
  // A large enough buffer is kept and never shrunk: with capacity 10, 8 characters stay in place,
  // while 9 move to a buffer of 11 bytes.
  if (n + 1 >= capacity) {
    char* t = allocText(n + 2);
    delete[] text;
    text = t;
    capacity = n + 2;
  }
  std::memmove(text, s, static_cast<size_t>(n));
  text[n] = '\0';
  length = n;
  return true;
}

bool my_string::append(char const* s, int n) {
  if (n <= 0) return true;
  if (length + n > maxLength) return false;
  if (length + n + 1 > capacity) {
    char* t = allocText(length + n + 2);
    // Both copies are made before the old buffer is freed, so s may point into this string's own
    // text; the memmove below covers the same case without growth.
    std::memcpy(t, text, static_cast<size_t>(length));
    std::memcpy(t + length, s, static_cast<size_t>(n));
    delete[] text;
    text = t;
    capacity = length + n + 2;
  } else {
    std::memmove(text + length, s, static_cast<size_t>(n));
  }
  length += n;
  text[length] = '\0';
  return true;
}

my_string& my_string::operator=(my_string const& other) {
  if (this != &other) assign(other.text, other.length);
  return *this;
}

my_string& my_string::operator=(my_string&& other) noexcept {
  if (this != &other) {
    // Swapping needs no allocation; the old buffer goes to other, whose destructor frees it.
    std::swap(text, other.text);
    std::swap(length, other.length);
    std::swap(capacity, other.capacity);
  }
  return *this;
}

my_string& my_string::operator=(char const* s) {
  if (!s) s = "";
  const size_t n = std::strlen(s);
  if (n <= static_cast<size_t>(maxLength)) assign(s, static_cast<int>(n));
  return *this;
}

my_string& my_string::operator+=(my_string const& other) {
  if (this == &other) {
    const my_string copy(other);
    append(copy.text, copy.length);
  } else {
    append(other.text, other.length);
  }
  return *this;
}

my_string& my_string::operator+=(char const* s) {
  if (!s) return *this;
  const size_t n = std::strlen(s);
  if (n <= static_cast<size_t>(maxLength)) append(s, static_cast<int>(n));
  return *this;
}

// Single characters grow the buffer by growStep so that reading a long line
// reallocates rarely.
my_string& my_string::operator+=(char c) {
  if (length >= maxLength) return *this;
  if (length + 1 >= capacity) {
    // A default string holds 9 characters in its 10 bytes; the tenth moves it to 110 bytes.
    const int newCapacity = capacity + growStep;
    char* t = allocText(newCapacity);
    std::memcpy(t, text, static_cast<size_t>(length));
    delete[] text;
    text = t;
    capacity = newCapacity;
  }
  text[length++] = c;
  text[length] = '\0';
  return *this;
}

my_string operator+(my_string const& a, my_string const& b) {
  // Tested first, because += would silently leave r equal to a instead of empty.
  if (a.length + b.length > my_string::maxLength) return my_string();
  my_string r(a);
  r += b;
  return r;
}

my_string operator+(my_string const& a, char const* b) {
  const size_t n = b ? std::strlen(b) : 0;
  if (static_cast<size_t>(a.length) + n > static_cast<size_t>(my_string::maxLength)) return my_string();
  my_string r(a);
  r += b;
  return r;
}

bool operator==(my_string const& a, my_string const& b) { return std::strcmp(a.text, b.text) == 0; }
bool operator==(my_string const& a, char const* b) { return std::strcmp(a.text, b ? b : "") == 0; }

std::ostream& operator<<(std::ostream& os, my_string const& s) { return os << s.text; }

// ---------------------------------------------------------------------------
// Stream readers

bool my_string::read_line(std::istream& is) {
  // The buffer itself is kept, so repeated reads into one string reuse the room it has already
  // grown to.
  length = 0;
  text[0] = '\0';
  int c = getChar(is);
  while (c == ' ' || c == '\t') c = getChar(is);
  for (;;) {
    if (c == '\n' || c == '\0') return true;
    // A last line without a newline gives false, yet its characters stay in the string.
    if (c == kEndOfStream) {
      // 0xFF ends the line like a line end; a real end of stream does not.
      return !is.eof() && !is.fail();
    }
    *this += static_cast<char>(c);
    c = getChar(is);
  }
}

bool my_string::read_to_delim(std::istream& is) {
  length = 0;
  text[0] = '\0';
  for (;;) {
    const int c = getChar(is);
    if (c == '\n' || c == '\0') return true;
    if (c == kEndOfStream) return !is.eof() && !is.fail();
    *this += static_cast<char>(c);
  }
}

bool my_string::read_to_separator(std::istream& is, bool skipLeadingBlanks) {
  length = 0;
  text[0] = '\0';
  int c = getChar(is);
  if (skipLeadingBlanks)
    while (c == ' ' || c == '\t') c = getChar(is);
  for (;;) {
    // Only one separator is consumed: "12\r\n" gives "12", and the next call stops at the newline
    // with an empty token.
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\0') return true;
    if (c == kEndOfStream) return !is.eof() && !is.fail();
    *this += static_cast<char>(c);
    c = getChar(is);
  }
}

bool my_string::read_line_and_remove_comments(std::istream& is) {
  const bool ok = read_line(is);
  // Blanks are trimmed last because cutting a comment can expose one: "5  7 // n" becomes "5 7 //
  // n", then "5 7 ", then "5 7". The cleaning also runs when read_line returned false.
  remove_repeated_seperators();
  remove_comments();
  remove_trailing_blanks();
  return ok;
}

std::istream& operator>>(std::istream& is, my_string& s) {
  s.length = 0;
  s.text[0] = '\0';
  int c = is.get();
  while (c == ' ' || c == '\t') c = is.get();
  if (c == '\n') {
    // Another >> would stop at this same newline with an empty word, so the caller must consume it
    // to reach the next line.
    is.unget();
    return is;
  }
  for (;;) {
    // A carriage return is not a separator here and joins the word. Reaching the real end sets the
    // stream's fail bit even after a word was gathered, so the text must be looked at too.
    if (c == std::char_traits<char>::eof() || c == 0xFF || c == ' ' || c == '\t') return is;
    if (c == '\n') {
      is.unget();
      return is;
    }
    s += static_cast<char>(c);
    c = is.get();
  }
}

// ---------------------------------------------------------------------------
// Editing

void my_string::to_lower() {
  // Only ASCII letters change, whatever the locale.
  for (int i = 0; i < length; ++i)
    if (text[i] >= 'A' && text[i] <= 'Z') text[i] = static_cast<char>(text[i] - 'A' + 'a');
}

void my_string::to_upper() {
  for (int i = 0; i < length; ++i)
    if (text[i] >= 'a' && text[i] <= 'z') text[i] = static_cast<char>(text[i] - 'a' + 'A');
}

void my_string::remove(int pos, int n) {
  if (pos < 0 || n <= 0 || pos >= length) return;
  if (pos + n >= length) {
    length = pos;
  } else {
    // Closes the gap: remove(2, 3) on "abcdefg" moves the last 2 characters down and leaves
    // "abfg".
    std::memmove(text + pos, text + pos + n, static_cast<size_t>(length - pos - n));
    length -= n;
  }
  text[length] = '\0';
}

void my_string::remove_blanks() {
  int j = 0;
  for (int i = 0; i < length; ++i)
    if (!isBlank(text[i])) text[j++] = text[i];
  length = j;
  text[length] = '\0';
}

void my_string::remove_repeated_seperators() {
  int j = 0;
  bool previousWasBlank = false;
  for (int i = 0; i < length; ++i) {
    const bool blank = isBlank(text[i]);
    // Writing at j never overtakes reading at i, so no second buffer is needed. "a\t b" becomes
    // "a\tb".
    if (!(blank && previousWasBlank)) text[j++] = text[i];
    previousWasBlank = blank;
  }
  length = j;
  text[length] = '\0';
}

void my_string::remove_trailing_blanks() {
  while (length > 0 && (text[length - 1] == ' ' || text[length - 1] == '\t')) --length;
  text[length] = '\0';
}

void my_string::remove_comments() {
  if (char* p = std::strstr(text, "//")) {
    length = static_cast<int>(p - text);
    text[length] = '\0';
  }
  // Searches the text already cut at "//", so the earlier marker decides: "1 # a // b" ends as "1
  // ".
  if (char* p = std::strchr(text, '#')) {
    length = static_cast<int>(p - text);
    text[length] = '\0';
  }
}

void my_string::remove_path() {
  int last = -1;
  for (int i = 0; i < length; ++i)
    if (text[i] == '/' || text[i] == '\\') last = i;
  // A text that ends in a separator becomes empty; one without any stays whole.
  if (last >= 0) remove(0, last + 1);
}

void my_string::remove_extension() {
  char const* dot = std::strrchr(text, '.');
  if (!dot) {
    length = 0;
    text[0] = '\0';
    return;
  }
  // A copy that ends the text, so the search below must find it, perhaps earlier: "a.par.par" is
  // cut to "a".
  const my_string extension(dot);
  char const* first = std::strstr(text, extension.text);
  length = static_cast<int>(first - text);
  text[length] = '\0';
}

// ---------------------------------------------------------------------------
// Queries

bool my_string::contains(char const* s) const {
  if (!s || !*s) return false;
  return std::strstr(text, s) != nullptr;
}

int my_string::rfind(my_string const& s) const {
  if (s.length == 0) return -1;
  // Searches from the front: "ab" in "abab" gives 0, not 2.
  char const* p = std::strstr(text, s.text);
  return p ? static_cast<int>(p - text) : -1;
}

my_string my_string::extract_before(char c) const {
  my_string r(*this);
  if (char* p = std::strchr(r.text, c)) {
    r.length = static_cast<int>(p - r.text);
    r.text[r.length] = '\0';
  }
  return r;
}

my_string my_string::extract_after(char c) const {
  char const* p = std::strchr(text, c);
  // Without c the whole text comes back, as in extract_before. For "a=b=c" and '=', the text after
  // is "b=c" and the text before is "a".
  if (!p) return *this;
  return my_string(p + 1);
}

my_string my_string::extract_before_doubleSlash() const {
  my_string r(*this);
  if (char* p = std::strstr(r.text, "//")) {
    r.length = static_cast<int>(p - r.text);
    r.text[r.length] = '\0';
  }
  return r;
}

my_string my_string::extract_before_hashtag() const { return extract_before('#'); }
