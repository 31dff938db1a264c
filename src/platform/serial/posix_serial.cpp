// The serial device as the UART's line. The termios2 settings are in termios2_line.cpp; this
// file must not include <termios.h> either way round, so it uses only ioctl(2) requests.
#include "platform/serial/posix_serial.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <system_error>

#include "platform/reserved_devices.hpp"
#include "platform/serial/serial_devices.hpp"

namespace kv {

namespace {

constexpr std::size_t kReadAheadSize = 256;
// Characters kept for the driver; what comes beyond them while nobody reads is lost.
constexpr std::size_t kReceiveQueueLimit = 4096;
// How long transmit() waits for room when the kernel's output buffer is full.
constexpr int kTransmitRoomWait_ms = 100;
// Where the driver cannot signal a change of DSR (it refuses TIOCMIWAIT), a wait looks at DSR
// this often; and as often at an output queue that has not drained yet (a USB adapter's
// buffer empties when its transfer completes, not at the wire's pace).
constexpr Duration kModemPollStep = std::chrono::microseconds(100);
// With the watcher, a wait for DSR reads it again after this long even when nothing woke it:
// the watch can miss a change only in the instant between two of its waits.
constexpr Duration kModemWatchGuard = std::chrono::milliseconds(50);

// Errors after which the device is gone for good: unplugged, hung up, closed on the far side.
bool deviceGone(int error) {
  return error == EIO || error == ENODEV || error == ENXIO || error == EBADF || error == EPIPE;
}

// Errors that only say the device has no such feature (a pseudo-terminal has no modem lines
// and no error counters).
bool notSupported(int error) {
  return error == ENOTTY || error == EINVAL || error == ENOSYS;
}

std::string inUseMessage(const std::string& path) {
  return path + " is in use by another program";
}

}  // namespace

LineSettings lineSettingsFor(LineFormat format) {
  LineSettings s;
  s.baud = format.baud();
  s.dataBits = format.dataBits();
  // With 5 data bits the chip sends 1.5 stop bits for this bit; termios knows only two.
  s.twoStopBits = format.twoStopBits();
  s.parity = format.parity();
  s.oddParity = !format.evenParity();
  s.stickParity = format.stickParity();
  return s;
}

void MarkedReceiveQueue::feed(std::span<const std::uint8_t> bytes) {
  using namespace uart;
  for (const std::uint8_t b : bytes) {
    switch (mark_) {
      case Mark::None:
        if (b == 0xFF)
          mark_ = Mark::Escape;
        else
          characters_.push_back({b, 0});
        break;
      case Mark::Escape:
        if (b == 0x00) {
          mark_ = Mark::Error;
          break;
        }
        // FF FF is a received FF. Any other byte after FF is not a mark the kernel makes; both
        // are taken as they are.
        characters_.push_back({0xFF, 0});
        if (b != 0xFF) characters_.push_back({b, 0});
        mark_ = Mark::None;
        break;
      case Mark::Error:
        characters_.push_back({b, b == 0x00 ? LSR_BI : LSR_PE});
        mark_ = Mark::None;
        break;
    }
  }
}

std::uint8_t MarkedReceiveQueue::takeErrors() {
  std::uint8_t errors = pending_;
  pending_ = 0;
  if (!characters_.empty()) {
    errors |= characters_.front().errors;
    characters_.front().errors = 0;
  }
  return errors;
}

std::uint8_t MarkedReceiveQueue::pop() {
  if (characters_.empty()) return 0;
  const Character c = characters_.front();
  characters_.pop_front();
  // As on the chip, an error flag stays until the line status is read, even when the
  // character has been taken first.
  pending_ |= c.errors;
  return c.value;
}

void MarkedReceiveQueue::clear() {
  characters_.clear();
  mark_ = Mark::None;
  pending_ = 0;
}

std::string openFailureMessage(const std::string& path, int error,
                               const std::filesystem::path& devices) {
  if (error == EBUSY || error == EWOULDBLOCK) return inUseMessage(path);
  std::string message = "Cannot open " + path + ": " + std::generic_category().message(error);
  if (error == EACCES || error == EPERM) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
      return errno == EACCES ? message + " (a directory on its path keeps it out)" : message;
    return message + " (" + accessAdvice(st) + ")";
  }
  if (error != ENOENT && error != ENODEV && error != ENXIO) return message;
  // The device is not there, or not this one: the names that stay with an adapter help.
  const auto names = serialNamesById(devices);
  if (names.empty()) message += "; nothing is in " + (devices / "serial" / "by-id").string();
  for (std::size_t i = 0; i < names.size(); ++i)
    message +=
        (i == 0 ? "; by id: " : ", ") + names[i].first.string() + " (" + names[i].second + ")";
  return message + "; kv5136 --list-ports lists every serial device";
}

