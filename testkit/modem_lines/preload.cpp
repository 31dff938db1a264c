// libkv5136_modem_lines.so: loaded with LD_PRELOAD into the program, it answers the modem-line
// requests of one pseudo-terminal (KV_MODEM_LINES_DEVICE) as a serial device would, from the
// memory it shares with the responder (KV_MODEM_LINES_FD): TIOCMGET, TIOCMBIS, TIOCMBIC and
// TIOCMSET for DTR, RTS and DSR, TIOCMIWAIT for a DSR change (or its refusal, as some USB
// drivers refuse it), TIOCGICOUNT for the count of DSR changes. Each DSR change can be made to
// show a fixed time late, as through a USB adapter's latency timer. Every other request, and
// every other descriptor, goes to the kernel.
#include <dlfcn.h>
#include <fcntl.h>
#include <linux/serial.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>

#include <array>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#include "testkit/modem_lines/modem_lines.hpp"

namespace {

using kv::test::ModemLines;

struct Emulation {
  ModemLines* lines = nullptr;
  dev_t device = 0;
  int wake = -1;
};

Emulation Load() {
  Emulation e;
  const char* device = std::getenv(kv::test::kDeviceVariable);
  const char* memory = std::getenv(kv::test::kMemoryVariable);
  const char* wake = std::getenv(kv::test::kWakeVariable);
  struct stat st {};
  if (device == nullptr || memory == nullptr || wake == nullptr || stat(device, &st) != 0) return e;
  void* shared =
      mmap(nullptr, sizeof(ModemLines), PROT_READ | PROT_WRITE, MAP_SHARED, std::atoi(memory), 0);
  if (shared == MAP_FAILED) return e;
  e.lines = static_cast<ModemLines*>(shared);
  e.device = st.st_rdev;
  e.wake = std::atoi(wake);
  return e;
}

const Emulation& Emulated() {
  static const Emulation emulation = Load();
  return emulation;
}

template <typename Function>
Function Next(const char* name) {
  return reinterpret_cast<Function>(dlsym(RTLD_NEXT, name));
}

using IoctlFunction = int (*)(int, unsigned long, void*);
using WriteFunction = ssize_t (*)(int, const void*, size_t);
using OpenFunction = int (*)(const char*, int, mode_t);
using OpenAtFunction = int (*)(int, const char*, int, mode_t);
using CloseFunction = int (*)(int);
using DupFunction = int (*)(int);
using Dup2Function = int (*)(int, int);
using Dup3Function = int (*)(int, int, int);
using FcntlFunction = int (*)(int, int, long);

int RealIoctl(int fd, unsigned long request, void* argument) {
  static const IoctlFunction next = Next<IoctlFunction>("ioctl");
  return next(fd, request, argument);
}

ssize_t RealWrite(int fd, const void* data, size_t size) {
  static const WriteFunction next = Next<WriteFunction>("write");
  return next(fd, data, size);
}

// The descriptors that name the emulated device: those that open() gave for its path and their
// copies, until they are closed or replaced. The program opens, copies and closes the device
// only through these calls, so a descriptor outside the set is never the device.
constexpr int kTrackedDescriptors = 1024;
std::array<std::atomic<bool>, kTrackedDescriptors>& DeviceDescriptors() {
  static std::array<std::atomic<bool>, kTrackedDescriptors> device{};
  return device;
}

void Mark(int fd, bool device) {
  if (fd >= 0 && fd < kTrackedDescriptors)
    DeviceDescriptors()[static_cast<std::size_t>(fd)].store(device, std::memory_order_release);
}

bool IsDevice(int fd) {
  return fd >= 0 && fd < kTrackedDescriptors &&
         DeviceDescriptors()[static_cast<std::size_t>(fd)].load(std::memory_order_acquire);
}

bool IsDevicePath(const char* path) {
  const Emulation& e = Emulated();
  struct stat st {};
  return e.lines != nullptr && path != nullptr && stat(path, &st) == 0 && S_ISCHR(st.st_mode) &&
         st.st_rdev == e.device;
}

// The DSR changes the PC can see now, and whether one more is still on its way.
struct DsrView {
  std::uint32_t visible = 0;
  bool pending = false;
  std::uint32_t showsAt_us = 0;
};

DsrView ViewDsr(const ModemLines& lines) {
  const std::uint64_t word = lines.dsr.load(std::memory_order_acquire);
  const auto changes = static_cast<std::uint32_t>(word);
  const auto changedAt = static_cast<std::uint32_t>(word >> 32);
  const std::uint32_t delay = lines.dsrDelay_us.load(std::memory_order_relaxed);
  DsrView view{changes, false, changedAt + delay};
  if (changes > 0 && delay > 0 && lines.dsrRevealed.load(std::memory_order_acquire) != changes &&
      static_cast<std::int32_t>(kv::test::NowMicros() - view.showsAt_us) < 0) {
    view.visible = changes - 1;
    view.pending = true;
  }
  return view;
}

void SetPcLines(const Emulation& e, std::uint32_t lines) {
  if ((e.lines->pcLines.load(std::memory_order_acquire) & 3u) == lines) return;
  const std::uint32_t written = e.lines->pcWritten.load(std::memory_order_acquire);
  e.lines->pcChangedAt_us.store(kv::test::NowMicros(), std::memory_order_relaxed);
  e.lines->pcLines.store((written << 2) | (lines & 3u), std::memory_order_release);
  const eventfd_t one = 1;
  RealWrite(e.wake, &one, sizeof one);
}

std::uint32_t PcLinesOf(int tiocm) {
  return ((tiocm & TIOCM_DTR) ? kv::test::kDtr : 0) | ((tiocm & TIOCM_RTS) ? kv::test::kRts : 0);
}

// The count of DSR changes that a TIOCMIWAIT takes as seen before it began. With
// --miwait-misses the next change is among them: one on its way shows at once, as if it had
// come just before the wait; one still to come is missed all the same.
std::uint32_t ChangesSeenBefore(ModemLines& lines, const DsrView& view) {
  if (lines.miwaitMisses.load(std::memory_order_relaxed) == 0) return view.visible;
  if (!view.pending) return view.visible + 1;
  const std::uint32_t changes = view.visible + 1;
  lines.dsrRevealedAt_us.store(kv::test::NowMicros(), std::memory_order_relaxed);
  lines.dsrRevealed.store(changes, std::memory_order_release);
  return changes;
}

// TIOCMIWAIT for DSR: returns when the PC can see a DSR change it could not see at the call. It
// sleeps on the count of visible changes, which the responder counts up when a change becomes
// visible, as a driver's interrupt wakes the wait.
int WaitForDsr(int fd, const Emulation& e) {
  ModemLines& lines = *e.lines;
  if (const std::uint32_t refused = lines.refuseMiwait.load()) {
    lines.modemRefused.fetch_add(1, std::memory_order_relaxed);
    errno = static_cast<int>(refused);
    return -1;
  }
  lines.modemWaits.fetch_add(1, std::memory_order_relaxed);
  const std::uint32_t start = ChangesSeenBefore(lines, ViewDsr(lines));
  for (;;) {
    const std::uint32_t shown = lines.dsrShown.load(std::memory_order_acquire);
    if (static_cast<std::int32_t>(ViewDsr(lines).visible - start) > 0) return 0;
    timespec limit{1, 0};  // then look whether the descriptor is still the device
    if (!kv::test::WaitForDsrChange(lines, shown, limit)) {
      errno = EINTR;
      return -1;
    }
    if (!IsDevice(fd)) {  // the descriptor was closed or made to name something else
      errno = ENOTTY;
      return -1;
    }
  }
}

int EmulatedIoctl(int fd, unsigned long request, void* argument, bool& handled) {
  handled = true;
  const Emulation& e = Emulated();
  ModemLines& lines = *e.lines;
  switch (request) {
    case TIOCMGET: {
      lines.modemGets.fetch_add(1, std::memory_order_relaxed);
      const std::uint32_t pc = lines.pcLines.load(std::memory_order_acquire);
      int tiocm = ((pc & kv::test::kDtr) ? TIOCM_DTR : 0) | ((pc & kv::test::kRts) ? TIOCM_RTS : 0);
      if (ViewDsr(lines).visible & 1u) tiocm |= TIOCM_DSR;
      *static_cast<int*>(argument) = tiocm;
      return 0;
    }
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET: {
      lines.lineChanges.fetch_add(1, std::memory_order_relaxed);
      const std::uint32_t now = lines.pcLines.load(std::memory_order_acquire) & 3u;
      const std::uint32_t given = PcLinesOf(*static_cast<const int*>(argument));
      const std::uint32_t next = request == TIOCMBIS   ? (now | given)
                                 : request == TIOCMBIC ? (now & ~given)
                                                       : given;
      SetPcLines(e, next);
      return 0;
    }
    case TIOCMIWAIT:
      return WaitForDsr(fd, e);
    case TIOCGICOUNT: {
      lines.countGets.fetch_add(1, std::memory_order_relaxed);
      serial_icounter_struct counts{};
      counts.dsr = static_cast<int>(ViewDsr(lines).visible);
      std::memcpy(argument, &counts, sizeof counts);
      return 0;
    }
    default:
      handled = false;
      return 0;
  }
}

}  // namespace

