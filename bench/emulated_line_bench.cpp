// The program itself on a serial line as a user's machine runs it: kv5136 on the emulated line
// of testkit/modem_lines/ (a pseudo-terminal whose modem lines an LD_PRELOAD library answers),
// against a responder built on the simulated programmer, a READ or WRITE of a 27128 typed in as
// a user would; and in the same iteration, on the same rig, the handshake's floor: the same
// exchange by a PC side written apart from the program (kv5136_handshake_floor), sleeping in
// every wait until its change comes (the CPU a character needs at least), or reading the lines
// without a pause (the speed the handshake allows).
//
//   EmulatedLine/Read16K, /Write16K          16 KiB, a responder that answers at once
//   EmulatedLine/..._RefusedMiwait           the driver refuses TIOCMIWAIT: steps
//   EmulatedLine/..._SleepingResponder       the responder sleeps between the line changes
//   EmulatedLine/..._Latency1ms (4 KiB)      each DSR change shows 1 ms late (USB adapter)
//   EmulatedLine/..._Latency4ms (1 KiB)      ... 4 ms late
//
// Counters: characters per second, the program's CPU time per character (all its threads; the
// responder's own time is not counted), the median time the program took to answer a DSR
// change once it could see it; the floor's characters per second and CPU per character, and
// the program's as a share of them (cpu_to_floor: at most 1.3 wanted against the sleeping
// floor; speed_to_floor: at least 0.7 against it, 0.95 and 0.97 against the reading floor
// through 1 and 4 ms of latency). KV_BENCH_PROGRAM runs another build of the program (an
// older one, for figures before and after a change) on the same rig and floor.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "core/settings_block.hpp"
#include "testkit/modem_lines/rig_figures.hpp"

