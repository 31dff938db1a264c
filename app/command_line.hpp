// The options that bind the program to this machine: what stands behind COM1-COM4, which
// directories the drive letters name, where the printer's output goes, and how the simulated
// programmer behaves; and the runs without the screens: a batch of menu commands, the list of
// device types. The program itself takes no arguments; these only set up the platform.
#pragma once

#include <array>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "platform/serial/serial_ports.hpp"
#include "simulator/simulated_programmer.hpp"

namespace kv {

struct PortOption {
  enum class Kind { Absent, Device, Simulator };
  Kind kind = Kind::Absent;
  std::string device;  // the device as named for Kind::Device (a path, or a name in /dev)
  bool named = false;  // by an option or, where none names the port, its variable
};

// A port option's value: a device, "sim" or "none".
PortOption PortOptionFor(const std::string& value);

// The printer: the system spooler (the default; without a queue its default destination), a
// file or device node, or none at all.
struct PrinterOption {
  enum class Kind { Spooler, File, None };
  Kind kind = Kind::Spooler;
  std::optional<std::string> queue;  // Kind::Spooler: the destination for lp -d
  std::filesystem::path path;        // Kind::File
};

struct CommandLine {
  bool help = false;
  bool version = false;
  bool listTypes = false;  // --list-types
  bool listPorts = false;  // --list-ports
  // --batch: the steps of a run without a terminal, one argument each, in order.
  std::optional<std::vector<std::string>> batch;
  // What only a batch run takes: the longest wait for the programmer (--timeout), no
  // progress or notes on standard error (--quiet), the JSON Lines log of its steps
  // (--batch-log), and a JEDEC file whose type is unknown read into the current type
  // (--keep-pal-type).
  std::optional<std::chrono::milliseconds> timeout;
  bool quiet = false;
  std::optional<std::filesystem::path> batchLog;
  bool keepPalType = false;
  // Set when any port is named, by --comN or KV5136_COMN: the table then holds exactly what
  // they name and nothing is probed.
  bool portsGiven = false;
  std::array<PortOption, kPortCount> ports{};
  std::map<char, std::filesystem::path> drives;
  PrinterOption printer;
  std::optional<std::filesystem::path> simScenario;
  std::optional<std::filesystem::path> simState;
  SimulatorPace simPace = SimulatorPace::Fast;
  std::optional<std::filesystem::path> trace;  // the line trace's file
};

struct ParsedCommandLine {
  std::optional<CommandLine> line;  // nothing when the arguments are wrong
  std::string error;                // what is wrong, for standard error
};

ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args);

// KV5136_COM1 ... KV5136_COM4 (through `variable`, getenv(3) in the program): each names its
// port as --com1 ... --com4 does, where that option was not given; an empty one names nothing.
void BindPortsFromEnvironment(CommandLine& line,
                              const std::function<const char*(const char*)>& variable);
std::string UsageText(const std::string& program);
std::string VersionText();

}  // namespace kv
