// --list-ports: the serial devices of this machine, one line each, as a user picks the port to
// name with --com1 ... --com4 (or KV5136_COM1 ...): the device, its by-id names, the driver,
// the USB adapter, its latency timer, and whether this user may open it. Made from sysfs and
// stat alone: listing opens no device.
#pragma once

#include <string>

#include "platform/serial/serial_devices.hpp"

namespace kv {

std::string PortListText(const SerialDeviceList& list);

}  // namespace kv