namespace {

#if defined(KV_LINE_RIG) && defined(KV_MODEM_LINES_LIBRARY) && defined(KV_BINARY_PATH) && \
    defined(KV_HANDSHAKE_FLOOR)

using Figures = kv::test::RigFigures;

// One line of the benchmark: the rig's options, the window's length, and which floor.
struct Line {
  std::string rigOptions;
  std::uint16_t length = 0x4000;
  bool busyFloor = false;  // the floor that reads without a pause, for the latency runs
};

// Runs the rig once with the given steps and program; the figures of its first operation.
std::optional<Figures> RunRig(const Line& line, const std::string& steps,
                              const std::string& program) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv5136-line-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  kv::SettingsBlock settings;
  settings.DeviceLength = line.length;
  auto bytes = settings.bytes();
  bytes[kv::kSettingsSize - 1] = kv::SettingsSum(bytes);
  std::ofstream(dir / "DEFAULT.SYS", std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  const std::string command = std::string(KV_LINE_RIG) + " --preload " + KV_MODEM_LINES_LIBRARY +
                              " --chdir " + dir.string() + " " + line.rigOptions + " " + steps +
                              " -- " + program + " 2>&1";
  std::FILE* rig = popen(command.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t n; rig != nullptr && (n = std::fread(buffer, 1, sizeof buffer, rig)) > 0;)
    output.append(buffer, n);
  const int status = rig != nullptr ? pclose(rig) : -1;
  std::filesystem::remove_all(dir);
  const std::vector<Figures> operations = kv::test::ParseRigFigures(output);
  if (status != 0 || operations.empty()) return std::nullopt;
  return operations.front();
}

// The program's READ (R) or WRITE (W) from the menu.
std::optional<Figures> RunProgram(char command, const Line& line) {
  const char* other = std::getenv("KV_BENCH_PROGRAM");
  const std::string done = command == 'R' ? "READ OK" : "WRITE OK";
  const std::string steps = std::string("--step continue ' ' --step 'SELECT COMMAND' '") + command +
                            "\\r' --step '" + done +
                            "' '' --step @OPERATION@ x --step EXIT '\\r' --step '(Y/N)' y "
                            "--step y '\\r'";
  return RunRig(line, steps, std::string(other ? other : KV_BINARY_PATH) + " --com1 @DEVICE@");
}

std::optional<Figures> RunFloor(char command, const Line& line, bool busy) {
  return RunRig(line, "--step @OPERATION@ ''",
                std::string(KV_HANDSHAKE_FLOOR) + " @DEVICE@ " +
                    (command == 'R' ? "read " : "write ") + (busy ? "busy " : "sleeping ") +
                    std::to_string(line.length));
}

// Characters, seconds and CPU seconds added up over the runs.
struct Totals {
  double characters = 0, seconds = 0, cpu = 0, reaction = 0;
  void add(const Figures& f) {
    characters += f.at("characters");
    seconds += f.at("seconds");
    cpu += f.at("cpu_seconds");
    reaction += f.at("reaction_median_us");
  }
  double perSecond() const { return characters / seconds; }
  double cpuPerCharacter_us() const { return 1e6 * cpu / characters; }
};

void BM_EmulatedLine(benchmark::State& state, char command, const Line& line) {
  Totals program, floor;
  const double least = 27 + 19 + 11 + (line.length / 128) * 267 - 1;
  for (auto _ : state) {
    const std::optional<Figures> p = RunProgram(command, line);
    const std::optional<Figures> f = RunFloor(command, line, line.busyFloor);
    if (!p || !f || p->at("characters") < least || f->at("characters") < least) {
      state.SkipWithError("the operation did not complete");
      return;
    }
    state.SetIterationTime(p->at("seconds"));
    program.add(*p);
    floor.add(*f);
  }
  state.counters["characters"] = program.characters / static_cast<double>(state.iterations());
  state.counters["characters_per_s"] = program.perSecond();
  state.counters["cpu_us_per_character"] = program.cpuPerCharacter_us();
  state.counters["reaction_median_us"] = program.reaction / static_cast<double>(state.iterations());
  state.counters["floor_characters_per_s"] = floor.perSecond();
  state.counters["floor_cpu_us_per_character"] = floor.cpuPerCharacter_us();
  state.counters["speed_to_floor"] = program.perSecond() / floor.perSecond();
  if (!line.busyFloor)
    state.counters["cpu_to_floor"] = program.cpuPerCharacter_us() / floor.cpuPerCharacter_us();
}

void Register(const char* name, char command, const Line& line, int iterations) {
  benchmark::RegisterBenchmark(
      name, [command, line](benchmark::State& state) { BM_EmulatedLine(state, command, line); })
      ->Iterations(iterations)
      ->UseManualTime()
      ->Unit(benchmark::kSecond);
}

const bool kRegistered = [] {
  Register("EmulatedLine/Read16K", 'R', {""}, 3);
  Register("EmulatedLine/Write16K", 'W', {""}, 3);
  Register("EmulatedLine/Read16K_RefusedMiwait", 'R', {"--refuse-miwait"}, 3);
  Register("EmulatedLine/Write16K_RefusedMiwait", 'W', {"--refuse-miwait"}, 3);
  Register("EmulatedLine/Read16K_SleepingResponder", 'R', {"--responder-sleeps"}, 1);
  Register("EmulatedLine/Write16K_SleepingResponder", 'W', {"--responder-sleeps"}, 1);
  Register("EmulatedLine/Read4K_Latency1ms", 'R', {"--dsr-delay-us 1000", 0x1000, true}, 1);
  Register("EmulatedLine/Write4K_Latency1ms", 'W', {"--dsr-delay-us 1000", 0x1000, true}, 1);
  Register("EmulatedLine/Read1K_Latency4ms", 'R', {"--dsr-delay-us 4000", 0x400, true}, 1);
  Register("EmulatedLine/Write1K_Latency4ms", 'W', {"--dsr-delay-us 4000", 0x400, true}, 1);
  return true;
}();

#endif

}  // namespace
