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
#include "link/wait_policy.hpp"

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

// The time one character of the link's frame takes on the wire at the current rate.
Duration CharacterTime(const Machine& m) {
  return CharacterTime(LineFormat{BaudRateOf(m.settings.BaudIndex).divisor, uart::LCR_7O1});
}

// The pauses between the looks of one wait, as the wait policy decides them. The program sleeps
// until the line can have changed: on the simulated line until its next event; on a device in
// the line itself until DSR changes (a bounded wait for DSR), or at the idle point until its
// descriptors say that a character came or DSR changed, or for as long as the device says its
// status may go unread.
class Pause {
 public:
  Pause(Machine& m, Uart& uart, std::uint8_t offset, bool unbounded, AnswerTime& answer)
      : m_(m),
        uart_(uart),
        offset_(offset),
        policy_(WaitKind{offset == uart::MSR, unbounded}, answer, CharacterTime(m)) {}

  void answered() { policy_.answered(m_.clock); }
  // Before the first look of a bounded wait.
  void begin(TimePoint deadline) {
    if (policy_.sleepsFirst(LineOffer{std::nullopt, uart_.sleepsOnLine(offset_)})) pause(deadline);
  }
  bool pastDeadline(TimePoint deadline) { return policy_.pastDeadline(m_.clock, deadline); }

  void pause(TimePoint deadline) {
    if (policy_.readsOnAtOnce()) return;
    const LineOffer offer{uart_.nextChange(), uart_.sleepsOnLine(offset_)};
    const WaitStep step = policy_.next(m_.clock, deadline, offer);
    switch (step.move) {
      case WaitMove::ReadOn:
        return;
      case WaitMove::SleepOnLine:
        if (offset_ == uart::MSR) {
          IdleOnLine(m_, uart_, offset_, step.length);
        } else {
          const LineWait wait = uart_.prepareWait(offset_);
          IdleOnLine(m_, uart_, offset_,
                     policy_.pauseFor(deadline, wait.within, wait.wokenByChange));
        }
        return;
      case WaitMove::SleepAtIdlePoint:
        if (offer.nextChange) {
          IdleFor(m_, step.length, std::array<int, 1>{uart_.waitDescriptor()});
          return;
        }
        const LineWait wait = uart_.prepareWait(offset_);
        IdleFor(m_, policy_.pauseFor(deadline, wait.within, wait.wokenByChange), wait.descriptors);
        return;
    }
  }

 private:
  Machine& m_;
  Uart& uart_;
  std::uint8_t offset_;
  WaitPolicy policy_;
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
    pause.begin(deadline.next());
    for (;;) {
      const std::uint8_t value = uart_.readRegister(offset);
      if (uart_.lineFailed()) return lineFailure();
      if ((value & mask) == wanted) {
        pause.answered();
        return true;
      }
      if (pause.pastDeadline(deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(deadline.next());
    }
  }

  // Data ready is tested before the error bits, so a byte that arrives with an error flag is
  // still taken.
  bool waitForDataReady() {
    WaitDeadline deadline(m_, port_, kBoundedWait,
                          AwaitedOf(uart::LSR, uart::LSR_DR, uart::LSR_DR));
    Pause pause = pauseOf(uart::LSR, false);
    pause.begin(deadline.next());
    for (;;) {
      const std::uint8_t status = uart_.readRegister(uart::LSR);
      if (uart_.lineFailed()) return lineFailure();
      if ((status & uart::LSR_DR) != 0) {
        pause.answered();
        return true;
      }
      if ((status & uart::LSR_ERRORS) != 0) return fail(LinkLineError);
      if (pause.pastDeadline(deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(deadline.next());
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
        pause.answered();
        return true;
      }
      if (const auto k = PollKey(m_); k && *k == key::Esc) return fail(LinkAborted);
      if (pause.pastDeadline(deadline.next()) && deadline.ranOut()) return fail(LinkTimeOut);
      pause.pause(deadline.next());
    }
  }

  // The pauses of the handshake's next wait.
  Pause pauseOf(std::uint8_t offset, bool unbounded) {
    AnswerTime& answer = m_.link.answerTimes[std::min(nextWait_++, kHandshakeWaits - 1)];
    return Pause(m_, uart_, offset, unbounded, answer);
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
