// The EPROM-mode "A" command: device address, length and buffer address of the programming
// window, each typed in its place in the status panel and checked.
#pragma once

#include <string_view>

namespace kv {

// A refused length: one that makes the window run past the device or past FFFF. A refused
// address (or buffer address) is told with the fields' kAddressError.
inline constexpr std::string_view kLengthError = "\aLength out of range or conflict\r\n";

class Machine;

void SetProgrammingWindow(Machine& m);
// The window over the whole current device: address 0, length LastAddress + 1 in 16 bits (0,
// that is 65,536, for the 64 KiB types), buffer address 0.
void SetWholeDeviceWindow(Machine& m);

}  // namespace kv
