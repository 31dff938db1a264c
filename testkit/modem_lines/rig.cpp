// kv5136_line_rig: runs the program on a serial line as a user's machine would, without the
// hardware. The line is a pseudo-terminal whose modem lines the LD_PRELOAD library emulates
// (modem_lines.hpp); a responder process plays the programmer on its master, built on the
// simulated programmer, and answers every line change at once: during an operation it watches
// the lines without sleeping, as the programmer's own controller does (with --responder-sleeps
// it sleeps in poll(2) and answers once it has woken). --refuse-miwait makes TIOCMIWAIT fail
// with EINVAL, as some USB serial drivers do; --dsr-delay-us shows each DSR change that much
// later, as through a USB adapter's latency timer; --miwait-misses makes a TIOCMIWAIT miss a
// change that is on its way when it begins (as one that came just before the wait);
// --responder-stalls-after N has the programmer stop answering once N characters have crossed
// the line (0: it never answers). The program runs on a terminal of its own (80 x 25) that the
// rig types into, step by step, as kv5136_pty_driver does.
//
//   kv5136_line_rig --preload LIB [--refuse-miwait] [--dsr-delay-us N] [--miwait-misses]
//                   [--responder-sleeps] [--responder-stalls-after N] [--sim-scenario FILE]
//                   [--sim-state DIR] [--chdir DIR] [--step-limit SECONDS]
//                   [--step WAIT KEYS]... -- PROGRAM [ARG]...
//
// "@DEVICE@" in the program's arguments stands for the emulated device's path; a step that waits
// for "@OPERATION@" waits until the responder has seen the next operation end, one that waits
// for "@STALLED@" until the responder has stopped answering. Among a step's keys "@SIGTERM@"
// sends the program SIGTERM (the last line then tells how long it took to end: "exit status=N
// signal_ms=T"), and "@IDLE:S@" lets S seconds pass and prints the program's CPU time meanwhile
// ("idle seconds=S cpu_seconds=C"). For every device operation (a run of line activity with 200 ms
// of quiet after it) the rig prints one line:
//
//   operation characters=N seconds=S cpu_seconds=C main_cpu_seconds=M sleeps=Z reactions=R
//   reaction_median_us=M
//             reaction_p90_us=P reaction_max_us=X modem_gets=G count_gets=I modem_waits=W
//             modem_refused=F line_changes=L
//
// (on one line): the characters that crossed the line both ways, the time from the PC's first
// line change to its last, the program's CPU time meanwhile (all its threads), and how long the
// program took to answer a DSR change once it could see it (to its next DTR or RTS change).
// The last line is "exit status=N"; the rig ends with 0 when the program ended with 0 and every
// step was seen, 124 when a step waited in vain.
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/eventfd.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/clock.hpp"
#include "platform/serial/uart.hpp"
#include "simulator/scenario.hpp"
#include "simulator/simulated_programmer.hpp"
#include "testkit/key_steps.hpp"
#include "testkit/modem_lines/modem_lines.hpp"

