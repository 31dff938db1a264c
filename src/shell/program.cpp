// Start-up, the main loops of both modes, the mode switch and the confirmed exit.
#include "shell/program.hpp"

#include <cstddef>
#include <span>
#include <string>
#include <string_view>

#include "catalogue/eprom_catalogue.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "devices/eprom_type.hpp"
#include "devices/pal_geometry.hpp"
#include "link/serial_driver.hpp"
#include "pal/fuse_map.hpp"
#include "shell/main_loops.hpp"
#include "shell/menus.hpp"
#include "shell/settings.hpp"

namespace kv {

namespace {

// The banner box, 42 characters wide at columns 17-58 on rows 4-10, in code page 437 lines.
constexpr std::size_t kBannerInside = 40;
constexpr std::string_view kBannerTitle = "      KV5136 PAL/EPROM PROGRAMMER       ";
static_assert(kBannerTitle.size() == kBannerInside);
// Row 8: the label where it always stands, the project's version as the build passes it in,
// and blanks to the box's edge.
constexpr std::string_view kBannerVersionLabel = "        PC SOFTWARE  VERSION ";
constexpr std::string_view kVersion = KV_VERSION;
static_assert(kBannerVersionLabel.size() + kVersion.size() < kBannerInside,
              "the version is too long for the banner's row");

std::string bannerVersion() {
  std::string row = std::string(kBannerVersionLabel) + std::string(kVersion);
  row.resize(kBannerInside, ' ');
  return row;
}

std::string bannerText() {
  const std::string indent(17, ' ');
  const std::string rule(kBannerInside, '\xCD');
  const std::string empty(kBannerInside, ' ');
  auto line = [&](std::string_view left, std::string_view inner, std::string_view right) {
    return indent + std::string(left) + std::string(inner) + std::string(right) + "\r\n";
  };
  return line("\xC9", rule, "\xBB") +             // row 4
         line("\xBA", empty, "\xBA") +            // row 5
         line("\xBA", kBannerTitle, "\xBA") +     // row 6
         line("\xBA", empty, "\xBA") +            // row 7
         line("\xBA", bannerVersion(), "\xBA") +  // row 8
         line("\xBA", empty, "\xBA") +            // row 9
         line("\xC8", rule, "\xBC");              // row 10
}

constexpr std::string_view kPressAnyKey = "Press any key to continue ...";
constexpr std::string_view kExitQuestion = "Exit (Y/N) ?";
constexpr std::string_view kFuseQuestion = "Are you sure to burn security fuse (Y/N) ?";

// Start-up up to (not including) the main loop: false when there is no port.
bool StartUp(Machine& m) {
  if (!FindSerialPort(m)) return false;
  ClearScreen(m);
  PutText(m, bannerText(), 4, 0, kAttrNormal);
  PutText(m, kPressAnyKey, 16, 24, kAttrNormal);
  FlushAndReadKey(m);
  LoadSettings(m);
  m.deviceBuffer.fill(0xFF);
  m.patternMemory.fill(0x00);
  SerialCall(m, SerialFunction::SerialInit);
  return true;
}

// "Exit (Y/N) ?"; a yes ends the program.
void ConfirmExit(Machine& m) {
  ShowMessage(m, kExitQuestion);
  if (!AskYesNo(m)) return;
  ClearScreen(m);
  SetCursor(m, kMessageRow, 0);
  throw ProgramEnd{kExitOk};
}

// A mode's main loop: its command table and menu, the mode that "M" switches to, whether a
// chosen command may run, and what follows every command that ran.
struct MainLoop {
  std::span<const CommandEntry> table;
  std::uint8_t (*menu)(Machine&);
  Mode other;
  bool (*mayRun)(Machine&, const CommandEntry&);
  void (*afterCommand)(Machine&);
};

// The menu picks a command; "X" asks before the program ends, "M" switches to the other mode
// and returns; every other command runs its handler.
void RunMainLoop(Machine& m, const MainLoop& loop) {
  for (;;) {
    const CommandEntry& entry = loop.table[loop.menu(m)];
    if (!loop.mayRun(m, entry)) continue;
    if (entry.letter == 'X') {
      ConfirmExit(m);
      continue;
    }
    if (entry.letter == 'M') {
      m.settings.setMode(loop.other);
      return;
    }
    entry.handler(m);
    loop.afterCommand(m);
  }
}

bool AlwaysRuns(Machine&, const CommandEntry&) {
  return true;
}

void NothingAfter(Machine&) {}

// The security fuse cannot be taken back: "Z" runs only after a yes.
bool AskBeforeTheFuse(Machine& m, const CommandEntry& entry) {
  if (entry.letter != 'Z') return true;
  PutText(m, kFuseQuestion, kMessageRow, 17, kAttrNormal);
  return AskYesNo(m);
}

}  // namespace

void EnterEpromMode(Machine& m) {
  FlushKeys(m);
  ClearScreen(m);
  DeriveTypeValues(m);
  m.menu.SelectedCommand = 0;
  RunMainLoop(m, {EpromCommandTable(), EpromMenu, Mode::Pal, AlwaysRuns, NothingAfter});
}

void EnterPalMode(Machine& m) {
  FlushKeys(m);
  ClearScreen(m);
  m.menu.SelectedCommand = 0;
  SetTypeGeometry(m);
  NormalisePattern(m);
  // Whatever a command put into phantom positions is cleared after it.
  RunMainLoop(m, {PalCommandTable(), PalMenu, Mode::Eprom, AskBeforeTheFuse, NormalisePattern});
}

int RunProgram(Machine& m) {
  try {
    if (!StartUp(m)) return kExitNoPort;
    // Each mode's loop returns only when the user switches to the other mode.
    for (;;) {
      if (m.settings.mode() == Mode::Pal)
        EnterPalMode(m);
      else
        EnterEpromMode(m);
    }
  } catch (const ProgramEnd& end) {
    m.terminal.present(m.screen);
    return end.status;
  }
}

}  // namespace kv
