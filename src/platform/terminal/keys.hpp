// The keys as they reach the program, PC fashion: a key with a character gives its byte; an
// extended key gives 00h followed by its PC scan code. The key decoder produces these codes
// and the console kit reads them.
#pragma once

#include <cstdint>

namespace kv {

namespace key {
inline constexpr std::uint8_t Extended = 0x00;  // followed by a scan code
inline constexpr std::uint8_t Break = 0x03;     // Ctrl-C
inline constexpr std::uint8_t Backspace = 0x08;
inline constexpr std::uint8_t Enter = 0x0D;
inline constexpr std::uint8_t Esc = 0x1B;
}  // namespace key

// The scan codes of the extended keys the program reads; F1 to F10 are F1 + 0 to F1 + 9.
namespace scan {
inline constexpr std::uint8_t F1 = 0x3B;
inline constexpr std::uint8_t Home = 0x47;
inline constexpr std::uint8_t Up = 0x48;
inline constexpr std::uint8_t PgUp = 0x49;
inline constexpr std::uint8_t Left = 0x4B;
inline constexpr std::uint8_t Right = 0x4D;
inline constexpr std::uint8_t End = 0x4F;
inline constexpr std::uint8_t Down = 0x50;
inline constexpr std::uint8_t PgDn = 0x51;
inline constexpr std::uint8_t Ins = 0x52;
inline constexpr std::uint8_t Del = 0x53;
inline constexpr std::uint8_t CtrlLeft = 0x73;
inline constexpr std::uint8_t CtrlRight = 0x74;
inline constexpr std::uint8_t CtrlEnd = 0x75;
inline constexpr std::uint8_t CtrlPgDn = 0x76;
inline constexpr std::uint8_t CtrlHome = 0x77;
inline constexpr std::uint8_t CtrlPgUp = 0x84;
}  // namespace scan

}  // namespace kv
