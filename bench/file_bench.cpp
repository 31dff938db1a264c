// Speed of the buffer's file formats: loading a 64 KiB image from Intel HEX (1,024 lines) and
// from S-records, and saving 64 KiB as Intel HEX and as binary, each through the load and save
// engines on a machine whose files live in a temporary directory. For comparison the same run
// times srec_cat doing the same conversions as a whole process, and this program doing each
// operation once as a whole process, and how soon a termination signal ends a load of a huge
// file.
//
//   kv5136_bench [benchmark options]     the benchmarks
//   kv5136_bench --prepare DIR           writes the input files into DIR
//   kv5136_bench --once OP DIR           runs one operation once on DIR's files and exits, for
//                                        `strace -c -f`; OP is load-hex, load-srec, save-hex,
//                                        save-binary, or none (start-up and exit alone)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include "testkit/srecord_tools.hpp"

#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "buffer/formats.hpp"
#include "buffer/load_save.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/terminal/headless_terminal.hpp"
#include "platform/terminal/terminal_signals.hpp"
#include "testkit/headless_platform.hpp"
#include "testkit/hex_text.hpp"

extern char** environ;

namespace kv {
namespace {

// The input files, as --prepare writes them.
constexpr std::string_view kHexInput = "IN64K.HEX";
constexpr std::string_view kSRecordInput = "IN64K.S19";
constexpr std::string_view kBinaryInput = "IN64K.BIN";
// What the saves write.
constexpr std::string_view kHexOutput = "OUT.HEX";
constexpr std::string_view kBinaryOutput = "OUT.BIN";

// A machine whose current directory is `dir`, with no screen, keys or serial ports in use.
class BenchMachine : public test::HeadlessPlatform {
 public:
  explicit BenchMachine(const std::filesystem::path& dir)
      : files_(dir), machine_(makeMachine(files_)) {}
  Machine& m() { return *machine_; }

 private:
  PosixFileSystem files_;
  std::unique_ptr<Machine> machine_;
};

// Bytes without a short period, the same on every run.
void FillImage(Machine& m) {
  std::uint32_t seed = 12345;
  for (auto& b : m.deviceBuffer) {
    seed = seed * 1103515245u + 12345u;
    b = static_cast<std::uint8_t>(seed >> 16);
  }
}

// Loads the named file as the L command does once the file is open; false when it is missing
// or the load left a message.
bool Load(Machine& m, std::string_view name, char format) {
  SetFcbName(m, name);
  m.file.fcb.drive = 0;
  if (!OpenFile(m)) return false;
  m.file.FormatChoice = FindFormat(BufferFormats(), format);
  m.transfer.TargetAddress = 0;
  m.transfer.BaseAddress = 0;
  LoadOpenedFile(m);
  return m.screen.rowText(23).find_first_not_of(' ') == std::string::npos;
}

// Saves the whole buffer from 0000 (LENGTH 0) as the S command does after its prompts.
void Save(Machine& m, std::string_view name, char format) {
  SetFcbName(m, name);
  m.file.fcb.drive = 0;
  m.file.FormatChoice = FindFormat(BufferFormats(), format);
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = 0;
  SaveBlock(m);
}

// 64 KiB as S1 records of 32 data bytes, 2,048 lines, then S9; written here because the
// program writes no S-records.
std::string SRecordText(const DeviceBuffer& b) {
  std::string text;
  for (unsigned address = 0; address < b.size(); address += 32) {
    unsigned sum = 35 + (address >> 8) + (address & 0xFF);
    text += "S123" + test::Hex2(address >> 8) + test::Hex2(address);
    for (unsigned i = 0; i < 32; ++i) {
      text += test::Hex2(b[address + i]);
      sum += b[address + i];
    }
    text += test::Hex2(~sum) + "\r\n";
  }
  return text + "S9030000FC\r\n";
}

bool Prepare(const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  Machine& m = bm.m();
  FillImage(m);
  Save(m, kHexInput, 'I');
  Save(m, kBinaryInput, 'B');
  std::ofstream(dir / kSRecordInput, std::ios::binary) << SRecordText(m.deviceBuffer);
  return std::filesystem::file_size(dir / kHexInput) == 1024 * 141 + 13 &&
         std::filesystem::file_size(dir / kBinaryInput) == 65536;
}

bool RunOnce(std::string_view op, const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  Machine& m = bm.m();
  FillImage(m);  // what a save writes; a load overwrites it
  if (op == "load-hex") return Load(m, kHexInput, 'I');
  if (op == "load-srec") return Load(m, kSRecordInput, 'M');
  if (op == "save-hex") return Save(m, kHexOutput, 'I'), true;
  if (op == "save-binary") return Save(m, kBinaryOutput, 'B'), true;
  return op == "none";
}

// A temporary directory with the input files, for the benchmarks of this run.
class BenchDir {
 public:
  BenchDir() {
    std::string templ = (std::filesystem::temp_directory_path() / "kv5136-bench-XXXXXX").string();
    if (::mkdtemp(templ.data()) != nullptr) path_ = templ;
    ok_ = !path_.empty() && Prepare(path_);
  }
  ~BenchDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  bool ok() const { return ok_; }

