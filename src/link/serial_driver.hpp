// The serial port driver: finds the ports at start-up, programs the UART for the baud rate and
// the 7-bit odd-parity frame, and moves single characters to and from the programmer, each
// under its own RTS/DSR/DTR handshake, with bounded waits, announced unbounded waits and an
// Esc abort. Every call leaves its outcome in LinkStatus.
#pragma once

#include <cstdint>
#include <string_view>

namespace kv {

class Machine;

enum class SerialFunction : std::uint8_t {
  SerialInit = 0,
  SerialSend = 1,
  SerialReceive = 2,
  SerialSendAnnounced = 3,
  SerialReceiveAnnounced = 4,
};

// What the program says when a port is missing: at start-up without any port, and as the
// report of a device operation on a port without a base address.
inline constexpr std::string_view kNoPortMessage = "\aRS232 not available\r\n";

// Fills the PortTable and makes the first present port current; without any port prints
// BEL "RS232 not available" CR LF at the cursor and returns false.
bool FindSerialPort(Machine& m);
// One driver call; returns the received byte and sets LinkStatus.
std::uint8_t SerialCall(Machine& m, SerialFunction function, std::uint8_t byte = 0);
// Reads and discards the receive data and line status registers of the current port.
void SerialFlush(Machine& m);

}  // namespace kv
