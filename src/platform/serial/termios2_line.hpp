// The raw terminal mode of a serial device that carries the programmer link, at any baud rate.
// The kernel's termios2 requests (BOTHER) take rates such as 3600 and 7200 that have no
// B-constant; they live in a file of their own because <asm/termbits.h> and <termios.h> cannot
// meet in one translation unit.
#pragma once

#include <cstdint>

struct termios2;  // from <asm/termbits.h>

namespace kv {

// A character frame and rate, as termios sees them.
struct LineSettings {
  std::uint32_t baud = 9600;
  int dataBits = 7;  // 5 to 8
  bool twoStopBits = false;
  bool parity = true;
  bool oddParity = true;  // with stick parity: mark (odd) or space (even)
  bool stickParity = false;
  bool operator==(const LineSettings&) const = default;
};

// Raw mode at the given frame and rate: receiver on, modem lines ignored for carrier (CLOCAL),
// no flow control of any kind (the handshake is done by hand on DTR, RTS and DSR), no character
// translation, parity checked with errors and breaks marked in the byte stream (PARMRK: FF 00 x
// is an error on x, FF 00 00 a break, FF FF a received FF), the rate in c_ospeed (BOTHER). DTR
// and RTS drop when the device is closed for the last time (HUPCL). The line discipline is left
// as it is.
void makeRawLine(termios2& t, const LineSettings& settings);

// Puts the device into that mode. Input still waiting in the kernel is discarded, since it was
// received at the old rate. Returns 0 or the errno of the request that failed.
int applyLineSettings(int fd, const LineSettings& settings);

}  // namespace kv
