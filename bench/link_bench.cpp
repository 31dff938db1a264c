// Speed and cost of the programmer link: a READ from the simulated programmer through the real
// driver, the real terminal and the real clock, as `kv5136 --com1 sim` runs it. Each run is a
// child process on a pseudo-terminal (the parent drains the screen output as a terminal would);
// the child times the READ alone and reports its wall time, its CPU time and the characters
// that crossed the line.
//
//   WirePacedRead16K  --sim-pace wire, 9600 baud, 16 KiB: CPU share of the wall time, and the
//                     wall time over the wire time of the characters exchanged (10 bits each)
//   FastRead64K       --sim-pace fast, 64 KiB: wall time
#include <benchmark/benchmark.h>

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <utility>

#include "core/machine.hpp"
#include "link/device_operations.hpp"
#include "link/serial_driver.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/port_table.hpp"
#include "platform/terminal/curses_terminal.hpp"
#include "simulator/simulated_programmer.hpp"

namespace kv {
namespace {

constexpr std::uint8_t kRead = 0x01;
constexpr std::uint8_t k27128 = 8, k27512 = 12;
constexpr std::uint8_t kBaud9600 = 10;

// The simulated programmer, counting the characters that cross the line in both directions.
class CountingLine final : public SerialLine {
 public:
  explicit CountingLine(std::unique_ptr<SerialLine> inner) : inner_(std::move(inner)) {}
  void configure(LineFormat format) override { inner_->configure(format); }
  void setModemControl(bool dtr, bool rts) override { inner_->setModemControl(dtr, rts); }
  std::uint8_t modemStatus() override { return inner_->modemStatus(); }
  std::uint8_t lineStatus() override {
    const std::uint8_t lsr = inner_->lineStatus();
    dataReady_ = (lsr & uart::LSR_DR) != 0;
    return lsr;
  }
  std::uint8_t receive() override {
    if (dataReady_) ++*characters_;
    dataReady_ = false;
    return inner_->receive();
  }
  void transmit(std::uint8_t ch) override {
    ++*characters_;
    inner_->transmit(ch);
  }
  int waitDescriptor() const override { return inner_->waitDescriptor(); }
  std::optional<TimePoint> nextChange() const override { return inner_->nextChange(); }
  LineWait prepareWait(std::uint8_t offset) override { return inner_->prepareWait(offset); }

  void countInto(long* characters) { characters_ = characters; }

