// The signals that end the program (SIGINT, SIGTERM, SIGHUP, SIGQUIT), which the terminal's
// handlers take, held back around a wait of the platform's own (a child program, a printer
// that does not take a character), so that one that comes before the wait begins still cuts
// the wait short, and no other signal (a resize) does.
#pragma once

#include <signal.h>

#include <array>

namespace kv {

inline constexpr std::array<int, 4> kEndSignals{SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// Blocks the end signals for its lifetime. A ppoll(2) with waitMask() lets through exactly the
// end signals that were not blocked before: it ends with EINTR when one comes, or came since
// the object was made, and the signal's handler has then noted it.
class HeldEndSignals {
 public:
  HeldEndSignals();
  ~HeldEndSignals();
  HeldEndSignals(const HeldEndSignals&) = delete;
  HeldEndSignals& operator=(const HeldEndSignals&) = delete;
  const sigset_t* waitMask() const { return &waitMask_; }

 private:
  sigset_t previous_{};
  sigset_t waitMask_{};
};

}  // namespace kv