std::unique_ptr<PosixSerialLine> PosixSerialLine::open(const std::string& path,
                                                       std::string& error) {
  const int fd = ::open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    error = openFailureMessage(path, errno);
    return nullptr;
  }
  if (!isatty(fd)) {
    ::close(fd);
    error = path + " is not a serial device";
    return nullptr;
  }
  // The program's own terminal would be set to the link's rate and raw mode under the screen.
  struct stat device {};
  if (fstat(fd, &device) == 0 && isOwnTerminal(device.st_rdev)) {
    ::close(fd);
    error = path + " is the terminal the program runs on, not a serial device";
    return nullptr;
  }
  // The lock comes before anything touches the lines: a port that another program holds keeps
  // its DTR and RTS. (TIOCEXCL alone does not keep out a second program running as root.)
  if (flock(fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK) {
    ::close(fd);
    error = inUseMessage(path);
    return nullptr;
  }
  std::unique_ptr<PosixSerialLine> line(new PosixSerialLine(fd, path));
  // Opening raised DTR and RTS; the programmer must not take that for a request. A device that
  // refuses that, or to tell its modem status, has no modem lines.
  int lines = TIOCM_DTR | TIOCM_RTS;
  if (ioctl(fd, TIOCMBIC, &lines) == 0)
    line->linesKnown_ = true;
  else if (notSupported(errno))
    line->modemLinesWork_ = false;
  if (line->modemLinesWork_ && ioctl(fd, TIOCMGET, &lines) != 0 && notSupported(errno))
    line->modemLinesWork_ = false;
  // DSR changes wake the waits through the watcher (a device without modem lines needs none).
  if (line->modemLinesWork_) line->watcher_ = ModemLineWatcher::start(fd);
  ioctl(fd, TIOCEXCL);
  // USB adapters then report modem-line changes within about a millisecond instead of the
  // default 16 ms; ports that cannot do it keep their default.
  serial_struct serial{};
  if (ioctl(fd, TIOCGSERIAL, &serial) == 0 && (serial.flags & ASYNC_LOW_LATENCY) == 0) {
    serial.flags |= ASYNC_LOW_LATENCY;
    ioctl(fd, TIOCSSERIAL, &serial);
  }
  if (const int e = applyLineSettings(fd, lineSettingsFor(LineFormat{})); e != 0) {
    error = "Cannot set up " + path + ": " + std::generic_category().message(e);
    return nullptr;
  }
  line->takeOverrun();  // the counters' starting point
  return line;
}

PosixSerialLine::~PosixSerialLine() {
  watcher_.reset();  // it holds the device open through a descriptor of its own
  if (fd_ < 0) return;
  int lines = TIOCM_DTR | TIOCM_RTS;
  ioctl(fd_, TIOCMBIC, &lines);
  ioctl(fd_, TIOCNXCL);
  ::close(fd_);
}

void PosixSerialLine::noteError(int error) {
  if (deviceGone(error)) failed_ = true;
}

void PosixSerialLine::configure(LineFormat format) {
  format_ = format;
  if (failed_) return;
  if (const int e = applyLineSettings(fd_, lineSettingsFor(format)); e != 0) noteError(e);
  // Whatever arrived at the old rate is gone with the kernel's input queue.
  received_.clear();
  queueOverrun_ = false;
  countersKnown_ = false;
  takeOverrun();
}

void PosixSerialLine::setModemControl(bool dtr, bool rts) {
  dtr_ = dtr;
  rts_ = rts;
  countersRead_ = false;  // the handshake's next wait begins
  justSent_ = false;
  if (failed_ || !modemLinesWork_) return;
  // Only DTR and RTS are touched: TIOCMSET would also clear OUT2, which gates the interrupt
  // of a PC serial port. Only the lines that change are asked for: on a USB adapter every
  // request is a round trip to the adapter.
  const int wanted = (dtr ? TIOCM_DTR : 0) | (rts ? TIOCM_RTS : 0);
  const int on = linesKnown_ ? wanted & ~linesSet_ : wanted;
  const int off = (linesKnown_ ? linesSet_ : TIOCM_DTR | TIOCM_RTS) & ~wanted;
  bool ok = true;
  if (on != 0) ok = changeModemLines(TIOCMBIS, on);
  if (off != 0) ok = changeModemLines(TIOCMBIC, off) && ok;
  linesSet_ = wanted;
  linesKnown_ = ok;
}

bool PosixSerialLine::control(unsigned long request, void* argument, bool& works) {
  if (ioctl(fd_, request, argument) == 0) return true;
  if (notSupported(errno))
    works = false;
  else
    noteError(errno);
  return false;
}

