// The signals that concern the real terminal while it is open. SIGINT, SIGTERM, SIGHUP and
// SIGQUIT only note the signal and wake the terminal's poll(2); the terminal then ends the
// program by unwinding to main, which restores the screen. SIGWINCH notes a size change the
// same way. A crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, which std::terminate raises)
// cannot unwind: its handler writes the terminal's reset sequence, puts back the saved tty
// modes and re-raises the signal under the handler that was there before.
//
// A signal handler can reach no object, so the one TerminalSignals in existence registers its
// state through a single static pointer in the .cpp. That pointer is the bridge from the
// handlers to this object and nothing else; at most one TerminalSignals exists at a time.
#pragma once

#include <termios.h>

#include <memory>
#include <string_view>

namespace kv {

class TerminalSignals {
 public:
  // Installs the end and size handlers; nothing when another TerminalSignals exists.
  static std::unique_ptr<TerminalSignals> install();
  // Puts the previous handlers back.
  ~TerminalSignals();
  TerminalSignals(const TerminalSignals&) = delete;
  TerminalSignals& operator=(const TerminalSignals&) = delete;

  // From now on a crash writes `reset` (at most 255 bytes are kept) to `outputFd` and restores
  // `saved` on `inputFd` before the signal takes its course.
  void armCrashReset(int inputFd, int outputFd, const termios& saved, std::string_view reset);

  // Readable after any of the signals; poll it beside the terminal.
  int wakeDescriptor() const;
  // Empties the wake pipe.
  void drainWake();
  // The number of an end signal that has arrived (and forgets it), or 0.
  int takeEndSignal();
  // Whether the terminal's size has changed since the last call.
  bool takeResize();

  struct State;

 private:
  explicit TerminalSignals(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace kv
