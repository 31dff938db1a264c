// termios2 for the serial device. Only <asm/termbits.h> may define the termios types here.
#include "platform/serial/termios2_line.hpp"

#include <asm/termbits.h>
#include <sys/ioctl.h>

#include <array>
#include <cerrno>

namespace kv {

namespace {

// Character sizes 5 to 8 bits.
constexpr std::array<unsigned, 4> kCharacterSizes = {CS5, CS6, CS7, CS8};

}  // namespace

void makeRawLine(termios2& t, const LineSettings& settings) {
  const int bits = settings.dataBits < 5 ? 5 : settings.dataBits > 8 ? 8 : settings.dataBits;
  // Input: parity checked, errors and breaks marked; no stripping, no CR/NL mapping, no XON/XOFF.
  t.c_iflag = INPCK | PARMRK;
  t.c_oflag = 0;
  t.c_lflag = 0;
  // An input rate field of 0 means "same as output".
  t.c_cflag = BOTHER | CREAD | CLOCAL | HUPCL | kCharacterSizes[static_cast<unsigned>(bits - 5)];
  if (settings.twoStopBits) t.c_cflag |= CSTOPB;
  if (settings.parity) {
    t.c_cflag |= PARENB;
    if (settings.oddParity) t.c_cflag |= PARODD;
    if (settings.stickParity) t.c_cflag |= CMSPAR;
  }
  t.c_ospeed = settings.baud;
  t.c_ispeed = settings.baud;
  for (auto& cc : t.c_cc) cc = 0;
  // One byte satisfies a read; with O_NONBLOCK an empty queue then gives EAGAIN, and a read of
  // 0 bytes means the device hung up.
  t.c_cc[VMIN] = 1;
  t.c_cc[VTIME] = 0;
}

int applyLineSettings(int fd, const LineSettings& settings) {
  struct termios2 t {};
  if (ioctl(fd, TCGETS2, &t) != 0) return errno;
  makeRawLine(t, settings);
  if (ioctl(fd, TCSETS2, &t) != 0) return errno;
  if (ioctl(fd, TCFLSH, TCIFLUSH) != 0) return errno;
  return 0;
}

}  // namespace kv
