// DEFAULT.SYS: the settings record on disk, read at start-up and written by the "I" command,
// through the program's one file record and transfer area.
#include "shell/settings.hpp"

#include <algorithm>
#include <numeric>
#include <string_view>

#include "console/console.hpp"
#include "shell/machine.hpp"

namespace kv {

namespace {

constexpr std::string_view kSettingsFile = "DEFAULT.SYS";
constexpr std::string_view kReplaceQuestion = "REPLACE DEFAULTS (Y/N) ?";
constexpr std::string_view kDiskFull =
    "\x07"
    "Disk full !!\r\n";
constexpr std::string_view kDiskWriteError =
    "\x07"
    "Disk write error !!\r\n";

// Blanks drive, name and extension of the file record, then names DEFAULT.SYS on the default
// drive.
void prepareFileName(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  fcb.drive = 0;
  fcb.name.fill(' ');
  fcb.extension.fill(' ');
  const auto dot = kSettingsFile.find('.');
  std::copy(kSettingsFile.begin(), kSettingsFile.begin() + static_cast<std::ptrdiff_t>(dot),
            fcb.name.begin());
  const std::string_view ext = kSettingsFile.substr(dot + 1);
  std::copy(ext.begin(), ext.end(), fcb.extension.begin());
}

bool openSettingsFile(Machine& m) {
  FileControlBlock& fcb = m.file.fcb;
  fcb.handle = m.files.open(fcb.drive, kSettingsFile);
  if (!fcb.handle) return false;
  fcb.fileSize = fcb.handle->size();
  fcb.currentRecord = 0;
  return true;
}

void closeUnchanged(Machine& m) {
  if (m.file.fcb.handle) m.file.fcb.handle->closeUnchanged();
  m.file.fcb.handle.reset();
}

void applyDefaults(Machine& m) {
  const SettingsBlock defaults;
  const std::uint8_t port = m.settings.ComPort;
  const std::uint8_t checksum = m.settings.SettingsChecksum;
  m.settings = defaults;
  m.settings.ComPort = port;
  m.settings.SettingsChecksum = checksum;
  m.LastAddress = 0x3FFF;
}

void showWriteFailure(Machine& m, WriteResult result) {
  ShowMessage(m, result == WriteResult::DiskFull ? kDiskFull : kDiskWriteError);
}

}  // namespace

std::array<std::uint8_t, kSettingsSize> SettingsBlock::bytes() const {
  return {WorkMode,
          EpromType,
          ComPort,
          BaudIndex,
          Algorithm,
          static_cast<std::uint8_t>(DeviceAddress & 0xFF),
          static_cast<std::uint8_t>(DeviceAddress >> 8),
          static_cast<std::uint8_t>(DeviceLength & 0xFF),
          static_cast<std::uint8_t>(DeviceLength >> 8),
          static_cast<std::uint8_t>(BufferAddress & 0xFF),
          static_cast<std::uint8_t>(BufferAddress >> 8),
          UserTimeUnit,
          UserPulseWidth,
          UserRetryCount,
          UserLastPulseWidth,
          PalType,
          PalBrand,
          SettingsChecksum};
}

SettingsBlock SettingsBlock::fromBytes(std::span<const std::uint8_t, kSettingsSize> b) {
  auto word = [&](std::size_t at) { return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8)); };
  SettingsBlock s;
  s.WorkMode = b[0];
  s.EpromType = b[1];
  s.ComPort = b[2];
  s.BaudIndex = b[3];
  s.Algorithm = b[4];
  s.DeviceAddress = word(5);
  s.DeviceLength = word(7);
  s.BufferAddress = word(9);
  s.UserTimeUnit = b[11];
  s.UserPulseWidth = b[12];
  s.UserRetryCount = b[13];
  s.UserLastPulseWidth = b[14];
  s.PalType = b[15];
  s.PalBrand = b[16];
  s.SettingsChecksum = b[17];
  return s;
}

std::uint8_t SettingsSum(std::span<const std::uint8_t, kSettingsSize> bytes) {
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end() - 1, 0u));
}

void LoadSettings(Machine& m) {
  prepareFileName(m);
  if (!openSettingsFile(m)) {
    applyDefaults(m);
    return;
  }
  FileControlBlock& fcb = m.file.fcb;
  bool valid = fcb.fileSize == kSettingsSize;
  if (valid) {
    fcb.recordSize = kSettingsSize;
    fcb.currentRecord = 0;
    const auto record = std::span(m.file.transferArea).first<kSettingsSize>();
    valid = fcb.handle->readRecord(fcb.currentRecord, record) == ReadResult::Full &&
            SettingsSum(record) == record[kSettingsSize - 1];
    if (valid) m.settings = SettingsBlock::fromBytes(record);
  }
  closeUnchanged(m);
  if (!valid) applyDefaults(m);
}

void SaveDefaults(Machine& m) {
  prepareFileName(m);
  FileControlBlock& fcb = m.file.fcb;
  if (openSettingsFile(m)) {
    PutText(m, kReplaceQuestion, 23, 20, kAttrNormal);
    if (!AskYesNo(m)) {
      closeUnchanged(m);
      ClearWindow(m, 23, 0, 24, 79);
      return;
    }
  } else {
    fcb.handle = m.files.create(fcb.drive, kSettingsFile);
    if (!fcb.handle) {
      ShowMessage(m, kDiskFull);
      return;
    }
    fcb.fileSize = 0;
  }

  auto image = m.settings.bytes();
  m.settings.SettingsChecksum = SettingsSum(image);
  image[kSettingsSize - 1] = m.settings.SettingsChecksum;
  std::copy(image.begin(), image.end(), m.file.transferArea.begin());

  fcb.recordSize = kSettingsSize;
  fcb.currentRecord = 0;
  WriteResult result = fcb.handle->writeRecord(
      fcb.currentRecord, std::span<const std::uint8_t>(m.file.transferArea).first(kSettingsSize));
  if (result != WriteResult::Ok) {
    showWriteFailure(m, result);
    closeUnchanged(m);
    return;
  }
  // The file holds exactly the settings: a longer DEFAULT.SYS would be refused by the next
  // start-up, and the settings just saved would be lost.
  fcb.fileSize = kSettingsSize;
  result = fcb.handle->close(fcb.fileSize);
  fcb.handle.reset();
  if (result != WriteResult::Ok) {
    showWriteFailure(m, result);
    return;
  }
  ClearWindow(m, 23, 0, 24, 79);
}

}  // namespace kv
