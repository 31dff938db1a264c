// The one object that holds the program's state: the settings, both data areas, the menu and
// transfer state, the link record and the file record, and the platform interfaces that the
// state lives on (screen, terminal, clock, files, serial ports, printer). Every subsystem takes it
// by reference; tests build as many as they like.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "catalogue/operation_codes.hpp"
#include "core/file_record.hpp"
#include "core/link_state.hpp"
#include "core/pattern_memory.hpp"
#include "core/settings_block.hpp"
#include "platform/clock.hpp"
#include "platform/files/files.hpp"
#include "platform/printer/printer.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/terminal/screen.hpp"
#include "platform/terminal/terminal.hpp"

namespace kv {

inline constexpr std::size_t kDeviceBufferSize = 65536;
using DeviceBuffer = std::array<std::uint8_t, kDeviceBufferSize>;

struct TransferState {
  std::uint16_t RunningDeviceAddress = 0;
  std::uint16_t TargetAddress = 0;
  std::uint16_t RemainingCount = 0;
  bool FullLength = false;  // a RemainingCount of 0 stands for 65,536
  std::uint16_t BaseAddress = 0;
};

struct MenuState {
  std::uint8_t SelectedCommand = 0;
  std::uint8_t CurrentOperation = kNoOperation;
  std::uint8_t OperationBit = 0;
  int highlight = 0;  // row offset of the highlight bar within the menu
  bool firstKey = false;
};

// The platform interfaces a machine runs on; they must outlive it.
struct Platform {
  Terminal& terminal;
  Clock& clock;
  FileSystem& files;
  SerialPorts& ports;
  Printer& printer;
};

class Machine {
 public:
  explicit Machine(Platform platform)
      : terminal(platform.terminal),
        clock(platform.clock),
        files(platform.files),
        ports(platform.ports),
        printer(platform.printer) {}
  Machine(const Machine&) = delete;
  Machine& operator=(const Machine&) = delete;

  // Platform.
  Screen screen;
  Terminal& terminal;
  Clock& clock;
  FileSystem& files;
  SerialPorts& ports;
  Printer& printer;

  // Settings and the values derived from them.
  SettingsBlock settings;
  std::uint16_t LastAddress = kDefaultLastAddress;
  std::uint8_t TypeGroup = 0;
  std::uint8_t MenuKind = 0;
  PalGeometry geometry;

  // Data: the device buffer is EPROM mode's, the pattern memory PAL mode's.
  DeviceBuffer deviceBuffer{};
  PatternMemory patternMemory{};

  // Working state.
  MenuState menu;
  TransferState transfer;
  LinkState link;
  FileRecord file;

  // What is told on standard error once the terminal is given back: a print that the printer
  // refused, one line each.
  std::vector<std::string> exitNotes;
  // Why the last print did not reach the printer whole, or the printer was not ready for it;
  // empty when it did (or the user stopped it). The screen says nothing of it; a batch run
  // fails the print's step with it.
  std::string printTrouble;
};

}  // namespace kv
