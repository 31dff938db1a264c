// The "O" command of both modes: algorithm or brand, baud rate and port on one screen, one
// letter for each group the user changes. Enter stores the letters' choices in the settings
// and sets the serial port up afresh; Esc leaves the settings as they were.
#pragma once

#include <cstddef>
#include <optional>
#include <string_view>

#include "core/settings_block.hpp"

namespace kv {

class Machine;

void EpromOptions(Machine& m);
void PalOptions(Machine& m);

// The letter that picks a choice on the option screen of `mode`, and its group (0 algorithm or
// brand, 1 baud rate, 2 port), found by the choice's name as the screen shows it or by the
// first word of that name, in either case: "FAST", "intel", "9600", "COM2", "NS".
struct OptionLetter {
  char letter;
  std::size_t group;
};
std::optional<OptionLetter> FindOptionLetter(Mode mode, std::string_view name);

}  // namespace kv
