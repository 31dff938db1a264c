// The command tables of both modes, the status panels on rows 0-3 and the command menus with
// their highlight bar. A menu returns the command chosen with Enter, after presetting the
// current operation and the transfer state for it.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/operation_codes.hpp"

namespace kv {

class Machine;

using CommandHandler = void (*)(Machine&);

struct CommandEntry {
  char letter;
  std::uint8_t OperationCode;  // FFh for a command that does not talk to the programmer
  std::string_view name;       // the menu text
  std::string_view direction;  // the data direction after the bar
  CommandHandler handler;      // unused for "M" and "X", which the loops handle
};

std::span<const CommandEntry> EpromCommandTable();
std::span<const CommandEntry> PalCommandTable();

// The menu line of a command: letter at column 18, name from column 22, the bar at
// `barColumn`, then the direction.
std::string MenuLine(const CommandEntry& entry, int barColumn);
// Whether the EPROM menu hides the command at `index` for the current MenuKind, or for
// `menuKind`.
bool IsHiddenCommand(const Machine& m, std::size_t index);
bool IsHiddenCommand(std::uint8_t menuKind, std::size_t index);

void EpromStatusPanel(Machine& m);
void PalStatusPanel(Machine& m);
std::uint8_t EpromMenu(Machine& m);
std::uint8_t PalMenu(Machine& m);

// The number of trailing zero bits of an operation code; 0 for FFh.
std::uint8_t OperationBitOf(std::uint8_t code);

}  // namespace kv
