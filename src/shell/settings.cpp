// DEFAULT.SYS: the settings record on disk, read at start-up and written by the "I" command,
// through the program's one file record and transfer area.
#include "shell/settings.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"

namespace kv {

namespace {

constexpr std::string_view kSettingsFile = "DEFAULT.SYS";
constexpr std::string_view kReplaceQuestion = "REPLACE DEFAULTS (Y/N) ?";

// Names DEFAULT.SYS on the default drive in the file record.
void prepareFileName(Machine& m) {
  m.file.fcb.drive = 0;
  SetFcbName(m, kSettingsFile);
}

void applyDefaults(Machine& m) {
  const SettingsBlock defaults;
  const std::uint8_t port = m.settings.ComPort;
  const std::uint8_t checksum = m.settings.SettingsChecksum;
  m.settings = defaults;
  m.settings.ComPort = port;
  m.settings.SettingsChecksum = checksum;
  m.LastAddress = kDefaultLastAddress;
}

std::span<std::uint8_t, kSettingsSize> settingsRecord(Machine& m) {
  return std::span(m.file.transferArea).first<kSettingsSize>();
}

}  // namespace

void LoadSettings(Machine& m) {
  prepareFileName(m);
  if (!OpenFile(m)) {
    applyDefaults(m);
    return;
  }
  FileControlBlock& fcb = m.file.fcb;
  bool valid = fcb.fileSize == kSettingsSize;
  if (valid) {
    fcb.recordSize = kSettingsSize;
    fcb.currentRecord = 0;
    const auto record = settingsRecord(m);
    valid = ReadRecord(m) == ReadResult::Full && SettingsSum(record) == record[kSettingsSize - 1];
    if (valid) m.settings = SettingsBlock::fromBytes(record);
  }
  CloseReadFile(m);
  if (!valid) applyDefaults(m);
}

void SaveDefaults(Machine& m) {
  prepareFileName(m);
  // An existing file is written over from its start; a new one takes its name only once it is
  // complete.
  if (OpenFileToWrite(m)) {
    PutText(m, kReplaceQuestion, kMessageRow, kMessageColumn, kAttrNormal);
    if (!AskYesNo(m)) {
      CloseReadFile(m);
      ClearMessageArea(m);
      return;
    }
  } else if (!CreateFile(m)) {
    ShowMessage(m, kDiskFull);
    return;
  }

  auto image = m.settings.bytes();
  m.settings.SettingsChecksum = SettingsSum(image);
  image[kSettingsSize - 1] = m.settings.SettingsChecksum;
  std::copy(image.begin(), image.end(), m.file.transferArea.begin());

  FileControlBlock& fcb = m.file.fcb;
  fcb.recordSize = kSettingsSize;
  fcb.currentRecord = 0;
  if (const WriteResult result = WriteRecord(m); result != WriteResult::Ok) {
    ReportWriteFailure(m, result);
    return;
  }
  // A longer file keeps its length and the bytes after the settings.
  if (const WriteResult result = CloseFile(m); result != WriteResult::Ok) {
    ReportWriteFailure(m, result);
    return;
  }
  ClearMessageArea(m);
}

}  // namespace kv
