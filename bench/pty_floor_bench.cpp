// The least a character of the emulated serial line costs the PC side, whatever the program
// does: one character across the pseudo-terminal and one sleep until the far side has
// answered. A responder process on the master watches without sleeping, as the rig's responder
// does; the PC side is this benchmark's thread, and its CPU time is counted per character.
//
//   PtyFloor/Send     the PC writes a character to the slave and sleeps on a futex in shared
//                     memory until the responder has read it from the master (as a WRITE waits
//                     for the programmer's DSR off through the emulated TIOCMIWAIT)
//   PtyFloor/Receive  the PC asks through shared memory (no system call, as a line change of
//                     the emulated lines), the responder writes a character to the master, and
//                     the PC takes it from the slave by read(2), sleeping in ppoll(2) until it
//                     is there (as a READ waits for a character)
//
// Compare the figures with those of EmulatedLine (emulated_line_bench.cpp), run in the same
// minute: this machine's cost of a sleep and of the pseudo-terminal's hand-over moves with its
// load.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <linux/futex.h>
#include <poll.h>
#include <pty.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <ctime>
#include <new>

namespace {

// The memory the two sides share: the characters the responder has read (Send) and the
// characters the PC has asked for (Receive). Each is a futex word.
struct Shared {
  std::atomic<std::uint32_t> received{0};
  std::atomic<std::uint32_t> asked{0};
  std::atomic<bool> stop{false};
};

double ThreadCpuMicros() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

double WallMicros() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1e6 + static_cast<double>(t.tv_nsec) / 1e3;
}

void FutexWait(std::atomic<std::uint32_t>& word, std::uint32_t value) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT, value, nullptr, nullptr,
          0);
}

void FutexWake(std::atomic<std::uint32_t>& word) {
  syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE, 1, nullptr, nullptr, 0);
}

// The responder: takes every character from the master and counts it; writes one for every
// one asked. It never sleeps.
[[noreturn]] void Respond(int master, Shared& shared) {
  fcntl(master, F_SETFL, O_NONBLOCK);
  std::uint32_t answered = 0;
  while (!shared.stop.load(std::memory_order_acquire)) {
    char c = 0;
    if (read(master, &c, 1) == 1) {
      shared.received.fetch_add(1, std::memory_order_release);
      FutexWake(shared.received);
    }
    if (shared.asked.load(std::memory_order_acquire) != answered) {
      ++answered;
      if (write(master, "c", 1) != 1) break;
    }
  }
  _exit(0);
}

void BM_PtyFloor(benchmark::State& state, bool send) {
  int master = -1, slave = -1;
  if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) {
    state.SkipWithError("no pseudo-terminal");
    return;
  }
  termios raw{};
  tcgetattr(slave, &raw);
  cfmakeraw(&raw);
  tcsetattr(slave, TCSANOW, &raw);
  fcntl(slave, F_SETFL, O_NONBLOCK);
  void* memory =
      mmap(nullptr, sizeof(Shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) {
    state.SkipWithError("no shared memory");
    return;
  }
  Shared& shared = *new (memory) Shared;
  const pid_t responder = fork();
  if (responder == 0) Respond(master, shared);
  double cpu = 0, wall = 0;
  std::uint32_t count = 0;
  for (auto _ : state) {
    const double cpuBefore = ThreadCpuMicros();
    const double wallBefore = WallMicros();
    ++count;
    if (send) {
      if (write(slave, "c", 1) != 1) {
        state.SkipWithError("the pseudo-terminal took no character");
        break;
      }
      for (std::uint32_t seen; (seen = shared.received.load()) != count;)
        FutexWait(shared.received, seen);
    } else {
      shared.asked.store(count, std::memory_order_release);
      for (char c = 0; read(slave, &c, 1) != 1;) {
        pollfd wake{slave, POLLIN, 0};
        ppoll(&wake, 1, nullptr, nullptr);
      }
    }
    cpu += ThreadCpuMicros() - cpuBefore;
    wall += WallMicros() - wallBefore;
  }
  shared.stop.store(true, std::memory_order_release);
  waitpid(responder, nullptr, 0);
  munmap(memory, sizeof(Shared));
  close(master);
  close(slave);
  const double characters = static_cast<double>(state.iterations());
  state.counters["cpu_us_per_character"] = cpu / characters;
  state.counters["wall_us_per_character"] = wall / characters;
}

BENCHMARK_CAPTURE(BM_PtyFloor, Send, true)->Iterations(20000)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_PtyFloor, Receive, false)->Iterations(20000)->Unit(benchmark::kMicrosecond);

}  // namespace