extern "C" int ioctl(int fd, unsigned long request, ...) {
  va_list arguments;
  va_start(arguments, request);
  void* argument = va_arg(arguments, void*);
  va_end(arguments);
  switch (request) {
    case TIOCMGET:
    case TIOCMBIS:
    case TIOCMBIC:
    case TIOCMSET:
    case TIOCMIWAIT:
    case TIOCGICOUNT:
      if (IsDevice(fd)) {
        bool handled = false;
        const int result = EmulatedIoctl(fd, request, argument, handled);
        if (handled) return result;
      }
      break;
    default:
      break;
  }
  return RealIoctl(fd, request, argument);
}

// Characters the PC sends are counted, so that the responder applies each line change after
// the characters sent before it.
extern "C" ssize_t write(int fd, const void* data, size_t size) {
  const ssize_t written = RealWrite(fd, data, size);
  if (written > 0 && IsDevice(fd))
    Emulated().lines->pcWritten.fetch_add(static_cast<std::uint32_t>(written),
                                          std::memory_order_acq_rel);
  return written;
}

// The device's descriptors, followed through open, copy and close.
namespace {

mode_t ModeOf(int flags, va_list arguments) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(arguments, int)) : 0;
}

int Opened(const char* path, int fd) {
  if (fd >= 0) Mark(fd, IsDevicePath(path));
  return fd;
}

}  // namespace

