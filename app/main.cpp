// kv5136: binds the platform to this machine (terminal, serial ports, drives, the printer, the
// simulated programmer), runs the program, and gives the terminal back on every way out.
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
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
#include <system_error>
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
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/files/kept_copies.hpp"
#include "platform/printer/printer.hpp"
#include "platform/printer/printer_sinks.hpp"
#include "platform/reserved_devices.hpp"
#include "platform/serial/port_table.hpp"
#include "platform/serial/serial_devices.hpp"
#include "platform/terminal/batch_terminal.hpp"
#include "platform/terminal/curses_terminal.hpp"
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

// What a start sets up, in the order it sets it up, and gives up in the reverse order: the
// ports end before the trace they report to, and the machine before the platform it stands on.
// It stays where main made it: the simulator's reports and the trace hold references into it.
struct Setup {
  kv::CommandLine options;
  kv::SteadyClock clock;
  // The simulated programmer that every port bound to "sim" gets a device of.
  kv::SimulatorOptions simulator;
  // Kept chips that could not be written are told when the terminal is given back.
  std::vector<std::string> stateErrors;
  // What each port is bound to, as the trace's headings name it.
  std::array<std::string, kv::kPortCount> portNames;
  kv::ConsoleList consoles;
  // The line trace: appended to its file, which stays open for the whole run. Both outlive the
  // ports, whose lines report to the trace.
  std::unique_ptr<kv::TraceOutput> traceOutput;
  std::unique_ptr<kv::LineTrace> trace;
  std::optional<kv::HostSerialPorts> ports;
  // What a save did that the screen has no message for is told when the terminal is given back.
  std::vector<std::string> fileNotes;
  std::optional<kv::PosixFileSystem> files;
  std::unique_ptr<kv::Printer> printer;
  std::unique_ptr<kv::BatchLog> batchLog;  // the log of a batch run's steps
  // A batch run has a screen that nobody sees and needs no terminal.
  std::unique_ptr<kv::BatchTerminal> batch;
  std::unique_ptr<kv::CursesTerminal> terminal;
  std::unique_ptr<kv::Machine> machine;
};

// What a step of the start gives: nothing when the start goes on, else the status that the
// program ends with, its reason told.
using Stop = std::optional<int>;

// A pipe or FIFO whose reader has gone (a trace read by a program that ended, a print filter
// that died) makes its write fail with EPIPE, which the writer treats as any other failure; it
// never ends the program with the terminal still raw. The programs the printer starts get the
// default disposition back.
void IgnoreBrokenPipes() {
  std::signal(SIGPIPE, SIG_IGN);  // NOLINT(cert-err33-c): fails only for a signal that is none
}

// The options, with the ports the environment names; a command line that asks only for a text
// (help, the version, the types, the serial devices) is answered here.
Stop Parse(Setup& setup, const std::vector<std::string>& args) {
  const kv::ParsedCommandLine parsed = kv::ParseCommandLine(args);
  if (!parsed.line) {
    std::fprintf(stderr, "kv5136: %s\nTry 'kv5136 --help' for more information.\n",
                 parsed.error.c_str());
    return kUsageStatus;
  }
  setup.options = *parsed.line;
  kv::BindPortsFromEnvironment(setup.options, std::getenv);
  const kv::CommandLine& options = setup.options;
  std::string text;
  if (options.help)
    text = kv::UsageText("kv5136");
  else if (options.version)
    text = kv::VersionText();
  else if (options.listTypes)
    text = kv::TypeListText();
  else if (options.listPorts)
    text = kv::PortListText(kv::listSerialDevices({}, kv::hostConsoleList()));
  else
    return {};
  // A text that does not reach its reader (a full disk, a closed pipe) is no success.
  if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
    const std::string why = std::generic_category().message(errno);
    std::fprintf(stderr, "kv5136: cannot write to standard output: %s\n", why.c_str());
    return 1;
  }
  return 0;
}

// The simulated programmer's scenario, kept chips and pace. Kept chips that cannot be read end
// the start, before anything else is set up.
Stop PrepareSimulator(Setup& setup) {
  const kv::CommandLine& options = setup.options;
  kv::SimulatorOptions& simulator = setup.simulator;
  if (options.simScenario) {
    const kv::ScenarioParse scenario = kv::LoadScenario(*options.simScenario);
    if (!scenario.scenario) return fail(scenario.error);
    simulator.scenario = *scenario.scenario;
  }
  simulator.stateDir = options.simState;
  simulator.pace = options.simPace;
  simulator.reportStateError = [&stateErrors = setup.stateErrors](const std::string& error) {
    if (std::find(stateErrors.begin(), stateErrors.end(), error) == stateErrors.end())
      stateErrors.push_back(error);
  };
  if (simulator.stateDir) {
    const kv::SimulatedProgrammer probe(setup.clock, simulator);
    if (!probe.stateError().empty()) return fail("--sim-state: " + probe.stateError());
  }
  return {};
}

