// The settings record's file image.
#include "core/settings_block.hpp"

#include <numeric>

#include "catalogue/eprom_catalogue.hpp"

namespace kv {

// The defaults name the 27128 and its window.
static_assert(EpromTypeNames[kDefaultEpromType - 1] == "27128" &&
              EpromCatalogue[7].typeNumber == kDefaultEpromType &&
              EpromCatalogue[7].lastAddress == kDefaultLastAddress);

// Copies SettingsChecksum as it stands and does not work it out, so a caller that changed a field
// must store a new SettingsSum result there first. The order of the list is the file layout and
// has to match the indexes in fromBytes; a DeviceLength of 4000h becomes 00 at byte 7 and 40h at
// byte 8.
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

// Takes each byte unchecked, neither comparing the checksum nor limiting a value to its range, so
// bytes() on the result gives back the same 18 bytes.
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
  // Stops before the last byte, because the stored checksum must not count itself; the cast keeps
  // the low eight bits.
  return static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end() - 1, 0u));
}

}  // namespace kv
