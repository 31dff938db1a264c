// A COM port's line on Linux: a termios serial device (/dev/ttyUSB0, /dev/serial/by-id/...,
// a pseudo-terminal in tests) behind the 8250 register model. The divisor and the line control
// byte become termios settings, DTR/RTS and DSR are the device's own modem lines, and the line
// status register is put together from the received bytes (with the error marks the kernel puts
// in the stream), the kernel's overrun counters and the output queue.
//
// A device that goes away (a USB adapter unplugged, a hangup) makes lineFailed() true for good. The
// line then reports LSR_BI | LSR_FE in every line status read, so a receive ends with a line
// error; it drops what is sent, reports no modem status (DSR stays off, as with a pulled cable)
// and no wait descriptor. The owner (HostSerialPorts) opens the device afresh at the next
// uart() call of the port.
#pragma once

#include <cstdint>
#include <deque>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "platform/clock.hpp"
#include "platform/serial/modem_watcher.hpp"
#include "platform/serial/termios2_line.hpp"
#include "platform/serial/uart.hpp"

namespace kv {

// What a divisor and line control byte mean on a termios line (LineFormat's rate and frame).
// The break control bit is not carried over: the link never sends a break.
LineSettings lineSettingsFor(LineFormat format);

// The received characters waiting to be taken, decoded from a byte stream in which the kernel
// marks errors (FF 00 x: parity or framing error on x; FF 00 00: break; FF FF: a received FF).
// A mark does not say which of parity and framing went wrong; both are reported as LSR_PE.
// Marks may be split across reads.
class MarkedReceiveQueue {
 public:
  void feed(std::span<const std::uint8_t> bytes);
  bool empty() const { return characters_.empty(); }
  std::size_t size() const { return characters_.size(); }
  // The error bits of the character at the front and of characters taken since the last call;
  // reported once, as reading the line status register clears them on the chip.
  std::uint8_t takeErrors();
  // Takes the character at the front; 0 when there is none.
  std::uint8_t pop();
  // Forgets everything waiting, including a half-received mark.
  void clear();

 private:
  struct Character {
    std::uint8_t value = 0;
    std::uint8_t errors = 0;
  };
  enum class Mark { None, Escape, Error };  // after FF, after FF 00

  std::deque<Character> characters_;
  Mark mark_ = Mark::None;
  std::uint8_t pending_ = 0;  // errors of characters taken before the line status was read
};

// The message for a device that cannot be opened: it names the path and the system's reason;
// for missing permission what would let the user open it (the device's own group to join),
// for a device that is not there the by-id names in `devices` that are, and --list-ports.
std::string openFailureMessage(const std::string& path, int error,
                               const std::filesystem::path& devices = "/dev");

class PosixSerialLine final : public SerialLine {
 public:
  // Opens the device (never the program's own terminal), takes it exclusively (a second program
  // gets "<path> is in use by another program"), drops DTR and RTS at once (opening raised them)
  // and puts the line in raw mode at 9600 baud, 7 data bits, odd parity, 1 stop bit. On failure
  // returns nullptr and sets error.
  static std::unique_ptr<PosixSerialLine> open(const std::string& path, std::string& error);

  // Drops DTR and RTS and closes the device.
  ~PosixSerialLine() override;
  PosixSerialLine(const PosixSerialLine&) = delete;
  PosixSerialLine& operator=(const PosixSerialLine&) = delete;

  void configure(LineFormat format) override;
  void setModemControl(bool dtr, bool rts) override;
  std::uint8_t modemStatus() override;
  std::uint8_t lineStatus() override;
  std::uint8_t receive() override;
  void transmit(std::uint8_t ch) override;
  // The device while it works, so the idle point can poll(2) it; -1 once it has failed.
  int waitDescriptor() const override;
  // MSR: arms the watcher and wakes on its eventfd (with a guard interval), or looks again in
  // short steps where the driver refused the watch. LSR: the device wakes the wait when a
  // character comes; while a character is still being sent, until it can have gone. What has
  // arrived is taken in first, so a descriptor given wakes the wait only for what comes next.
  LineWait prepareWait(std::uint8_t offset) override;
  // MSR: TIOCMIWAIT in the calling thread, with a guard timer (ModemChangeSleep); not once the
  // driver refused it, on a device without modem lines, and on a failed line. LSR: poll(2) on
  // the device alone (what prepareWait() gave).
  bool sleepsOnLine(std::uint8_t offset) const override;
  void sleepOnLine(std::uint8_t offset, Duration longest, const sigset_t* waitMask) override;

