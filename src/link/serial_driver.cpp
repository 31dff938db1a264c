// The polled 8250 driver. Each character passes under its own handshake: the PC raises RTS,
// the programmer answers with DSR, the character moves (for a receive the PC first swaps RTS
// for DTR), the PC drops its line and the programmer drops DSR. Bounded waits last about a
// second on the machine's clock; the announced waits last until DSR comes or the user presses
// Esc. Between calls DTR and RTS are off.
#include "link/serial_driver.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <string_view>

#include "catalogue/baud_rates.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "link/wait_limits.hpp"

namespace kv {

namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kNoPortChosen = 0xFF;

// Modem control values of the handshake.
constexpr std::uint8_t kLinesOff = 0x00;
constexpr std::uint8_t kAskRts = uart::MCR_RTS;    // the PC has a byte or wants one
constexpr std::uint8_t kReadyDtr = uart::MCR_DTR;  // the PC is ready to take the byte

constexpr std::string_view kWaitToTransmit = "-- Wait to transmit data --";
constexpr std::string_view kTransmitting = "-- Transmitting data --  ";
constexpr std::string_view kWaitToReceive = "-- Wait to receive data --";
constexpr std::string_view kReceiving = "-- Receiving data --  ";

// The wait and transfer texts stand on the message area's first row.
constexpr int kStatusRow = kMessageAreaTop;

// How long a bounded wait lasts: a character inside a record is late after this.
constexpr Duration kBoundedWait = 1s;
// Register reads without a pause before the first idle step on a line that keeps a timetable
// but has nothing due yet.
constexpr int kSpinPolls = 4;
// On a device a wait reads the register again without a pause for up to this long (and at most
// kMostSpinReads times) before it first sleeps: a sleep and its wake-up cost about as much of
// the CPU. It does so only where the programmer answered within that time at the last
// character, and tries again every kSpinRetry characters where it did not; a device whose
// status read takes longer (a USB adapter that asks the adapter itself) sleeps after one.
constexpr Duration kSpinBudget = 20us;
constexpr int kSpinRetry = 16;
constexpr int kReadsPerLook = 8;  // at the clock, while reading without a pause
// A bounded wait for DSR whose answer came within kShortAnswer the last time sleeps in steps
// of kShortStep for that long before it leaves the waking to the line (the modem-line
// watcher of a device).
constexpr Duration kShortAnswer = 300us;
constexpr Duration kShortStep = 100us;
constexpr int kMostSpinReads = 64;
// While the programmer works (the unbounded waits) the pauses of a device that cannot signal
// its changes double up to this limit.
constexpr Duration kUnboundedMaxStep = 10ms;
// The pauses of a wait on a line that keeps its own timetable (the simulated programmer):
// at least the shortest, so that the program does not wake for every character (the line
// keeps its wire schedule across the pause, and the characters that came due meanwhile
// follow back to back), and at most the longest (a key or the line's descriptor ends a pause
// sooner).
constexpr Duration kShortestPause = 8ms;
constexpr Duration kLongestPause = 1s;

// The time one character of the link's frame takes on the wire at the current rate.
Duration CharacterTime(const Machine& m) {
  return CharacterTime(LineFormat{BaudRateOf(m.settings.BaudIndex).divisor, uart::LCR_7O1});
}

// The pauses between the polls of one wait. The program sleeps at the idle point until the
// line can have changed: until the next event of a line that keeps a timetable (the
// simulated programmer); on a real device until its descriptors say that a character came or
// DSR changed, or for as long as the device says its status may go unread (the wire time of a
// character still being sent, the steps of a device whose driver cannot signal DSR), or for a
// character time where it cannot say.
class Pause {
 public:
  Pause(Duration characterTime, std::uint8_t statusRegister, bool unbounded, AnswerTime& answer)
      : characterTime_(std::max(characterTime, Duration{1})),
        register_(statusRegister),
        unbounded_(unbounded),
        answer_(answer) {}

