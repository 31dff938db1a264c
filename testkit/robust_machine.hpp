// The robustness harness that the robustness tests and the fuzz targets share: a Machine on a
// headless terminal and a virtual clock, with its files held in memory and a programmer on
// COM1 that sends whatever characters it is given, under the per-character handshake, with
// faults in that handshake on demand. Nothing here touches the disk or a serial device, so a
// run costs microseconds and thousands of them fit in a test.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "testkit/headless_platform.hpp"

namespace kv::robust {

// Thrown by the harness when the code under test runs away: a reader that reads on long
// after the end of its file, a driver that polls the line without end. A hang becomes a
// failure with a reason instead of a test that never ends.
struct Runaway {
  std::string what;
};

// Files in memory, on any drive, found by name ignoring case. Reads deliver whole records
// with a zero-filled partial last record, as the host files do.
class MemoryFiles final : public FileSystem {
 public:
  void put(std::string_view name, std::vector<std::uint8_t> bytes, std::uint8_t drive = 0);
  void put(std::string_view name, std::string_view bytes, std::uint8_t drive = 0);
  void remove(std::string_view name, std::uint8_t drive = 0);
  // The contents of a file, or nullptr when there is none.
  const std::vector<std::uint8_t>* find(std::string_view name, std::uint8_t drive = 0) const;

  // The n-th record read from now on (1 is the next one) fails, as a bad sector would; 0 never.
  void failRead(unsigned n) { readsToFailure_ = n; }
  // Creating a file fails (a full directory).
  bool createFails = false;

  // Record reads since the files were made; a run that reads past `readLimit` is a Runaway.
  unsigned reads() const { return reads_; }
  unsigned readLimit = 1'000'000;
  // Files opened or created and not closed (dropping a handle does not close its file).
  int openFiles() const { return open_; }

  std::unique_ptr<HostFile> open(std::uint8_t drive, std::string_view name) override;
  std::unique_ptr<HostFile> create(std::uint8_t drive, std::string_view name) override;
  // An opened file is written where it lies, its old bytes and length kept until written over.
  std::unique_ptr<HostFile> openToWrite(std::uint8_t drive, std::string_view name) override;

 private:
  class File;
  using Key = std::pair<std::uint8_t, std::string>;
  static Key key(std::uint8_t drive, std::string_view name);

  std::map<Key, std::vector<std::uint8_t>> files_;
  unsigned readsToFailure_ = 0;
  unsigned reads_ = 0;
  int open_ = 0;
};

// Thrown by a NoiseLine whose programmer will never raise DSR again, once the PC has waited
// for it longer than any bounded wait lasts: the PC is in a wait that only the user can end.
// The headless terminal would end the run too, but only after ten minutes of polling.
struct EndlessWait {};

// What the programmer does once it has sent every character it was given.
enum class LineEnd : std::uint8_t {
  Unplugged,   // the device goes away when the PC asks for the next character
  Silent,      // DSR comes as always, but no character follows
  NeverReady,  // DSR never comes again
};

// Faults in the handshake: for each character, a chance of rate/256 that it goes wrong in a
// way drawn from `seed`: DSR comes late (up to 2.5 s), DSR stays on after the character, the
// character arrives with a parity, framing, overrun or break error, or the device goes away.
struct LineFaults {
  std::uint32_t seed = 1;
  std::uint8_t rate = 0;
};

// The programmer's end of the line: it raises DSR when the PC raises RTS or DTR, hands over
// its next character when the PC raises DTR, takes every character the PC sends, and drops
// DSR when the PC drops its lines.
class NoiseLine final : public SerialLine {
 public:
  NoiseLine(const Clock& clock, std::string toPc, LineEnd end, LineFaults faults = {});

  std::string fromPc;       // every character the PC sent
  unsigned faultsMade = 0;  // handshakes that went wrong
  // Register polls (modem and line status); past `pollLimit` the run is a Runaway.
  unsigned long polls = 0;
  unsigned long pollLimit = 5'000'000;
  std::size_t charactersTaken() const { return sent_; }
  // How long the PC may wait for a DSR that will never come before the line throws
  // EndlessWait; zero leaves the run to the terminal's idle limit.
  Duration endlessAfter = std::chrono::seconds(2);

  void configure(LineFormat format) override { formats.push_back(format); }
  void setModemControl(bool dtr, bool rts) override;
  std::uint8_t modemStatus() override;
  std::uint8_t lineStatus() override;
  std::uint8_t receive() override;
  void transmit(std::uint8_t ch) override { fromPc.push_back(static_cast<char>(ch)); }
  bool lineFailed() const override { return failed_; }

  std::vector<LineFormat> formats;

 private:
  void newHandshake();
  std::uint32_t random();
  void poll();
  bool willing() const { return sent_ < toPc_.size() || end_ != LineEnd::NeverReady; }

  const Clock& clock_;
  std::string toPc_;
  LineEnd end_;
  LineFaults faults_;
  std::uint32_t state_;
  std::size_t sent_ = 0;
  bool dtr_ = false;
  bool rts_ = false;
  bool dsr_ = false;
  bool dataReady_ = false;
  std::uint8_t received_ = 0;
  std::uint8_t errors_ = 0;
  bool failed_ = false;
  // This handshake's faults.
  TimePoint askedAt_{};
  Duration readyAfter_{0};
  bool dsrStuck_ = false;
  std::uint8_t errorsWithByte_ = 0;
  bool diesWithByte_ = false;
};

// The headless platform with the files in memory; COM1 is present, and a released port (its
// device went away) cannot be opened again until a line is attached anew.
class RobustMachine : public test::HeadlessPlatform {
 public:
  RobustMachine();

  MemoryFiles files;

  Machine& m() { return *machine_; }
  const Machine& m() const { return *machine_; }

  // Puts a programmer on COM1 (the port already found, as after start-up) and returns it.
  NoiseLine& attachLine(std::string toPc, LineEnd end, LineFaults faults = {});
  NoiseLine* line() { return line_; }

  // Runs `code`; the status when the program ended (ProgramEnd; kScriptEndStatus when the
  // scripted keys ran out or the program idled too long), nothing when `code` returned.
  std::optional<int> run(const std::function<void(Machine&)>& code);

  std::string row(int r) const { return machine_->screen.rowText(r); }
  // The row without trailing blanks.
  std::string trimmedRow(int r) const;
  // Rows from..to, numbered and trimmed, for failure messages.
  std::string picture(int from = 0, int to = kScreenRows - 1) const;

 private:
  std::unique_ptr<Machine> machine_;
  NoiseLine* line_ = nullptr;
};

// A readable rendering of bytes for failure messages: printable ASCII as it is, anything else
// as \xNN, cut after `limit` bytes.
std::string Printable(std::string_view bytes, std::size_t limit = 400);
std::string Printable(const std::vector<std::uint8_t>& bytes, std::size_t limit = 400);

}  // namespace kv::robust
