// A text output file that is never left looking complete when something went
// wrong, and that formats text without per-item stream overhead.
//
// The text is gathered in memory and handed to the file in large blocks. A
// file opened with open() is written under a temporary name (final name +
// ".part") and takes its final name only at commit(), after every byte has
// been written and the file closed without error; a file that is discarded,
// or destroyed while still open, is removed. Log files that accumulate runs
// (openForAppend) are written in place.
//
// A TTextFile that was never opened keeps its text in memory (text()): the
// per-batch records of the replicate driver and the tests use that.
//
// Write errors (a full disk, a vanished folder) are remembered at the first
// failing block; later text is dropped, and commit() reports the error once,
// naming the file. With write-behind on (runs of several threads), a block is
// written by a helper thread while the caller formats the next one; an error
// is then seen one block later, with the same end. A file opened for appending is then cut back to its size
// before the failing block: text is handed to such files at the end of
// whole records (flush), so they keep whole records only.
#pragma once

#include <atomic>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iosfwd>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

// Growable characters. Unlike std::string, room made at the end is not
// zero-filled first: the data writers fill it themselves.
class TTextBuffer {
public:
  TTextBuffer() = default;
  ~TTextBuffer() { std::free(data_); }
  TTextBuffer(TTextBuffer const&) = delete;
  TTextBuffer& operator=(TTextBuffer const&) = delete;

  char* data() { return data_; }
  char const* data() const { return data_; }
  size_t size() const { return size_; }
  std::string_view view() const { return {data_ ? data_ : "", size_}; }
  void clear() { size_ = 0; }
  void reserve(size_t n) {
    if (n > capacity_) grow(n);
  }
  char* extend(size_t n) {
    if (size_ + n > capacity_) grow(size_ + n);
    char* p = data_ + size_;
    size_ += n;
    return p;
  }
  void push_back(char c) {
    if (size_ == capacity_) grow(size_ + 1);
    data_[size_++] = c;
  }
  void append(char const* s, size_t n) {
    if (n > 0) std::memcpy(extend(n), s, n);
  }
  void truncate(size_t n) {
    if (n < size_) size_ = n;
  }
  void swap(TTextBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(size_, other.size_);
    std::swap(capacity_, other.capacity_);
  }

private:
  // Doubles the room (at least need). Rooms of several megabytes (the data
  // writers lay out tens of megabytes of lines) are asked in huge pages:
  // touching fresh memory page by page cost more than filling it.
  void grow(size_t need);
  char* data_ = nullptr;  // OWNED (malloc)
  size_t size_ = 0;
  size_t capacity_ = 0;
};

class TTextFile {
public:
  TTextFile() = default;
  ~TTextFile();
  TTextFile(TTextFile const&) = delete;
  TTextFile& operator=(TTextFile const&) = delete;

  // Opens path + ".part" for writing (truncating). Returns false after
  // "Unable to write file \"<path>\" (<reason>)" on err.
  [[nodiscard]] bool open(std::string const& path, std::ostream& err);
  // Opens path itself for appending (created when missing). Same failure as open.
  [[nodiscard]] bool openForAppend(std::string const& path, std::ostream& err);
  bool isOpen() const { return fd_ >= 0; }
  // The final name of the file (empty for an in-memory text).
  std::string const& path() const { return path_; }
  // False once a write has failed.
  bool good() const { return errorCode_ == 0; }
  // Blocks handed to a file opened with open() are written by a helper
  // thread, one at a time, while the caller goes on (for runs given more
  // than one thread: the file's writes then overlap the formatting). Turned
  // on for an open file, the helper starts at once with the file this one
  // will replace (holdReplacedFile), while the caller still computes what
  // the file will hold: dropping the pages of a 90 MB project took 10 to
  // 25 ms, which the first block's helper made the caller wait for.
  void setWriteBehind(bool on);

  // ---- text (inline: the data writers call these per site) ----
  void put(char c) { text_.push_back(c); }
  void write(std::string_view s) { text_.append(s.data(), s.size()); }
  // Room for n more characters at the end of the text, to be filled by the
  // caller (the data writers fill a chromosome's sites at once).
  char* extend(size_t n) { return text_.extend(n); }
  // Room for n more characters without growing on the way.
  void reserve(size_t n) { text_.reserve(text_.size() + n); }
  // The gathered text from `offset` on, for filling room made by extend().
  char* at(size_t offset) { return text_.data() + offset; }
  size_t size() const { return text_.size(); }
  // Drops the last n characters of the text.
  void shrink(size_t n) { text_.truncate(text_.size() - n); }
  void writeInt(long long v) {
    char digits[24];
    const auto r = std::to_chars(digits, digits + sizeof digits, v);
    text_.append(digits, static_cast<size_t>(r.ptr - digits));
  }
  TTextFile& operator<<(std::string_view s) {
    write(s);
    return *this;
  }
  TTextFile& operator<<(char const* s) {
    write(s);
    return *this;
  }
  TTextFile& operator<<(char c) {
    put(c);
    return *this;
  }
  TTextFile& operator<<(int v) {
    writeInt(v);
    return *this;
  }
  TTextFile& operator<<(long v) {
    writeInt(v);
    return *this;
  }
  TTextFile& operator<<(long long v) {
    writeInt(v);
    return *this;
  }
  // A double as the standard streams write it by default (%g, 6 digits).
  void writeDefaultDouble(double v);

