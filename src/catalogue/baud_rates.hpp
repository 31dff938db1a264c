// The link's eleven baud rates by BaudIndex, as the option screens offer them and the status
// panels show them, each with its divisor of the UART clock. A BaudIndex past the table (only a
// hand-made DEFAULT.SYS carries one) runs the line at the default rate.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/serial/uart.hpp"

namespace kv {

struct BaudRate {
  std::string_view name;  // as the screens show it
  std::uint16_t divisor;  // of the 115,200 Hz UART clock
};

inline constexpr std::array<BaudRate, 11> BaudTable = {{
    {"75", 0x0600},
    {"150", 0x0300},
    {"300", 0x0180},
    {"600", 0x00C0},
    {"1200", 0x0060},
    {"1800", 0x0040},
    {"2400", 0x0030},
    {"3600", 0x0020},
    {"4800", 0x0018},
    {"7200", 0x0010},
    {"9600", 0x000C},
}};

// 9600 baud.
inline constexpr std::uint8_t kDefaultBaudIndex = 10;

// The rate in bits per second.
constexpr unsigned BaudOf(const BaudRate& rate) {
  return LineFormat{rate.divisor}.baud();
}

// The table entry of a BaudIndex, the default rate for one past the table.
constexpr const BaudRate& BaudRateOf(std::uint8_t baudIndex) {
  return BaudTable[baudIndex < BaudTable.size() ? baudIndex : kDefaultBaudIndex];
}

// The names alone, for the status panels' list output.
inline constexpr std::array<std::string_view, BaudTable.size()> BaudRateNames = [] {
  std::array<std::string_view, BaudTable.size()> names{};
  for (std::size_t i = 0; i < BaudTable.size(); ++i) names[i] = BaudTable[i].name;
  return names;
}();

}  // namespace kv
