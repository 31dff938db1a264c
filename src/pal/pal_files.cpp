// The PAL-mode load and save commands.
#include "pal/pal_files.hpp"

#include <string_view>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "core/screen_areas.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"
#include "pal/fuse_map.hpp"
#include "pal/pattern_formats.hpp"

namespace kv {

namespace {

constexpr std::string_view kCurrentTypeWarning =
    "Warning: Loading data must be the current type's data.";
constexpr int kNameRow = 1;
constexpr int kNameColumn = 15;

// The binary branches move the map in its physical shape from its first byte on.
void SelectWholeMap(Machine& m) {
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = m.geometry.patternBytes;
}

}  // namespace

void PalLoadCommand(Machine& m) {
  if (!FormatMenu(m, PatternFormats(), FileAction::Load)) {
    ClearMessageArea(m);
    return;
  }
  if (!m.file.FormatChoice->typeFromFile) ShowMessage(m, kCurrentTypeWarning);
  for (;;) {
    SetCursor(m, kNameRow, kNameColumn);
    if (!FileNamePrompt(m)) {
      ClearMessageArea(m);
      return;
    }
    ClearMessageArea(m);
    if (OpenFile(m)) break;
    SetCursor(m, kMessageRow, kMessageColumn);
    PrintString(m, kFileNotFound);
  }
  // Whatever follows, the map no longer holds what it held.
  ClearPattern(m);
  if (m.file.fcb.fileSize == 0) {
    CloseReadFile(m);
    return;
  }
  if (RefuseLongFile(m)) return;
  SelectWholeMap(m);
  LoadOpenedFile(m);
}

void PalSaveCommand(Machine& m) {
  if (!FormatMenu(m, PatternFormats(), FileAction::Save)) {
    ClearMessageArea(m);
    return;
  }
  SetCursor(m, kNameRow, kNameColumn);
  if (!FileNamePrompt(m)) {
    ClearMessageArea(m);
    return;
  }
  // The binary image is the whole map; the other formats always write the whole map.
  SelectWholeMap(m);
  SaveBlock(m);
}

}  // namespace kv
