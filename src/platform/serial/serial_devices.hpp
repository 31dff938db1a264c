// The serial devices of this machine as the kernel lists them in sysfs, with what /dev says
// about each (its by-id names, whether this user may open it): for --list-ports, for the names
// the port options take, and for the messages about a device that cannot be opened. Only sysfs
// is read and /dev looked at (stat, readlink, access): no device is ever opened.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/reserved_devices.hpp"

namespace kv {

// Where to look: the machine's own /sys and /dev, or a made-up tree in the tests.
struct DeviceTree {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path devices = "/dev";
};

struct SerialDevice {
  std::string name;            // as the kernel names it: ttyUSB0
  std::filesystem::path node;  // /dev/ttyUSB0
  bool nodeExists = false;
  std::vector<std::filesystem::path> byId;  // the /dev/serial/by-id/... names of the node
  std::string driver;                       // ftdi_sio, cp210x, cdc_acm, serial ...
  std::string uart;                         // an on-board port's UART (16550A), where known
  std::string usbId;                        // vendor:product (0403:6001), where sysfs has it
  std::string product;                      // the USB device's product text
  std::optional<int> latencyTimer_ms;       // a USB adapter's latency timer, where it has one
  bool console = false;                     // the system console: never taken as a port
  bool mayOpen = false;                     // this user may read and write it
  std::string access;                       // when not: what would let the user open it
};

struct SerialDeviceList {
  std::vector<SerialDevice> devices;  // in name order, ttyS2 before ttyS10
  // The on-board ports that the kernel lists without a UART behind them (type 0), left out.
  int withoutUart = 0;
};

// Every tty of the class directory that has a device behind it. `consoles` tells the system's
// consoles (its device directory should be the tree's).
SerialDeviceList listSerialDevices(const DeviceTree& tree, const ConsoleList& consoles);

// The /dev/serial/by-id names in `devices`, each with the name of the device node it leads to
// (usb-FTDI_FT232R_USB_UART_A1-if00-port0 and ttyUSB0), in name order.
std::vector<std::pair<std::filesystem::path, std::string>> serialNamesById(
    const std::filesystem::path& devices);

// A port's device as the options name it: a name without a directory is the device of that
// name in `devices` (ttyUSB0: /dev/ttyUSB0), or its by-id name where only that exists; a path
// stays as it is.
std::string serialDevicePath(const std::string& name,
                             const std::filesystem::path& devices = "/dev");

// A USB adapter's latency timer in sysfs, in milliseconds, and the file that holds it; nothing
// for a device without one, or one that cannot be read.
std::optional<std::pair<int, std::filesystem::path>> latencyTimerOf(
    const std::string& name, const std::filesystem::path& sysfs);

// What would let this user open the device `st` describes: the group that its mode lets read
// and write ("the user must be in the dialout group: sudo usermod -aG dialout $USER, then log
// in again"), a login that has not taken up a group given since, or only its owner.
std::string accessAdvice(const struct stat& st);

}  // namespace kv