bool PosixSerialLine::changeModemLines(unsigned long request, int lines) {
  if (!modemLinesWork_ || failed_) return false;
  return control(request, &lines, modemLinesWork_);
}

std::uint8_t PosixSerialLine::modemStatus() {
  // What arrives meanwhile waits in the device for the next line status read, or for a wait
  // that sleeps on the device's descriptor. A device without modem lines has nothing to tell
  // but what a read tells: that it hung up.
  if (!modemLinesWork_) readAhead();
  if (failed_ || !modemLinesWork_) return 0;
  if (watcher_) watcher_->looked();
  int lines = 0;
  if (!control(TIOCMGET, &lines, modemLinesWork_)) return 0;
  dsr_ = (lines & TIOCM_DSR) != 0;
  std::uint8_t msr = 0;
  if (lines & TIOCM_CTS) msr |= uart::MSR_CTS;
  if (lines & TIOCM_DSR) msr |= uart::MSR_DSR;
  if (lines & TIOCM_RNG) msr |= uart::MSR_RI;
  if (lines & TIOCM_CAR) msr |= uart::MSR_DCD;
  return msr;
}

void PosixSerialLine::readAhead() {
  while (!failed_) {
    std::array<std::uint8_t, kReadAheadSize> buffer{};
    const ssize_t n = ::read(fd_, buffer.data(), buffer.size());
    if (n > 0) {
      // A queue that nobody takes from overruns, as the chip's receive buffer would.
      if (received_.size() < kReceiveQueueLimit)
        received_.feed(std::span(buffer.data(), static_cast<std::size_t>(n)));
      else
        queueOverrun_ = true;
      if (static_cast<std::size_t>(n) < buffer.size()) return;
    } else if (n == 0) {  // NOLINT(bugprone-branch-clone): a hang-up, apart from a failure
      failed_ = true;
    } else if (errno == EINTR) {
      continue;
    } else if (errno == EAGAIN || errno == EWOULDBLOCK) {
      return;
    } else {
      failed_ = true;
    }
  }
}

std::uint8_t PosixSerialLine::takeOverrun() {
  if (failed_ || !countersWork_) return 0;
  serial_icounter_struct counters{};
  if (!control(TIOCGICOUNT, &counters, countersWork_)) return 0;
  const auto total = static_cast<std::uint32_t>(counters.overrun) +
                     static_cast<std::uint32_t>(counters.buf_overrun);
  const bool overrun = countersKnown_ && total != overruns_;
  overruns_ = total;
  countersKnown_ = true;
  return overrun ? uart::LSR_OE : 0;
}

std::uint8_t PosixSerialLine::lineStatus() {
  using namespace uart;
  // The look at the transmitter after a character was sent (the wait for THRE) leaves what
  // may have arrived in the device: data ready tells only of what was taken in before.
  if (!justSent_) readAhead();
  auto lsr = static_cast<std::uint8_t>(received_.takeErrors() | overrunSeen_);
  overrunSeen_ = 0;
  if (queueOverrun_) lsr |= LSR_OE;
  queueOverrun_ = false;
  if (!received_.empty()) lsr |= LSR_DR;
  if (failed_ || transmitterEmpty()) lsr |= LSR_THRE | LSR_TEMT;
  if (failed_) lsr |= LSR_BI | LSR_FE;
  return lsr;
}

Duration PosixSerialLine::characterTime() const {
  return CharacterTime(format_.value_or(LineFormat{}));
}

// The kernel's output queue (TIOCOUTQ) first; the UART's transmitter-empty bit (TIOCSERGETLSR)
// only where the output queue cannot be read; and only where neither is known, the time the
// wire takes. Right after a character was sent, this is the whole look at the line status: the
// device is not read (lineStatus()).
bool PosixSerialLine::transmitterEmpty() {
  sending_ = Sending::Done;
  if (!transmitting_ || failed_) return true;
  // The kernel's output queue empty: the UART has the character, as its holding register
  // empties when the character moves on into the transmitter.
  if (outputQueueWorks_) {
    int queued = 0;
    if (control(TIOCOUTQ, &queued, outputQueueWorks_)) {
      queued_ = queued;
      if (queued > 0) sending_ = Sending::ByOutputQueue;
    }
  }
  if (!outputQueueWorks_ && !failed_ && lineStatusWorks_) {
    unsigned int lsr = 0;
    if (control(TIOCSERGETLSR, &lsr, lineStatusWorks_)) {
      queued_ = 0;
      if ((lsr & TIOCSER_TEMT) == 0) sending_ = Sending::ByLineStatus;
    }
  }
  // The kernel cannot tell: the character has gone once the wire can have carried it.
  if (!outputQueueWorks_ && !lineStatusWorks_ && !failed_ &&
      std::chrono::steady_clock::now() < sentAt_ + characterTime())
    sending_ = Sending::ByWire;
  if (failed_) sending_ = Sending::Done;
  transmitting_ = sending_ != Sending::Done;
  justSent_ = justSent_ && transmitting_;
  return !transmitting_;
}

