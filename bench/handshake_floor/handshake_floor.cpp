// kv5136_handshake_floor: the least a whole operation of the link costs the PC side, written
// apart from the program. It runs the same exchange as the program's READ or WRITE of the
// default window (a 27128, 0000/4000: the request, the 128 data records and the end record, the
// reply), each character under the full handshake on the device's own lines, with nothing else:
// no screen, no keys, no time-outs. The rig runs it in the program's place (on the same
// emulated line, under the same LD_PRELOAD library, against the same responder), so that its
// figures are measured as the program's are.
//
//   kv5136_handshake_floor DEVICE read|write sleeping|busy [LENGTH]
//
// LENGTH is the window's length in bytes (0x4000, the default window, when not given), as the
// program takes it from a DEFAULT.SYS.
//
// sleeping: every wait looks once and then sleeps until what it waits for can have come: in
//           TIOCMIWAIT for a DSR change, in ppoll(2) for a character. A periodic 1 ms timer
//           ends a TIOCMIWAIT that began just after the change it waits for (the kernel counts
//           changes from the start of the wait). Where the driver refuses TIOCMIWAIT, a wait
//           for DSR looks again every 100 us.
// busy:     every wait reads the line again at once until it has what it waits for: the
//           handshake's own limit, the fastest any PC side can answer.
//
// Only the lines that change are set (TIOCMBIS, TIOCMBIC), as a driver that knows its lines
// does. Exits 0 once the operation has ended with the programmer's reply.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/time.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "catalogue/operation_codes.hpp"
#include "core/settings_block.hpp"

namespace {

constexpr std::size_t kRecordData = 128;

void OnGuard(int) {}

class Handshake {
 public:
  Handshake(int fd, bool busy) : fd_(fd), busy_(busy) {}

  void send(std::uint8_t c) {
    lines(TIOCM_RTS);
    waitDsr(true);
    while (write(fd_, &c, 1) != 1) {
    }
    for (int queued = 1; ioctl(fd_, TIOCOUTQ, &queued) == 0 && queued > 0;)
      if (!busy_) usleep(100);
    lines(0);
    waitDsr(false);
  }

  std::uint8_t receive() {
    lines(TIOCM_RTS);
    waitDsr(true);
    lines(TIOCM_DTR);
    std::uint8_t c = 0;
    for (;;) {
      if (!busy_) {
        pollfd data{fd_, POLLIN, 0};
        ppoll(&data, 1, nullptr, nullptr);
      }
      if (read(fd_, &c, 1) == 1) break;
    }
    lines(0);
    waitDsr(false);
    return c;
  }

 private:
  void lines(int wanted) {
    int on = wanted & ~lines_;
    int off = lines_ & ~wanted;
    if (on != 0) ioctl(fd_, TIOCMBIS, &on);
    if (off != 0) ioctl(fd_, TIOCMBIC, &off);
    lines_ = wanted;
  }

  void waitDsr(bool wanted) {
    for (;;) {
      int status = 0;
      ioctl(fd_, TIOCMGET, &status);
      if (((status & TIOCM_DSR) != 0) == wanted) return;
      if (busy_) continue;
      // The guard's signal may end the wait (EINTR). A driver that refuses TIOCMIWAIT leaves
      // nothing but looking again after a step.
      if (!refused_ && ioctl(fd_, TIOCMIWAIT, TIOCM_DSR) != 0 && errno != EINTR) refused_ = true;
      if (refused_) usleep(100);
    }
  }