  // The wait has what it waited for. The clock is read for it only on a device that made the
  // wait pause: the simulated line's waits read it often enough as it is.
  void answered(const Machine& m) {
    if (!paused_)
      answer_.last = Duration{0};
    else if (device_)
      answer_.last = m.clock.now() - began_;
  }

  // Whether the deadline has passed. While the wait reads without a pause, it looks at the
  // clock only every few reads.
  bool pastDeadline(const Machine& m, TimePoint deadline) const {
    if (spinning_ && spins_ % kReadsPerLook != 0) return false;
    return m.clock.now() >= deadline;
  }

  void pause(Machine& m, Uart& uart, TimePoint deadline) {
    if (spinning_ && spins_ % kReadsPerLook != 0) {
      ++spins_;
      return;
    }
    const TimePoint now = m.clock.now();
    const bool first = !paused_;
    paused_ = true;
    if (const auto next = uart.nextChange()) {
      const std::array<int, 1> wake = {uart.waitDescriptor()};
      const TimePoint until =
          std::min({std::max(*next, now + kShortestPause), deadline, now + kLongestPause});
      if (*next > now && until > now) {
        IdleFor(m, until - now, wake);
        spins_ = 0;
        return;
      }
      // Nothing due yet by the line's own account: read again, then give it a character time.
      if (spins_++ < kSpinPolls) return;
      IdleFor(m, characterTime_, wake);
      return;
    }
    if (first) {
      // The wait began with the read before this pause.
      device_ = true;
      began_ = now;
      const bool spin = answer_.last <= kSpinBudget || answer_.sleptAtOnce >= kSpinRetry;
      spinUntil_ = began_ + (spin ? kSpinBudget : Duration{0});
      answer_.sleptAtOnce = spin ? 0 : static_cast<std::uint8_t>(answer_.sleptAtOnce + 1);
    }
    if (spins_ < kMostSpinReads && now < spinUntil_) {
      spinning_ = true;
      ++spins_;
      return;
    }
    spinning_ = false;
    spins_ = kMostSpinReads;
    // Where the programmer answered within a few steps the last time, a wait for DSR looks
    // again in short steps: one sleep costs less than waking the line's watcher for it.
    if (register_ == uart::MSR && !unbounded_ && answer_.last <= kShortAnswer &&
        now - began_ < kShortAnswer) {
      IdleFor(m, std::min(kShortStep, std::max(deadline - now, Duration{0})),
              std::array<int, 1>{uart.waitDescriptor()});
      return;
    }
    const LineWait wait = uart.prepareWait(register_);
    Duration step = wait.within.value_or(characterTime_);
    // While the programmer works (the unbounded waits) the pauses of a line that looks in
    // steps double up to a limit; a line that wakes the wait itself keeps its own interval.
    if (unbounded_ && step < kUnboundedMaxStep) {
      step = std::max(step, stretch_);
      stretch_ = std::min(step * 2, kUnboundedMaxStep);
    }
    IdleFor(m, std::min({step, std::max(deadline - now, Duration{0}), kLongestPause}),
            wait.descriptors);
  }

 private:
  Duration characterTime_;
  std::uint8_t register_;
  bool unbounded_;
  AnswerTime& answer_;
  bool paused_ = false;
  bool device_ = false;  // a line without a timetable
  TimePoint began_{};
  TimePoint spinUntil_{};
  Duration stretch_{0};
  int spins_ = 0;
  bool spinning_ = false;
};

// One call on the current port's UART. Every step returns false once LinkStatus is set.
class PortCall {
 public:
  PortCall(Machine& m, int port, Uart& uart) : m_(m), port_(port), uart_(uart) {}

  void init() {
    const std::uint16_t divisor = BaudRateOf(m_.settings.BaudIndex).divisor;
    uart_.writeRegister(uart::LCR, uart::LCR_DLAB);
    uart_.writeRegister(uart::DLL, static_cast<std::uint8_t>(divisor & 0xFF));
    uart_.writeRegister(uart::DLM, static_cast<std::uint8_t>(divisor >> 8));
    uart_.writeRegister(uart::LCR, uart::LCR_7O1);
    flush();
    uart_.writeRegister(uart::MCR, kLinesOff);
    if (uart_.lineFailed()) giveUpDevice();
  }

