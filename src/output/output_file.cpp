#include "output/output_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <ostream>
#include <system_error>

#include "core/large_blocks.h"

std::string partialFileName(std::string const& path) { return path + ".part"; }

TTextFile::~TTextFile() { discard(); }

bool TTextFile::openFile(std::string const& path, bool append, std::ostream& err) {
  discard();
  text_.clear();
  path_ = path;
  appending_ = append;
  wroteBehind_ = false;
  openPath_ = append ? path : partialFileName(path);
  errorCode_ = 0;
  gapError_.store(0, std::memory_order_relaxed);
  handed_ = 0;
  regular_ = false;
  // A folder in the way would make the final rename fail once the whole file
  // has been written: say so now.
  struct stat info;
  if (!append && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
    errorCode_ = EISDIR;
    report(err);
    return false;
  }
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  fd_ = ::open(openPath_.c_str(), flags, 0644);
  if (fd_ < 0) {
    errorCode_ = errno;
    report(err);
    return false;
  }
  regular_ = ::fstat(fd_, &info) == 0 && S_ISREG(info.st_mode);
  text_.reserve(kBlockSize + (kBlockSize >> 2));
  return true;
}

bool TTextFile::open(std::string const& path, std::ostream& err) { return openFile(path, false, err); }

bool TTextFile::openForAppend(std::string const& path, std::ostream& err) { return openFile(path, true, err); }

void TTextFile::writeDefaultDouble(double v) {
  char digits[32];
  const int n = std::snprintf(digits, sizeof digits, "%g", v);
  if (n > 0) text_.append(digits, static_cast<size_t>(n < static_cast<int>(sizeof digits) ? n : sizeof digits - 1));
}

void TTextBuffer::grow(size_t need) {
  size_t capacity = capacity_ < 256 ? 256 : 2 * capacity_;
  if (capacity < need) capacity = need;
  // Huge pages only for text of several of them: a text of a few megabytes
  // would otherwise be resident in whole 2 MiB steps beyond what it holds.
  if (capacity > 2 * kHugePageBytes) {
    capacity = roundUpToHugePages(capacity);
    void* fresh = allocateHugePages(capacity);
    if (!fresh) throw std::bad_alloc();
    if (size_ > 0) std::memcpy(fresh, data_, size_);
    std::free(data_);
    data_ = static_cast<char*>(fresh);
  } else {
    void* fresh = std::realloc(data_, capacity);
    if (!fresh) throw std::bad_alloc();
    data_ = static_cast<char*>(fresh);
  }
  capacity_ = capacity;
}

namespace {

// The most one write hands to the system. Larger writes let the file system
// cache a file in 2 MiB pages, which on the virtual machines the program
// runs on must often be brought back from the host first: a 93 MB project
// written 2 MiB at a time into a fresh file took 220 ms after a pause,
// against 16 ms 1 MiB at a time (and 16 ms for both back to back).
constexpr size_t kLargestWrite = size_t{1} << 20;

// Writes size bytes at data to fd; returns 0 or the errno of the failure.
int writeAllTo(int fd, char const* data, size_t size) {
  char const* p = data;
  size_t left = size;
  while (left > 0) {
    const ssize_t n = ::write(fd, p, std::min(left, kLargestWrite));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return ENOSPC;  // nothing taken and no reason given: treat as a full device
    p += n;
    left -= static_cast<size_t>(n);
  }
  return 0;
}

}  // namespace

int TTextFile::writeBlock(char const* data, size_t size) const {
  if (data == nullptr) {  // a gap, filled later
    if (size > 0 && ::lseek(fd_, static_cast<off_t>(size), SEEK_CUR) < 0) return errno;
    return 0;
  }
  return writeAllTo(fd_, data, size);
}

size_t TTextFile::leaveGap(size_t n) {
  if (fd_ < 0) {
    const size_t offset = text_.size();
    (void)text_.extend(n);
    return offset;
  }
  queueGatheredText();
  const size_t offset = handed_;
  TQueuedText gap;
  gap.size = n;
  queued_.push_back(std::move(gap));
  handed_ += n;
  return offset;
}

