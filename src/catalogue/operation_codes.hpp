// The codes of a device operation: the OperationCode of each command that talks to the
// programmer (its bit number is the OperationBit), and the ResultCode that the programmer's
// OperationReply carries. The command tables, the device operations and the simulated
// programmer all read them here.
#pragma once

#include <cstdint>

namespace kv {

namespace opcode {
inline constexpr std::uint8_t Read = 0x01;
inline constexpr std::uint8_t Write = 0x02;
inline constexpr std::uint8_t Verify = 0x04;
inline constexpr std::uint8_t SecurityFuse = 0x08;
inline constexpr std::uint8_t Blank = 0x10;
inline constexpr std::uint8_t Copy = 0x20;
inline constexpr std::uint8_t Erase = 0x40;
}  // namespace opcode

// The code of a command that does not talk to the programmer.
inline constexpr std::uint8_t kNoOperation = 0xFF;

namespace result {
inline constexpr std::uint8_t Ok = 0x00;
inline constexpr std::uint8_t Failed = 0xFF;
// The device faults, each with its own report, from FE down to FB.
inline constexpr std::uint8_t NoDevice = 0xFE;
inline constexpr std::uint8_t Reversed = 0xFD;
inline constexpr std::uint8_t NoMaster = 0xFC;
inline constexpr std::uint8_t NoTarget = 0xFB;
}  // namespace result

}  // namespace kv