  int fd_;
  bool busy_;
  bool refused_ = false;  // the driver refused TIOCMIWAIT
  int lines_ = 0;
};

char HexDigit(unsigned value) {
  return "0123456789ABCDEF"[value & 15];
}

unsigned HexValue(std::uint8_t c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// ":" and the record's fields and data as digit pairs, with the two's-complement checksum.
void SendRecord(Handshake& line, std::uint16_t address, std::uint8_t type,
                const std::vector<std::uint8_t>& data) {
  std::vector<std::uint8_t> bytes = {static_cast<std::uint8_t>(data.size()),
                                     static_cast<std::uint8_t>(address >> 8),
                                     static_cast<std::uint8_t>(address & 0xFF), type};
  bytes.insert(bytes.end(), data.begin(), data.end());
  unsigned sum = 0;
  for (const std::uint8_t b : bytes) sum += b;
  bytes.push_back(static_cast<std::uint8_t>(-sum));
  line.send(':');
  for (const std::uint8_t b : bytes) {
    line.send(static_cast<std::uint8_t>(HexDigit(b >> 4)));
    line.send(static_cast<std::uint8_t>(HexDigit(b)));
  }
}

// Takes a record after its ":"; gives its type and data, or nothing when it is malformed.
bool ReceiveRecord(Handshake& line, std::uint8_t& type, std::vector<std::uint8_t>& data) {
  while (line.receive() != ':') {
  }
  auto byte = [&line] {
    const unsigned high = HexValue(line.receive());
    return static_cast<std::uint8_t>(high << 4 | HexValue(line.receive()));
  };
  const std::uint8_t length = byte();
  unsigned sum = length + byte() + byte();
  type = byte();
  sum += type;
  data.resize(length);
  for (std::uint8_t& b : data) sum += (b = byte());
  return ((sum + byte()) & 0xFF) == 0;
}

bool RunOperation(Handshake& line, bool read, std::uint16_t length) {
  kv::SettingsBlock s;
  s.DeviceLength = length;
  const std::uint8_t operation = read ? kv::opcode::Read : kv::opcode::Write;
  SendRecord(
      line, 0, 0x00,
      {0x00, s.EpromType, operation, s.Algorithm, static_cast<std::uint8_t>(s.DeviceAddress & 0xFF),
       static_cast<std::uint8_t>(s.DeviceAddress >> 8),
       static_cast<std::uint8_t>(s.DeviceLength & 0xFF),
       static_cast<std::uint8_t>(s.DeviceLength >> 8)});
  if (!read) {
    const std::vector<std::uint8_t> data(kRecordData, 0xFF);  // the program's empty buffer
    for (unsigned at = 0; at < s.DeviceLength; at += kRecordData)
      SendRecord(line, static_cast<std::uint16_t>(s.DeviceAddress + at), 0x00, data);
    SendRecord(line, 0, 0x01, {});
  }
  std::uint8_t type = 0;
  std::vector<std::uint8_t> reply;
  if (!ReceiveRecord(line, type, reply) || reply.empty() || reply[0] != 0x00) return false;
  if (!read) return true;
  std::vector<std::uint8_t> data;
  do
    if (!ReceiveRecord(line, type, data)) return false;
  while (type != 0x01);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 4 && argc != 5) {
    std::fputs("usage: kv5136_handshake_floor DEVICE read|write sleeping|busy [LENGTH]\n", stderr);
    return 2;
  }
  const auto length = static_cast<std::uint16_t>(argc == 5 ? std::strtoul(argv[4], nullptr, 0)
                                                           : kv::SettingsBlock{}.DeviceLength);
  const bool read = std::strcmp(argv[2], "read") == 0;
  const bool busy = std::strcmp(argv[3], "busy") == 0;
  const int fd = open(argv[1], O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  termios raw{};
  tcgetattr(fd, &raw);
  cfmakeraw(&raw);
  tcsetattr(fd, TCSANOW, &raw);
  int both = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd, TIOCMBIC, &both);
  Handshake line(fd, busy);
  if (!busy) {
    struct sigaction guard {};
    guard.sa_handler = OnGuard;  // no SA_RESTART: the guard ends the wait it finds
    sigaction(SIGALRM, &guard, nullptr);
    const itimerval every{{0, 1000}, {0, 1000}};
    setitimer(ITIMER_REAL, &every, nullptr);
  }
  const bool ok = RunOperation(line, read, length);
  const itimerval off{};
  setitimer(ITIMER_REAL, &off, nullptr);
  close(fd);
  return ok ? 0 : 1;
}
