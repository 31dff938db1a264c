// How long one wait for the programmer lasts: its own end (a bounded wait's second; none for
// the announced waits, which last until the programmer answers), cut short by the limit a
// batch run sets (--timeout), and the point at which a wait that goes on is told (kLongWait).
// The serial driver's waits look at it where they look at the clock.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "platform/clock.hpp"

namespace kv {

class Machine;

// What a wait on `statusRegister` for the bits `wanted` under its mask waits for, in words
// ("DSR never came"), for the report of a wait that ran out.
std::string_view AwaitedOf(std::uint8_t statusRegister, std::uint8_t mask, std::uint8_t wanted);

class WaitDeadline {
 public:
  // A wait on `port` that begins now; `own` is its own length, none for an announced wait.
  WaitDeadline(Machine& m, int port, std::optional<Duration> own, std::string_view awaited);

  // The latest time at which the wait looks at this again: its end or the long-wait note.
  TimePoint next() const { return next_; }
  // For a wait whose clock has reached next(): tells a long wait once and moves on, or, when
  // the wait has run out, says so in the link state's lastTimeOut and gives true.
  bool ranOut();

 private:
  Machine& m_;
  int port_;
  std::string_view awaited_;
  TimePoint began_;
  TimePoint end_;
  TimePoint note_;
  TimePoint next_;
};

}  // namespace kv
