// COM1-COM4 of the running program. Each port is bound at start-up to nothing, a serial device
// or a line made by a factory (the simulated programmer). A present port reports its standard
// base address; its UART is opened on first use and opened afresh after release() or once its
// device has failed. The probe finds this machine's own ports when no port is bound by hand.
#pragma once

#include <array>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/reserved_devices.hpp"
#include "platform/serial/serial_ports.hpp"
#include "platform/serial/uart.hpp"

namespace kv {

class PosixSerialLine;

struct PortBinding {
  using LineFactory = std::function<std::unique_ptr<SerialLine>()>;
  enum class Kind { Absent, Device, Factory };

  Kind kind = Kind::Absent;
  std::string path;     // Kind::Device: any serial device path, /dev/serial/by-id/... included
  LineFactory factory;  // Kind::Factory: makes the line each time the port is opened

  static PortBinding absent() { return {}; }
  static PortBinding device(std::string path) { return {Kind::Device, std::move(path), {}}; }
  static PortBinding simulated(LineFactory factory) {
    return {Kind::Factory, {}, std::move(factory)};
  }
};

using PortBindings = std::array<PortBinding, kPortCount>;

// Whether a serial device must have modem lines to be taken as a port. The programmer's
// handshake needs them; only the port table's own tests take a pseudo-terminal, which carries
// characters alone, for a device.
enum class ModemLines { Required, NotRequired };

class HostSerialPorts final : public SerialPorts {
 public:
  // A device that leads to one of `consoles` is never opened (see reserved_devices.hpp). A
  // device without modem lines is closed again at once and refused, with the reason.
  explicit HostSerialPorts(PortBindings bindings, ConsoleList consoles = hostConsoleList(),
                           ModemLines modemLines = ModemLines::Required);
  ~HostSerialPorts() override;
  HostSerialPorts(const HostSerialPorts&) = delete;
  HostSerialPorts& operator=(const HostSerialPorts&) = delete;

  // kStandardBases for a bound port, 0 for an absent one (or a port number out of range).
  std::uint16_t baseAddress(int port) const override;
  // The UART of a bound port; nullptr when the port is absent or its device cannot be opened
  // now (openError() says why). A device that has failed is closed and opened again here, with
  // the divisor and frame it last had. The pointer stays valid until the next uart() or
  // release() of the same port: take it once per driver call.
  Uart* uart(int port) override;
  // Closes the port's device (DTR and RTS off) so that the next uart() opens it again.
  void release(int port) override;

  // Opens every bound port that is not open yet, at start-up; returns the first failure's
  // message (it names the device), or an empty string when every port is open.
  std::string openAll();
  // Every line opened from now on is handed to `watch`, which gives back the line to use (the
  // line trace wraps it). Set it before openAll().
  using LineWatcher =
      std::function<std::unique_ptr<SerialLine>(std::unique_ptr<SerialLine> line, int port)>;
  void watchLines(LineWatcher watch) { watcher_ = std::move(watch); }
  // Every open of a port that fails from now on is told to `note`, with why (the line trace
  // names it).
  using FailureNote = std::function<void(int port, const std::string& why)>;
  void noteFailures(FailureNote note) { failureNote_ = std::move(note); }
  // Why the port's last open failed; empty after a successful one.
  const std::string& openError(int port) const;

 private:
  struct Slot {
    PortBinding binding;
    std::unique_ptr<Uart8250> uart;
    PosixSerialLine* device = nullptr;  // the line inside uart, when it is a serial device
    std::optional<LineFormat> format;   // kept across a re-open
    std::string error;
  };

  bool open(int port);
  // The line of a device binding, or nullptr with slot.error set.
  std::unique_ptr<PosixSerialLine> openDevice(int port);
  void close(Slot& slot);

  std::array<Slot, kPortCount> slots_;
  ConsoleList consoles_;
  ModemLines modemLines_;
  LineWatcher watcher_;
  FailureNote failureNote_;
};

// Where the probe looks. Tests give a directory of plain files, a console list and a UART check
// of their own; hostSerialProbe() gives the real ones.
struct SerialProbe {
  std::string deviceDirectory = "/dev";
  // The active kernel consoles ("tty0 ttyS0"); nullopt when the list cannot be read, and then
  // no port is taken, since any of them might be the console.
  std::optional<std::string> consoles;
  std::function<bool(const std::string& path)> isUart;
};

// COM1-COM4 = ttyS0-ttyS3 of the device directory where the device exists, does not lead to a
// console of the device directory and the list (skipped before anything opens it: a server's
// serial console is never taken over) and passes the UART check; every other port is absent.
PortBindings probeSerialPorts(const SerialProbe& probe);

// The probe of this machine: /dev, the console list of hostConsoleList() and isRealUart.
SerialProbe hostSerialProbe();

// For a USB serial adapter whose latency timer (in sysfs under `sysfsRoot`, /sys on this
// machine) holds more than 1 ms: what to tell the user before the screen starts, with the one
// line that sets it to 1 ms. Every answer of the programmer waits for the timer. Nothing for
// any other device, or when the timer cannot be read. Only sysfs is read; the device itself
// is not touched.
std::optional<std::string> usbLatencyAdvice(const std::string& devicePath,
                                            const std::filesystem::path& sysfsRoot = "/sys");

// Whether the kernel reports a UART behind the device (TIOCGSERIAL type other than
// PORT_UNKNOWN). Opens the device without waiting for carrier and closes it again.
bool isRealUart(const std::string& path);

}  // namespace kv
