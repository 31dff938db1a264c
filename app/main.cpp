// kv5136: binds the platform to this machine (terminal, serial ports, drives, the printer, the
// simulated programmer), runs the program, and gives the terminal back on every way out.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <exception>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/batch_mode.hpp"
#include "app/command_line.hpp"
#include "app/port_list.hpp"
#include "app/type_list.hpp"
#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "core/machine.hpp"
#include "link/line_trace.hpp"
#include "link/serial_driver.hpp"
#include "platform/batch_terminal.hpp"
#include "platform/clock.hpp"
#include "platform/curses_terminal.hpp"
#include "platform/files.hpp"
#include "platform/kept_copies.hpp"
#include "platform/port_table.hpp"
#include "platform/printer.hpp"
#include "platform/printer_sinks.hpp"
#include "platform/reserved_devices.hpp"
#include "platform/serial_devices.hpp"
#include "platform/trace_output.hpp"
#include "shell/program.hpp"
#include "simulator/scenario.hpp"
#include "simulator/simulated_programmer.hpp"

namespace {

constexpr int kUsageStatus = 2;

int fail(const std::string& message) {
  std::fprintf(stderr, "kv5136: %s\n", message.c_str());
  return kUsageStatus;
}

// The local date and time, as the trace's headings show it.
std::string LocalTimeText() {
  const std::time_t now = std::time(nullptr);
  std::tm local{};
  char text[32] = "";
  if (localtime_r(&now, &local) == nullptr ||
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) == 0)
    return "";
  return text;
}

// The name of a type number in a mode, as the status panels show it.
std::string_view TypeName(kv::Mode mode, std::uint8_t type) {
  if (type < 1) return {};
  if (mode == kv::Mode::Pal)
    return type <= kv::PalTypeNames.size() ? kv::PalTypeNames[type - 1u] : std::string_view{};
  return type <= kv::EpromTypeNames.size() ? kv::EpromTypeNames[type - 1u] : std::string_view{};
}

// What a batch run takes from the command line.
kv::BatchModeOptions BatchModeOf(const kv::CommandLine& options,
                                 const std::array<std::string, kv::kPortCount>& portNames,
                                 kv::BatchLog* log) {
  kv::BatchModeOptions run;
  run.run.timeout = options.timeout;
  run.run.keepPalType = options.keepPalType;
  run.run.portNames = portNames;
  run.quiet = options.quiet;
  run.log = log;
  return run;
}

// Saves in place that a killed program left cut off, each named once before the screen starts.
void TellCutOffSaves(const kv::PosixFileSystem& files) {
  for (const kv::CutOffSave& cut : files.cutOffSaves())
    std::fprintf(stderr,
                 "kv5136: a save of %s was cut off before it was complete; its old contents are "
                 "kept in %s (both files are left as they are)\n",
                 cut.file.c_str(), cut.copy.c_str());
}

}  // namespace

// The modes of the user's terminal as the program found them, given back on every way out,
// whatever a device opened on the way did to them.
class TerminalModes {
 public:
  TerminalModes() : saved_(::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &modes_) == 0) {}
  ~TerminalModes() {
    if (saved_) ::tcsetattr(STDIN_FILENO, TCSANOW, &modes_);
  }
  TerminalModes(const TerminalModes&) = delete;
  TerminalModes& operator=(const TerminalModes&) = delete;

 private:
  termios modes_{};
  bool saved_;
};