namespace {

using kv::test::ModemLines;
using namespace std::chrono_literals;

constexpr int kTimedOut = 124;
// Line activity that pauses this long has ended an operation.
constexpr auto kQuiet = std::chrono::milliseconds(200);

using kv::test::Step;
using kv::test::Unescape;

struct Options {
  std::string preload;
  std::uint32_t refuseMiwait = 0;
  std::uint32_t dsrDelay_us = 0;
  bool miwaitMisses = false;
  bool responderSleeps = false;
  long stallAfter = -1;  // characters; -1: the responder never stalls
  std::optional<std::string> scenario;
  std::optional<std::string> state;
  std::optional<std::string> directory;
  std::vector<Step> steps;
  std::vector<std::string> program;
  std::chrono::seconds stepLimit{600};  // how long one step may wait for its text
};

std::optional<Options> ParseArguments(int argc, char** argv) {
  Options o;
  int i = 1;
  for (; i < argc; ++i) {
    const std::string arg = argv[i];
    const bool more = i + 1 < argc;
    if (arg == "--") {
      ++i;
      break;
    }
    if (arg == "--preload" && more) {
      o.preload = argv[++i];
    } else if (arg == "--refuse-miwait") {
      o.refuseMiwait = EINVAL;
    } else if (arg == "--dsr-delay-us" && more) {
      o.dsrDelay_us = static_cast<std::uint32_t>(std::strtoul(argv[++i], nullptr, 10));
    } else if (arg == "--miwait-misses") {
      o.miwaitMisses = true;
    } else if (arg == "--responder-sleeps") {
      o.responderSleeps = true;
    } else if (arg == "--responder-stalls-after" && more) {
      o.stallAfter = std::strtol(argv[++i], nullptr, 10);
    } else if (arg == "--sim-scenario" && more) {
      o.scenario = argv[++i];
    } else if (arg == "--sim-state" && more) {
      o.state = argv[++i];
    } else if (arg == "--step-limit" && more) {
      o.stepLimit = std::chrono::seconds(std::strtol(argv[++i], nullptr, 10));
    } else if (arg == "--chdir" && more) {
      o.directory = argv[++i];
    } else if (arg == "--step" && i + 2 < argc) {
      o.steps.push_back({Unescape(argv[i + 1]), Unescape(argv[i + 2])});
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  for (; i < argc; ++i) o.program.emplace_back(argv[i]);
  if (o.preload.empty() || o.program.empty()) return std::nullopt;
  if (char* absolute = realpath(o.preload.c_str(), nullptr)) {
    o.preload = absolute;
    std::free(absolute);
  }
  return o;
}

// ---- The responder ---------------------------------------------------------------------

// The CPU time of a process so far, from the scheduler's own account: all its threads, and
// its main thread alone; and how often its threads went to sleep.
struct ProcessCpu {
  double seconds = 0;
  double mainSeconds = 0;
  long sleeps = 0;
};

ProcessCpu ProcessCpuSoFar(pid_t pid) {
  ProcessCpu cpu;
  const std::string tasks = "/proc/" + std::to_string(pid) + "/task";
  DIR* dir = opendir(tasks.c_str());
  if (dir == nullptr) return cpu;
  while (const dirent* entry = readdir(dir)) {
    if (entry->d_name[0] == '.') continue;
    const std::string task = tasks + "/" + entry->d_name;
    std::ifstream in(task + "/schedstat");
    unsigned long long running_ns = 0;
    if (!(in >> running_ns)) continue;
    cpu.seconds += static_cast<double>(running_ns) / 1e9;
    if (std::to_string(pid) == entry->d_name)
      cpu.mainSeconds = static_cast<double>(running_ns) / 1e9;
    std::ifstream status(task + "/status");
    std::string line;
    while (std::getline(status, line))
      if (line.rfind("voluntary_ctxt_switches:", 0) == 0)
        cpu.sleeps += std::atol(line.c_str() + 24);
  }
  closedir(dir);
  return cpu;
}

struct OperationFigures {
  long characters = 0;
  double seconds = 0;
  double cpuSeconds = 0;
  double mainCpuSeconds = 0;
  long sleeps = 0;
  std::vector<std::uint32_t> reactions_us;
  std::uint32_t modemGets = 0, countGets = 0, modemWaits = 0, modemRefused = 0, lineChanges = 0;
};

std::string FiguresLine(OperationFigures f) {
  std::sort(f.reactions_us.begin(), f.reactions_us.end());
  auto at = [&](double q) -> std::uint32_t {
    if (f.reactions_us.empty()) return 0;
    return f
        .reactions_us[static_cast<std::size_t>(q * static_cast<double>(f.reactions_us.size() - 1))];
  };
  std::array<char, 512> text{};
  std::snprintf(text.data(), text.size(),
                "operation characters=%ld seconds=%.6f cpu_seconds=%.6f main_cpu_seconds=%.6f "
                "sleeps=%ld reactions=%zu "
                "reaction_median_us=%u reaction_p90_us=%u reaction_max_us=%u modem_gets=%u "
                "count_gets=%u modem_waits=%u modem_refused=%u line_changes=%u\n",
                f.characters, f.seconds, f.cpuSeconds, f.mainCpuSeconds, f.sleeps,
                f.reactions_us.size(), at(0.5), at(0.9), at(1.0), f.modemGets, f.countGets,
                f.modemWaits, f.modemRefused, f.lineChanges);
  return text.data();
}

// Plays the programmer on the master until `stop` becomes readable or hangs up; reports every
// operation on `report`.
class Responder {
 public:
  Responder(int master, ModemLines& lines, int wake, pid_t program, kv::SimulatorOptions options,
            bool sleeps, long stallAfter)
      : sleeps_(sleeps),
        stallAfter_(stallAfter),
        master_(master),
        lines_(lines),
        wake_(wake),
        program_(program),
        sim_(clock_, std::move(options)) {
    // The library's counts start at nought with the program (the memory is fresh), and the
    // first operation's figures hold what the program asked before it: its open, which may come
    // before the responder begins.
    sim_.configure(kv::LineFormat{});
  }

  void run(int stop, int report) {
    for (;;) {
      std::array<pollfd, 3> fds{{{master_, POLLIN, 0}, {wake_, POLLIN, 0}, {stop, POLLIN, 0}}};
      // While an operation goes on the responder polls without sleeping, as the programmer's
      // own controller watches its lines: it answers every change at once.
      const bool spin = active_ && !sleeps_;
      const int ready = poll(fds.data(), fds.size(), spin ? 0 : timeout_ms());
      if (ready < 0 && errno != EINTR) break;
      if (fds[2].revents != 0) break;
      if (fds[1].revents & POLLIN) {
        eventfd_t count = 0;
        eventfd_read(wake_, &count);
      }
      if (fds[0].revents & POLLIN) readFromPc();
      showDueDsr();
      if (stalled(report)) continue;
      serve();
      endQuietOperation(report);
    }
    if (active_) finishOperation(report);
  }

 private:
  int timeout_ms() const {
    auto until = std::chrono::steady_clock::time_point::max();
    if (const auto next = sim_.nextChange(); next && *next != kv::TimePoint::max())
      until = std::chrono::steady_clock::time_point(next->time_since_epoch());
    if (active_) until = std::min(until, lastActivity_ + kQuiet);
    if (lines_.dsrShown.load() != dsrChanges_) {
      const auto left_us = static_cast<std::int32_t>(dsrVisibleAt_us_ - kv::test::NowMicros());
      until = std::min(until, std::chrono::steady_clock::now() +
                                  std::chrono::microseconds(std::max(left_us, 0)));
    }
    if (until == std::chrono::steady_clock::time_point::max()) return -1;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    return static_cast<int>(std::max<long>(left.count() + 1, 0));
  }

  // Once the stall is due the programmer answers nothing more; the report says so once.
  bool stalled(int report) {
    if (stallAfter_ < 0 || crossed_ < stallAfter_) return false;
    if (!stallTold_) {
      stallTold_ = true;
      [[maybe_unused]] auto n = write(report, "stalled\n", 8);
    }
    fromPc_.clear();
    return true;
  }

  void readFromPc() {
    std::array<std::uint8_t, 256> buffer{};
    for (;;) {
      const ssize_t n = read(master_, buffer.data(), buffer.size());
      if (n <= 0) return;
      fromPc_.insert(fromPc_.end(), buffer.begin(), buffer.begin() + n);
    }
  }

  // Hands the device what the PC did, in the order it did it: the characters written before
  // its last line change, the change, the characters after it.
  void serve() {
    const std::uint32_t pc = lines_.pcLines.load(std::memory_order_acquire);
    const std::uint32_t wanted = pc & 3u;
    const std::uint32_t writtenBefore = pc >> 2;
    if (wanted != applied_) {
      while (fed_ < writtenBefore && !fromPc_.empty()) feedOne();
      if (fed_ >= writtenBefore) {
        noteActivity();
        noteReaction();
        applied_ = wanted;
        sim_.setModemControl((wanted & kv::test::kDtr) != 0, (wanted & kv::test::kRts) != 0);
        answer();
      }
    }
    if (wanted == applied_)
      while (!fromPc_.empty()) feedOne();
    answer();
  }

  void feedOne() {
    noteActivity();
    sim_.transmit(fromPc_.front());
    fromPc_.pop_front();
    ++fed_;
    ++crossed_;
    ++figures_.characters;
    answer();
  }

  // Sends what the device has for the PC and shows its DSR.
  void answer() {
    while (sim_.lineStatus() & kv::uart::LSR_DR) {
      const std::uint8_t ch = sim_.receive();
      while (write(master_, &ch, 1) < 0 && errno == EAGAIN) {
        pollfd room{master_, POLLOUT, 0};
        poll(&room, 1, 100);
      }
      ++crossed_;
      ++figures_.characters;
    }
    const bool dsr = (sim_.modemStatus() & kv::uart::MSR_DSR) != 0;
    if (dsr == dsrShown_) return;
    dsrShown_ = dsr;
    const std::uint32_t now = kv::test::NowMicros();
    const std::uint64_t word = lines_.dsr.load(std::memory_order_relaxed);
    const std::uint64_t next = (std::uint64_t{now} << 32) | ((word + 1) & 0xFFFFFFFFu);
    lines_.dsr.store(next, std::memory_order_release);
    dsrVisibleAt_us_ = now + lines_.dsrDelay_us.load();
    dsrChanges_ = static_cast<std::uint32_t>(next);
    dsrAnswered_ = false;
    showDueDsr();
  }

  // Tells the PC's waits of a DSR change once it is visible, as the device's interrupt would.
  void showDueDsr() {
    if (static_cast<std::int32_t>(kv::test::NowMicros() - dsrVisibleAt_us_) >= 0)
      kv::test::ShowDsrChanges(lines_, dsrChanges_);
  }

  void noteReaction() {
    if (dsrAnswered_) return;
    dsrAnswered_ = true;
    // A change that a TIOCMIWAIT took as seen before it (--miwait-misses) was visible then.
    std::uint32_t visibleAt = dsrVisibleAt_us_;
    if (lines_.dsrRevealed.load() == dsrChanges_) visibleAt = lines_.dsrRevealedAt_us.load();
    const auto took = static_cast<std::int32_t>(lines_.pcChangedAt_us.load() - visibleAt);
    if (active_ && took >= 0) figures_.reactions_us.push_back(static_cast<std::uint32_t>(took));
  }

  void noteActivity() {
    lastActivity_ = std::chrono::steady_clock::now();
    if (active_) return;
    active_ = true;
    figures_ = OperationFigures{};
    began_ = lastActivity_;
    cpuBefore_ = ProcessCpuSoFar(program_);
  }

  // The library's counts of the program's requests from here on: taken between operations,
  // since the program asks before the responder has seen the change that begins one.
  void countFromHere() {
    gets_ = lines_.modemGets.load();
    counts_ = lines_.countGets.load();
    waits_ = lines_.modemWaits.load();
    refused_ = lines_.modemRefused.load();
    changes_ = lines_.lineChanges.load();
  }

  void endQuietOperation(int report) {
    if (active_ && std::chrono::steady_clock::now() - lastActivity_ >= kQuiet)
      finishOperation(report);
  }

  void finishOperation(int report) {
    active_ = false;
    figures_.seconds = std::chrono::duration<double>(lastActivity_ - began_).count();
    const ProcessCpu cpu = ProcessCpuSoFar(program_);
    figures_.cpuSeconds = cpu.seconds - cpuBefore_.seconds;
    figures_.mainCpuSeconds = cpu.mainSeconds - cpuBefore_.mainSeconds;
    figures_.sleeps = cpu.sleeps - cpuBefore_.sleeps;
    figures_.modemGets = lines_.modemGets.load() - gets_;
    figures_.countGets = lines_.countGets.load() - counts_;
    figures_.modemWaits = lines_.modemWaits.load() - waits_;
    figures_.modemRefused = lines_.modemRefused.load() - refused_;
    figures_.lineChanges = lines_.lineChanges.load() - changes_;
    countFromHere();
    const std::string line = FiguresLine(figures_);
    [[maybe_unused]] auto n = write(report, line.data(), line.size());
  }

  bool sleeps_;
  long stallAfter_;
  long crossed_ = 0;  // characters both ways since the start
  bool stallTold_ = false;
  int master_;
  ModemLines& lines_;
  int wake_;
  pid_t program_;
  kv::SteadyClock clock_;
  kv::SimulatedProgrammer sim_;

  std::deque<std::uint8_t> fromPc_;
  std::uint32_t fed_ = 0;
  std::uint32_t applied_ = 0;
  bool dsrShown_ = false;
  std::uint32_t dsrVisibleAt_us_ = 0;
  std::uint32_t dsrChanges_ = 0;
  bool dsrAnswered_ = true;

  bool active_ = false;
  std::chrono::steady_clock::time_point began_{}, lastActivity_{};
  ProcessCpu cpuBefore_;
  std::uint32_t gets_ = 0, counts_ = 0, waits_ = 0, refused_ = 0, changes_ = 0;
  OperationFigures figures_;
};

// ---- The program's terminal ------------------------------------------------------------

// Reads what the program writes until `wait` has appeared in it; false on a time-out or when
// the program closed the terminal. Everything read is kept in `seen` for the next step.
bool AwaitOutput(int terminal, const std::string& wait, std::string& seen,
                 std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 4096> chunk{};
  for (;;) {
    if (!wait.empty() && seen.find(wait) != std::string::npos) {
      seen.erase(0, seen.find(wait) + wait.size());
      return true;
    }
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{terminal, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(terminal, chunk.data(), chunk.size());
    if (n <= 0) return false;
    seen.append(chunk.data(), static_cast<std::size_t>(n));
    if (wait.empty()) {
      seen.clear();
      return true;
    }
  }
}

// The lines of the responder's report that begin with `word`.
std::size_t ReportLines(const std::string& report, const std::string& word) {
  std::size_t count = 0;
  for (std::size_t at = 0; at < report.size(); at = report.find('\n', at) + 1) {
    if (report.compare(at, word.size(), word) == 0) ++count;
    if (report.find('\n', at) == std::string::npos) break;
  }
  return count;
}

// Reads the responder's report until it holds `count` lines that begin with `word`.
bool AwaitReport(int report, const std::string& word, std::size_t count, std::string& figures,
                 std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  std::array<char, 1024> chunk{};
  while (ReportLines(figures, word) < count) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    pollfd fd{report, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(left.count())) <= 0) continue;
    const ssize_t n = read(report, chunk.data(), chunk.size());
    if (n <= 0) return false;
    figures.append(chunk.data(), static_cast<std::size_t>(n));
  }
  return true;
}

void ClearCloseOnExec(int fd) {
  fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) & ~FD_CLOEXEC);
}

