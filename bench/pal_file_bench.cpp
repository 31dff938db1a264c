// Speed of the JEDEC files: loading and saving a 20RS4 map (24 pins, 3,200 fuses, all 80 fuse
// lines present) through the JEDEC reader and writer, in process, on a machine whose files live
// in a temporary directory. Target: under 1 ms each. Run with the file benchmarks:
//
//   kv5136_bench --benchmark_filter=Jedec
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"
#include "pal/fuse_map.hpp"
#include "pal/jedec.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/terminal/headless_terminal.hpp"

namespace kv {
namespace {

constexpr std::uint8_t k20RS4 = 38;
constexpr std::string_view kJedecFile = "RS4.JED";

class NoPorts final : public SerialPorts {
 public:
  std::uint16_t baseAddress(int) const override { return 0; }
  Uart* uart(int) override { return nullptr; }
};

// A PAL-mode machine of type 20RS4 in its own temporary directory, which goes with it.
class PalBenchMachine {
 public:
  PalBenchMachine()
      : dir_(MakeDir()),
        files_(dir_),
        machine_(Platform{terminal_, clock_, files_, ports_, printer_}) {
    Machine& m = machine_;
    m.settings.WorkMode = 1;
    m.settings.PalType = k20RS4;
    SetTypeGeometry(m);
    // Every product line has blown fuses, so every fuse line is written.
    std::uint32_t seed = 5136;
    for (auto& b : m.patternMemory) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<std::uint8_t>(seed >> 16) | 0x01;
    }
  }
  ~PalBenchMachine() {
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  Machine& m() { return machine_; }

 private:
  static std::filesystem::path MakeDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kv5136-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) == nullptr) return std::filesystem::temp_directory_path();
    return templ;
  }

  std::filesystem::path dir_;
  VirtualClock clock_;
  HeadlessTerminal terminal_{clock_};
  PosixFileSystem files_;
  NoPorts ports_;
  NoPrinter printer_;
  Machine machine_;
};

// As the S command does once the name is typed.
bool SaveJedec(Machine& m) {
  SetFcbName(m, kJedecFile);
  m.file.fcb.drive = 0;
  if (!CreateFile(m)) return false;
  m.file.fcb.currentRecord = 0;
  m.file.fcb.fileSize = 0;
  ShowFileReport(m, JedecWriter(m));
  return m.screen.rowText(23).find_first_not_of(' ') == std::string::npos;
}

// As the L command does once the file is open; false when the load left a message.
bool LoadJedec(Machine& m) {
  SetFcbName(m, kJedecFile);
  m.file.fcb.drive = 0;
  if (!OpenFile(m)) return false;
  ClearPattern(m);
  FinishLoad(m, JedecReader(m));
  return m.screen.rowText(24).find_first_not_of(' ') == std::string::npos;
}

void BM_SaveJedec20RS4(benchmark::State& state) {
  PalBenchMachine bm;
  for (auto _ : state)
    if (!SaveJedec(bm.m())) state.SkipWithError("the save failed");
}

void BM_LoadJedec20RS4(benchmark::State& state) {
  PalBenchMachine bm;
  if (!SaveJedec(bm.m())) state.SkipWithError("the file could not be written");
  const PatternMemory saved = bm.m().patternMemory;
  for (auto _ : state) {
    if (!LoadJedec(bm.m())) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(bm.m().patternMemory.data());
  }
  NormalisePattern(bm.m());
  if (bm.m().patternMemory != saved) state.SkipWithError("the load gave another map");
}

BENCHMARK(BM_SaveJedec20RS4)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_LoadJedec20RS4)->Unit(benchmark::kMicrosecond);

}  // namespace
}  // namespace kv