  // Whether the device let its DTR and RTS be set and its DSR be read when it was opened; a
  // pseudo-terminal or a bridge does not, and cannot carry the programmer's handshake.
  bool hasModemLines() const { return modemLinesWork_; }
  // The device went away; nothing on this line will work again.
  bool lineFailed() const override { return failed_; }
  const std::string& path() const { return path_; }
  // The format of the last configure(), to be applied again when the device is re-opened.
  std::optional<LineFormat> format() const { return format_; }
  // The DTR and RTS states last asked for (kept even where the device cannot set them).
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

 private:
  PosixSerialLine(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}

  // Takes everything that has arrived into the receive queue, so that the descriptor stays
  // quiet until something new comes; notes a hang-up.
  void readAhead();
  // An ioctl(2) request on the device; false when it failed. A device that does not support
  // the request clears `works`, so that the feature is left alone from then on; any other
  // error is noted.
  bool control(unsigned long request, void* argument, bool& works);
  // TIOCMBIS or TIOCMBIC for the given lines; false when it failed.
  bool changeModemLines(unsigned long request, int lines);
  // Takes note of an error from a system call: a device that went away fails the line.
  void noteError(int error);
  // Overrun since the last call, from the kernel's counters where the driver keeps them.
  std::uint8_t takeOverrun();
  bool watching() const {
    return watcher_ && watcher_->state() == ModemLineWatcher::State::Watching;
  }
  // Whether the last character sent has left, by the kernel's account where it gives one.
  bool transmitterEmpty();
  Duration characterTime() const;

  int fd_ = -1;
  std::string path_;
  bool failed_ = false;
  bool dtr_ = false;
  bool rts_ = false;
  bool modemLinesWork_ = true;    // false on devices without modem lines (pseudo-terminals)
  bool countersWork_ = true;      // false where the driver keeps no error counters
  bool lineStatusWorks_ = true;   // TIOCSERGETLSR: false where the driver does not give it
  bool outputQueueWorks_ = true;  // TIOCOUTQ
  bool modemSleepWorks_ = true;   // TIOCMIWAIT in the calling thread
  // The DTR and RTS lines (TIOCM_DTR, TIOCM_RTS) as last set on the device; unknown after a
  // request failed.
  int linesSet_ = 0;
  bool linesKnown_ = false;
  // The transmitter as the last line status read found it, and how its answer was known.
  enum class Sending { Done, ByOutputQueue, ByLineStatus, ByWire };
  Sending sending_ = Sending::Done;
  bool transmitting_ = false;  // a character was sent and has not been seen gone yet
  // ... and nothing else was asked of the line since: a line status read is the wait for the
  // transmitter, which takes nothing in.
  bool justSent_ = false;
  int queued_ = 0;
  std::chrono::steady_clock::time_point sentAt_{};
  // The kernel's counters were read for the wait under way (since the last line change).
  bool countersRead_ = false;
  std::uint8_t overrunSeen_ = 0;  // LSR_OE from the counters, for the next line status read
  std::unique_ptr<ModemLineWatcher> watcher_;
  std::unique_ptr<ModemChangeSleep> modemSleep_;
  bool dsr_ = false;  // as last read
  bool countersKnown_ = false;
  std::uint32_t overruns_ = 0;
  std::optional<LineFormat> format_;
  MarkedReceiveQueue received_;
  bool queueOverrun_ = false;  // characters were dropped because nobody took the queue
};

}  // namespace kv