[[noreturn]] void RunProgram(const Options& o, const std::string& device, int memory, int wake) {
  if (o.directory && chdir(o.directory->c_str()) != 0) {
    std::perror(o.directory->c_str());
    _exit(127);
  }
  ClearCloseOnExec(memory);
  ClearCloseOnExec(wake);
  setenv(kv::test::kDeviceVariable, device.c_str(), 1);
  setenv(kv::test::kMemoryVariable, std::to_string(memory).c_str(), 1);
  setenv(kv::test::kWakeVariable, std::to_string(wake).c_str(), 1);
  setenv("LD_PRELOAD", o.preload.c_str(), 1);  // made absolute: the program may start elsewhere
  setenv("TERM", "xterm-256color", 1);
  // A program built with AddressSanitizer wants its runtime first among the loaded libraries.
  std::string asan = std::getenv("ASAN_OPTIONS") ? std::getenv("ASAN_OPTIONS") : "";
  setenv("ASAN_OPTIONS", (asan + (asan.empty() ? "" : ":") + "verify_asan_link_order=0").c_str(),
         1);
  std::vector<std::string> args = o.program;
  for (std::string& a : args)
    if (a == "@DEVICE@") a = device;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  execvp(argv[0], argv.data());
  std::perror(argv[0]);
  _exit(127);
}