int main(int argc, char** argv) {
  const TerminalModes userTerminal;
  // A pipe or FIFO whose reader has gone (a trace read by a program that ended, a print filter
  // that died) makes its write fail with EPIPE, which the writer treats as any other failure;
  // it never ends the program with the terminal still raw. The programs the printer starts get
  // the default disposition back.
  std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for a signal that is none

  const std::vector<std::string> args(argv + 1, argv + argc);
  const kv::ParsedCommandLine parsed = kv::ParseCommandLine(args);
  if (!parsed.line) {
    std::fprintf(stderr, "kv5136: %s\nTry 'kv5136 --help' for more information.\n",
                 parsed.error.c_str());
    return kUsageStatus;
  }
  kv::CommandLine options = *parsed.line;
  kv::BindPortsFromEnvironment(options, std::getenv);
  if (options.help) {
    std::fputs(kv::UsageText("kv5136").c_str(), stdout);
    return 0;
  }
  if (options.version) {
    std::fputs(kv::VersionText().c_str(), stdout);
    return 0;
  }
  if (options.listTypes) {
    std::fputs(kv::TypeListText().c_str(), stdout);
    return 0;
  }
  if (options.listPorts) {
    std::fputs(kv::PortListText(kv::listSerialDevices({}, kv::hostConsoleList())).c_str(), stdout);
    return 0;
  }

  kv::SteadyClock clock;

  // The simulated programmer: every port bound to "sim" gets a device of its own.
  kv::SimulatorOptions simulator;
  if (options.simScenario) {
    const kv::ScenarioParse scenario = kv::LoadScenario(*options.simScenario);
    if (!scenario.scenario) return fail(scenario.error);
    simulator.scenario = *scenario.scenario;
  }
  simulator.stateDir = options.simState;
  simulator.pace = options.simPace;
  // Kept chips that could not be written are told when the terminal is given back.
  std::vector<std::string> stateErrors;
  simulator.reportStateError = [&stateErrors](const std::string& error) {
    if (std::find(stateErrors.begin(), stateErrors.end(), error) == stateErrors.end())
      stateErrors.push_back(error);
  };
  if (simulator.stateDir) {
    // Kept chips that cannot be read end the start, before anything else is set up.
    const kv::SimulatedProgrammer probe(clock, simulator);
    if (!probe.stateError().empty()) return fail("--sim-state: " + probe.stateError());
  }
  auto simulatorFactory = [&clock, simulator]() -> std::unique_ptr<kv::SerialLine> {
    return std::make_unique<kv::SimulatedProgrammer>(clock, simulator);
  };

  kv::PortBindings bindings;
  // What each port is bound to, as the trace's headings name it.
  std::array<std::string, kv::kPortCount> portNames;
  if (options.portsGiven) {
    for (std::size_t p = 0; p < bindings.size(); ++p) {
      const kv::PortOption& port = options.ports[p];
      switch (port.kind) {
        case kv::PortOption::Kind::Absent:
          bindings[p] = kv::PortBinding::absent();
          break;
        case kv::PortOption::Kind::Device:
          bindings[p] = kv::PortBinding::device(kv::serialDevicePath(port.device));
          break;
        case kv::PortOption::Kind::Simulator:
          bindings[p] = kv::PortBinding::simulated(simulatorFactory);
          break;
      }
    }
  } else {
    bindings = kv::probeSerialPorts(kv::hostSerialProbe());
  }
  std::vector<std::string> devicePaths;
  for (const kv::PortBinding& binding : bindings)
    if (binding.kind == kv::PortBinding::Kind::Device) devicePaths.push_back(binding.path);
  for (std::size_t p = 0; p < bindings.size(); ++p)
    portNames[p] = bindings[p].kind == kv::PortBinding::Kind::Device    ? bindings[p].path
                   : bindings[p].kind == kv::PortBinding::Kind::Factory ? "simulated programmer"
                                                                        : "";
  // The line trace: appended to its file, which stays open for the whole run. Both outlive the
  // ports, whose lines report to the trace.
  const kv::ConsoleList consoles = kv::hostConsoleList();
  std::unique_ptr<kv::TraceOutput> traceOutput;
  std::unique_ptr<kv::LineTrace> trace;
  kv::HostSerialPorts ports(std::move(bindings), consoles);
  if (options.trace) {
    std::string error;
    traceOutput = kv::TraceOutput::open(*options.trace, consoles, error);
    if (!traceOutput) return fail(error);
    trace = std::make_unique<kv::LineTrace>(
        clock, [out = traceOutput.get()](std::string_view text) { out->write(text); },
        LocalTimeText, TypeName, kv::PalBrandNames);
    ports.watchLines([&trace, &portNames](std::unique_ptr<kv::SerialLine> line, int port) {
      return trace->watch(std::move(line), port, portNames[static_cast<std::size_t>(port)]);
    });
    ports.noteFailures(
        [&trace](int port, const std::string& why) { trace->portFailed(port, why); });
  }
  if (const std::string error = ports.openAll(); !error.empty()) return fail(error);
  // A USB adapter that reports the modem lines late is named once, before the screen starts.
  for (const std::string& device : devicePaths)
    if (const auto advice = kv::usbLatencyAdvice(device); advice && !options.quiet)
      std::fprintf(stderr, "kv5136: %s\n", advice->c_str());

  bool anyPort = false;
  for (int p = 0; p < kv::kPortCount; ++p) anyPort = anyPort || ports.baseAddress(p) != 0;
  if (!anyPort) {
    // Said on the normal terminal, before any screen is drawn.
    std::fwrite(kv::kNoPortMessage.data(), 1, kv::kNoPortMessage.size(), stdout);
    return kv::kExitNoPort;
  }

  // Every file the program names lies in the current directory or a mapped drive; without a
  // current directory (it was removed) every load would be "File not found".
  std::error_code ec;
  const std::filesystem::path currentDirectory = std::filesystem::current_path(ec);
  if (ec) return fail("cannot use the current directory: " + ec.message());
  // What a save did that the screen has no message for is told when the terminal is given back.
  std::vector<std::string> fileNotes;
  kv::PosixFileSystem files(currentDirectory, options.drives, {}, kv::DefaultKeepDirectory(),
                            [&fileNotes](const std::string& note) { fileNotes.push_back(note); });
  TellCutOffSaves(files);

  std::unique_ptr<kv::Printer> printer;
  switch (options.printer.kind) {
    case kv::PrinterOption::Kind::Spooler:
      printer = std::make_unique<kv::SpoolerPrinter>(options.printer.queue);
      break;
    case kv::PrinterOption::Kind::File:
      if (const auto reason = kv::reservedDeviceReason(options.printer.path, consoles))
        return fail("--printer: " + *reason);
      if (const auto reason = kv::FilePrinter::unusable(options.printer.path)) return fail(*reason);
      printer = std::make_unique<kv::FilePrinter>(options.printer.path);
      break;
    case kv::PrinterOption::Kind::None:
      printer = std::make_unique<kv::NoPrinter>();
      break;
  }

  // The log of a batch run's steps, opened before anything runs.
  std::unique_ptr<kv::BatchLog> batchLog;
  if (options.batchLog) {
    if (const auto reason = kv::reservedDeviceReason(*options.batchLog, consoles))
      return fail("--batch-log: " + *reason);
    std::string error;
    batchLog = kv::BatchLog::open(options.batchLog->string(), error);
    if (!batchLog) return fail(error);
  }

  // A batch run has a screen that nobody sees and needs no terminal.
  std::string error;
  std::unique_ptr<kv::BatchTerminal> batch;
  std::unique_ptr<kv::CursesTerminal> terminal;
  if (options.batch)
    batch = kv::BatchTerminal::open(error);
  else
    terminal = kv::CursesTerminal::open(error);
  if (!batch && !terminal) return fail(error);
  kv::Terminal& screen = batch ? static_cast<kv::Terminal&>(*batch) : *terminal;

  int status = 0;
  std::unique_ptr<kv::Machine> machine;
  try {
    machine = std::make_unique<kv::Machine>(kv::Platform{screen, clock, files, ports, *printer});
    machine->link.observer = trace.get();
    status = batch ? kv::RunBatchMode(*machine, *batch, *options.batch,
                                      BatchModeOf(options, portNames, batchLog.get()))
                   : kv::RunProgram(*machine);
  } catch (const std::exception& e) {
    terminal.reset();
    std::fprintf(stderr, "kv5136: fatal error: %s\n", e.what());
    return 1;
  }
  terminal.reset();
  // What is told at the end; a batch run whose last words cannot be written has failed.
  bool told = true;
  for (const std::string& note : machine->exitNotes)
    told = std::fprintf(stderr, "kv5136: %s\n", note.c_str()) > 0 && told;
  for (const std::string& note : fileNotes)
    told = std::fprintf(stderr, "kv5136: %s\n", note.c_str()) > 0 && told;
  for (const std::string& e : stateErrors)
    told = std::fprintf(stderr, "kv5136: the simulated chips were not kept: %s\n", e.c_str()) > 0 &&
           told;
  if (trace) {
    // A signal that ended the program during an operation cut its trace off.
    if (const char* name = status > 128 ? sigabbrev_np(status - 128) : nullptr)
      trace->cutOff(std::string("by SIG") + name);
    trace->flush();
  }
  if (traceOutput)
    if (const auto lost = traceOutput->finish())
      told = std::fprintf(stderr, "kv5136: %s\n", lost->c_str()) > 0 && told;
  told = std::fflush(stderr) == 0 && told;
  if (batch && !told && status == 0) return kv::kBatchStepFailed;
  return status;
}