// The waits sleep until the line can have changed. A character wakes the idle point through the
// device's descriptor, so what has arrived is taken in before a wait sleeps there, wanted or
// not: a device that sends unasked never keeps the idle point's poll(2) awake. A change of DSR
// wakes the thread that sleeps in TIOCMIWAIT itself (sleepOnLine(), for the waits in which no
// key can matter) or the idle point through the modem-line watcher's eventfd; where the driver
// refuses TIOCMIWAIT, DSR is looked at in steps. The transmitter is empty by the kernel's own
// account (transmitterEmpty()).
LineWait PosixSerialLine::prepareWait(std::uint8_t offset) {
  if (failed_) return {};
  if (offset == uart::MSR && watching()) {
    watcher_->arm(dsr_);
    return {{watcher_->descriptor(), -1}, kModemWatchGuard, true};
  }
  // The sleep is on the device's descriptor: it must not wake for what has come already, unless
  // the wait's next look takes that in (a wait for a character).
  if (offset == uart::MSR || justSent_) {
    readAhead();
    if (failed_) return {};
  }
  if (offset == uart::MSR) {
    if (!modemLinesWork_) return {{fd_, -1}, {}};
    return {{fd_, -1}, kModemPollStep};
  }
  // A wait for the line status that sleeps reads the kernel's error counters, once.
  if (!countersRead_) {
    overrunSeen_ |= takeOverrun();
    countersRead_ = true;
  }
  const auto sinceSent =
      std::chrono::duration_cast<Duration>(std::chrono::steady_clock::now() - sentAt_);
  switch (sending_) {
    case Sending::Done:
      return {{fd_, -1}, Duration::max(), true};
    case Sending::ByOutputQueue:
      return {{fd_, -1}, kModemPollStep};
    case Sending::ByLineStatus:  // a UART's wire: the character leaving
      return {{fd_, -1}, std::max(characterTime() - sinceSent, kModemPollStep)};
    case Sending::ByWire:
      return {{fd_, -1}, std::max(characterTime() - sinceSent, Duration{1})};
  }
  return {{fd_, -1}, {}};
}

bool PosixSerialLine::sleepsOnLine(std::uint8_t offset) const {
  if (failed_) return false;
  return offset == uart::LSR || (modemLinesWork_ && modemSleepWorks_);
}

void PosixSerialLine::sleepOnLine(std::uint8_t offset, Duration longest, const sigset_t* waitMask) {
  if (!sleepsOnLine(offset)) return;
  if (offset == uart::LSR) {
    pollfd device{fd_, POLLIN, 0};
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(longest);
    const auto rest = std::chrono::duration_cast<std::chrono::nanoseconds>(longest - seconds);
    const timespec limit{static_cast<time_t>(seconds.count()), static_cast<long>(rest.count())};
    ppoll(&device, 1, &limit, waitMask);
    return;
  }
  if (!modemSleep_ || !modemSleep_->forThisThread()) {
    modemSleep_ = ModemChangeSleep::start(fd_);
    if (!modemSleep_) {
      modemSleepWorks_ = false;
      return;
    }
  }
  switch (modemSleep_->sleep(dsr_, longest)) {
    case ModemChangeSleep::Woke::Change:
    case ModemChangeSleep::Woke::Interrupted:
      return;
    case ModemChangeSleep::Woke::Refused:
      modemSleepWorks_ = false;
      return;
    case ModemChangeSleep::Woke::Failed:
      noteError(modemSleep_->error());
      // A wait that cannot sleep on the line looks in steps from now on.
      if (!failed_) modemSleepWorks_ = false;
      return;
  }
}

std::uint8_t PosixSerialLine::receive() {
  if (received_.empty()) readAhead();
  return received_.pop();
}

void PosixSerialLine::transmit(std::uint8_t ch) {
  if (failed_) return;
  bool waited = false;
  for (;;) {
    const ssize_t n = ::write(fd_, &ch, 1);
    if (n == 1) {
      sentAt_ = std::chrono::steady_clock::now();
      transmitting_ = true;
      justSent_ = true;
      countersRead_ = false;
      return;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK) && !waited) {
      pollfd room{fd_, POLLOUT, 0};
      poll(&room, 1, kTransmitRoomWait_ms);
      waited = true;
      continue;
    }
    // Still no room, or the device is gone: the byte is lost, and the driver's wait for the
    // programmer to take it runs out.
    if (n < 0) noteError(errno);
    return;
  }
}

int PosixSerialLine::waitDescriptor() const {
  return failed_ ? -1 : fd_;
}

}  // namespace kv
