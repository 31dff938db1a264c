// The 18-byte settings record that outlives a run, and its file DEFAULT.SYS: loaded once at
// start-up (any bad file gives the defaults, silently) and written only by the "I" command.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace kv {

class Machine;

inline constexpr std::size_t kSettingsSize = 18;

struct SettingsBlock {
  std::uint8_t WorkMode = 0;  // 0 EPROM mode, 1 PAL mode
  std::uint8_t EpromType = 8;
  std::uint8_t ComPort = 0;
  std::uint8_t BaudIndex = 10;
  std::uint8_t Algorithm = 2;
  std::uint16_t DeviceAddress = 0x0000;
  std::uint16_t DeviceLength = 0x4000;
  std::uint16_t BufferAddress = 0x0000;
  std::uint8_t UserTimeUnit = 1;
  std::uint8_t UserPulseWidth = 1;
  std::uint8_t UserRetryCount = 25;
  std::uint8_t UserLastPulseWidth = 3;
  std::uint8_t PalType = 1;
  std::uint8_t PalBrand = 1;
  std::uint8_t SettingsChecksum = 0;

  // The file image: fields in order, 16-bit values low byte first.
  std::array<std::uint8_t, kSettingsSize> bytes() const;
  static SettingsBlock fromBytes(std::span<const std::uint8_t, kSettingsSize> bytes);
  bool operator==(const SettingsBlock&) const = default;
};

// The sum of bytes 0-16 modulo 256: the checksum byte.
std::uint8_t SettingsSum(std::span<const std::uint8_t, kSettingsSize> bytes);

// Reads DEFAULT.SYS from the current directory into the settings, or applies the defaults
// (keeping the port that the start-up scan chose).
void LoadSettings(Machine& machine);
// The "I" command: writes the settings to DEFAULT.SYS, asking before it replaces one.
void SaveDefaults(Machine& machine);

}  // namespace kv