 private:
  std::unique_ptr<SerialLine> inner_;
  long own_ = 0;
  long* characters_ = &own_;
  bool dataReady_ = false;
};

struct ReadFigures {
  double wall_s = 0;
  double cpu_s = 0;
  double system_s = 0;  // the kernel's part of cpu_s
  long characters = 0;
  bool ok = false;
};

double Seconds(const timeval& t) {
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6;
}

// The process's CPU time so far, and the kernel's part of it.
std::pair<double, double> CpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return {Seconds(usage.ru_utime) + Seconds(usage.ru_stime), Seconds(usage.ru_stime)};
}

// The child's side: the program's platform on the pseudo-terminal, one READ.
ReadFigures ReadInChild(SimulatorPace pace, std::uint8_t type, std::uint16_t length) {
  ReadFigures figures;
  std::string error;
  auto terminal = CursesTerminal::open(error);
  if (!terminal) return figures;
  SteadyClock clock;
  long characters = 0;
  SimulatorOptions options;
  options.pace = pace;
  PortBindings bindings;
  bindings[0] = PortBinding::simulated([&]() -> std::unique_ptr<SerialLine> {
    auto line =
        std::make_unique<CountingLine>(std::make_unique<SimulatedProgrammer>(clock, options));
    line->countInto(&characters);
    return line;
  });
  HostSerialPorts ports(std::move(bindings));
  PosixFileSystem files("/nonexistent");
  NoPrinter printer;
  auto machine = std::make_unique<Machine>(Platform{*terminal, clock, files, ports, printer});
  Machine& m = *machine;
  if (!FindSerialPort(m)) return figures;
  m.settings.BaudIndex = kBaud9600;
  SerialCall(m, SerialFunction::SerialInit);
  m.settings.WorkMode = 0;
  m.settings.EpromType = type;
  m.settings.DeviceAddress = 0;
  m.settings.DeviceLength = length;
  m.settings.BufferAddress = 0;
  m.menu.CurrentOperation = kRead;
  m.menu.OperationBit = 0;
  m.transfer.RunningDeviceAddress = 0;
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = length;
  m.transfer.FullLength = length == 0;
  characters = 0;

  const auto cpuBefore = CpuSeconds();
  const auto start = std::chrono::steady_clock::now();
  ReadFromDevice(m);
  figures.wall_s = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const auto cpuAfter = CpuSeconds();
  figures.cpu_s = cpuAfter.first - cpuBefore.first;
  figures.system_s = cpuAfter.second - cpuBefore.second;
  figures.characters = characters;
  figures.ok =
      m.link.LinkStatus == LinkOk && m.screen.rowText(23).find("READ OK") != std::string::npos;
  return figures;
}

// Runs the READ in a child process on a pseudo-terminal and collects its figures.
ReadFigures ReadOnPty(SimulatorPace pace, std::uint8_t type, std::uint16_t length) {
  ReadFigures figures;
  int report[2];
  if (pipe(report) != 0) return figures;
  winsize size{25, 80, 0, 0};
  int master = -1;
  const pid_t pid = forkpty(&master, nullptr, nullptr, &size);
  if (pid == 0) {
    close(report[0]);
    setenv("TERM", "xterm-256color", 1);
    setenv("LC_ALL", "C.UTF-8", 1);
    const ReadFigures got = ReadInChild(pace, type, length);
    [[maybe_unused]] auto n = write(report[1], &got, sizeof got);
    _exit(0);
  }
  close(report[1]);
  if (pid < 0) {
    close(report[0]);
    return figures;
  }
  // Drain the screen output as a terminal would, until the report comes.
  std::size_t got = 0;
  for (;;) {
    pollfd fds[2] = {{master, POLLIN, 0}, {report[0], POLLIN, 0}};
    if (poll(fds, 2, 1000) < 0) break;
    char buffer[4096];
    if (fds[0].revents & POLLIN) [[maybe_unused]]
      auto n = read(master, buffer, sizeof buffer);
    if (fds[1].revents & (POLLIN | POLLHUP)) {
      const ssize_t n =
          read(report[0], reinterpret_cast<char*>(&figures) + got, sizeof figures - got);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
      if (got == sizeof figures) break;
    }
  }
  // The child gives the terminal back and exits; keep draining until it has.
  for (int status = 0; waitpid(pid, &status, WNOHANG) == 0;) {
    pollfd fd{master, POLLIN, 0};
    char buffer[4096];
    if (poll(&fd, 1, 100) > 0 && read(master, buffer, sizeof buffer) <= 0) {
      waitpid(pid, &status, 0);
      break;
    }
  }
  close(report[0]);
  close(master);
  if (got != sizeof figures) figures.ok = false;
  return figures;
}

void BM_WirePacedRead16K(benchmark::State& state) {
  double wall = 0, cpu = 0, system = 0, wire = 0;
  long characters = 0;
  for (auto _ : state) {
    const ReadFigures f = ReadOnPty(SimulatorPace::Wire, k27128, 0x4000);
    if (!f.ok) {
      state.SkipWithError("the READ failed");
      return;
    }
    state.SetIterationTime(f.wall_s);
    wall += f.wall_s;
    cpu += f.cpu_s;
    system += f.system_s;
    characters += f.characters;
    wire += static_cast<double>(f.characters) *
            std::chrono::duration<double>(CharacterTime(LineFormat{})).count();
  }
  state.counters["characters"] = static_cast<double>(characters) / state.iterations();
  state.counters["wire_s"] = wire / state.iterations();
  state.counters["cpu_s"] = cpu / state.iterations();
  state.counters["system_s"] = system / state.iterations();
  state.counters["cpu_share_%"] = 100.0 * cpu / wall;
  state.counters["over_wire_%"] = 100.0 * (wall - wire) / wire;
}
BENCHMARK(BM_WirePacedRead16K)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

void BM_FastRead64K(benchmark::State& state) {
  double cpu = 0, wall = 0;
  for (auto _ : state) {
    const ReadFigures f = ReadOnPty(SimulatorPace::Fast, k27512, 0);
    if (!f.ok) {
      state.SkipWithError("the READ failed");
      return;
    }
    state.SetIterationTime(f.wall_s);
    wall += f.wall_s;
    cpu += f.cpu_s;
  }
  state.counters["cpu_share_%"] = 100.0 * cpu / wall;
}
BENCHMARK(BM_FastRead64K)->Iterations(5)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace kv
