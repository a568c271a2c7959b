#include "core/interrupt.h"

#include <atomic>
#include <csignal>

namespace {

std::atomic<int> received{0};  // lock-free: written by the signal handler
static_assert(std::atomic<int>::is_always_lock_free);

struct sigaction previousInt;
struct sigaction previousTerm;

extern "C" void onInterrupt(int sig) {
  int expected = 0;
  if (!received.compare_exchange_strong(expected, sig)) {
    // Asked twice: stop now, without the clean-up.
    std::signal(sig, SIG_DFL);
    std::raise(sig);
  }
}

}  // namespace

TInterruptGuard::TInterruptGuard() {
  received.store(0);
  struct sigaction action {};
  action.sa_handler = onInterrupt;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;  // file writes in progress carry on
  sigaction(SIGINT, &action, &previousInt);
  sigaction(SIGTERM, &action, &previousTerm);
  // A signal ignored by whoever started the run (a job in the background
  // of a shell) stays ignored.
  if (previousInt.sa_handler == SIG_IGN) sigaction(SIGINT, &previousInt, nullptr);
  if (previousTerm.sa_handler == SIG_IGN) sigaction(SIGTERM, &previousTerm, nullptr);
}

TInterruptGuard::~TInterruptGuard() {
  sigaction(SIGINT, &previousInt, nullptr);
  sigaction(SIGTERM, &previousTerm, nullptr);
}

int interruptSignal() { return received.load(std::memory_order_relaxed); }

void setInterruptSignal(int sig) { received.store(sig); }

char const* interruptSignalName(int sig) {
  switch (sig) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    default:
      return "a signal";
  }
}
