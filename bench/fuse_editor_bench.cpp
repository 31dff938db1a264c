// Bytes the terminal renderer sends for the fuse map editor: one Right move (a cursor step and
// the label), a one-line scroll (Down on the page's last line) and a page move (PgDn, all 16
// lines redrawn). The editor runs on the real ncurses terminal in a child process on a
// pseudo-terminal; after every frame the child writes a mark that moves nothing, so the bytes
// between two marks are exactly what one key cost. The targets: a Right move under 60 bytes, a
// one-line scroll under a quarter of the page move. KV_BENCH_DUMP=1 prints each key's bytes.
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
#include <optional>
#include <random>
#include <string>
#include <string_view>

#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_editor.hpp"
#include "pal/fuse_map.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/terminal/curses_terminal.hpp"
#include "testkit/headless_platform.hpp"

namespace kv {
namespace {

constexpr std::string_view kMark = "\x1b]0;frame\x1b\\";  // a window title: moves nothing

// The real terminal, with a mark written after each frame that precedes a wait for a key.
class MarkingTerminal final : public Terminal {
 public:
  explicit MarkingTerminal(Terminal& inner) : inner_(inner) {}
  void present(const Screen& screen) override { inner_.present(screen); }
  std::optional<std::uint8_t> pollKey() override { return inner_.pollKey(); }
  void flushKeys() override { inner_.flushKeys(); }
  void waitForKey(const Screen& screen) override {
    inner_.present(screen);
    [[maybe_unused]] auto n = write(STDOUT_FILENO, kMark.data(), kMark.size());
    inner_.waitForKey(screen);
  }
  void waitFor(const Screen& screen, Duration timeout, std::span<const int> descriptors) override {
    inner_.waitFor(screen, timeout, descriptors);
  }

 private:
  Terminal& inner_;
};

// The child: the editor on a 16L8 map of random fuses (so that no two pages look alike), until
// Esc.
int RunEditor() {
  std::string error;
  auto curses = CursesTerminal::open(error);
  if (!curses) return 99;
  MarkingTerminal terminal(*curses);
  SteadyClock clock;
  PosixFileSystem files(std::filesystem::temp_directory_path());
  test::TestPorts ports;  // none present
  NoPrinter printer;
  Machine m(Platform{terminal, clock, files, ports, printer});
  m.settings.PalType = 7;
  SetTypeGeometry(m);
  std::mt19937 random(5136);
  for (auto& b : m.patternMemory) b = static_cast<std::uint8_t>(random());
  try {
    FuseEditor(m);
  } catch (const ProgramEnd&) {
  }
  return 0;
}

class EditorChild {
 public:
  EditorChild() {
    winsize size{25, 80, 0, 0};
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ == 0) {
      setenv("TERM", "xterm-256color", 1);
      setenv("LC_ALL", "C.UTF-8", 1);
      _exit(RunEditor());
    }
  }
  ~EditorChild() {
    if (pid_ > 0) {
      kill(pid_, SIGKILL);
      waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0) close(master_);
  }
  bool started() const { return pid_ > 0 && master_ >= 0; }

  // Types `keys` and gives the bytes drawn until the next mark, or nothing after 10 s.
  std::optional<std::size_t> cost(std::string_view keys) {
    [[maybe_unused]] auto n = write(master_, keys.data(), keys.size());
    return untilMark();
  }
  std::optional<std::size_t> untilMark() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      if (const std::size_t at = output_.find(kMark); at != std::string::npos) {
        if (std::getenv("KV_BENCH_DUMP")) {
          for (char c : output_.substr(0, at))
            std::fprintf(stderr, c >= 32 && c < 127 ? "%c" : "\\x%02X", c & 0xFF);
          std::fprintf(stderr, "\n");
        }
        output_.erase(0, at + kMark.size());
        return at;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      pollfd p{master_, POLLIN, 0};
      if (poll(&p, 1, 50) <= 0) continue;
      char buffer[4096];
      const ssize_t n = read(master_, buffer, sizeof buffer);
      if (n > 0) output_.append(buffer, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int master_ = -1;
  std::string output_;
};

void BM_FuseEditorRendererBytes(benchmark::State& state) {
  std::size_t right = 0, scroll = 0, page = 0;
  for (auto _ : state) {
    EditorChild child;
    if (!child.started() || !child.untilMark()) {
      state.SkipWithError("the editor did not start on the pseudo-terminal");
      return;
    }
    const auto r = child.cost("\x1b[C");   // Right
    (void)child.cost("\x1b[1;5F");         // Ctrl+End: to the page's last line
    const auto s = child.cost("\x1b[B");   // Down: the page scrolls by one line
    const auto p = child.cost("\x1b[6~");  // PgDn: all 16 lines
    if (!r || !s || !p) {
      state.SkipWithError("a frame never came");
      return;
    }
    right = *r;
    scroll = *s;
    page = *p;
  }
  state.counters["right_bytes"] = static_cast<double>(right);
  state.counters["scroll_bytes"] = static_cast<double>(scroll);
  state.counters["page_bytes"] = static_cast<double>(page);
  state.counters["scroll_per_page"] = static_cast<double>(scroll) / static_cast<double>(page);
  const bool met = right < 60 && scroll * 4 < page;
  state.SetLabel(met ? "targets met" : "OVER TARGET: Right < 60 bytes, scroll < page / 4");
}
BENCHMARK(BM_FuseEditorRendererBytes)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
