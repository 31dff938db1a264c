// The device operations (read, write, verify, blank check, copy, erase, security fuse) and
// their result report on rows 23-24.
#pragma once

#include <array>
#include <string_view>

#include "link/serial_driver.hpp"

namespace kv {

// The report of each LinkStatus; an aborted operation shows nothing.
inline constexpr std::array<std::string_view, 6> LinkStatusMessage = {
    "",
    "\aCommunication time out !!\r\n",
    "",
    "\aIllegal data to be received !!\r\n",
    "\aCommunication error !!\r\n",
    kNoPortMessage,
};

// The reports of result codes FE, FD, FC and FB, in that order.
inline constexpr std::array<std::string_view, 4> FailureMessage = {
    "Device not found !!\r\n",
    "Reverse insert on socket !!\r\n",
    "Master device not found !!\r\n",
    "Copyed device not found !!\r\n",
};

// The outcome in the report's first row for result code FF, between the operation's name and
// the dots: "...  VERIFY ERROR  ...  ".
inline constexpr std::string_view kFailedOutcome = " ERROR  ";

// The second row of a report for result code FF (PAL mode, EPROM mode), and the report of a
// result code that the programmer is not known to send (its two digits and " !!" follow).
inline constexpr std::string_view kInputLineReport = "\aInput line :";
inline constexpr std::string_view kErrorDeviceReport = "\aError device :";
inline constexpr std::string_view kUnknownResultReport = "\aUnknown result code ";

class Machine;

void ReadFromDevice(Machine& m);
void SendToDevice(Machine& m);
void RunDeviceCommand(Machine& m);
void ShowOperationResult(Machine& m);

}  // namespace kv
