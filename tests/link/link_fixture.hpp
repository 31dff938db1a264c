// Test doubles for the programmer link: a programmer at the far end of the line that follows
// the per-character handshake and records what it sees, a UART wrapper that records every
// register access, and a bench that puts a test machine on them, COM1 found.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/machine.hpp"
#include "platform/clock.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"
#include "support/test_machine.hpp"
#include "testkit/hex_text.hpp"

namespace kv::test {

// The far end of the line. It raises DSR when the PC asks (RTS or DTR on) and it is ready;
// it hands over its next character when the PC raises DTR; it drops DSR when the PC drops its
// lines. Each behaviour can be spoiled to make a fault.
class FakeLine final : public SerialLine {
 public:
  explicit FakeLine(const Clock& clock) : clock_(clock) {}

  // ---- What the programmer does.
  std::string toPc;         // characters still to send, front first
  Duration readyAfter{0};   // DSR comes this long after the PC starts asking
  bool neverReady = false;  // DSR never comes
  // Characters it takes from the PC; after that it raises DSR only when it has one to send.
  std::size_t acceptLimit = std::numeric_limits<std::size_t>::max();
  bool dropsDsr = true;                 // false: DSR stays on after a character
  bool sendsOnDtr = true;               // false: DTR brings no character
  bool transmitterEmpties = true;       // false: LSR never shows THRE
  std::uint8_t errorsWithNextByte = 0;  // LSR error bits raised with the next DTR
  bool broken = false;                  // the device went away
  std::optional<TimePoint> breaksAt;    // ... or goes away at this time
  bool logEvents = true;
  std::function<void(std::uint8_t)> onTransmit;  // called for every character from the PC
  std::function<void(std::uint8_t)> onReceive;   // called for every character the PC takes

  // ---- What it saw.
  std::string fromPc;
  // Line states in order: "RTS", "DTR", "DTR+RTS", "off" for every modem control write,
  // "DSR on"/"DSR off" when the PC first sees DSR change, "tx XX" and "rx XX" for characters.
  std::vector<std::string> events;
  std::vector<LineFormat> formats;
  unsigned modemStatusReads = 0;
  unsigned lineStatusReads = 0;
  std::string pending() const { return toPc.substr(sent_); }
  bool dtr() const { return dtr_; }
  bool rts() const { return rts_; }

  void configure(LineFormat format) override { formats.push_back(format); }
  void setModemControl(bool dtr, bool rts) override;
  std::uint8_t modemStatus() override;
  std::uint8_t lineStatus() override;
  std::uint8_t receive() override;
  void transmit(std::uint8_t ch) override;
  bool lineFailed() const override;

 private:
  void log(std::string event);

  bool hasCharacter() const { return sent_ < toPc.size(); }

  const Clock& clock_;
  std::size_t sent_ = 0;  // characters of toPc already sent
  bool dtr_ = false;
  bool rts_ = false;
  bool dsr_ = false;
  TimePoint askedAt_{};
  bool dataReady_ = false;
  std::uint8_t received_ = 0;
  std::uint8_t errors_ = 0;
};

// Records every register access of the driver: "W3=80" for a write, "R5=20" for a read and
// what it returned; a run of identical reads is one entry.
class RecordingUart final : public Uart {
 public:
  explicit RecordingUart(std::unique_ptr<Uart> inner) : inner_(std::move(inner)) {}

  void writeRegister(std::uint8_t offset, std::uint8_t value) override;
  std::uint8_t readRegister(std::uint8_t offset) override;
  int waitDescriptor() const override { return inner_->waitDescriptor(); }
  std::optional<TimePoint> nextChange() const override { return inner_->nextChange(); }
  LineWait prepareWait(std::uint8_t offset) override { return inner_->prepareWait(offset); }
  bool sleepsOnLine(std::uint8_t offset) const override { return inner_->sleepsOnLine(offset); }
  void sleepOnLine(std::uint8_t offset, Duration longest, const sigset_t* waitMask) override {
    inner_->sleepOnLine(offset, longest, waitMask);
  }
  bool lineFailed() const override { return inner_->lineFailed(); }

  std::vector<std::string> log;
  unsigned accesses = 0;
  bool logging = true;

 private:
  void note(std::string entry);
  std::unique_ptr<Uart> inner_;
};

// A Machine on COM1 with a FakeLine behind a RecordingUart, the port already found.
class LinkBench {
  TestMachine harness_{false};

 public:
  LinkBench();

  TestPorts& ports = harness_.ports;

  Machine& m() { return harness_.m(); }
  FakeLine& line() { return *line_; }
  RecordingUart& uart() { return *uart_; }
  HeadlessTerminal& terminal() { return harness_.terminal; }
  VirtualClock& clock() { return harness_.clock; }

  // A row of the screen with trailing blanks removed.
  std::string row(int r) const;
  // Rows 23 and 24 as they must read: blanks up to `column`, then the text.
  static std::string at(int column, const std::string& text) {
    return std::string(static_cast<std::size_t>(column), ' ') + text;
  }
  // A whole row of 80 characters: blanks, the text from `column`, blanks.
  static std::string fullRow(int column, const std::string& text) {
    std::string row = at(column, text);
    row.resize(kScreenColumns, ' ');
    return row;
  }
  // Time passed on the virtual clock since the bench was made.
  Duration elapsed() const { return harness_.clock.now() - start_; }

 private:
  FakeLine* line_ = nullptr;
  RecordingUart* uart_ = nullptr;
  TimePoint start_{};
};

// A record as the programmer sends it: ":" and the digit pairs of the bytes and the checksum.
using test::IntelRecord;
// An EPROM-mode reply: result code, failed devices, checksum.
std::string EpromReply(std::uint8_t result, std::uint8_t failed = 0, std::uint16_t checksum = 0);
// A PAL-mode reply: result code, input line, product line, checksum.
std::string PalReply(std::uint8_t result, std::uint8_t input = 0, std::uint8_t product = 0,
                     std::uint16_t checksum = 0);
inline const std::string kEndRecordText = ":00000001FF";

// A record parsed from what the PC sent.
struct SentRecord {
  std::uint8_t length = 0;
  std::uint16_t address = 0;
  std::uint8_t type = 0;
  std::vector<std::uint8_t> data;
  bool checksumOk = false;
};
// Splits the characters from the PC at each ":" and decodes the records.
std::vector<SentRecord> ParseRecords(const std::string& text);

}  // namespace kv::test
