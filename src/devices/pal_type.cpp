// The "T" command of PAL mode: the catalogue screen of both pin classes, the menu-code field
// that cannot take a code the brand does not offer, and the change of type.
#include "devices/pal_type.hpp"

#include <string>
#include <string_view>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "devices/pal_catalogue.hpp"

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
constexpr int kEntryWidth = 13;            // the step between the two columns of a group
constexpr int kGroupColumn[2] = {12, 47};  // A (20-pin) and B (24-pin)
constexpr int kSelectRow = 20;
constexpr int kSelectColumn = 25;

// The two groups of menu codes: A1-A19 are types 1-19, B1-B18 are types 24-41.
struct CodeGroup {
  char letter;
  int size;
  int firstType;
};
constexpr CodeGroup kGroups[2] = {{'A', 19, 1}, {'B', 18, 24}};

// "A1:  10H8", "A11: 16H2": two blanks after the colon for one-digit numbers, one for two.
std::string CatalogueEntry(const CodeGroup& group, int n) {
  std::string entry(1, group.letter);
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
  for (int c = 0; c < 2; ++c) {
    const CodeGroup& group = kGroups[c];
    for (int n = 1; n <= group.size; ++n) {
      const Place at = EntryPlace(c, n);
      PutText(m, CatalogueEntry(group, n), at.row, at.col, kAttrNormal);
    }
  }
  PutText(m, kSelectPrompt, kSelectRow, kSelectColumn, kAttrNormal);
}

// Blanks, class by class, every entry that the current brand leaves out.
void BlankExcluded(Machine& m) {
  const CursorPos prompt = GetCursor(m);
  for (int c = 0; c < 2; ++c)
    for (int n = 1; n <= kGroups[c].size; ++n) {
      if (!BrandExcludes(m.settings.PalBrand, static_cast<std::uint8_t>(c), n)) continue;
      const Place at = EntryPlace(c, n);
      SetCursor(m, at.row, at.col);
      FillAtCursor(m, ' ', kAttrNormal, kEntryWidth);
    }
  SetCursor(m, prompt.row, prompt.col);
}

}  // namespace

std::string PalTypeCode(std::uint8_t typeNumber) {
  for (const CodeGroup& group : kGroups) {
    const int n = typeNumber - group.firstType + 1;
    if (n >= 1 && n <= group.size) return group.letter + std::to_string(n);
  }
  return {};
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
      return static_cast<std::uint8_t>(kGroups[pinClass].firstType + number - 1);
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
      if (k == 'A' || k == 'a')
        pinClass = 0;
      else if (k == 'B' || k == 'b')
        pinClass = 1;
      else
        continue;
    } else {
      if (digits == 2 || !InRange(k, '0', '9')) continue;
      const int wanted = number * 10 + (k - '0');
      if (wanted < 1 || wanted > kGroups[pinClass].size ||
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