 private:
  std::filesystem::path path_;
  bool ok_ = false;
};

void BM_LoadIntelHex64K(benchmark::State& state, const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  for (auto _ : state) {
    if (!Load(bm.m(), kHexInput, 'I')) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(bm.m().deviceBuffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_LoadSRecord64K(benchmark::State& state, const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  for (auto _ : state) {
    if (!Load(bm.m(), kSRecordInput, 'M')) state.SkipWithError("the load failed");
    benchmark::DoNotOptimize(bm.m().deviceBuffer.data());
  }
  state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_SaveIntelHex64K(benchmark::State& state, const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  FillImage(bm.m());
  for (auto _ : state) Save(bm.m(), kHexOutput, 'I');
  state.SetBytesProcessed(state.iterations() * 65536);
}

void BM_SaveBinary64K(benchmark::State& state, const std::filesystem::path& dir) {
  BenchMachine bm(dir);
  FillImage(bm.m());
  for (auto _ : state) Save(bm.m(), kBinaryOutput, 'B');
  state.SetBytesProcessed(state.iterations() * 65536);
}

// How soon SIGTERM ends a load that would read for long: L of a 4 GiB file (sparse, nothing
// on the disk), the signal sent from another thread 20 ms into the load; the time from the
// signal to the end of the program, as the real terminal's handlers see it.
void BM_SignalEndsAHugeLoad(benchmark::State& state, const std::filesystem::path& dir) {
  constexpr std::string_view kHuge = "HUGE.HEX";
  { std::ofstream(dir / kHuge); }
  if (::truncate((dir / kHuge).c_str(), off_t{1} << 32) != 0) {
    state.SkipWithError("no sparse file");
    return;
  }
  auto signals = TerminalSignals::install();
  if (!signals) {
    state.SkipWithError("the signal handlers are taken");
    return;
  }
  BenchMachine bm(dir);
  bm.terminal.watchEndSignals(signals.get());
  for (auto _ : state) {
    std::atomic<std::int64_t> sentAt{0};
    std::thread sender([&sentAt] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      sentAt = std::chrono::steady_clock::now().time_since_epoch().count();
      ::kill(::getpid(), SIGTERM);
    });
    int status = 0;
    try {
      Load(bm.m(), kHuge, 'I');
    } catch (const ProgramEnd& end) {
      status = end.status;
    }
    const std::int64_t ended = std::chrono::steady_clock::now().time_since_epoch().count();
    sender.join();
    if (status != 128 + SIGTERM) state.SkipWithError("the load did not end on the signal");
    state.SetIterationTime(
        std::chrono::duration<double>(std::chrono::steady_clock::duration(ended - sentAt.load()))
            .count());
  }
  std::filesystem::remove(dir / kHuge);
}

// Starts a program with fixed arguments, its output discarded, and waits for it; its exit
// status, or -1.
int RunProcess(const std::string& program, std::vector<std::string> args) {
  std::vector<char*> argv;
  args.insert(args.begin(), program);
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void BM_Process(benchmark::State& state, std::string program, std::vector<std::string> args) {
  for (auto _ : state)
    if (RunProcess(program, args) != 0) state.SkipWithError("the process failed");
}

void RegisterBenchmarks(const std::filesystem::path& dir) {
  using InProcess = void (*)(benchmark::State&, const std::filesystem::path&);
  const std::array<std::pair<const char*, InProcess>, 4> inProcess = {{
      {"LoadIntelHex64K", BM_LoadIntelHex64K},
      {"LoadSRecord64K", BM_LoadSRecord64K},
      {"SaveIntelHex64K", BM_SaveIntelHex64K},
      {"SaveBinary64K", BM_SaveBinary64K},
  }};
  for (const auto& [name, fn] : inProcess)
    benchmark::RegisterBenchmark(name, fn, dir)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("SignalEndsAHugeLoad", BM_SignalEndsAHugeLoad, dir)
      ->Unit(benchmark::kMicrosecond)
      ->UseManualTime()
      ->Iterations(20);

  // Whole processes, each doing one conversion.
  auto in = [&](std::string_view name) { return (dir / name).string(); };
  std::error_code ec;
  const std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  if (!self.empty()) {
    for (const char* op : {"none", "load-hex", "load-srec", "save-hex", "save-binary"}) {
      benchmark::RegisterBenchmark((std::string("Process/kv5136_once/") + op).c_str(), BM_Process,
                                   self, std::vector<std::string>{"--once", op, dir.string()})
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  }
  const std::string cat = test::FindTool("srec_cat");
  if (cat.empty()) {
    std::fprintf(stderr, "srec_cat not found: no comparison with it in this run\n");
    return;
  }
  const std::vector<std::pair<const char*, std::vector<std::string>>> conversions = {
      {"load-hex", {in(kHexInput), "-intel", "-o", in("CAT.BIN"), "-binary"}},
      {"load-srec", {in(kSRecordInput), "-motorola", "-o", in("CAT.BIN"), "-binary"}},
      {"save-hex",
       {in(kBinaryInput), "-binary", "-o", in("CAT.HEX"), "-intel", "-output-block-size=64",
        "-enable=optional-address", "-crlf"}},
      {"save-binary", {in(kBinaryInput), "-binary", "-o", in("CAT.BIN"), "-binary"}},
  };
  for (const auto& [op, args] : conversions) {
    benchmark::RegisterBenchmark((std::string("Process/srec_cat/") + op).c_str(), BM_Process, cat,
                                 args)
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
}

}  // namespace
}  // namespace kv

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "--prepare") == 0) return kv::Prepare(argv[2]) ? 0 : 1;
  if (argc == 4 && std::strcmp(argv[1], "--once") == 0)
    return kv::RunOnce(argv[2], argv[3]) ? 0 : 1;

  kv::BenchDir dir;
  if (!dir.ok()) {
    std::fprintf(stderr, "cannot prepare the input files\n");
    return 1;
  }
  kv::RegisterBenchmarks(dir.path());
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