  void flush() {
    uart_.readRegister(uart::RBR);
    uart_.readRegister(uart::LSR);
  }

  void send(std::uint8_t byte, bool announced) {
    nextWait_ = 0;
    if (put(uart::MCR, kAskRts) &&
        waitForDsr(announced ? Announcement{kWaitToTransmit, kTransmitting} : Announcement{}) &&
        put(uart::THR, byte) && waitBounded(uart::LSR, uart::LSR_THRE, uart::LSR_THRE) &&
        put(uart::MCR, kLinesOff) && waitBounded(uart::MSR, uart::MSR_DSR, 0))
      return;
    dropLines();
  }

  std::uint8_t receive(bool announced) {
    nextWait_ = kHandshakeWaits / 2;
    std::uint8_t byte = 0;
    if (put(uart::MCR, kAskRts) &&
        waitForDsr(announced ? Announcement{kWaitToReceive, kReceiving} : Announcement{}) &&
        put(uart::MCR, kReadyDtr) && waitForDataReady() && take(byte) &&
        put(uart::MCR, kLinesOff) && waitBounded(uart::MSR, uart::MSR_DSR, 0))
      return byte;
    dropLines();
    return 0;  // a byte read before a late DSR is lost
  }

 private:
  // The status row texts of an announced wait; empty for a bounded one.
  struct Announcement {
    std::string_view waiting;
    std::string_view moving;
    bool announced() const { return !waiting.empty(); }
  };

  bool fail(std::uint8_t status) {
    m_.link.LinkStatus = status;
    return false;
  }
  bool lineFailure() { return fail(LinkLineError); }

  bool put(std::uint8_t offset, std::uint8_t value) {
    uart_.writeRegister(offset, value);
    return !uart_.lineFailed() || lineFailure();
  }

  bool take(std::uint8_t& byte) {
    byte = uart_.readRegister(uart::RBR);
    return !uart_.lineFailed() || lineFailure();
  }