void TTextFile::fillGap(size_t offset, char const* data, size_t n) {
  if (fd_ < 0) {
    if (n > 0) std::memcpy(text_.data() + offset, data, n);
    return;
  }
  size_t done = 0;
  while (done < n) {
    const ssize_t written =
        ::pwrite(fd_, data + done, std::min(n - done, kLargestWrite), static_cast<off_t>(offset + done));
    if (written < 0 && errno == EINTR) continue;
    if (written <= 0) {
      int expected = 0;
      (void)gapError_.compare_exchange_strong(expected, written < 0 ? errno : ENOSPC);
      return;
    }
    done += static_cast<size_t>(written);
  }
}

bool rewriteSmallFile(std::string const& path, std::string_view text) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  bool ok = writeAllTo(fd, text.data(), text.size()) == 0;
  // A longer old text is cut off; devices and pipes have no length to cut.
  struct stat info;
  if (ok && ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) && info.st_size != static_cast<off_t>(text.size()))
    ok = ::ftruncate(fd, static_cast<off_t>(text.size())) == 0;
  if (::close(fd) != 0) ok = false;
  return ok;
}

namespace {

// Closes, on a thread of its own, the files whose last close frees their
// blocks (projects replaced by their new versions) while the run goes on.
// Each closing waits for the one before it; the last is awaited when the
// program ends.
class TLateCloser {
public:
  TLateCloser() = default;
  TLateCloser(TLateCloser const&) = delete;
  TLateCloser& operator=(TLateCloser const&) = delete;
  ~TLateCloser() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closer_.joinable()) closer_.join();
  }
  void close(int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (closer_.joinable()) closer_.join();
    try {
      closer_ = std::thread([fd] { ::close(fd); });
    } catch (std::system_error const&) {  // no thread to be had: closed here
      ::close(fd);
    }
  }

private:
  std::mutex mutex_;
  std::thread closer_;
};

TLateCloser& lateCloser() {
  static TLateCloser closer;
  return closer;
}

