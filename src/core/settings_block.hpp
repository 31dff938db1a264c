// The 18-byte settings record that outlives a run, as the program holds it and as DEFAULT.SYS
// stores it, with the values it takes when there is no valid DEFAULT.SYS.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <string_view>

#include "catalogue/baud_rates.hpp"

namespace kv {

inline constexpr std::size_t kSettingsSize = 18;

// The two working modes, switched by the "M" command and remembered in the settings.
enum class Mode : std::uint8_t { Eprom = 0, Pal = 1 };

// The EPROM type of the defaults, the 27128, and its last address: the programming window of
// the defaults covers the whole device.
inline constexpr std::uint8_t kDefaultEpromType = 8;
inline constexpr std::uint16_t kDefaultLastAddress = 0x3FFF;

struct SettingsBlock {
  std::uint8_t WorkMode = 0;  // a Mode; a DEFAULT.SYS byte other than 1 stands for EPROM mode
  std::uint8_t EpromType = kDefaultEpromType;
  std::uint8_t ComPort = 0;
  std::uint8_t BaudIndex = kDefaultBaudIndex;
  std::uint8_t Algorithm = 2;
  std::uint16_t DeviceAddress = 0x0000;
  std::uint16_t DeviceLength = kDefaultLastAddress + 1;
  std::uint16_t BufferAddress = 0x0000;
  std::uint8_t UserTimeUnit = 1;
  std::uint8_t UserPulseWidth = 1;
  std::uint8_t UserRetryCount = 25;
  std::uint8_t UserLastPulseWidth = 3;
  std::uint8_t PalType = 1;
  std::uint8_t PalBrand = 1;
  std::uint8_t SettingsChecksum = 0;

  Mode mode() const { return WorkMode == std::uint8_t(Mode::Pal) ? Mode::Pal : Mode::Eprom; }
  void setMode(Mode m) { WorkMode = static_cast<std::uint8_t>(m); }

  // The file image: fields in order, 16-bit values low byte first.
  std::array<std::uint8_t, kSettingsSize> bytes() const;
  static SettingsBlock fromBytes(std::span<const std::uint8_t, kSettingsSize> bytes);
  bool operator==(const SettingsBlock&) const = default;
};

// The names of the Algorithm (1-5), as the status panel shows them.
inline constexpr std::array<std::string_view, 5> AlgorithmNames = {"STANDARD", "INTEL", "FAST",
                                                                   "QUICK-PULSE", "USER DEFINED"};

// The sum of bytes 0-16 modulo 256: the checksum byte.
std::uint8_t SettingsSum(std::span<const std::uint8_t, kSettingsSize> bytes);

}  // namespace kv
