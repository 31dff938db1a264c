// The port table of the running program and the probe of the machine's own serial ports.
#include "platform/serial/port_table.hpp"

#include <fcntl.h>
#include <linux/serial.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <filesystem>

#include "platform/serial/posix_serial.hpp"
#include "platform/serial/serial_devices.hpp"

namespace kv {

namespace {

// Guards each index into slots_ that takes a caller's port number: cast to std::size_t, a port of
// -1 would become a huge index.
bool validPort(int port) {
  return port >= 0 && port < kPortCount;
}

// openError() returns a reference, so its answer for a port out of range needs a string that
// outlives the call.
const std::string kNoError;

}  // namespace

HostSerialPorts::HostSerialPorts(PortBindings bindings, ConsoleList consoles, ModemLines modemLines)
    : consoles_(std::move(consoles)), modemLines_(modemLines) {
  for (int port = 0; port < kPortCount; ++port)
    slots_[static_cast<std::size_t>(port)].binding =
        std::move(bindings[static_cast<std::size_t>(port)]);
}

HostSerialPorts::~HostSerialPorts() = default;

std::uint16_t HostSerialPorts::baseAddress(int port) const {
  if (!validPort(port)) return 0;
  const auto p = static_cast<std::size_t>(port);
  return slots_[p].binding.kind == PortBinding::Kind::Absent ? 0 : kStandardBases[p];
}

Uart* HostSerialPorts::uart(int port) {
  if (!validPort(port)) return nullptr;
  Slot& slot = slots_[static_cast<std::size_t>(port)];
  if (slot.binding.kind == PortBinding::Kind::Absent) return nullptr;
  // Only a device binding sets slot.device, so a factory's line is never reopened for failing.
  // close() empties slot.uart, which makes the next line open the port again; if that fails, the
  // slot stays empty and the next call tries once more.
  if (slot.device != nullptr && slot.device->lineFailed()) close(slot);
  if (!slot.uart && !open(port)) return nullptr;
  return slot.uart.get();
}

void HostSerialPorts::release(int port) {
  if (validPort(port)) close(slots_[static_cast<std::size_t>(port)]);
}

// One failure doesn't stop the loop: if COM1 and COM3 both fail, COM2 and COM4 are still opened
// and COM1's message is returned. COM3's stays in its slot for openError().
std::string HostSerialPorts::openAll() {
  std::string first;
  for (int port = 0; port < kPortCount; ++port) {
    const Slot& slot = slots_[static_cast<std::size_t>(port)];
    if (slot.binding.kind == PortBinding::Kind::Absent || slot.uart) continue;
    if (!open(port) && first.empty()) first = slot.error;
  }
  return first;
}

const std::string& HostSerialPorts::openError(int port) const {
  return validPort(port) ? slots_[static_cast<std::size_t>(port)].error : kNoError;
}

// Expects a valid port with a device binding; open() checks the kind before calling it.
std::unique_ptr<PosixSerialLine> HostSerialPorts::openDevice(int port) {
  Slot& slot = slots_[static_cast<std::size_t>(port)];
  const std::string& path = slot.binding.path;
  // Decided before the open: opening a console would already take its line over.
  if (isConsole(path, consoles_)) {
    slot.error = path + " is the system console, not a line for the programmer";
    return nullptr;
  }
  auto line = PosixSerialLine::open(path, slot.error);
  if (!line) return nullptr;
  // Without them every handshake would wait for a DSR that cannot come, and the programmer
  // would be blamed for it.
  if (modemLines_ == ModemLines::Required && !line->hasModemLines()) {
    slot.error = "COM" + std::to_string(port + 1) + " (" + path +
                 ") has no modem control lines (RTS, DTR, DSR); the programmer's handshake "
                 "needs them: connect it to a serial port or USB adapter with those lines";
    return nullptr;
  }
  // After a reopen the line gets its last divisor and frame back before a UART is built on it. On
  // a first open there is no format yet, and the line keeps the settings its own open gave it.
  if (slot.format) line->configure(*slot.format);
  return line;
}

bool HostSerialPorts::open(int port) {
  Slot& slot = slots_[static_cast<std::size_t>(port)];
  std::unique_ptr<SerialLine> line;
  PosixSerialLine* device = nullptr;
  slot.error.clear();
  if (slot.binding.kind == PortBinding::Kind::Device) {
    auto opened = openDevice(port);
    // Taken before the move, because the watcher may wrap the line and then only this pointer
    // still reaches the device's lineFailed() and format(). It doesn't own the line, so it is
    // valid only as long as the UART keeps the line alive.
    device = opened.get();
    line = std::move(opened);
  } else if (slot.binding.kind == PortBinding::Kind::Factory) {
    if (slot.binding.factory) line = slot.binding.factory();
    if (!line)
      slot.error = "COM" + std::to_string(port + 1) + ": the simulated programmer cannot start";
  }
  if (!line) {
    // An absent binding gets here with no line and no error text, and is not reported as a
    // failure.
    if (failureNote_ && !slot.error.empty()) failureNote_(port, slot.error);
    return false;
  }
  if (watcher_) line = watcher_(std::move(line), port);
  slot.uart = std::make_unique<Uart8250>(std::move(line));
  slot.device = device;
  return true;
}

void HostSerialPorts::close(Slot& slot) {
  // The format must be read before the reset below destroys the line. A device that has none
  // leaves the slot's earlier format in place.
  if (slot.device != nullptr && slot.device->format()) slot.format = slot.device->format();
  slot.device = nullptr;
  slot.uart.reset();
}

PortBindings probeSerialPorts(const SerialProbe& probe) {
  PortBindings bindings;
  if (!probe.consoles || !probe.isUart) return bindings;
  const ConsoleList consoles{probe.deviceDirectory, probe.consoles};
  for (int port = 0; port < kPortCount; ++port) {
    const std::filesystem::path path =
        std::filesystem::path(probe.deviceDirectory) / ("ttyS" + std::to_string(port));
    if (isConsole(path, consoles)) continue;
    // With an error code, exists() doesn't throw: a path that cannot be examined counts as not
    // there.
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) continue;
    if (!probe.isUart(path.string())) continue;
    bindings[static_cast<std::size_t>(port)] = PortBinding::device(path.string());
  }
  return bindings;
}

