// Command tables, status panels and the two command menus.
#include "shell/menus.hpp"

#include <algorithm>
#include <string>
#include <vector>

#include "buffer/buffer_editor.hpp"
#include "buffer/buffer_print.hpp"
#include "buffer/load_save.hpp"
#include "catalogue/baud_rates.hpp"
#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "devices/eprom_type.hpp"
#include "devices/pal_type.hpp"
#include "devices/programming_window.hpp"
#include "link/device_operations.hpp"
#include "pal/fuse_editor.hpp"
#include "pal/fuse_print.hpp"
#include "pal/pal_files.hpp"
#include "shell/option_screens.hpp"
#include "shell/settings.hpp"

namespace kv {

namespace {

// Draws the status panel and command menu of each mode and turns keys into a chosen command.
// EpromMenu and PalMenu paint the screen from a command table, let runMenu move the bar until
// Enter, then set m.transfer to the block the command works on and return the command's table
// index. The bar's row, that index and its operation code are kept together in m.menu, and the
// next menu starts from the index. A bar position and a table index differ once a command is
// hidden, so MenuLayout translates between them.
constexpr std::string_view kToProgrammer = "PC --> PROGRAMMER";
constexpr std::string_view kFromProgrammer = "PC <-- PROGRAMMER";
constexpr std::string_view kProgrammer = "PROGRAMMER";
constexpr std::string_view kFromDisk = "PC <-- DISK";
constexpr std::string_view kToDisk = "PC --> DISK";
constexpr std::string_view kPc = "PC";

// SelectedCommand and kHiddenCommands' check both go by the index here, so the order is more than
// the order on the screen. M and X have no handler: a caller must not call through the entry
// unchecked.
constexpr std::array<CommandEntry, 16> kEpromCommands = {{
    {'R', opcode::Read, "READ", kFromProgrammer, ReadFromDevice},
    {'W', opcode::Write, "WRITE", kToProgrammer, SendToDevice},
    {'V', opcode::Verify, "VERIFY", kToProgrammer, SendToDevice},
    {'B', opcode::Blank, "BLANK CHECK", kProgrammer, RunDeviceCommand},
    {'C', opcode::Copy, "COPY", kProgrammer, RunDeviceCommand},
    {'Z', opcode::Erase, "ERASE EEPROM", kProgrammer, RunDeviceCommand},
    {'L', kNoOperation, "LOAD FILE", kFromDisk, LoadFileCommand},
    {'S', kNoOperation, "SAVE FILE", kToDisk, SaveFileCommand},
    {'E', kNoOperation, "EDIT BUFFER MEMORY", kPc, BufferEditor},
    {'P', kNoOperation, "PRINT BUFFER MEMORY", kPc, PrintBufferCommand},
    {'A', kNoOperation, "SET ADDRESS/LENGTH", kPc, SetProgrammingWindow},
    {'O', kNoOperation, "SET ALGORITHM/RS232", kPc, EpromOptions},
    {'T', kNoOperation, "SET DEVICE TYPE", kPc, SelectEpromType},
    {'I', kNoOperation, "SAVE DEFAULT SETTINGS", kPc, SaveDefaults},
    {'M', kNoOperation, "CHANGE MODE (TO PAL)", kPc, nullptr},
    {'X', kNoOperation, "EXIT", kPc, nullptr},
}};

// The HiddenCommands of each MenuKind: the EPROM-mode commands, by their operations, that the
// menu neither shows nor accepts. Erasing is never offered, copying only for the 27xx types. A
// MenuKind past the table hides what the last one does.
constexpr std::array<std::uint8_t, 3> kHiddenCommands = {
    opcode::Erase,                 // 27xx
    opcode::Copy | opcode::Erase,  // 25xx
    opcode::Copy | opcode::Erase,  // 28xx
};

// Letters are looked up per table: Z burns the security fuse here but is the erase command in the
// EPROM table.
constexpr std::array<CommandEntry, 14> kPalCommands = {{
    {'R', opcode::Read, "READ", kFromProgrammer, ReadFromDevice},
    {'W', opcode::Write, "WRITE", kToProgrammer, SendToDevice},
    {'V', opcode::Verify, "VERIFY", kToProgrammer, SendToDevice},
    {'B', opcode::Blank, "BLANK CHECK", kProgrammer, RunDeviceCommand},
    {'Z', opcode::SecurityFuse, "BURN SECURITY FUSE", kProgrammer, RunDeviceCommand},
    {'L', kNoOperation, "LOAD FILE", kFromDisk, PalLoadCommand},
    {'S', kNoOperation, "SAVE FILE", kToDisk, PalSaveCommand},
    {'E', kNoOperation, "EDIT PATTERN DATA", kPc, FuseEditor},
    {'P', kNoOperation, "PRINT PATTERN DATA", kPc, PrintPattern},
    {'O', kNoOperation, "SET BRAND/RS232", kPc, PalOptions},
    {'T', kNoOperation, "SET DEVICE TYPE", kPc, SelectPalType},
    {'I', kNoOperation, "SAVE DEFAULT SETTINGS", kPc, SaveDefaults},
    {'M', kNoOperation, "CHANGE MODE (TO EPROM)", kPc, nullptr},
    {'X', kNoOperation, "EXIT", kPc, nullptr},
}};

constexpr int kEpromBarColumn = 49;
constexpr int kPalBarColumn = 51;
// Rows count from 0: three label rows and a rule stand above.
constexpr int kFirstMenuRow = 4;
// The column after "SELECT COMMAND: " in kSelectCommand: 18 blanks and 16 characters make 34.
constexpr int kSelectColumn = 34;

// Code page 437 double horizontal line.
constexpr char kDoubleRule = '\xCD';
// Exactly one screen row wide. The footer puts no line end after it and counts on the full row to
// bring the next text to a new one.
const std::string kRule(kScreenColumns, kDoubleRule);

// The colons stand in columns 18, 41 and 67, and the panels write their values at 19, 42 and 68; a
// label that changes width needs those columns changed too.
constexpr std::string_view kEpromPanelLabels =
    "         MODE     :            RS232 PORT:              DEVICE ADDR:\r\n"
    "         TYPE     :            BAUD RATE :              LENGTH/SIZE:\r\n"
    "         LAST ADDR:            ALGORITHM :              BUFFER ADDR:\r\n";
constexpr std::string_view kPalPanelLabels =
    "         MODE     :            RS232 PORT:\r\n"
    "         TYPE     :            BAUD RATE :\r\n"
    "         I/P LINES:            BRAND     :\r\n";
constexpr std::string_view kSelectCommand = "                  SELECT COMMAND: \r\n";

std::string footer() {
  return kRule + std::string(kSelectCommand) + kRule;
}

// "COM" and the port's digit; a port number no option screen could have chosen shows "?".
void printPort(Machine& m) {
  PutText(m, "COM", 0, 42, kAttrNormal);
  const unsigned port = m.settings.ComPort;
  // Ports count from 0, so 0 shows as COM1 and 8 as COM9; from 9 on there is no single digit.
  PrintChar(m, port < 9 ? static_cast<std::uint8_t>('1' + port) : '?');
}

// One menu of either mode: the table, which entries are visible, and where things stand.
struct MenuLayout {
  std::span<const CommandEntry> table;
  std::vector<std::size_t> visible;  // table indexes in menu order
  int selectRow;
};

// The EPROM menu hides the commands of the current MenuKind; the PAL menu hides nothing.
MenuLayout makeLayout(const Machine& m, std::span<const CommandEntry> table, bool hideByMenuKind) {
  MenuLayout layout{table, {}, 0};
  for (std::size_t i = 0; i < table.size(); ++i)
    if (!hideByMenuKind || !IsHiddenCommand(m, i)) layout.visible.push_back(i);
  // The commands are followed by a rule, then the select row: 15 shown commands fill rows 4-18,
  // the rule is on 19 and the letter goes on 20.
  layout.selectRow = kFirstMenuRow + static_cast<int>(layout.visible.size()) + 1;
  return layout;
}

// Enter: the operation's bit number for the reports, and the row of messages cleared.
std::uint8_t finishMenu(Machine& m) {
  m.menu.OperationBit = OperationBitOf(m.menu.CurrentOperation);
  ClearMessageArea(m);
  // An index into the mode's full table, not the bar's position.
  return m.menu.SelectedCommand;
}

// Keeps SelectedCommand and CurrentOperation in step with the bar, so highlight must be set first
// and lie within visible. With only ERASE (index 5) hidden, position 5 gives index 6, LOAD FILE.
// The row the bar leaves is the caller's to recolour.
void placeBar(Machine& m, const MenuLayout& layout) {
  const int position = m.menu.highlight;
  Recolour(m, kFirstMenuRow + position, 0, kAttrHighlight, kScreenColumns);
  const std::size_t index = layout.visible[static_cast<std::size_t>(position)];
  const CommandEntry& entry = layout.table[index];
  m.menu.SelectedCommand = static_cast<std::uint8_t>(index);
  SetCursor(m, layout.selectRow, kSelectColumn);
  PrintChar(m, static_cast<std::uint8_t>(entry.letter));
  m.menu.CurrentOperation = entry.OperationCode;
}

// What both menus share once their text stands: the bar starts on the command chosen last (or
// the next one shown), the first key clears the message area, Up and Down move the bar round
// the shown commands, a letter moves it to its command, Esc to EXIT, and Enter chooses.
void runMenu(Machine& m, const MenuLayout& layout) {
  const int count = static_cast<int>(layout.visible.size());
  int position = 0;
  // If the last command is now hidden, the bar lands on the next one shown: after COPY (index 4)
  // with COPY and ERASE hidden, it stops at LOAD FILE (index 6).
  while (position < count &&
         layout.visible[static_cast<std::size_t>(position)] < m.menu.SelectedCommand)
    ++position;
  // Reached when the index lies past this table's shown commands, for example 14 (M of the EPROM
  // table) against the 14 PAL entries, 0-13.
  if (position == count) position = 0;
  m.menu.highlight = position;
  m.menu.firstKey = true;
  placeBar(m, layout);

  for (;;) {
    std::uint8_t k = FlushAndReadKey(m);
    if (m.menu.firstKey) {
      m.menu.firstKey = false;
      ClearMessageArea(m);
    }
    int wanted = m.menu.highlight;
    if (k == key::Extended) {
      // The second byte is read whatever key it belongs to; left behind, it would be taken for a
      // key of its own on the next round.
      const std::uint8_t code = ReadKey(m);
      // Adding count - 1 keeps the sum from going negative, where % would give a negative
      // position: from 0 of 15 it gives 14.
      if (code == scan::Up) wanted = (wanted + count - 1) % count;
      if (code == scan::Down) wanted = (wanted + 1) % count;
    } else if (k == key::Enter) {
      // Nothing to store: placeBar has already recorded the command under the bar.
      return;
    } else {
      // Esc only moves the bar to EXIT; Enter must still confirm it.
      if (k == key::Esc) k = 'X';
      if (InRange(k, 'A', 'z')) {
        // Clearing the bit folds lower case to upper ('l' to 'L'). The few signs between 'Z' and
        // 'a' pass the range test too, but match no letter of the tables.
        const auto letter = static_cast<char>(k & ~0x20);
        // Only shown commands are searched, so the letter of a hidden one leaves the bar where it
        // is.
        for (int p = 0; p < count; ++p)
          if (layout.table[layout.visible[static_cast<std::size_t>(p)]].letter == letter)
            wanted = p;
      }
    }
    if (wanted == m.menu.highlight) continue;
    // Must come before highlight changes, which still names the row to restore.
    Recolour(m, kFirstMenuRow + m.menu.highlight, 0, kAttrNormal, kScreenColumns);
    m.menu.highlight = wanted;
    placeBar(m, layout);
  }
}

}  // namespace

// The whole table, hidden commands included; callers ask IsHiddenCommand as well.
std::span<const CommandEntry> EpromCommandTable() {
  return kEpromCommands;
}
std::span<const CommandEntry> PalCommandTable() {
  return kPalCommands;
}

// The letter stands in column 18 and the name from 22. Padding only lengthens the line, so a name
// reaching past barColumn would push the bar to the right rather than be cut.
std::string MenuLine(const CommandEntry& entry, int barColumn) {
  std::string line(18, ' ');
  line += entry.letter;
  line += ":  ";
  line += entry.name;
  if (static_cast<int>(line.size()) < barColumn)
    line.resize(static_cast<std::size_t>(barColumn), ' ');
  line += "| ";
  line += entry.direction;
  return line;
}

// The index is one of the EPROM table; a PAL index would be judged by the wrong entry.
bool IsHiddenCommand(const Machine& m, std::size_t index) {
  return IsHiddenCommand(m.MenuKind, index);
}

bool IsHiddenCommand(std::uint8_t menuKind, std::size_t index) {
  if (index >= kEpromCommands.size()) return false;
  const std::uint8_t operation = kEpromCommands[index].OperationCode;
  const std::uint8_t hidden =
      kHiddenCommands[std::min<std::size_t>(menuKind, kHiddenCommands.size() - 1)];
  // kNoOperation is ruled out before the mask test, so commands such as LOAD FILE stay shown
  // whatever bits that value has.
  return operation != kNoOperation && (operation & hidden) != 0;
}

// The position of the lowest set bit: 0x04 gives 2. Zero is turned away first, as the loop would
// never end on it. The result 0 also stands for no operation, so it does not tell that apart from
// bit 0.
std::uint8_t OperationBitOf(std::uint8_t code) {
  if (code == kNoOperation || code == 0) return 0;
  std::uint8_t bit = 0;
  while ((code & 1) == 0) {
    code >>= 1;
    ++bit;
  }
  return bit;
}

// TypeGroup and LastAddress are shown as they stand, so they must already match the chosen type.
// The labels go first because their blanks would wipe the values.
void EpromStatusPanel(Machine& m) {
  PutText(m, std::string(kEpromPanelLabels) + kRule, 0, 0, kAttrNormal);
  PutText(m, m.TypeGroup == 1 ? "EEPROM" : "EPROM", 0, 19, kAttrBright);
  SetCursor(m, 1, 19);
  // Type, algorithm and brand numbers count from 1, the name lists from 0; BaudIndex is used as it
  // is.
  PutListItem(m, EpromTypeNames, static_cast<std::uint8_t>(m.settings.EpromType - 1));
  SetCursor(m, 2, 19);
  PrintHexWord(m, m.LastAddress);
  printPort(m);
  SetCursor(m, 1, 42);
  PutListItem(m, BaudRateNames, m.settings.BaudIndex);
  SetCursor(m, 2, 42);
  PutListItem(m, AlgorithmNames, static_cast<std::uint8_t>(m.settings.Algorithm - 1));
  SetCursor(m, 0, 68);
  PrintHexWord(m, m.settings.DeviceAddress);
  SetCursor(m, 1, 68);
  // A full 65,536 bytes is held as length 0.
  PrintHexWord(m, m.settings.DeviceLength);
  SetCursor(m, 2, 68);
  PrintHexWord(m, m.settings.BufferAddress);
}

// The geometry must already be that of the chosen type.
void PalStatusPanel(Machine& m) {
  PutText(m, std::string(kPalPanelLabels) + kRule, 0, 0, kAttrNormal);
  PutText(m, "PAL", 0, 19, kAttrBright);
  SetCursor(m, 1, 19);
  PutListItem(m, PalTypeNames, static_cast<std::uint8_t>(m.settings.PalType - 1));
  SetCursor(m, 2, 19);
  PrintDecimal(m, m.geometry.inputLines);
  PrintChar(m, '/');
  PrintDecimal(m, m.geometry.productLines);
  printPort(m);
  SetCursor(m, 1, 42);
  PutListItem(m, BaudRateNames, m.settings.BaudIndex);
  SetCursor(m, 2, 42);
  PutListItem(m, PalBrandNames, static_cast<std::uint8_t>(m.settings.PalBrand - 1));
}

std::uint8_t EpromMenu(Machine& m) {
  EpromStatusPanel(m);
  ClearMenuArea(m);
  // Built anew on each call, so a changed device type changes which commands are shown.
  const MenuLayout layout = makeLayout(m, kEpromCommands, true);
  int row = kFirstMenuRow;
  for (std::size_t index : layout.visible)
    PutText(m, MenuLine(kEpromCommands[index], kEpromBarColumn), row++, 0, kAttrNormal);
  PutText(m, footer(), row, 0, kAttrNormal);
  runMenu(m, layout);

  // Set again from the settings after each choice, so a command starts on the whole window
  // whatever an earlier one left here.
  m.transfer.RunningDeviceAddress = m.settings.DeviceAddress;
  m.transfer.TargetAddress = m.settings.BufferAddress;
  m.transfer.RemainingCount = m.settings.DeviceLength;
  return finishMenu(m);
}

std::uint8_t PalMenu(Machine& m) {
  PalStatusPanel(m);
  ClearMenuArea(m);
  std::string text;
  // Nothing is hidden in this mode, so table order is row order and one text can hold all the
  // lines.
  for (const CommandEntry& entry : kPalCommands) text += MenuLine(entry, kPalBarColumn) + "\r\n";
  PutText(m, text + footer(), kFirstMenuRow, 0, kAttrNormal);
  runMenu(m, makeLayout(m, kPalCommands, false));

  // PAL mode has no window: a transfer covers the whole pattern of the current type from its first
  // byte.
  m.transfer.RunningDeviceAddress = 0;
  m.transfer.TargetAddress = 0;  // the start of the pattern memory
  m.transfer.RemainingCount = m.geometry.patternBytes;
  return finishMenu(m);
}

}  // namespace kv
