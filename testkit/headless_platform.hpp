// The headless platform every test machine stands on: a virtual clock, a headless terminal on
// it, serial ports that the test fills in, and a recording printer; a Machine is built on them
// and the files the test chooses. A new platform interface is added here once. Header-only, so
// that the benchmarks can use it too.
#pragma once

#include <array>
#include <cstdint>
#include <memory>

#include "core/machine.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"
#include "platform/terminal/headless_terminal.hpp"

namespace kv::test {

// COM1-COM4 as a test sets them up. A port is present (it reports its standard base address)
// once a UART is put behind it or it is made unopenable; setBase() gives it any base, 0 making
// it absent. Calls of uart() and release() are counted. A released port keeps its UART, as a
// device that opens again, unless `releaseLosesDevice` is set: then it cannot be opened again
// until a new UART is put in.
class TestPorts final : public SerialPorts {
 public:
  std::uint16_t baseAddress(int port) const override {
    return valid(port) ? bases_[index(port)] : 0;
  }
  Uart* uart(int port) override {
    if (!valid(port)) return nullptr;
    ++uartCalls[index(port)];
    return unopenable_[index(port)] ? nullptr : uarts_[index(port)].get();
  }
  void release(int port) override {
    if (!valid(port)) return;
    ++releases[index(port)];
    if (releaseLosesDevice) unopenable_[index(port)] = true;
  }

  void set(int port, std::unique_ptr<Uart> uart) {
    uarts_.at(index(port)) = std::move(uart);
    unopenable_.at(index(port)) = false;
    bases_.at(index(port)) = kStandardBases.at(index(port));
  }
  void setBase(int port, std::uint16_t base) { bases_.at(index(port)) = base; }
  // Present, but its device cannot be opened now (uart() gives nullptr).
  void setUnopenable(int port, bool unopenable = true) {
    unopenable_.at(index(port)) = unopenable;
    if (bases_.at(index(port)) == 0) bases_.at(index(port)) = kStandardBases.at(index(port));
  }

  bool releaseLosesDevice = false;
  std::array<int, kPortCount> uartCalls{};
  std::array<int, kPortCount> releases{};

 private:
  static bool valid(int port) { return port >= 0 && port < kPortCount; }
  static std::size_t index(int port) { return static_cast<std::size_t>(port); }

  std::array<std::uint16_t, kPortCount> bases_{};
  std::array<std::unique_ptr<Uart>, kPortCount> uarts_{};
  std::array<bool, kPortCount> unopenable_{};
};

// A line with nobody at the other end: DSR never comes, nothing is received.
class SilentLine : public SerialLine {
 public:
  void configure(LineFormat) override {}
  void setModemControl(bool, bool) override {}
  std::uint8_t modemStatus() override { return 0; }
  std::uint8_t lineStatus() override { return uart::LSR_THRE; }
  std::uint8_t receive() override { return 0; }
  void transmit(std::uint8_t) override {}
};

class HeadlessPlatform {
 public:
  VirtualClock clock;
  HeadlessTerminal terminal{clock};
  TestPorts ports;
  RecordingPrinter printer;

  // A Machine on these parts and `files`; both must outlive it.
  std::unique_ptr<Machine> makeMachine(FileSystem& files) {
    return std::make_unique<Machine>(Platform{terminal, clock, files, ports, printer});
  }
};

}  // namespace kv::test
