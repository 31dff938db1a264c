// The machine's serial ports COM1-COM4 as the platform provides them: a BIOS-style base
// address per port (0 when absent), and the UART behind a present port. What each port is
// (a serial device, the simulated programmer, nothing) is bound when the program starts.
#pragma once

#include <array>
#include <cstdint>
#include <string>

#include "platform/serial/uart.hpp"

namespace kv {

inline constexpr int kPortCount = 4;

class SerialPorts {
 public:
  virtual ~SerialPorts() = default;
  // The base address of COM1-COM4 (port 0-3); 0 when the port is absent.
  virtual std::uint16_t baseAddress(int port) const = 0;
  // The UART of a present port, opened (or re-opened after a failure) on demand; nullptr when
  // the port is absent or its device cannot be opened now.
  virtual Uart* uart(int port) = 0;
  // Forgets an open device after a failure (a USB adapter that went away), so that the next
  // uart() call opens it again.
  virtual void release(int /*port*/) {}
};

// The conventional base addresses that present ports report, COM1 to COM4.
inline constexpr std::array<std::uint16_t, kPortCount> kStandardBases = {0x3F8, 0x2F8, 0x3E8,
                                                                         0x2E8};

}  // namespace kv