  // Polls a status register until the masked bits equal `wanted`, for about a second.
  bool waitBounded(std::uint8_t offset, std::uint8_t mask, std::uint8_t wanted) {
    WaitDeadline deadline(m_, port_, kBoundedWait, AwaitedOf(offset, mask, wanted));
    Pause pause = pauseOf(offset, false);
    for (;;) {
      const std::uint8_t value = uart_.readRegister(offset);
      if (uart_.lineFailed()) return lineFailure();
      if ((value & mask) == wanted) {
        pause.answered(m_);
        return true;
      }
      if (pause.pastDeadline(m_, deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(m_, uart_, deadline.next());
    }
  }

  // Data ready is tested before the error bits, so a byte that arrives with an error flag is
  // still taken.
  bool waitForDataReady() {
    WaitDeadline deadline(m_, port_, kBoundedWait,
                          AwaitedOf(uart::LSR, uart::LSR_DR, uart::LSR_DR));
    Pause pause = pauseOf(uart::LSR, false);
    for (;;) {
      const std::uint8_t status = uart_.readRegister(uart::LSR);
      if (uart_.lineFailed()) return lineFailure();
      if ((status & uart::LSR_DR) != 0) {
        pause.answered(m_);
        return true;
      }
      if ((status & uart::LSR_ERRORS) != 0) return fail(LinkLineError);
      if (pause.pastDeadline(m_, deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(m_, uart_, deadline.next());
    }
  }

  bool waitForDsr(const Announcement& text) {
    if (!text.announced()) return waitBounded(uart::MSR, uart::MSR_DSR, uart::MSR_DSR);
    showStatus(text.waiting);
    if (!waitUnbounded()) return false;
    showStatus(text.moving);
    return true;
  }

  // Waits for DSR as long as the programmer takes, or up to the machine's wait limit; Esc
  // gives up, other keys are ignored.
  bool waitUnbounded() {
    FlushKeys(m_);
    WaitDeadline deadline(m_, port_, std::nullopt,
                          AwaitedOf(uart::MSR, uart::MSR_DSR, uart::MSR_DSR));
    Pause pause = pauseOf(uart::MSR, true);
    for (;;) {
      const std::uint8_t status = uart_.readRegister(uart::MSR);
      if (uart_.lineFailed()) return lineFailure();
      if ((status & uart::MSR_DSR) != 0) {
        pause.answered(m_);
        return true;
      }
      if (const auto k = PollKey(m_); k && *k == key::Esc) return fail(LinkAborted);
      if (pause.pastDeadline(m_, deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(m_, uart_, deadline.next());
    }
  }

  // The pauses of the handshake's next wait.
  Pause pauseOf(std::uint8_t offset, bool unbounded) {
    AnswerTime& answer = m_.link.answerTimes[std::min(nextWait_++, kHandshakeWaits - 1)];
    return Pause(CharacterTime(m_), offset, unbounded, answer);
  }

  void showStatus(std::string_view text) {
    ClearWindow(m_, kStatusRow, 0, kStatusRow, kScreenColumns - 1);
    ShowMessage(m_, text);
  }

  // After a failure DTR and RTS go off; a device that went away is given up, so that the next
  // call opens it afresh. The UART must not be used after that.
  void dropLines() {
    uart_.writeRegister(uart::MCR, kLinesOff);
    if (uart_.lineFailed()) giveUpDevice();
  }

  void giveUpDevice() {
    m_.link.LinkStatus = LinkLineError;
    m_.ports.release(port_);
  }

  Machine& m_;
  int port_;
  Uart& uart_;
  std::size_t nextWait_ = 0;
};

// The current port's number when the PortTable knows it; ComPort values past the table (FFh
// when no port was found) count as no port.
bool CurrentPort(const Machine& m, int& port) {
  const std::uint8_t p = m.settings.ComPort;
  if (p >= m.link.PortTable.size() || m.link.PortTable[p] == 0) return false;
  port = p;
  return true;
}

}  // namespace

bool FindSerialPort(Machine& m) {
  m.settings.ComPort = kNoPortChosen;
  for (int p = 0; p < kPortCount; ++p) {
    const std::uint16_t base = m.ports.baseAddress(p);
    m.link.PortTable[static_cast<std::size_t>(p)] = base;
    if (base != 0 && m.settings.ComPort == kNoPortChosen)
      m.settings.ComPort = static_cast<std::uint8_t>(p);
  }
  if (m.settings.ComPort != kNoPortChosen) return true;
  PrintString(m, kNoPortMessage);
  return false;
}

std::uint8_t SerialCall(Machine& m, SerialFunction function, std::uint8_t byte) {
  m.link.LinkStatus = LinkOk;
  int port = 0;
  if (!CurrentPort(m, port)) {
    m.link.LinkStatus = LinkNoPort;
    return 0;
  }
  Uart* uart = m.ports.uart(port);
  if (uart == nullptr) {  // present, but its device cannot be opened now
    m.link.LinkStatus = LinkLineError;
    return 0;
  }
  PortCall call(m, port, *uart);
  std::uint8_t received = 0;
  switch (function) {
    case SerialFunction::SerialInit:
      call.init();
      return 0;
    case SerialFunction::SerialSend:
    case SerialFunction::SerialSendAnnounced:
      call.send(byte, function == SerialFunction::SerialSendAnnounced);
      break;
    case SerialFunction::SerialReceive:
    case SerialFunction::SerialReceiveAnnounced:
      received = call.receive(function == SerialFunction::SerialReceiveAnnounced);
      break;
  }
  // Counted for whoever counts them (a batch run's log).
  if (m.link.LinkStatus == LinkOk) ++m.link.charactersMoved;
  return received;
}

void SerialFlush(Machine& m) {
  int port = 0;
  if (!CurrentPort(m, port)) return;
  if (Uart* uart = m.ports.uart(port)) PortCall(m, port, *uart).flush();
}

}  // namespace kv
