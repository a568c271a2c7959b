/*
 * Writes each message whole, under one lock shared by every sink, so threads' messages do not
 * interleave.
 */
#include "core/messages.h"

#include <iostream>
#include <mutex>

namespace {
std::mutex& messageLock() {
  // Built on first use, whatever the static initialisation order.
  static std::mutex lock;
  return lock;
}
}  // namespace

TMessage::~TMessage() { sink_.write(to_, text_.str()); }

void TMessageSink::write(std::ostream& to, std::string const& text) {
  const std::lock_guard<std::mutex> hold(messageLock());
  to << text;
}

TMessageSink& standardMessages() {
  static TMessageSink sink(std::cout, std::cerr);
  return sink;
}
