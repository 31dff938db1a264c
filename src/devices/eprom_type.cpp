// The "T" command of EPROM mode: the catalogue screen, the menu-code field and the change of
// type, which always resets the programming window to the whole device.
#include "devices/eprom_type.hpp"

#include <string>

#include "catalogue/eprom_catalogue.hpp"
#include "console/console.hpp"
#include "console/fields.hpp"
#include "core/machine.hpp"
#include "devices/programming_window.hpp"

namespace kv {
namespace {

constexpr std::string_view kCatalogueHeading =
    "        -------  EPROM  -------         -----  EEPROM  -----";
constexpr int kHeadingRow = 5;
constexpr int kFirstCodeRow = 7;
constexpr int kGroupAColumn = 11;
constexpr int kGroupBColumn = 42;
constexpr std::string_view kSelectPrompt = "SELECT TYPE:";
constexpr int kSelectRow = 21;
constexpr int kSelectColumn = 43;

// The two groups of menu codes: EPROMs A1-A15 and EEPROMs B1-B4.
constexpr unsigned kGroupASize = 15;
constexpr unsigned kGroupBSize = 4;

// "A1:  2716B  VPP=12.5V": code and colon, the name padded to seven places, the menu text;
// three-character codes have one blank less after the colon.
std::string CatalogueLine(const EpromTypeInfo& info) {
  std::string line(info.code);
  line += info.code.size() == 2 ? ":  " : ": ";
  line += info.name;
  line.append(7 - info.name.size(), ' ');
  line += info.menuText;
  return line;
}

void DrawCatalogue(Machine& m) {
  ClearMenuArea(m);
  PutText(m, kCatalogueHeading, kHeadingRow, 0, kAttrNormal);
  for (unsigned i = 0; i < kGroupASize; ++i)
    PutText(m, CatalogueLine(EpromCatalogue[i]), kFirstCodeRow + static_cast<int>(i), kGroupAColumn,
            kAttrNormal);
  for (unsigned i = 0; i < kGroupBSize; ++i)
    PutText(m, CatalogueLine(EpromCatalogue[kGroupASize + i]), kFirstCodeRow + static_cast<int>(i),
            kGroupBColumn, kAttrNormal);
  PutText(m, kSelectPrompt, kSelectRow, kSelectColumn, kAttrNormal);
}

}  // namespace

std::optional<std::uint8_t> TypeCodeField(Machine& m) {
  CursorPos at = GetCursor(m);
  unsigned groupSize = 0;  // 0 while no letter is typed
  unsigned groupOffset = 0;
  DigitBuffer typedDigits{};
  int digits = 0;  // accepted digits, in typedDigits[0..digits-1]
  for (;;) {
    const std::uint8_t k = ReadKey(m);
    const int typed = (groupSize != 0 ? 1 : 0) + digits;
    if (k == key::Enter) {
      if (digits == 0) continue;
      const unsigned number = DigitsValue(typedDigits, digits - 1);
      return TypeCodeMap[groupOffset + number - 1];
    }
    if (k == key::Esc) return std::nullopt;
    if (k == key::Backspace) {
      if (typed == 0) continue;
      --at.col;
      SetCursor(m, at.row, at.col);
      EraseAtCursor(m);
      if (digits > 0)
        --digits;
      else
        groupSize = 0;
      continue;
    }
    if (typed == 3) continue;
    if (typed == 0) {
      if (k == 'A' || k == 'a') {
        groupSize = kGroupASize;
        groupOffset = 0;
      } else if (k == 'B' || k == 'b') {
        groupSize = kGroupBSize;
        groupOffset = kGroupASize;
      } else {
        continue;
      }
    } else {
      if (!InRange(k, '0', '9')) continue;
      typedDigits[static_cast<std::size_t>(digits)] = static_cast<char>(k);
      const unsigned number = DigitsValue(typedDigits, digits);
      if (number < 1 || number > groupSize) continue;
      ++digits;
    }
    PrintChar(m, k);
    ++at.col;
  }
}

void DeriveTypeValues(Machine& machine) {
  const EpromTypeInfo* info = FindEpromType(machine.settings.EpromType);
  if (info == nullptr) info = FindEpromType(kDefaultEpromType);
  machine.LastAddress = info->lastAddress;
  machine.TypeGroup = info->typeGroup;
  machine.MenuKind = info->menuKind;
}

void SelectEpromType(Machine& m) {
  DrawCatalogue(m);
  const auto type = TypeCodeField(m);
  if (!type) return;
  m.settings.EpromType = *type;
  DeriveTypeValues(m);
  SetWholeDeviceWindow(m);
}

}  // namespace kv
