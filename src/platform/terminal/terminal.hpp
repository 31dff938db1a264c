// The display and keyboard under the console kit. Keys reach the program as the byte codes of
// a PC keyboard: printable ASCII, Enter 0Dh, Esc 1Bh, Backspace 08h, Ctrl-letters 01h-1Ah, and
// extended keys as 00h followed by the scan code. The program waits only through
// waitForKey() and waitFor(); both first show the screen's present contents.
#pragma once

#include <cstdint>
#include <optional>
#include <span>

#include "platform/clock.hpp"
#include "platform/terminal/screen.hpp"

namespace kv {

// Unwinds the program to the one place (main, or a test's harness) that restores the
// terminal and returns `status`: a confirmed exit, the break key, SIGTERM or SIGHUP (during a
// wait, a load, a save or a print), and a test whose scripted keys are used up.
struct ProgramEnd {
  int status = 0;
};

// How long a key may wait before a flush of the type-ahead takes it for one typed while the
// program was busy. Every key is stamped when it is read from the terminal.
inline constexpr Duration kTypeAheadGrace = std::chrono::milliseconds(75);

class Terminal {
 public:
  virtual ~Terminal() = default;

  // Brings the visible screen up to date with `screen` (only what changed is sent) and rings
  // the bell for every bell counted since the last call.
  virtual void present(const Screen& screen) = 0;

  // The next waiting key byte, without waiting.
  virtual std::optional<std::uint8_t> pollKey() = 0;
  // Discards the type-ahead that has waited longer than kTypeAheadGrace (keys typed while the
  // program was busy) and the second byte of an extended key whose first byte was taken. Keys
  // that came in one burst with the key being handled, or just after it (a pasted name, fast
  // typing over a slow link), stay.
  virtual void flushKeys() = 0;

  // Shows `screen` and blocks until a key is waiting.
  virtual void waitForKey(const Screen& screen) = 0;
  // Shows `screen` and blocks until a key is waiting, one of `descriptors` (those not -1) is
  // readable, or `timeout` has passed.
  virtual void waitFor(const Screen& screen, Duration timeout,
                       std::span<const int> descriptors = {}) = 0;

  // Ends the program (ProgramEnd{128 + signal}) when a termination signal has come, as the
  // waits above do; returns at once otherwise. The long loops look here at every record read
  // or written and every character printed, so that a signal never waits for them to finish:
  // it costs a look at a flag. A terminal that takes no signals never ends here.
  virtual void endIfSignalled() {}
};

}  // namespace kv
