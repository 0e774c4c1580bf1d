// Signals on Linux: termination requests and the terminal's settings on
// every way out.
//
// SIGTERM, SIGHUP, SIGINT and every other signal whose default would end the
// process (SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGVTALRM, SIGPROF, SIGIO,
// SIGPWR, SIGSTKFLT, SIGXCPU, the real-time signals) do not kill the
// program: they are counted, and the runtime ends in its orderly way when it
// sees the request (BBS software sends SIGHUP when the caller hangs up).
// Faults (SIGSEGV, SIGBUS, SIGFPE, SIGILL) and SIGABRT, SIGTRAP, SIGSYS first
// put every registered terminal back to the settings it had, then take their
// former course. SIGPIPE and SIGXFSZ are ignored, so a caller who went away
// or a file at the size limit shows up as a write error, never as sudden
// death. A termination signal that was ignored when the program started
// (nohup, a background job) stays ignored.
#pragma once

#include <termios.h>

#include <cstdint>

namespace vesk::platform::linux_signals {

// Installs the handlers and the exit-time terminal restore. Idempotent.
void install();

// How many termination signals arrived since install(). A platform keeps
// the count it saw at its creation and reports a request once it grows.
uint32_t terminationCount();

// A descriptor that turns readable when a termination signal arrives (-1
// when it could not be made): a wait in poll(2) includes it, so a request
// that comes just before the wait begins still ends it at once. It stays
// readable until drained; a platform that already saw the request's count
// drains it.
int terminationWakeFd();
void drainTerminationWake();

// While an external program runs, SIGINT and SIGQUIT from the terminal
// belong to it: the runtime ignores them, as system() does.
void ignoreInterrupts(bool ignore);

// The signal dispositions a child gets before exec: the defaults.
void resetForChild();

// A terminal in raw mode whose `saved` settings must come back however the
// program ends. Returns a slot number, or -1 when all slots are taken.
int registerTerminal(int fd, const termios& saved);
// Marks the slot's terminal as raw (restore needed) or not.
void setTerminalRaw(int slot, bool raw);
bool terminalRaw(int slot);
void unregisterTerminal(int slot);
// Restores every registered raw terminal now (what a signal does).
void restoreTerminals();

}  // namespace vesk::platform::linux_signals
