// The modem lines of an emulated serial device: a pseudo-terminal whose slave the program opens
// as its serial port, while a responder on the master plays the programmer. The pseudo-terminal
// carries the characters; these lines, in memory shared between the program (through the
// LD_PRELOAD library) and the responder, carry DTR, RTS and DSR.
#pragma once

#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>

namespace kv::bench {

// The environment that tells the LD_PRELOAD library which device to emulate and how.
inline constexpr const char* kDeviceVariable = "KV_MODEM_LINES_DEVICE";  // the slave's path
inline constexpr const char* kMemoryVariable = "KV_MODEM_LINES_FD";      // a memfd of ModemLines
inline constexpr const char* kWakeVariable = "KV_MODEM_LINES_WAKE";      // the responder's eventfd

// The PC's lines as the responder sees them.
inline constexpr std::uint32_t kDtr = 1;
inline constexpr std::uint32_t kRts = 2;

struct ModemLines {
  // The PC's side: DTR and RTS in bits 0-1, and above them the number of characters the PC had
  // written to the device when it set them, so that the responder applies a change only after
  // the characters sent before it.
  std::atomic<std::uint32_t> pcLines{0};
  std::atomic<std::uint32_t> pcWritten{0};
  std::atomic<std::uint32_t> pcChangedAt_us{0};  // when the PC last changed DTR or RTS

  // The programmer's side: the number of DSR changes in the low half (DSR starts off, so an
  // odd count means on), and in the high half the microsecond on the monotonic clock (modulo
  // 2^32) at which the last one was made. The low half is also the futex word that TIOCMIWAIT
  // waits on.
  std::atomic<std::uint64_t> dsr{0};

  // How the device behaves, set before the program starts.
  std::atomic<std::uint32_t> refuseMiwait{0};  // TIOCMIWAIT fails with this errno; 0: it works
  std::atomic<std::uint32_t> dsrDelay_us{0};   // each DSR change shows this much later

  // What the program asked, counted by the library.
  std::atomic<std::uint32_t> modemGets{0};     // TIOCMGET
  std::atomic<std::uint32_t> countGets{0};     // TIOCGICOUNT
  std::atomic<std::uint32_t> modemWaits{0};    // TIOCMIWAIT calls that waited
  std::atomic<std::uint32_t> modemRefused{0};  // TIOCMIWAIT calls refused
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

inline std::uint32_t NowMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u +
                                    static_cast<std::uint64_t>(t.tv_nsec) / 1000u);
}

// The DSR change counter, the futex word inside ModemLines::dsr (little-endian: its low half).
inline std::uint32_t* DsrFutexWord(ModemLines& lines) {
  return reinterpret_cast<std::uint32_t*>(&lines.dsr);
}

inline void WakeDsrWaiters(ModemLines& lines) {
  syscall(SYS_futex, DsrFutexWord(lines), FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

// Sleeps while the DSR change counter still holds `seen`, at most `limit`; false when a signal
// came.
inline bool WaitForDsrChange(ModemLines& lines, std::uint32_t seen, timespec limit) {
  const long r = syscall(SYS_futex, DsrFutexWord(lines), FUTEX_WAIT, seen, &limit, nullptr, 0);
  return !(r != 0 && errno == EINTR);
}

}  // namespace kv::bench