// Types a step's keys: text as it is, "@SIGTERM@" sends the program SIGTERM (and notes when),
// "@IDLE:S@" lets S seconds pass and prints the program's CPU time meanwhile. False when the
// terminal took no keys.
bool TypeKeys(const std::string& keys, int terminal, pid_t program,
              std::optional<std::chrono::steady_clock::time_point>& signalled) {
  const std::string term = "@SIGTERM@";
  const std::string idle = "@IDLE:";
  for (std::size_t at = 0; at < keys.size();) {
    if (keys.compare(at, term.size(), term) == 0) {
      signalled = std::chrono::steady_clock::now();
      kill(program, SIGTERM);
      at += term.size();
    } else if (keys.compare(at, idle.size(), idle) == 0 &&
               keys.find('@', at + idle.size()) != std::string::npos) {
      const std::size_t end = keys.find('@', at + idle.size());
      const double seconds = std::strtod(keys.c_str() + at + idle.size(), nullptr);
      const double before = ProcessCpuSoFar(program).seconds;
      usleep(static_cast<useconds_t>(seconds * 1e6));
      std::printf("idle seconds=%.3f cpu_seconds=%.6f\n", seconds,
                  ProcessCpuSoFar(program).seconds - before);
      at = end + 1;
    } else {
      const std::size_t end = std::min(keys.find(term, at), keys.find(idle, at));
      const std::string text = keys.substr(at, end == std::string::npos ? end : end - at);
      if (write(terminal, text.data(), text.size()) < 0) return false;
      at += text.size();
    }
  }
  return true;
}

