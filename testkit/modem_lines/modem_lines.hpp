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

namespace kv::test {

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
  // 2^32) at which the last one was made.
  std::atomic<std::uint64_t> dsr{0};
  // The DSR changes the PC can see, as the device's interrupt tells them: the responder counts
  // each one up when it becomes visible (at once, or after the delay), and wakes the TIOCMIWAIT
  // that sleeps on this futex word, as a driver wakes it from the interrupt.
  std::atomic<std::uint32_t> dsrShown{0};
  // A change that a TIOCMIWAIT took as already seen (--miwait-misses): its count and when.
  std::atomic<std::uint32_t> dsrRevealed{0};
  std::atomic<std::uint32_t> dsrRevealedAt_us{0};

  // How the device behaves, set before the program starts.
  std::atomic<std::uint32_t> refuseMiwait{0};  // TIOCMIWAIT fails with this errno; 0: it works
  std::atomic<std::uint32_t> dsrDelay_us{0};   // each DSR change shows this much later
  // TIOCMIWAIT misses the next DSR change, as a driver misses one that comes in the instant
  // between the PC's look at DSR and the start of its wait (one on its way shows at once).
  std::atomic<std::uint32_t> miwaitMisses{0};

  // What the program asked, counted by the library.
  std::atomic<std::uint32_t> modemGets{0};     // TIOCMGET
  std::atomic<std::uint32_t> countGets{0};     // TIOCGICOUNT
  std::atomic<std::uint32_t> modemWaits{0};    // TIOCMIWAIT calls that waited
  std::atomic<std::uint32_t> modemRefused{0};  // TIOCMIWAIT calls refused
  std::atomic<std::uint32_t> lineChanges{0};   // TIOCMBIS, TIOCMBIC and TIOCMSET calls
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

inline std::uint32_t NowMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(t.tv_sec) * 1'000'000u +
                                    static_cast<std::uint64_t>(t.tv_nsec) / 1000u);
}

// The futex word of the DSR changes the PC can see.
inline std::uint32_t* DsrFutexWord(ModemLines& lines) {
  return reinterpret_cast<std::uint32_t*>(&lines.dsrShown);
}
static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));

// The responder: `shown` DSR changes are visible now; wakes the waits on them.
inline void ShowDsrChanges(ModemLines& lines, std::uint32_t shown) {
  if (lines.dsrShown.load(std::memory_order_relaxed) == shown) return;
  lines.dsrShown.store(shown, std::memory_order_release);
  syscall(SYS_futex, DsrFutexWord(lines), FUTEX_WAKE, 0x7FFFFFFF, nullptr, nullptr, 0);
}

// Sleeps while the count of visible DSR changes still holds `seen`, at most `limit`; false when
// a signal came.
inline bool WaitForDsrChange(ModemLines& lines, std::uint32_t seen, timespec limit) {
  const long r = syscall(SYS_futex, DsrFutexWord(lines), FUTEX_WAIT, seen, &limit, nullptr, 0);
  return !(r != 0 && errno == EINTR);
}

}  // namespace kv::test
