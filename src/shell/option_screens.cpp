// The option screens. Both take at most one letter from each of three groups on one input
// line, in any order; Backspace reopens the group of the last letter typed. Nothing reaches the
// settings before Enter, and Enter always re-initialises the serial port, even with nothing
// chosen; Esc leaves settings and port alone.
#include "shell/option_screens.hpp"

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "link/serial_driver.hpp"

namespace kv {
namespace {

struct ScreenLine {
  int row;
  std::string_view text;
};

// A group of lettered choices: letter n of the group stores base + n into its settings field.
struct ChoiceGroup {
  char firstLetter;
  char lastLetter;
  std::uint8_t SettingsBlock::*field;
  std::uint8_t base;
};

struct OptionScreen {
  std::span<const ScreenLine> lines;  // the last one leaves the cursor at the input position
  std::span<const ChoiceGroup> groups;
};

constexpr std::array<ScreenLine, 8> kEpromLines = {{
    {6, "   --- PROGRAM ALGORITHM ---     --- BAUD RATE ---    --- RS232 PORT ---"},
    {9, "       A: STANDARD               E: 75     K: 2400        P: COM1"},
    {10, "       B: INTEL INTELLIGENT      F: 150    L: 3600        Q: COM2"},
    {11, "       C: FAST                   G: 300    M: 4800"},
    {12, "       D: QUICK-PULSE            H: 600    N: 7200"},
    {13, "                                 I: 1200   O: 9600"},
    {14, "                                 J: 1800"},
    {17, "                   SELECT :"},
}};

constexpr std::array<ChoiceGroup, 3> kEpromGroups = {{
    {'A', 'D', &SettingsBlock::Algorithm, 1},
    {'E', 'O', &SettingsBlock::BaudIndex, 0},
    {'P', 'Q', &SettingsBlock::ComPort, 0},
}};

constexpr std::array<ScreenLine, 8> kPalLines = {{
    {6, "       ---- BRAND ---      --- BAUD RATE ---      --- RS232 PORT ---"},
    {9, "       A: MMI              C: 75     I: 2400           N: COM1"},
    {10, "       B: NS standard      D: 150    J: 3600           O: COM2"},
    {11, "                           E: 300    K: 4800"},
    {12, "                           F: 600    L: 7200"},
    {13, "                           G: 1200   M: 9600"},
    {14, "                           H: 1800"},
    {17, "                   SELECT :"},
}};

constexpr std::array<ChoiceGroup, 3> kPalGroups = {{
    {'A', 'B', &SettingsBlock::PalBrand, 1},
    {'C', 'M', &SettingsBlock::BaudIndex, 0},
    {'N', 'O', &SettingsBlock::ComPort, 0},
}};

void RunOptionScreen(Machine& m, const OptionScreen& screen) {
  ClearWindow(m, 4, 0, 24, 79);
  for (const ScreenLine& line : screen.lines) PutText(m, line.text, line.row, 0, kAttrNormal);
  CursorPos input = GetCursor(m);

  constexpr std::size_t kGroups = 3;
  std::array<std::uint8_t, kGroups> choice{};
  std::array<bool, kGroups> chosen{};
  std::array<std::size_t, kGroups> typedGroups{};  // in typing order
  std::size_t typed = 0;

  const char firstLetter = screen.groups.front().firstLetter;
  const char lastLetter = screen.groups.back().lastLetter;

  for (;;) {
    const std::uint8_t k = FlushAndReadKey(m);
    if (k == key::Esc) return;
    if (k == key::Enter) break;
    if (k == key::Backspace) {
      if (typed == 0) continue;
      chosen[typedGroups[--typed]] = false;
      --input.col;
      SetCursor(m, input.row, input.col);
      EraseAtCursor(m);
      continue;
    }
    const std::uint8_t letter = k & static_cast<std::uint8_t>(~0x20);
    if (!RangeIndex(letter, firstLetter, lastLetter)) continue;
    std::size_t g = 0;
    while (letter > static_cast<std::uint8_t>(screen.groups[g].lastLetter)) ++g;
    if (chosen[g]) continue;
    chosen[g] = true;
    choice[g] = static_cast<std::uint8_t>(letter - screen.groups[g].firstLetter);
    typedGroups[typed++] = g;
    PrintChar(m, k);
    ++input.col;
  }

  for (std::size_t i = typed; i-- > 0;) {
    const ChoiceGroup& group = screen.groups[typedGroups[i]];
    m.settings.*group.field = static_cast<std::uint8_t>(group.base + choice[typedGroups[i]]);
  }
  SerialCall(m, SerialFunction::SerialInit);
}

}  // namespace

void EpromOptions(Machine& m) {
  RunOptionScreen(m, {kEpromLines, kEpromGroups});
}

void PalOptions(Machine& m) {
  RunOptionScreen(m, {kPalLines, kPalGroups});
}

}  // namespace kv
