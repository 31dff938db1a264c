// The program itself on a serial line as a user's machine runs it: kv5136 on the emulated line
// of bench/modem_lines/ (a pseudo-terminal whose modem lines an LD_PRELOAD library answers),
// against a responder built on the simulated programmer. Each run is a 16 KiB READ or WRITE
// of a 27128 (the default window 0000/4000), typed in as a user would.
//
//   BM_EmulatedLine/Read16K, /Write16K             a responder that answers at once
//   EmulatedLine/Read16K/RefusedMiwait, ...     the driver refuses TIOCMIWAIT: polling steps
//   EmulatedLine/Read16K/Latency1ms, ...        each DSR change shows 1 ms late (USB adapter)
//   EmulatedLine/Read16K/SleepingResponder, ... the responder sleeps between the line changes
//
// Counters: characters per second, the program's CPU time per character (all its threads; the
// responder's own time is not counted), and the median time the program took to answer a DSR
// change once it could see it.
#include <benchmark/benchmark.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "modem_lines/rig_figures.hpp"

namespace {

#if defined(KV_LINE_RIG) && defined(KV_MODEM_LINES_LIBRARY) && defined(KV_BINARY_PATH)

using Figures = kv::bench::RigFigures;

// Runs one operation (R or W from the menu) on the rig; nothing when it did not complete.
std::optional<Figures> RunOperation(char command, const std::string& rigOptions) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("kv5136-line-bench-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string done = command == 'R' ? "READ OK" : "WRITE OK";
  const std::string line = std::string(KV_LINE_RIG) + " --preload " + KV_MODEM_LINES_LIBRARY +
                           " --chdir " + dir.string() + " " + rigOptions +
                           " --step continue ' ' --step 'SELECT COMMAND' '" + command +
                           "\\r' --step '" + done +
                           "' '' --step @OPERATION@ x --step EXIT '\\r' --step '(Y/N)' y "
                           "--step y '\\r' -- " +
                           KV_BINARY_PATH + " --com1 @DEVICE@ 2>&1";
  std::FILE* rig = popen(line.c_str(), "r");
  std::string output;
  char buffer[4096];
  for (std::size_t n; rig != nullptr && (n = std::fread(buffer, 1, sizeof buffer, rig)) > 0;)
    output.append(buffer, n);
  const int status = rig != nullptr ? pclose(rig) : -1;
  std::filesystem::remove_all(dir);
  if (status != 0) return std::nullopt;
  const std::vector<kv::bench::RigFigures> operations = kv::bench::ParseRigFigures(output);
  if (!operations.empty()) return operations.front();
  return std::nullopt;
}

void BM_EmulatedLine(benchmark::State& state, char command, const std::string& options) {
  double characters = 0, seconds = 0, cpu = 0, reaction = 0;
  for (auto _ : state) {
    const std::optional<Figures> f = RunOperation(command, options);
    if (!f || f->at("characters") < 34000) {
      state.SkipWithError("the operation did not complete");
      return;
    }
    state.SetIterationTime(f->at("seconds"));
    characters += f->at("characters");
    seconds += f->at("seconds");
    cpu += f->at("cpu_seconds");
    reaction += f->at("reaction_median_us");
  }
  const double runs = static_cast<double>(state.iterations());
  state.counters["characters"] = characters / runs;
  state.counters["characters_per_s"] = characters / seconds;
  state.counters["cpu_us_per_character"] = 1e6 * cpu / characters;
  state.counters["reaction_median_us"] = reaction / runs;
}

BENCHMARK_CAPTURE(BM_EmulatedLine, Read16K, 'R', std::string(""))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Write16K, 'W', std::string(""))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Read16K_RefusedMiwait, 'R', std::string("--refuse-miwait"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Write16K_RefusedMiwait, 'W', std::string("--refuse-miwait"))
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Read16K_Latency1ms, 'R', std::string("--dsr-delay-us 1000"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Write16K_Latency1ms, 'W', std::string("--dsr-delay-us 1000"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Read16K_SleepingResponder, 'R',
                  std::string("--responder-sleeps"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);
BENCHMARK_CAPTURE(BM_EmulatedLine, Write16K_SleepingResponder, 'W',
                  std::string("--responder-sleeps"))
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kSecond);

#endif

}  // namespace
