// The EPROM-mode "L" and "S" commands: the format, the addresses and the file name are asked
// on rows 0-3, then the load engine hands the open file to the reader of the format, or the
// save engine hands the opened or created file to its writer.
#include "buffer/load_save.hpp"

#include <optional>
#include <string_view>

#include "buffer/formats.hpp"
#include "console/console.hpp"
#include "console/fields.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/load_save_engines.hpp"

namespace kv {

namespace {

constexpr std::string_view kBufferAddressPrompt = "BUFFER ADDRESS :";
constexpr std::string_view kBaseAddressPrompt = "BASE ADDRESS (relative to buffer 0000) :";
constexpr std::string_view kLengthPrompt = "LENGTH :";
constexpr int kPromptColumn = 15;

std::optional<std::uint16_t> AskValue(Machine& m, int row, std::string_view prompt) {
  SetCursor(m, row, kPromptColumn);
  PrintString(m, prompt);
  return HexWordField(m);
}

}  // namespace

void LoadFileCommand(Machine& m) {
  if (!FormatMenu(m, BufferFormats(), FileAction::Load)) {
    ClearMessageArea(m);
    return;
  }
  // An image goes to an address; records carry their own, less a base.
  const bool base = m.file.FormatChoice->loadAddress == LoadAddress::Base;
  const auto address = AskValue(m, 1, base ? kBaseAddressPrompt : kBufferAddressPrompt);
  if (!address) {
    ClearMessageArea(m);
    return;
  }
  m.transfer.TargetAddress = *address;
  m.transfer.BaseAddress = *address;
  for (;;) {
    SetCursor(m, 2, kPromptColumn);
    if (!FileNamePrompt(m)) {
      ClearMessageArea(m);
      return;
    }
    if (OpenFile(m)) break;
    SetCursor(m, kMessageRow, kMessageColumn);
    PrintString(m, kFileNotFound);
  }
  // An empty file loads nothing and says nothing; a "File not found !!" left from an earlier
  // name goes too.
  if (m.file.fcb.fileSize == 0) {
    ClearMessageArea(m);
    CloseReadFile(m);
    return;
  }
  if (RefuseLongFile(m)) return;
  LoadOpenedFile(m);
}

void SaveFileCommand(Machine& m) {
  if (!FormatMenu(m, BufferFormats(), FileAction::Save)) {
    ClearMessageArea(m);
    return;
  }
  const auto address = AskValue(m, 1, kBufferAddressPrompt);
  if (!address) {
    ClearMessageArea(m);
    return;
  }
  m.transfer.TargetAddress = *address;
  const auto length = AskValue(m, 2, kLengthPrompt);
  if (!length) {
    ClearMessageArea(m);
    return;
  }
  m.transfer.RemainingCount = *length;
  ScrollWindowDown(m, 3, 0, 24, 79);
  SetCursor(m, 3, kPromptColumn);
  if (!FileNamePrompt(m)) {
    ClearMessageArea(m);
    return;
  }
  SaveBlock(m);
}

}  // namespace kv
