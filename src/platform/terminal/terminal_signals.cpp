// Signal handlers of the real terminal.
#include "platform/terminal/terminal_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>

#include "platform/end_signals.hpp"

namespace kv {

namespace {

// The position of a signal here is also its position in previousCrash, which is how onCrash finds
// the handler to put back.
constexpr std::array<int, 5> kCrashSignals{SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

}  // namespace

// Everything a handler touches: flags, plain descriptors and fixed buffers.
struct TerminalSignals::State {
  // Holds one signal number, so a second end signal that comes before takeEndSignal() replaces the
  // first.
  volatile std::sig_atomic_t endSignal = 0;
  volatile std::sig_atomic_t resized = 0;
  int wakeRead = -1;
  int wakeWrite = -1;

  bool crashInstalled = false;
  volatile std::sig_atomic_t crashArmed = 0;
  int inputFd = -1;
  int outputFd = -1;
  termios saved{};
  // A fixed buffer, because a crash handler must not allocate or touch a heap that may be damaged.
  std::array<char, 255> reset{};
  std::size_t resetLength = 0;

  std::array<struct sigaction, kEndSignals.size()> previousEnd{};
  struct sigaction previousResize {};
  std::array<struct sigaction, kCrashSignals.size()> previousCrash{};
};

namespace {

// The bridge from the handlers to the one TerminalSignals (see the header).
std::atomic<TerminalSignals::State*> gSignalState{nullptr};
// A handler may interrupt the very code that is using the pointer; an atomic built on a lock could
// then deadlock.
static_assert(std::atomic<TerminalSignals::State*>::is_always_lock_free);

// errno is put back because the interrupted code may be about to read it. The result of the write
// can be ignored: it fails with EAGAIN only when the pipe is full, and then the pipe is readable
// anyway.
void wake(TerminalSignals::State* state) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] auto n = write(state->wakeWrite, &byte, 1);
  errno = saved;
}

void onEndSignal(int signo) {
  if (auto* state = gSignalState.load()) {
    // The flag is set before the wake byte is written, so that whoever wakes on the pipe finds it.
    state->endSignal = signo;
    wake(state);
  }
}

void onResize(int) {
  if (auto* state = gSignalState.load()) {
    state->resized = 1;
    wake(state);
  }
}

// Keeps to calls that are allowed in a signal handler: write, tcsetattr, sigaction, signal and
// raise. The reset bytes and tty modes go out only when armCrashReset() has armed them.
void onCrash(int signo) {
  auto* state = gSignalState.load();
  if (state != nullptr && state->crashArmed) {
    if (state->resetLength > 0) {
      [[maybe_unused]] auto n = write(state->outputFd, state->reset.data(), state->resetLength);
    }
    tcsetattr(state->inputFd, TCSANOW, &state->saved);
    // A further crash signal, such as one raised by the previous handler, then does not reset the
    // terminal a second time.
    state->crashArmed = 0;
  }
  // The signal takes the course it would have taken without us (the default, or a sanitizer's
  // handler); it is delivered again as this handler returns.
  bool restored = false;
  if (state != nullptr) {
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i) {
      if (kCrashSignals[i] == signo) {
        sigaction(signo, &state->previousCrash[i], nullptr);
        restored = true;
      }
    }
  }
  // Nothing is left to do if either fails: the process is on its way down.
  if (!restored) signal(signo, SIG_DFL);  // NOLINT(cert-err33-c)
  // The signal is blocked while its own handler runs, since installHandler is given no SA_NODEFER;
  // the raised one therefore stays pending until the return and meets the handler put back above.
  raise(signo);                           // NOLINT(cert-err33-c)
}

void installHandler(int signo, void (*handler)(int), int flags, struct sigaction* previous) {
  struct sigaction action {};
  action.sa_handler = handler;
  sigemptyset(&action.sa_mask);
  action.sa_flags = flags;
  sigaction(signo, &action, previous);
}

}  // namespace

// The pipe is made and stored in the state before the pointer is published, and the handlers come
// last, so a handler never sees a state without its pipe.
std::unique_ptr<TerminalSignals> TerminalSignals::install() {
  if (gSignalState.load() != nullptr) return nullptr;
  auto state = std::make_unique<State>();
  std::array<int, 2> fds{};
  if (pipe2(fds.data(), O_NONBLOCK | O_CLOEXEC) != 0) return nullptr;
  state->wakeRead = fds[0];
  state->wakeWrite = fds[1];
  State* expected = nullptr;
  // The check at the top only saves work; this exchange decides when two callers get past it, and
  // the loser closes its own pipe.
  if (!gSignalState.compare_exchange_strong(expected, state.get())) {
    close(fds[0]);
    close(fds[1]);
    return nullptr;
  }
  // Installed before the curses library starts, so that it leaves these signals to us.
  for (std::size_t i = 0; i < kEndSignals.size(); ++i)
    installHandler(kEndSignals[i], onEndSignal, 0, &state->previousEnd[i]);
  // SA_RESTART lets an interrupted read or write carry on after a resize. The end signals go
  // without it, so that such a blocking call returns with EINTR.
  installHandler(SIGWINCH, onResize, SA_RESTART, &state->previousResize);
  return std::unique_ptr<TerminalSignals>(new TerminalSignals(std::move(state)));
}

TerminalSignals::TerminalSignals(std::unique_ptr<State> state) : state_(std::move(state)) {}

// The order matters: the handlers go first, then the pointer, then the pipe. Closing the pipe
// earlier would let a late signal write to a closed descriptor, or to another file that had been
// given its number.
TerminalSignals::~TerminalSignals() {
  if (state_->crashInstalled) {
    for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
      sigaction(kCrashSignals[i], &state_->previousCrash[i], nullptr);
  }
  for (std::size_t i = 0; i < kEndSignals.size(); ++i)
    sigaction(kEndSignals[i], &state_->previousEnd[i], nullptr);
  sigaction(SIGWINCH, &state_->previousResize, nullptr);
  gSignalState.store(nullptr);
  close(state_->wakeRead);
  close(state_->wakeWrite);
}

void TerminalSignals::armCrashReset(int inputFd, int outputFd, const termios& saved,
                                    std::string_view reset) {
  State& s = *state_;
  s.inputFd = inputFd;
  s.outputFd = outputFd;
  s.saved = saved;
  s.resetLength = std::min(reset.size(), s.reset.size());
  std::copy_n(reset.begin(), s.resetLength, s.reset.begin());
  // Set after the fields that onCrash reads once it sees this flag.
  s.crashArmed = 1;
  // A later call only replaces the data. Installing again would save onCrash as its own previous
  // handler, and a crash would then come back to it without end.
  if (s.crashInstalled) return;
  s.crashInstalled = true;
  for (std::size_t i = 0; i < kCrashSignals.size(); ++i)
    installHandler(kCrashSignals[i], onCrash, 0, &s.previousCrash[i]);
}

int TerminalSignals::wakeDescriptor() const {
  return state_->wakeRead;
}

void TerminalSignals::drainWake() {
  // The read end is non-blocking, so the loop ends with EAGAIN once the pipe is empty; on a
  // blocking pipe it would hang.
  std::array<char, 64> buffer{};
  while (read(state_->wakeRead, buffer.data(), buffer.size()) > 0) {
  }
}

int TerminalSignals::takeEndSignal() {
  const int signo = state_->endSignal;
  state_->endSignal = 0;
  return signo;
}

bool TerminalSignals::takeResize() {
  const bool resized = state_->resized != 0;
  state_->resized = 0;
  return resized;
}

}  // namespace kv