// Waits for each step's text (or the responder's report) and types its keys; 0, or kTimedOut
// when a step waited in vain (the program is then killed). What the responder reported so far
// is kept in `figures`.
int RunSteps(const Options& o, int terminal, int report, pid_t program, std::string& figures,
             std::optional<std::chrono::steady_clock::time_point>& signalled) {
  std::string seen;
  std::size_t operationsAwaited = 0;
  for (const Step& step : o.steps) {
    bool found = false;
    if (step.wait == "@OPERATION@")
      found = AwaitReport(report, "operation ", ++operationsAwaited, figures, o.stepLimit);
    else if (step.wait == "@STALLED@")
      found = AwaitReport(report, "stalled", 1, figures, o.stepLimit);
    else
      found = AwaitOutput(terminal, step.wait, seen, o.stepLimit);
    if (!found) {
      std::fprintf(stderr, "kv5136_line_rig: waited in vain for \"%s\"\n", step.wait.c_str());
      if (std::getenv("KV_RIG_DUMP")) std::fprintf(stderr, "%s\n", seen.c_str());
      kill(program, SIGKILL);
      return kTimedOut;
    }
    if (!TypeKeys(step.keys, terminal, program, signalled)) break;
  }
  return 0;
}

// Takes the rest of the program's output until it closes its terminal, stops the responder and
// prints its report and the program's exit status; returns that status.
int FinishRun(int terminal, int stop, int report, pid_t program, pid_t responder,
              std::string& figures,
              const std::optional<std::chrono::steady_clock::time_point>& signalled) {
  std::array<char, 4096> chunk{};
  while (read(terminal, chunk.data(), chunk.size()) > 0) {
  }
  int programStatus = 0;
  waitpid(program, &programStatus, 0);
  const auto ended = std::chrono::steady_clock::now();
  close(terminal);
  close(stop);
  for (ssize_t n = 0; (n = read(report, chunk.data(), chunk.size())) > 0;)
    figures.append(chunk.data(), static_cast<std::size_t>(n));
  waitpid(responder, nullptr, 0);
  const int exitStatus =
      WIFEXITED(programStatus) ? WEXITSTATUS(programStatus) : 128 + WTERMSIG(programStatus);
  std::fputs(figures.c_str(), stdout);
  if (signalled)
    std::printf("exit status=%d signal_ms=%.3f\n", exitStatus,
                std::chrono::duration<double, std::milli>(ended - *signalled).count());
  else
    std::printf("exit status=%d\n", exitStatus);
  return exitStatus;
}