// Each port bound to what the command line names for it, or, when it names no port, to the
// serial devices found.
kv::PortBindings BindingsOf(Setup& setup) {
  if (!setup.options.portsGiven) return kv::probeSerialPorts(kv::hostSerialProbe());
  auto simulatorFactory = [&clock = setup.clock,
                           simulator = setup.simulator]() -> std::unique_ptr<kv::SerialLine> {
    return std::make_unique<kv::SimulatedProgrammer>(clock, simulator);
  };
  kv::PortBindings bindings;
  for (std::size_t p = 0; p < bindings.size(); ++p) {
    const kv::PortOption& port = setup.options.ports[p];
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
  return bindings;
}

std::array<std::string, kv::kPortCount> PortNamesOf(const kv::PortBindings& bindings) {
  std::array<std::string, kv::kPortCount> names;
  for (std::size_t p = 0; p < bindings.size(); ++p)
    names[p] = bindings[p].kind == kv::PortBinding::Kind::Device    ? bindings[p].path
               : bindings[p].kind == kv::PortBinding::Kind::Factory ? "simulated programmer"
                                                                    : "";
  return names;
}

std::vector<std::string> DevicePathsOf(const kv::PortBindings& bindings) {
  std::vector<std::string> paths;
  for (const kv::PortBinding& binding : bindings)
    if (binding.kind == kv::PortBinding::Kind::Device) paths.push_back(binding.path);
  return paths;
}

// The line trace's file opened, and every port's line and failure reported to it.
Stop OpenTrace(Setup& setup) {
  std::string error;
  setup.traceOutput = kv::TraceOutput::open(*setup.options.trace, setup.consoles, error);
  if (!setup.traceOutput) return fail(error);
  setup.trace = std::make_unique<kv::LineTrace>(
      setup.clock, [out = setup.traceOutput.get()](std::string_view text) { out->write(text); },
      LocalTimeText, TypeName, kv::PalBrandNames);
  kv::LineTrace& trace = *setup.trace;
  setup.ports->watchLines(
      [&trace, &portNames = setup.portNames](std::unique_ptr<kv::SerialLine> line, int port) {
        return trace.watch(std::move(line), port, portNames[static_cast<std::size_t>(port)]);
      });
  setup.ports->noteFailures(
      [&trace](int port, const std::string& why) { trace.portFailed(port, why); });
  return {};
}

// Every port bound and opened. A USB adapter that reports the modem lines late is named once,
// and a machine with no port at all is told so, both on the normal terminal before any screen
// is drawn.
Stop BindPorts(Setup& setup) {
  if (const Stop stop = PrepareSimulator(setup)) return stop;
  kv::PortBindings bindings = BindingsOf(setup);
  setup.portNames = PortNamesOf(bindings);
  const std::vector<std::string> devicePaths = DevicePathsOf(bindings);
  setup.consoles = kv::hostConsoleList();
  setup.ports.emplace(std::move(bindings), setup.consoles);
  if (setup.options.trace)
    if (const Stop stop = OpenTrace(setup)) return stop;
  if (const std::string error = setup.ports->openAll(); !error.empty()) return fail(error);
  for (const std::string& device : devicePaths)
    if (const auto advice = kv::usbLatencyAdvice(device); advice && !setup.options.quiet)
      std::fprintf(stderr, "kv5136: %s\n", advice->c_str());
  bool anyPort = false;
  for (int p = 0; p < kv::kPortCount; ++p) anyPort = anyPort || setup.ports->baseAddress(p) != 0;
  if (!anyPort) {
    std::fwrite(kv::kNoPortMessage.data(), 1, kv::kNoPortMessage.size(), stdout);
    return kv::kExitNoPort;
  }
  return {};
}

// Every file the program names lies in the current directory or a mapped drive; without a
// current directory (it was removed) every load would be "File not found".
Stop OpenFiles(Setup& setup) {
  std::error_code ec;
  const std::filesystem::path currentDirectory = std::filesystem::current_path(ec);
  if (ec) return fail("cannot use the current directory: " + ec.message());
  setup.files.emplace(
      currentDirectory, setup.options.drives, kv::FileFaultHook{}, kv::DefaultKeepDirectory(),
      [&notes = setup.fileNotes](const std::string& note) { notes.push_back(note); });
  TellCutOffSaves(*setup.files);
  return {};
}

Stop OpenPrinter(Setup& setup) {
  const kv::PrinterOption& option = setup.options.printer;
  switch (option.kind) {
    case kv::PrinterOption::Kind::Spooler:
      setup.printer = std::make_unique<kv::SpoolerPrinter>(option.queue);
      break;
    case kv::PrinterOption::Kind::File:
      if (const auto reason = kv::reservedDeviceReason(option.path, setup.consoles))
        return fail("--printer: " + *reason);
      if (const auto reason = kv::FilePrinter::unusable(option.path)) return fail(*reason);
      setup.printer = std::make_unique<kv::FilePrinter>(option.path);
      break;
    case kv::PrinterOption::Kind::None:
      setup.printer = std::make_unique<kv::NoPrinter>();
      break;
  }
  return {};
}

// The log of a batch run's steps, opened before anything runs.
Stop OpenBatchLog(Setup& setup) {
  const std::optional<std::filesystem::path>& path = setup.options.batchLog;
  if (!path) return {};
  if (const auto reason = kv::reservedDeviceReason(*path, setup.consoles))
    return fail("--batch-log: " + *reason);
  std::string error;
  setup.batchLog = kv::BatchLog::open(path->string(), error);
  if (!setup.batchLog) return fail(error);
  return {};
}

// The drives, the printer and a batch run's log.
Stop OpenFilesAndPrinter(Setup& setup) {
  if (const Stop stop = OpenFiles(setup)) return stop;
  if (const Stop stop = OpenPrinter(setup)) return stop;
  return OpenBatchLog(setup);
}

Stop OpenTerminalOrBatch(Setup& setup) {
  std::string error;
  if (setup.options.batch)
    setup.batch = kv::BatchTerminal::open(error);
  else
    setup.terminal = kv::CursesTerminal::open(error);
  if (!setup.batch && !setup.terminal) return fail(error);
  return {};
}

// The program on its machine, on the screen or as a batch run; its exit status.
int Run(Setup& setup) {
  kv::Terminal& screen = setup.batch ? static_cast<kv::Terminal&>(*setup.batch) : *setup.terminal;
  setup.machine = std::make_unique<kv::Machine>(
      kv::Platform{screen, setup.clock, *setup.files, *setup.ports, *setup.printer});
  setup.machine->link.observer = setup.trace.get();
  if (!setup.batch) return kv::RunProgram(*setup.machine);
  return kv::RunBatchMode(*setup.machine, *setup.batch, *setup.options.batch,
                          BatchModeOf(setup.options, setup.portNames, setup.batchLog.get()));
}

// An error that nothing below could handle: the terminal given back, and the error told.
int FatalError(Setup& setup, const std::exception& e) {
  setup.terminal.reset();
  std::fprintf(stderr, "kv5136: fatal error: %s\n", e.what());
  return 1;
}

// The terminal given back, and what is to be told at the end; a batch run whose last words
// cannot be written has failed.
int GiveBack(Setup& setup, int status) {
  setup.terminal.reset();
  bool told = true;
  for (const std::string& note : setup.machine->exitNotes)
    told = std::fprintf(stderr, "kv5136: %s\n", note.c_str()) > 0 && told;
  for (const std::string& note : setup.fileNotes)
    told = std::fprintf(stderr, "kv5136: %s\n", note.c_str()) > 0 && told;
  for (const std::string& e : setup.stateErrors)
    told = std::fprintf(stderr, "kv5136: the simulated chips were not kept: %s\n", e.c_str()) > 0 &&
           told;
  if (setup.trace) {
    // A signal that ended the program during an operation cut its trace off.
    if (const char* name = status > 128 ? sigabbrev_np(status - 128) : nullptr)
      setup.trace->cutOff(std::string("by SIG") + name);
    setup.trace->flush();
  }
  if (setup.traceOutput)
    if (const auto lost = setup.traceOutput->finish())
      told = std::fprintf(stderr, "kv5136: %s\n", lost->c_str()) > 0 && told;
  told = std::fflush(stderr) == 0 && told;
  if (setup.batch && !told && status == 0) return kv::kBatchStepFailed;
  return status;
}

}  // namespace

int main(int argc, char** argv) {
  const TerminalModes userTerminal;
  IgnoreBrokenPipes();
  Setup setup;
  if (const Stop stop = Parse(setup, {argv + 1, argv + argc})) return *stop;
  if (const Stop stop = BindPorts(setup)) return *stop;
  if (const Stop stop = OpenFilesAndPrinter(setup)) return *stop;
  if (const Stop stop = OpenTerminalOrBatch(setup)) return *stop;
  int status = 0;
  try {
    status = Run(setup);
  } catch (const std::exception& e) {
    return FatalError(setup, e);
  }
  return GiveBack(setup, status);
}
