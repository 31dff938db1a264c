// An 8250-compatible UART as the serial driver sees it: seven registers at offsets 0-6 from
// the port's base. `Uart8250` models the registers by name (DLAB, LCR, MCR, LSR, MSR) and hands
// the line itself to a small backend, a `SerialLine`: a POSIX serial device or the simulated
// programmer.
#pragma once

#include <signal.h>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>

#include "platform/clock.hpp"

namespace kv {

// How a wait on a line without a timetable (a device) sleeps until a status register may have
// changed: until one of the descriptors is readable, or for `within` at the longest. Without
// `within` the line cannot say, and the wait reads the register again every character time.
// `wokenByChange`: the descriptors become readable when the register changes (a character comes,
// the modem-line watcher sees DSR change), so `within` only guards the sleep; otherwise the sleep
// is a step after which the register is looked at again.
struct LineWait {
  std::array<int, 2> descriptors{-1, -1};
  std::optional<Duration> within;
  bool wokenByChange = false;
};

namespace uart {
// Register offsets from the base address.
inline constexpr std::uint8_t RBR = 0;  // receive buffer (read), transmit holding (write)
inline constexpr std::uint8_t THR = 0;
inline constexpr std::uint8_t DLL = 0;  // divisor latch low, while DLAB is set
inline constexpr std::uint8_t DLM = 1;  // divisor latch high, while DLAB is set
inline constexpr std::uint8_t IER = 1;
inline constexpr std::uint8_t LCR = 3;
inline constexpr std::uint8_t MCR = 4;
inline constexpr std::uint8_t LSR = 5;
inline constexpr std::uint8_t MSR = 6;

// The clock that the divisor divides: 1.8432 MHz / 16, so baud = 115,200 / divisor.
inline constexpr std::uint32_t kClockRate = 115200;

// Line control: the frame of every character, the break, and access to the divisor latch.
inline constexpr std::uint8_t LCR_WLS = 0x03;   // word length select: 5 + WLS data bits
inline constexpr std::uint8_t LCR_STB = 0x04;   // two stop bits (one and a half with 5 data bits)
inline constexpr std::uint8_t LCR_PEN = 0x08;   // parity enable
inline constexpr std::uint8_t LCR_EPS = 0x10;   // even parity select (odd when clear)
inline constexpr std::uint8_t LCR_SP = 0x20;    // stick parity
inline constexpr std::uint8_t LCR_BC = 0x40;    // break control
inline constexpr std::uint8_t LCR_DLAB = 0x80;  // divisor latch access
// The bits that shape the character frame.
inline constexpr std::uint8_t LCR_FRAME = LCR_WLS | LCR_STB | LCR_PEN | LCR_EPS | LCR_SP;
// The link's frame: 7 data bits, odd parity, 1 stop bit (DLAB clear).
inline constexpr std::uint8_t LCR_7O1 = 0x02 | LCR_PEN;
// Modem control.
inline constexpr std::uint8_t MCR_DTR = 0x01;
inline constexpr std::uint8_t MCR_RTS = 0x02;
// Line status.
inline constexpr std::uint8_t LSR_DR = 0x01;    // data ready
inline constexpr std::uint8_t LSR_OE = 0x02;    // overrun
inline constexpr std::uint8_t LSR_PE = 0x04;    // parity error
inline constexpr std::uint8_t LSR_FE = 0x08;    // framing error
inline constexpr std::uint8_t LSR_BI = 0x10;    // break
inline constexpr std::uint8_t LSR_THRE = 0x20;  // transmit holding register empty
inline constexpr std::uint8_t LSR_TEMT = 0x40;  // transmitter empty: the last character has left
inline constexpr std::uint8_t LSR_ERRORS = LSR_OE | LSR_PE | LSR_FE | LSR_BI;
// Modem status: the lines as they stand (the link uses DSR alone).
inline constexpr std::uint8_t MSR_CTS = 0x10;  // clear to send
inline constexpr std::uint8_t MSR_DSR = 0x20;  // data set ready
inline constexpr std::uint8_t MSR_RI = 0x40;   // ring indicator
inline constexpr std::uint8_t MSR_DCD = 0x80;  // data carrier detect
}  // namespace uart

// Register-level access to one UART.
class Uart {
 public:
  virtual ~Uart() = default;
  virtual void writeRegister(std::uint8_t offset, std::uint8_t value) = 0;
  virtual std::uint8_t readRegister(std::uint8_t offset) = 0;
  // A descriptor that becomes readable when the line has news, for the idle point's poll(2);
  // -1 when there is none.
  virtual int waitDescriptor() const { return -1; }
  // When the status registers will next change without the PC touching a register, for a line
  // that keeps its own timetable (the simulated programmer): TimePoint::max() when nothing
  // changes until the PC acts. Nothing when the line cannot tell (a real device).
  virtual std::optional<TimePoint> nextChange() const { return std::nullopt; }
  // For a line without a timetable (a device), just before a wait for the status register at
  // `offset` (LSR or MSR) sleeps: what wakes it (the device's descriptor, the watcher of its
  // modem lines) and how long it may sleep before it reads the register again.
  virtual LineWait prepareWait(std::uint8_t /*offset*/) { return {{waitDescriptor(), -1}, {}}; }
  // For a device: whether sleepOnLine() can put the calling thread to sleep until the status
  // register at `offset` may have changed (MSR: the device signals a change of its modem status,
  // TIOCMIWAIT; LSR: a character comes, or the transmitter's step is over).
  virtual bool sleepsOnLine(std::uint8_t /*offset*/) const { return false; }
  // Sleeps in the calling thread until then, a signal comes or `longest` has passed; a sleep
  // that can take a signal mask (a poll) sleeps with `waitMask` where it is given. Returns at
  // once where the line cannot.
  virtual void sleepOnLine(std::uint8_t /*offset*/, Duration /*longest*/,
                           const sigset_t* /*waitMask*/) {}
  // The line behind the registers has gone away (a USB adapter unplugged): every access fails
  // until the port is released and opened again.
  virtual bool lineFailed() const { return false; }
};

// Divisor for the 1.8432 MHz clock (baud = 115,200 / divisor) and the line control byte, with
// what they mean on the wire.
struct LineFormat {
  std::uint16_t divisor = 12;
  std::uint8_t lineControl = uart::LCR_7O1;
  bool operator==(const LineFormat&) const = default;