extern "C" int open(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenFunction next = Next<OpenFunction>("open");
  return Opened(path, next(path, flags, mode));
}

extern "C" int open64(const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenFunction next = Next<OpenFunction>("open64");
  return Opened(path, next(path, flags, mode));
}

extern "C" int openat(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenAtFunction next = Next<OpenAtFunction>("openat");
  return Opened(path, next(directory, path, flags, mode));
}

extern "C" int openat64(int directory, const char* path, int flags, ...) {
  va_list arguments;
  va_start(arguments, flags);
  const mode_t mode = ModeOf(flags, arguments);
  va_end(arguments);
  static const OpenAtFunction next = Next<OpenAtFunction>("openat64");
  return Opened(path, next(directory, path, flags, mode));
}

extern "C" int close(int fd) {
  static const CloseFunction next = Next<CloseFunction>("close");
  Mark(fd, false);
  return next(fd);
}

extern "C" int dup(int fd) {
  static const DupFunction next = Next<DupFunction>("dup");
  const int copy = next(fd);
  if (copy >= 0) Mark(copy, IsDevice(fd));
  return copy;
}

extern "C" int dup2(int fd, int copy) {
  static const Dup2Function next = Next<Dup2Function>("dup2");
  const bool device = IsDevice(fd);
  const int result = next(fd, copy);
  if (result >= 0) Mark(result, device);
  return result;
}

extern "C" int dup3(int fd, int copy, int flags) {
  static const Dup3Function next = Next<Dup3Function>("dup3");
  const bool device = IsDevice(fd);
  const int result = next(fd, copy, flags);
  if (result >= 0) Mark(result, device);
  return result;
}

extern "C" int fcntl(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  static const FcntlFunction next = Next<FcntlFunction>("fcntl");
  const int result = next(fd, command, argument);
  if (result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) Mark(result, IsDevice(fd));
  return result;
}

extern "C" int fcntl64(int fd, int command, ...) {
  va_list arguments;
  va_start(arguments, command);
  const long argument = va_arg(arguments, long);
  va_end(arguments);
  static const FcntlFunction next = Next<FcntlFunction>("fcntl64");
  const int result = next(fd, command, argument);
  if (result >= 0 && (command == F_DUPFD || command == F_DUPFD_CLOEXEC)) Mark(result, IsDevice(fd));
  return result;
}
