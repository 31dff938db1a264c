// Bytes that the terminal renderer sends for the buffer editor's moves, on a real ncurses
// terminal (TERM=xterm-256color, 80 x 25) in a child process on a pseudo-terminal: one Right
// move inside the window, one Down move that scrolls the window by a line, one PgDn, and for
// comparison a full redraw of the window's 16 lines onto blank rows. The buffer holds bytes
// without a short period, so that no two lines look alike.
//
//   kv5136_bench --benchmark_filter=EditorScreenBytes
//
// The figures are the counters right, scroll, pgdn and window (bytes). With KV_BENCH_DUMP set
// in the environment, every piece of the drawing is written to standard error as it comes,
// control characters in hexadecimal.
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "buffer/buffer_editor.hpp"
#include "core/machine.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/terminal/curses_terminal.hpp"

namespace kv {
namespace {

constexpr auto kPatience = std::chrono::seconds(10);
constexpr int kQuietMs = 150;  // the child has sent all it will when it stays silent this long

void report(int fd, std::string_view text) {
  [[maybe_unused]] auto n = write(fd, text.data(), text.size());
}

class NoPorts final : public SerialPorts {
 public:
  std::uint16_t baseAddress(int) const override { return 0; }
  Uart* uart(int) override { return nullptr; }
};

// The real terminal, reporting "P" on a pipe each time the program has shown its screen and
// is about to wait for a key; it keeps the screen it showed last.
class ReportingTerminal final : public Terminal {
 public:
  ReportingTerminal(CursesTerminal& inner, int reportFd) : inner_(inner), reportFd_(reportFd) {}
  void present(const Screen& screen) override {
    inner_.present(screen);
    last_ = screen;
  }
  std::optional<std::uint8_t> pollKey() override { return inner_.pollKey(); }
  void flushKeys() override { inner_.flushKeys(); }
  void waitForKey(const Screen& screen) override {
    present(screen);
    report(reportFd_, "P");
    inner_.waitForKey(screen);
  }
  void waitFor(const Screen& screen, Duration timeout, std::span<const int> descriptors) override {
    inner_.waitFor(screen, timeout, descriptors);
  }
  const Screen& last() const { return last_; }

 private:
  CursesTerminal& inner_;
  int reportFd_;
  Screen last_;
};

// The child: the editor until Esc, then the window blanked ("B"), and after a key drawn
// again ("F"), then a key to end.
int RunEditor(int reportFd) {
  std::string error;
  auto terminal = CursesTerminal::open(error);
  if (!terminal) return 99;
  ReportingTerminal reporting(*terminal, reportFd);
  SteadyClock clock;
  PosixFileSystem files(std::filesystem::temp_directory_path());
  NoPorts ports;
  NoPrinter printer;
  auto machine = std::make_unique<Machine>(Platform{reporting, clock, files, ports, printer});
  std::uint32_t seed = 12345;
  for (auto& b : machine->deviceBuffer) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
  try {
    BufferEditor(*machine);
    Screen blank = reporting.last();
    blank.clear(6, 0, 21, 79);
    terminal->present(blank);
    report(reportFd, "B");
    terminal->waitForKey(blank);
    terminal->pollKey();
    terminal->present(reporting.last());
    report(reportFd, "F");
    terminal->waitForKey(reporting.last());
  } catch (const ProgramEnd&) {
  }
  terminal.reset();
  return 0;
}

class EditorChild {
 public:
  EditorChild() {
    int reportPipe[2];
    if (pipe(reportPipe) != 0) return;
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      close(reportPipe[0]);
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      _exit(RunEditor(reportPipe[1]));
    }
    close(reportPipe[1]);
    report_ = reportPipe[0];
  }
  ~EditorChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
    if (report_ >= 0) close(report_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0 && report_ >= 0; }

  void type(std::string_view keys) {
    [[maybe_unused]] auto n = write(master_, keys.data(), keys.size());
  }

  // Waits until the child has reported `count` marks in all, then takes in what it drew
  // until it stays silent; gives the number of bytes drawn since the last call.
  std::optional<std::size_t> bytesUntil(std::size_t count) {
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (reports_.size() < count) {
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      drain(20);
    }
    while (drain(kQuietMs)) {
    }
    const std::size_t drawn = output_ - counted_;
    counted_ = output_;
    return drawn;
  }
  std::size_t marks() const { return reports_.size(); }

 private:
  // Takes in what is waiting on the pty and the report pipe; false when nothing came.
  bool drain(int waitMs) {
    pollfd fds[2] = {{master_, POLLIN, 0}, {report_, POLLIN, 0}};
    if (poll(fds, 2, waitMs) <= 0) return false;
    char buffer[4096];
    if (fds[0].revents & POLLIN) {
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) {
        output_ += static_cast<std::size_t>(n);
        if (std::getenv("KV_BENCH_DUMP")) {
          for (ssize_t i = 0; i < n; ++i) {
            unsigned char c = static_cast<unsigned char>(buffer[i]);
            if (c < 32 || c > 126)
              std::fprintf(stderr, "\\x%02x", c);
            else
              std::fputc(c, stderr);
          }
          std::fputs("\n----\n", stderr);
        }
      }
    }
    if (fds[1].revents & POLLIN) {
      const ssize_t n = read(report_, buffer, sizeof buffer);
      if (n > 0) reports_.append(buffer, static_cast<std::size_t>(n));
    }
    return true;
  }

  pid_t pid_ = -1;
  int master_ = -1;
  int report_ = -1;
  std::size_t output_ = 0;
  std::size_t counted_ = 0;
  std::string reports_;
};

struct Figures {
  std::size_t right = 0;
  std::size_t scroll = 0;
  std::size_t pgdn = 0;
  std::size_t window = 0;
};

std::optional<Figures> Measure() {
  EditorChild child;
  if (!child.started() || !child.bytesUntil(1)) return std::nullopt;  // the editor's screen
  Figures f;
  auto step = [&child](std::string_view keys) {
    child.type(keys);
    return child.bytesUntil(child.marks() + 1);
  };
  const auto right = step("\x1b[C");
  const auto bottom = step("\x1b[1;5F");  // Ctrl+End: the window's bottom line
  const auto scroll = step("\x1b[B");
  const auto pgdn = step("\x1b[6~");
  const auto blanked = step("\x1b");
  const auto window = step("x");
  child.type("q");
  if (!right || !bottom || !scroll || !pgdn || !blanked || !window) return std::nullopt;
  f.right = *right;
  f.scroll = *scroll;
  f.pgdn = *pgdn;
  f.window = *window;
  return f;
}

void BM_EditorScreenBytes(benchmark::State& state) {
  Figures f;
  for (auto _ : state) {
    const auto measured = Measure();
    if (!measured) {
      state.SkipWithError("the editor on the pseudo-terminal did not answer");
      return;
    }
    f = *measured;
  }
  state.counters["right"] = static_cast<double>(f.right);
  state.counters["scroll"] = static_cast<double>(f.scroll);
  state.counters["pgdn"] = static_cast<double>(f.pgdn);
  state.counters["window"] = static_cast<double>(f.window);
}
BENCHMARK(BM_EditorScreenBytes)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace kv