  // What the chip divides its clock by: a divisor of 0 counts as 65,536, as on the chip.
  constexpr std::uint32_t clockDivisor() const { return divisor == 0 ? 65536u : divisor; }
  // The rate in bits per second, rounded to the nearest whole rate (a divisor of 0: 2 baud).
  constexpr std::uint32_t baud() const {
    return (uart::kClockRate + clockDivisor() / 2) / clockDivisor();
  }
  constexpr int dataBits() const { return 5 + (lineControl & uart::LCR_WLS); }
  constexpr bool twoStopBits() const { return (lineControl & uart::LCR_STB) != 0; }
  constexpr bool parity() const { return (lineControl & uart::LCR_PEN) != 0; }
  constexpr bool evenParity() const { return (lineControl & uart::LCR_EPS) != 0; }
  constexpr bool stickParity() const { return (lineControl & uart::LCR_SP) != 0; }
  // Start bit, data bits, parity bit and stop bits of one character; one and a half stop bits
  // count as two.
  constexpr int bitsPerCharacter() const {
    return 1 + dataBits() + (parity() ? 1 : 0) + (twoStopBits() ? 2 : 1);
  }
};

// The time one character takes on the wire, rounded up to the microsecond, so that a character
// is never taken for gone before it can have crossed: 1,042 us at 9600 baud, 7O1.
constexpr Duration CharacterTime(LineFormat format) {
  const std::int64_t bitsTimesMicros =
      std::int64_t{format.bitsPerCharacter()} * format.clockDivisor() * 1'000'000;
  return Duration{(bitsTimesMicros + uart::kClockRate - 1) / uart::kClockRate};
}

// The line behind the registers.
class SerialLine {
 public:
  virtual ~SerialLine() = default;
  // The divisor and frame took effect (DLAB was cleared with this line control).
  virtual void configure(LineFormat format) = 0;
  // The PC's DTR and RTS outputs.
  virtual void setModemControl(bool dtr, bool rts) = 0;
  // The modem status register (only DSR, bit 5, is used by the driver).
  virtual std::uint8_t modemStatus() = 0;
  // The line status register: data ready, the four error bits, transmit holding empty.
  // Reading it clears the error bits, as on the chip.
  virtual std::uint8_t lineStatus() = 0;
  // Takes the received character (reading the receive buffer); 0 when none is there.
  virtual std::uint8_t receive() = 0;
  // Puts a character into the transmit holding register.
  virtual void transmit(std::uint8_t ch) = 0;
  virtual int waitDescriptor() const { return -1; }
  // As Uart::nextChange(), prepareWait(), sleepsOnLine() and sleepOnLine().
  virtual std::optional<TimePoint> nextChange() const { return std::nullopt; }
  virtual LineWait prepareWait(std::uint8_t /*offset*/) { return {{waitDescriptor(), -1}, {}}; }
  virtual bool sleepsOnLine(std::uint8_t /*offset*/) const { return false; }
  virtual void sleepOnLine(std::uint8_t /*offset*/, Duration /*longest*/,
                           const sigset_t* /*waitMask*/) {}
  // The device went away; nothing on this line will work again.
  virtual bool lineFailed() const { return false; }
};

class Uart8250 final : public Uart {
 public:
  explicit Uart8250(std::unique_ptr<SerialLine> line) : line_(std::move(line)) {}

  void writeRegister(std::uint8_t offset, std::uint8_t value) override;
  std::uint8_t readRegister(std::uint8_t offset) override;
  int waitDescriptor() const override { return line_->waitDescriptor(); }
  std::optional<TimePoint> nextChange() const override { return line_->nextChange(); }
  LineWait prepareWait(std::uint8_t offset) override { return line_->prepareWait(offset); }
  bool sleepsOnLine(std::uint8_t offset) const override { return line_->sleepsOnLine(offset); }
  void sleepOnLine(std::uint8_t offset, Duration longest, const sigset_t* waitMask) override {
    line_->sleepOnLine(offset, longest, waitMask);
  }
  bool lineFailed() const override { return line_->lineFailed(); }

  SerialLine& line() { return *line_; }

 private:
  std::unique_ptr<SerialLine> line_;
  std::uint8_t lcr_ = 0;
  std::uint8_t mcr_ = 0;
  std::uint8_t ier_ = 0;
  std::uint16_t divisor_ = 12;
};

}  // namespace kv
