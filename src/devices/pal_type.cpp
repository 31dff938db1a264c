// The "T" command of PAL mode: the catalogue screen of both pin classes, the menu-code field
// that cannot take a code the brand does not offer, and the change of type.
#include "devices/pal_type.hpp"

#include <array>
#include <string>
#include <string_view>

#include "catalogue/pal_catalogue.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"

namespace kv {
namespace {

constexpr std::string_view kWarning = "Warning: Pattern memory will be cleared after selection";
constexpr std::string_view kCleared = "Pattern memory has been cleared";
constexpr std::string_view kHeading =
    "             -----  20-PIN  -----               -----  24-PIN  -----";
constexpr std::string_view kSelectPrompt = "SELECT TYPE:";

constexpr int kHeadingRow = 5;
constexpr int kFirstCodeRow = 8;
constexpr int kCodesPerColumn = 10;
constexpr int kEntryWidth = 13;  // the step between the two columns of a group
// Where each pin class's group starts: A (20-pin) and B (24-pin).
constexpr std::array<int, PinClassShapes.size()> kGroupColumn = {12, 47};
constexpr int kSelectRow = 20;
constexpr int kSelectColumn = 25;

// "A1:  10H8", "A11: 16H2": two blanks after the colon for one-digit numbers, one for two.
std::string CatalogueEntry(const PinClassShape& group, int n) {
  std::string entry(1, group.group);
  entry += std::to_string(n);
  entry += n < 10 ? ":  " : ": ";
  entry += PalTypeNames[static_cast<std::size_t>(group.firstType + n - 2)];
  return entry;
}

struct Place {
  int row, col;
};
// Where entry n of a pin class's group stands.
Place EntryPlace(int pinClass, int n) {
  return {kFirstCodeRow + (n - 1) % kCodesPerColumn,
          kGroupColumn[pinClass] + kEntryWidth * ((n - 1) / kCodesPerColumn)};
}

void DrawCatalogue(Machine& m) {
  PutText(m, kHeading, kHeadingRow, 0, kAttrNormal);
  for (int c = 0; c < static_cast<int>(PinClassShapes.size()); ++c) {
    const PinClassShape& group = PinClassShapes[c];
    for (int n = 1; n <= group.menuCodes; ++n) {
      const Place at = EntryPlace(c, n);
      PutText(m, CatalogueEntry(group, n), at.row, at.col, kAttrNormal);
    }
  }
  PutText(m, kSelectPrompt, kSelectRow, kSelectColumn, kAttrNormal);
}

// Blanks, class by class, every entry that the current brand leaves out.
void BlankExcluded(Machine& m) {
  const CursorPos prompt = GetCursor(m);
  for (int c = 0; c < static_cast<int>(PinClassShapes.size()); ++c)
    for (int n = 1; n <= PinClassShapes[c].menuCodes; ++n) {
      if (!BrandExcludes(m.settings.PalBrand, static_cast<std::uint8_t>(c), n)) continue;
      const Place at = EntryPlace(c, n);
      SetCursor(m, at.row, at.col);
      FillAtCursor(m, ' ', kAttrNormal, kEntryWidth);
    }
  SetCursor(m, prompt.row, prompt.col);
}

// The pin class whose group letter the key is, in either case; -1 for none.
int GroupOfLetter(std::uint8_t k) {
  for (std::size_t c = 0; c < PinClassShapes.size(); ++c) {
    const auto group = static_cast<std::uint8_t>(PinClassShapes[c].group);
    if (k == group || k == (group | 0x20)) return static_cast<int>(c);
  }
  return -1;
}

}  // namespace

std::string PalTypeCode(std::uint8_t typeNumber) {
  const PinClassShape& group = ShapeOf(typeNumber);
  const int n = NumberInGroup(typeNumber);
  if (n < 1 || n > group.menuCodes) return {};
  return group.group + std::to_string(n);
}

std::optional<std::uint8_t> PalTypeCodeField(Machine& m) {
  CursorPos at = GetCursor(m);
  int pinClass = -1;  // no letter typed yet
  int digits = 0;
  int number = 0;  // the value of the digits typed
  for (;;) {
    const std::uint8_t k = ReadKey(m);
    if (k == key::Enter) {
      if (digits == 0) continue;
      return static_cast<std::uint8_t>(PinClassShapes[pinClass].firstType + number - 1);
    }
    if (k == key::Esc) return std::nullopt;
    if (k == key::Backspace) {
      if (pinClass < 0) continue;
      --at.col;
      SetCursor(m, at.row, at.col);
      EraseAtCursor(m);
      if (digits > 0) {
        --digits;
        number /= 10;
      } else {
        pinClass = -1;
      }
      continue;
    }
    if (pinClass < 0) {
      pinClass = GroupOfLetter(k);
      if (pinClass < 0) continue;
    } else {
      if (digits == 2 || !InRange(k, '0', '9')) continue;
      const int wanted = number * 10 + (k - '0');
      if (wanted < 1 || wanted > PinClassShapes[pinClass].menuCodes ||
          BrandExcludes(m.settings.PalBrand, static_cast<std::uint8_t>(pinClass), wanted))
        continue;
      number = wanted;
      ++digits;
    }
    PrintChar(m, k);
    ++at.col;
  }
}

void SelectPalType(Machine& m) {
  ClearMenuArea(m);
  PutText(m, kWarning, kMessageRow, 12, kAttrNormal);
  DrawCatalogue(m);
  BlankExcluded(m);
  const auto type = PalTypeCodeField(m);
  ClearMessageArea(m);
  if (type) {
    m.settings.PalType = *type;
    ShowMessage(m, kCleared);
    ClearPattern(m);
  }
  SetTypeGeometry(m);
}

}  // namespace kv
