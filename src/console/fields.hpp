// The input field for a 16-bit hexadecimal value and the digit conversion that the type-code
// fields share. A field echoes what it accepts at the cursor, ignores what does not fit,
// takes back with Backspace, finishes with Enter and cancels with Esc.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "console/console.hpp"

namespace kv {

class Machine;

// The message of an address that the field's caller refuses: one that makes the programming
// window run past the device or past FFFF, or a print's end address below its start.
inline constexpr std::string_view kAddressError = "\aAddress out of range or conflict\r\n";

// Up to four hexadecimal digits at the cursor; nothing when cancelled with Esc.
std::optional<std::uint16_t> HexWordField(Machine& m);
// The decimal value of digits 0 to k (at most the last four of them).
unsigned DigitsValue(const DigitBuffer& digits, int k);

}  // namespace kv