SerialProbe hostSerialProbe() {
  SerialProbe probe;
  probe.consoles = hostConsoleList().names;
  probe.isUart = isRealUart;
  return probe;
}

std::optional<std::string> usbLatencyAdvice(const std::string& devicePath,
                                            const std::filesystem::path& sysfsRoot) {
  // The name of the device node behind the path (/dev/serial/by-id/... names a link to it).
  std::error_code ec;
  // A link under by-id that leads to /dev/ttyUSB0 gives the file name ttyUSB0, which is what the
  // latency lookup takes. On failure canonical() returns an empty path, so the path as given is
  // used instead.
  std::filesystem::path node = std::filesystem::canonical(devicePath, ec);
  if (ec) node = devicePath;
  const auto timer = latencyTimerOf(node.filename().string(), sysfsRoot);
  // A timer of 16 ms gives advice, one of 1 ms none.
  if (!timer || timer->first <= 1) return std::nullopt;
  return devicePath + " is a USB serial adapter whose latency timer is " +
         std::to_string(timer->first) +
         " ms: every answer of the programmer waits for it. Set it to 1 ms: echo 1 | sudo tee " +
         timer->second.string();
}

bool isRealUart(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  serial_struct serial{};
  // A device that refuses the request, as a pseudo-terminal does, counts as no UART; the type is
  // looked at only after the request succeeded.
  const bool uart = ioctl(fd, TIOCGSERIAL, &serial) == 0 && serial.type != PORT_UNKNOWN;
  ::close(fd);
  return uart;
}

}  // namespace kv