int Usage() {
  std::fputs(
      "usage: kv5136_line_rig --preload LIB [--refuse-miwait] [--dsr-delay-us N] "
      "[--miwait-misses] [--responder-sleeps] [--responder-stalls-after N] "
      "[--sim-scenario FILE] [--sim-state DIR] [--chdir DIR] [--step-limit SECONDS] "
      "[--step WAIT KEYS]... -- PROGRAM "
      "[ARG]...\n",
      stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseArguments(argc, argv);
  if (!options) return Usage();
  const Options& o = *options;
  signal(SIGPIPE, SIG_IGN);

  // The shared lines, the responder's wake-up and the serial pseudo-terminal.
  const int memory = memfd_create("kv5136-modem-lines", MFD_CLOEXEC);
  if (memory < 0 || ftruncate(memory, sizeof(ModemLines)) != 0) return 1;
  void* shared = mmap(nullptr, sizeof(ModemLines), PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
  if (shared == MAP_FAILED) return 1;
  auto* lines = new (shared) ModemLines;
  lines->refuseMiwait = o.refuseMiwait;
  lines->dsrDelay_us = o.dsrDelay_us;
  lines->miwaitMisses = o.miwaitMisses ? 1 : 0;
  const int wake = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
  const int master = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  std::array<char, 128> name{};
  if (wake < 0 || master < 0 || grantpt(master) != 0 || unlockpt(master) != 0 ||
      ptsname_r(master, name.data(), name.size()) != 0)
    return 1;
  const std::string device = name.data();

  kv::SimulatorOptions simulator;
  if (o.scenario) {
    const kv::ScenarioParse parsed = kv::LoadScenario(*o.scenario);
    if (!parsed.scenario) {
      std::fprintf(stderr, "kv5136_line_rig: %s\n", parsed.error.c_str());
      return 2;
    }
    simulator.scenario = *parsed.scenario;
  }
  if (o.state) simulator.stateDir = *o.state;

  winsize size{};
  size.ws_row = 25;
  size.ws_col = 80;
  int terminal = -1;
  const pid_t program = forkpty(&terminal, nullptr, nullptr, &size);
  if (program < 0) return 1;
  if (program == 0) RunProgram(o, device, memory, wake);

  std::array<int, 2> stop{}, report{};
  if (pipe2(stop.data(), O_CLOEXEC) != 0 || pipe2(report.data(), O_CLOEXEC) != 0) return 1;
  const pid_t responder = fork();
  if (responder == 0) {
    close(stop[1]);
    close(report[0]);
    close(terminal);
    Responder(master, *lines, wake, program, simulator, o.responderSleeps, o.stallAfter)
        .run(stop[0], report[1]);
    _exit(0);
  }
  close(stop[0]);
  close(report[1]);
  close(master);

  std::string figures;
  std::optional<std::chrono::steady_clock::time_point> signalled;
  const int status = RunSteps(o, terminal, report[0], program, figures, signalled);
  const int exitStatus =
      FinishRun(terminal, stop[1], report[0], program, responder, figures, signalled);
  if (status != 0) return status;
  return exitStatus;
}
