// The deadlines of the waits for the programmer.
#include "link/wait_limits.hpp"

#include <algorithm>

#include "core/machine.hpp"
#include "platform/serial/uart.hpp"

namespace kv {

std::string_view AwaitedOf(std::uint8_t statusRegister, std::uint8_t mask, std::uint8_t wanted) {
  if (statusRegister == uart::MSR)
    return (wanted & mask) != 0 ? "DSR never came" : "DSR never went off";
  // A mask holding the receive-ready bit means a wait for a character, whatever other bits it has.
  if ((mask & uart::LSR_DR) != 0) return "no character came";
  return "the character was never sent";
}

WaitDeadline::WaitDeadline(Machine& m, int port, std::optional<Duration> own,
                           std::string_view awaited)
    : m_(m), port_(port), awaited_(awaited), began_(m.clock.now()) {
  std::optional<Duration> length = own;
  // The shorter limit wins: 1 s of its own under a 5 s waitLimit stays 1 s, while a wait without
  // its own length takes the 5 s.
  if (m.link.waitLimit && (!length || *m.link.waitLimit < *length)) length = m.link.waitLimit;
  end_ = length ? began_ + *length : TimePoint::max();
  // Only a wait that can outlast the note is told; a bounded wait never is.
  note_ =
      m.link.longWait && (!length || *length > kLongWait) ? began_ + kLongWait : TimePoint::max();
  next_ = std::min(end_, note_);
}

bool WaitDeadline::ranOut() {
  const TimePoint now = m_.clock.now();
  // Tested before the note, so a wait already past both reports only the time-out.
  if (now >= end_) {
    m_.link.lastTimeOut = {awaited_, port_, now - began_};
    return true;
  }
  if (now >= note_) {
    // Disarmed so that the note is told once; next_ then falls back to end_. A finite note_ also
    // implies longWait was set at construction.
    note_ = TimePoint::max();
    m_.link.longWait(port_);
  }
  next_ = std::min(end_, note_);
  return false;
}

}  // namespace kv
