// The text of --list-ports.
#include "app/port_list.hpp"

namespace kv {

namespace {

// Whether and how the device may be taken as a port.
std::string UseText(const SerialDevice& d) {
  if (d.console) return "the system console, never taken as a port";
  if (!d.nodeExists) return "no device node " + d.node.string();
  if (d.mayOpen) return "this user may open it";
  return "this user may not open it: " + d.access;
}

std::string DeviceLine(const SerialDevice& d) {
  std::string line = "  " + d.node.string() + ":";
  std::string sep = " ";
  const auto add = [&line, &sep](const std::string& field) {
    line += sep + field;
    sep = ", ";
  };
  for (const auto& name : d.byId) add(name.string());
  if (!d.driver.empty()) add("driver " + d.driver);
  if (!d.uart.empty()) add("UART " + d.uart);
  if (!d.usbId.empty()) add("USB " + d.usbId + (d.product.empty() ? "" : " \"" + d.product + "\""));
  if (d.latencyTimer_ms) add("latency timer " + std::to_string(*d.latencyTimer_ms) + " ms");
  add(UseText(d));
  return line + "\n";
}

}  // namespace

std::string PortListText(const SerialDeviceList& list) {
  std::string text;
  if (list.devices.empty()) {
    text = "No serial device is listed in /sys/class/tty.\n";
  } else {
    text =
        "Serial devices (--com1 ... --com4 take the path, a by-id name, or the name alone as "
        "in --com1 ttyUSB0):\n";
    for (const SerialDevice& d : list.devices) text += DeviceLine(d);
  }
  if (list.withoutUart > 0) {
    // Built piece by piece, clear of g++ 12's false -Wrestrict on a literal before a string.
    text += '(';
    text += std::to_string(list.withoutUart);
    text += " more on-board ports that have no UART behind them are not shown)\n";
  }
  return text;
}

}  // namespace kv