  // Hands the gathered text to the file once it has grown past the block
  // size; writers call it at line ends. No effect on an in-memory text.
  void lineDone() {
    if (fd_ >= 0 && text_.size() >= kBlockSize) spill();
  }
  // Writes all gathered text to the file now. False once a write has failed.
  [[nodiscard]] bool flush();
  // Hands all gathered text to the file: with write-behind the helper writes
  // it while the caller goes on, and flush or commit waits for it.
  void handOver() { spill(); }

  // Writes the rest, closes, and gives the file its final name. Returns false
  // after "Unable to write file \"<path>\" (<reason>)" on err; the file is
  // then removed.
  [[nodiscard]] bool commit(std::ostream& err);
  // Closes a file opened for appending, reporting as commit does.
  [[nodiscard]] bool close(std::ostream& err);
  // Closes and removes the temporary file (nothing happens to a file opened
  // for appending but closing it). Safe when nothing is open.
  void discard();

  // In-memory text (or the part not yet handed to the file).
  std::string_view text() const { return text_.view(); }
  void clearText() { text_.clear(); }
  // Appends the in-memory text of other (formatted elsewhere), which is left
  // empty; a text of a block or more is handed to the file as it stands,
  // without a copy. With write-behind such a text waits in a queue, written
  // by the helper ahead of the next block: the caller goes on at once.
  void take(TTextFile& other);

  // Gaps: room in the file for text that several threads lay out later.
  // Whether this file takes them: an in-memory text or a regular file opened
  // with open(), not failed yet.
  bool takesGaps() const { return fd_ < 0 || (regular_ && !appending_ && errorCode_ == 0); }
  // Leaves room for n characters at the end of the text and returns its
  // offset in the file (in the text when in memory). Text goes on after it.
  // Every gap must be filled before the file is committed.
  size_t leaveGap(size_t n);
  // Fills n characters of a gap, at offset. Safe from several threads at a
  // time, each filling its own part, while nothing is appended (a file's
  // helper may still be writing the text before the gap). A failure is
  // reported by commit (or flush, close) as a failed block's.
  void fillGap(size_t offset, char const* data, size_t n);

  static constexpr size_t kBlockSize = 1 << 20;

private:
  void spill();
  // Writes size bytes at data to the file; returns 0 or the errno of the failure.
  int writeBlock(char const* data, size_t size) const;
  // Helper thread of write-behind: the cached pages of the file this one
  // will replace are dropped before the first block (else the final rename
  // evicts them), and the system is asked to start writing each block out
  // (else the rename over an existing file starts the writeback of the whole
  // file; with no file to replace, asking held the end of the last block
  // 2 to 4 ms). Both are hints: failures are ignored. The replaced file is also
  // kept open (replacedFd_) until after the rename: the rename then does not
  // free its blocks, which on a file system that discards freed blocks held
  // the rename of a 90 MB project 15 to 40 ms; the last close is left to a
  // thread of its own.
  void holdReplacedFile();
  // Without write-behind, just before the rename: the file of the final name
  // is held open the same way when it is a regular file of a block or more,
  // so that re-running into the same folder does not wait for its blocks to
  // be freed. Smaller files are left to the rename.
  void holdLargeReplacedFile();
  void startWriteback() const;
  // Waits for the helper thread's block, taking its error.
  void waitForWriter();
  void report(std::ostream& err) const;
  [[nodiscard]] bool openFile(std::string const& path, bool append, std::ostream& err);

  // A text waiting for the helper: one the file owns (taken whole), or a
  // gap (no data: the file offset moves on).
  struct TQueuedText {
    std::unique_ptr<TTextBuffer> owned;
    char const* data = nullptr;
    size_t size = 0;
  };
  // Moves the gathered text to the queue, so that what is queued next follows it.
  void queueGatheredText();

  TTextBuffer text_;
  TTextBuffer writing_;   // block being written by writer_
  std::vector<TQueuedText> queued_;         // texts to be written before text_
  std::vector<TQueuedText> writingQueued_;  // those writer_ writes before writing_
  std::thread writer_;    // helper thread of write-behind, joinable while a block is written
  int writerError_ = 0;   // errno of writer_'s block, read once it is joined
  bool writeBehind_ = false;
  bool wroteBehind_ = false;  // a block has been handed to the helper thread
  std::string path_;      // final name
  std::string openPath_;  // the name written to (path_ + ".part", or path_ when appending)
  int fd_ = -1;
  int replacedFd_ = -1;   // the regular file of the final name before the commit, held open until after the rename
  int errorCode_ = 0;     // errno of the first failure, 0 while all is well
  std::atomic<int> gapError_{0};  // errno of the first failed fillGap, taken into errorCode_ at the end
  size_t handed_ = 0;     // characters handed to the file (written or queued) before text_
  bool appending_ = false;
  bool regular_ = false;  // the open file is a regular file (gaps are skipped with a seek)
};

// Writes a small file whole, in place: opened without truncating, written,
// then cut to the text's length. Truncating on opening frees the old text's
// blocks first, which waited up to 11 ms for the file system's journal when
// a run started just after the previous run's project had been removed.
// Returns false (errno set) when the file cannot be opened or written.
[[nodiscard]] bool rewriteSmallFile(std::string const& path, std::string_view text);

// Name under which a file is written until it is complete.
std::string partialFileName(std::string const& path);