// The regular file of the given name, opened for reading (-1 when there is
// none), and its size in bytes.
int openRegularFile(std::string const& path, off_t& size) {
  // Not blocking: the name may be a pipe, which would wait for a writer.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return -1;
  struct stat info;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    size = info.st_size;
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

void TTextFile::holdReplacedFile() {
#if defined(__linux__)
  off_t size = 0;
  const int old = openRegularFile(path_, size);
  if (old < 0) return;
  (void)::posix_fadvise(old, 0, 0, POSIX_FADV_DONTNEED);
  replacedFd_ = old;
#endif
}

void TTextFile::holdLargeReplacedFile() {
  off_t size = 0;
  const int old = openRegularFile(path_, size);
  if (old < 0) return;
  if (size >= static_cast<off_t>(kBlockSize))
    replacedFd_ = old;
  else
    ::close(old);
}

void TTextFile::setWriteBehind(bool on) {
  writeBehind_ = on;
  if (!on || fd_ < 0 || appending_ || wroteBehind_ || writer_.joinable()) return;
  try {
    writer_ = std::thread([this] { holdReplacedFile(); });
    wroteBehind_ = true;
  } catch (std::system_error const&) {  // no thread to be had: the first block's helper does it
  }
}

void TTextFile::startWriteback() const {
#if defined(__linux__)
  (void)::sync_file_range(fd_, 0, 0, SYNC_FILE_RANGE_WRITE);
#endif
}

void TTextFile::waitForWriter() {
  if (errorCode_ == 0) errorCode_ = gapError_.load(std::memory_order_relaxed);
  if (!writer_.joinable()) return;
  writer_.join();
  if (errorCode_ == 0) errorCode_ = writerError_;
  writing_.clear();
  writingQueued_.clear();
}

void TTextFile::spill() {
  if (fd_ < 0) return;
  waitForWriter();
  handed_ += text_.size();
  if (errorCode_ == 0 && (text_.size() > 0 || !queued_.empty())) {
    if (writeBehind_ && !appending_) {
      // The block changes hands: the helper writes it from writing_ while
      // the caller fills text_ (the helper's previous buffer) with the next.
      // The texts taken whole go first, and are freed by the helper.
      text_.swap(writing_);
      writingQueued_.swap(queued_);
      const bool first = !wroteBehind_;
      wroteBehind_ = true;
      auto writeAll = [this] {
        int error = 0;
        for (auto& text : writingQueued_) {
          if (error == 0) error = writeBlock(text.data, text.size);
          text.owned.reset();
        }
        writingQueued_.clear();
        return error != 0 ? error : writeBlock(writing_.data(), writing_.size());
      };
      try {
        writer_ = std::thread([this, first, writeAll] {
          if (first) holdReplacedFile();
          writerError_ = writeAll();
          if (writerError_ == 0 && replacedFd_ >= 0) startWriteback();
        });
      } catch (std::system_error const&) {  // no thread to be had: the block is written here
        errorCode_ = writeAll();
        writing_.clear();
      }
    } else {
      // A file appended to across runs is cut back to its size before a
      // write that fails, so that it never ends in a torn line.
      const off_t before = appending_ ? ::lseek(fd_, 0, SEEK_END) : -1;
      for (auto const& text : queued_)  // taken while write-behind was on
        if (errorCode_ == 0) errorCode_ = writeBlock(text.data, text.size);
      queued_.clear();
      if (errorCode_ == 0) errorCode_ = writeBlock(text_.data(), text_.size());
      if (errorCode_ != 0 && before >= 0 && ::ftruncate(fd_, before) != 0) {
        // The torn end stays; the write error is what is reported.
      }
    }
  }
  text_.clear();
}

void TTextFile::take(TTextFile& other) {
  if (fd_ < 0 || other.text_.size() < kBlockSize) {
    write(other.text());
    other.clearText();
    return;
  }
  if (writeBehind_ && !appending_ && errorCode_ == 0) {
    queueGatheredText();
    TQueuedText taken;
    taken.owned = std::make_unique<TTextBuffer>();
    taken.owned->swap(other.text_);
    taken.data = taken.owned->data();
    taken.size = taken.owned->size();
    handed_ += taken.size;
    queued_.push_back(std::move(taken));
    return;
  }
  spill();  // what came before goes first
  text_.swap(other.text_);
  spill();
  other.clearText();
}

void TTextFile::queueGatheredText() {
  if (text_.size() == 0) return;
  // Copied when short, so that text_ keeps its room.
  TQueuedText before;
  before.owned = std::make_unique<TTextBuffer>();
  if (text_.size() < kBlockSize) {
    before.owned->append(text_.data(), text_.size());
    text_.clear();
  } else {
    before.owned->swap(text_);
  }
  before.data = before.owned->data();
  before.size = before.owned->size();
  handed_ += before.size;
  queued_.push_back(std::move(before));
}

bool TTextFile::flush() {
  spill();
  waitForWriter();
  return errorCode_ == 0;
}

void TTextFile::report(std::ostream& err) const {
  err << "Unable to write file \"" << path_ << "\" (" << std::strerror(errorCode_) << ")\n";
  err.flush();
}

bool TTextFile::close(std::ostream& err) {
  if (fd_ < 0) return errorCode_ == 0;
  spill();
  waitForWriter();
  if (::close(fd_) != 0 && errorCode_ == 0) errorCode_ = errno;
  fd_ = -1;
  if (errorCode_ != 0) {
    report(err);
    return false;
  }
  return true;
}

bool TTextFile::commit(std::ostream& err) {
  if (fd_ < 0) return errorCode_ == 0;
  if (appending_) return close(err);
  spill();
  waitForWriter();
  if (::close(fd_) != 0 && errorCode_ == 0) errorCode_ = errno;
  fd_ = -1;
  if (errorCode_ == 0 && replacedFd_ < 0) holdLargeReplacedFile();
  if (errorCode_ == 0 && std::rename(openPath_.c_str(), path_.c_str()) != 0) errorCode_ = errno;
  if (replacedFd_ >= 0) {
    // Replaced (its blocks are freed by the last close), or kept when the commit failed.
    if (errorCode_ == 0)
      lateCloser().close(replacedFd_);
    else
      ::close(replacedFd_);
    replacedFd_ = -1;
  }
  if (errorCode_ != 0) {
    std::remove(openPath_.c_str());
    report(err);
    return false;
  }
  return true;
}

void TTextFile::discard() {
  waitForWriter();
  queued_.clear();
  if (replacedFd_ >= 0) ::close(replacedFd_);  // the replaced file keeps its name
  replacedFd_ = -1;
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
  if (!appending_) std::remove(openPath_.c_str());
  text_.clear();
}
