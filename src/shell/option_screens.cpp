// The option screens. Both take at most one letter from each of three groups on one input
// line, in any order; Backspace reopens the group of the last letter typed. Nothing reaches the
// settings before Enter, and Enter always re-initialises the serial port, even with nothing
// chosen; Esc leaves settings and port alone.
#include "shell/option_screens.hpp"

#include <array>
#include <cctype>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/baud_rates.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "link/serial_driver.hpp"

namespace kv {
namespace {

// A group of lettered choices, listed from row 9 at `column`, `perColumn` to a column and each
// further column 10 to the right: letter n of the group stores base + n into its settings field.
struct ChoiceGroup {
  char firstLetter;
  std::span<const std::string_view> names;
  std::uint8_t SettingsBlock::*field;
  std::uint8_t base;
  int column;
  std::size_t perColumn;

  char lastLetter() const { return static_cast<char>(firstLetter + names.size() - 1); }
};

struct OptionScreen {
  std::string_view heading;  // row 6
  std::span<const ChoiceGroup> groups;
};

constexpr int kHeadingRow = 6;
constexpr int kFirstChoiceRow = 9;
constexpr std::size_t kMostChoiceRows = 6;
constexpr int kChoiceColumnWidth = 10;
// The input line; typed letters follow the colon.
constexpr int kSelectRow = 17;
constexpr std::string_view kSelect = "                   SELECT :";

constexpr std::array<std::string_view, 4> kAlgorithmChoices = {"STANDARD", "INTEL INTELLIGENT",
                                                               "FAST", "QUICK-PULSE"};
constexpr std::array<std::string_view, 2> kPortChoices = {"COM1", "COM2"};

constexpr std::array<ChoiceGroup, 3> kEpromGroups = {{
    {'A', kAlgorithmChoices, &SettingsBlock::Algorithm, 1, 7, kMostChoiceRows},
    {'E', BaudRateNames, &SettingsBlock::BaudIndex, 0, 33, 6},
    {'P', kPortChoices, &SettingsBlock::ComPort, 0, 58, kMostChoiceRows},
}};
constexpr OptionScreen kEpromScreen = {
    "   --- PROGRAM ALGORITHM ---     --- BAUD RATE ---    --- RS232 PORT ---", kEpromGroups};

constexpr std::array<ChoiceGroup, 3> kPalGroups = {{
    {'A', PalBrandNames, &SettingsBlock::PalBrand, 1, 7, kMostChoiceRows},
    {'C', BaudRateNames, &SettingsBlock::BaudIndex, 0, 27, 6},
    {'N', kPortChoices, &SettingsBlock::ComPort, 0, 55, kMostChoiceRows},
}};
constexpr OptionScreen kPalScreen = {
    "       ---- BRAND ---      --- BAUD RATE ---      --- RS232 PORT ---", kPalGroups};

// The groups side by side from row 9 on, each choice as "A: NAME".
void ShowChoices(Machine& m, std::span<const ChoiceGroup> groups) {
  std::array<std::string, kMostChoiceRows> rows;
  for (const ChoiceGroup& group : groups) {
    for (std::size_t i = 0; i < group.names.size(); ++i) {
      std::string& row = rows[i % group.perColumn];
      const auto column = group.column + kChoiceColumnWidth * static_cast<int>(i / group.perColumn);
      row.resize(static_cast<std::size_t>(column), ' ');
      row += static_cast<char>(group.firstLetter + i);
      row += ": ";
      row += group.names[i];
    }
  }
  for (std::size_t r = 0; r < rows.size(); ++r)
    if (!rows[r].empty())
      PutText(m, rows[r], kFirstChoiceRow + static_cast<int>(r), 0, kAttrNormal);
}

void RunOptionScreen(Machine& m, const OptionScreen& screen) {
  ClearWindow(m, kMenuAreaTop, kLeftColumn, kMessageAreaBottom, kRightColumn);
  PutText(m, screen.heading, kHeadingRow, 0, kAttrNormal);
  ShowChoices(m, screen.groups);
  PutText(m, kSelect, kSelectRow, 0, kAttrNormal);
  CursorPos input = GetCursor(m);

  constexpr std::size_t kGroups = 3;
  std::array<std::uint8_t, kGroups> choice{};
  std::array<bool, kGroups> chosen{};
  std::array<std::size_t, kGroups> typedGroups{};  // in typing order
  std::size_t typed = 0;

  const char firstLetter = screen.groups.front().firstLetter;
  const char lastLetter = screen.groups.back().lastLetter();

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
    while (letter > static_cast<std::uint8_t>(screen.groups[g].lastLetter())) ++g;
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
  RunOptionScreen(m, kEpromScreen);
}

void PalOptions(Machine& m) {
  RunOptionScreen(m, kPalScreen);
}

std::optional<OptionLetter> FindOptionLetter(Mode mode, std::string_view name) {
  auto same = [](std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
      if (std::toupper(static_cast<unsigned char>(a[i])) !=
          std::toupper(static_cast<unsigned char>(b[i])))
        return false;
    return true;
  };
  const OptionScreen& screen = mode == Mode::Pal ? kPalScreen : kEpromScreen;
  for (std::size_t g = 0; g < screen.groups.size(); ++g) {
    const ChoiceGroup& group = screen.groups[g];
    for (std::size_t i = 0; i < group.names.size(); ++i) {
      const std::string_view shown = group.names[i];
      if (same(name, shown) || same(name, shown.substr(0, shown.find(' '))))
        return OptionLetter{static_cast<char>(group.firstLetter + i), g};
    }
  }
  return std::nullopt;
}

}  // namespace kv
