// Interruption of a long run by SIGINT (Ctrl-C) or SIGTERM (a batch queue
// ending a job): the engines stop at the next chromosome or replicate, the
// run removes what it had not finished and ends with exit code 128 + the
// signal number. A second signal while the first is handled ends the
// process at once.
#pragma once

// Catches SIGINT and SIGTERM while it lives; the previous handlers come back
// when it is destroyed. Only the run modes that poll interruptSignal() set
// one up, so that a signal never goes unheard.
class TInterruptGuard {
public:
  TInterruptGuard();
  ~TInterruptGuard();
  TInterruptGuard(TInterruptGuard const&) = delete;
  TInterruptGuard& operator=(TInterruptGuard const&) = delete;
};

// The signal received since the guard was set up, 0 for none. Safe to call
// from any thread.
int interruptSignal();
// Exit code of a run ended by signal sig (130 for SIGINT, 143 for SIGTERM).
inline int interruptExitCode(int sig) { return 128 + sig; }
// Name of the signal for messages ("SIGINT", "SIGTERM").
char const* interruptSignalName(int sig);
// For tests: as if signal sig had been received (0 clears).
void setInterruptSignal(int sig);
