// Where the engines report: a message sink passed in, holding the console
// stream (progress, model echoes) and the error stream, so that a test can
// give an engine its own streams instead of redirecting the process's.
//
// A message is gathered whole and written at once, under a lock of the
// sink's own, so that the messages of batches running on different threads
// never interleave. The lock is not the process-wide critical section: a
// message may be written by code that already holds that section.
#pragma once

#include <iosfwd>
#include <sstream>
#include <string>

class TMessageSink;

// One message: text is gathered with <<, written when the object ends.
class TMessage {
public:
  TMessage(TMessageSink& sink, std::ostream& to) : sink_(sink), to_(to) {}
  ~TMessage();
  TMessage(TMessage const&) = delete;
  TMessage& operator=(TMessage const&) = delete;
  template <class T>
  TMessage& operator<<(T const& value) {
    text_ << value;
    return *this;
  }
  TMessage& operator<<(std::ostream& (*manipulator)(std::ostream&)) {
    text_ << manipulator;
    return *this;
  }

private:
  TMessageSink& sink_;
  std::ostream& to_;
  std::ostringstream text_;
};

class TMessageSink {
public:
  TMessageSink(std::ostream& out, std::ostream& err) : out_(&out), err_(&err) {}

  // A message for the error stream, or for the console.
  TMessage error() { return TMessage(*this, *err_); }
  TMessage console() { return TMessage(*this, *out_); }
  std::ostream& errorStream() const { return *err_; }
  std::ostream& consoleStream() const { return *out_; }

  // Writes a whole text to a stream under the sink's lock.
  void write(std::ostream& to, std::string const& text);

private:
  std::ostream* out_;  // NOT OWNED
  std::ostream* err_;  // NOT OWNED
};

// The sink of the process: standard output and the error stream.
TMessageSink& standardMessages();
