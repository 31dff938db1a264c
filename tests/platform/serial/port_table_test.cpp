// The port table of the running program and the probe of the machine's serial ports. The probe
// only ever sees a temporary directory of plain files, a console list and a UART check made up
// here: the machine's own ttyS devices are never touched.
#include "platform/serial/port_table.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>

#include "platform/pty_pair.hpp"
#include "platform/serial/posix_serial.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;
using namespace uart;
using test::PtyPair;

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "kv5136-ports-XXXXXX").string();
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ec;
    if (!path_.empty()) fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// A line that only records what reaches it.
class RecordingLine final : public SerialLine {
 public:
  explicit RecordingLine(std::vector<std::uint8_t>& sent) : sent_(sent) {}
  void configure(LineFormat) override {}
  void setModemControl(bool, bool) override {}
  std::uint8_t modemStatus() override { return MSR_DSR; }
  std::uint8_t lineStatus() override { return LSR_THRE; }
  std::uint8_t receive() override { return 0; }
  void transmit(std::uint8_t ch) override { sent_.push_back(ch); }

 private:
  std::vector<std::uint8_t>& sent_;
};

struct CountingFactory {
  int made = 0;
  std::vector<std::uint8_t> sent;
  PortBinding binding() {
    return PortBinding::simulated([this] {
      ++made;
      return std::make_unique<RecordingLine>(sent);
    });
  }
};

TEST(SerialProbe, FindsTheUartsThatAreNotConsoles) {
  struct Case {
    const char* name;
    std::vector<std::string> files;  // in the device directory
    std::optional<std::string> consoles;
    std::set<std::string> notUarts;  // files that fail the UART check
    std::array<bool, kPortCount> present;
    std::vector<std::string> checked;  // what the UART check was asked about, in order
  };
  const std::vector<Case> kCases = {
      {"the console is skipped, a non-UART is absent",
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3"},
       "tty0 ttyS0\n",
       {"ttyS3"},
       {false, true, true, false},
       {"ttyS1", "ttyS2", "ttyS3"}},
      {"missing devices are absent",
       {"ttyS1", "ttyS3", "ttyUSB0"},
       "tty0\n",
       {},
       {false, true, false, true},
       {"ttyS1", "ttyS3"}},
      {"console names match whole words only",
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3"},
       "ttyS10 hvc0\n",
       {},
       {true, true, true, true},
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3"}},
      {"every port a console",
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3"},
       "ttyS0 ttyS1 ttyS2 ttyS3",
       {},
       {false, false, false, false},
       {}},
      {"no console list: nothing is taken",
       {"ttyS0", "ttyS1", "ttyS2", "ttyS3"},
       std::nullopt,
       {},
       {false, false, false, false},
       {}},
  };
  for (const Case& c : kCases) {
    TempDirectory dir;
    ASSERT_FALSE(dir.path().empty());
    for (const std::string& file : c.files) std::ofstream(dir.path() / file) << "";

    std::vector<std::string> checked;  // file names
    SerialProbe probe;
    probe.deviceDirectory = dir.path().string();
    probe.consoles = c.consoles;
    probe.isUart = [&](const std::string& path) {
      const std::string file = fs::path(path).filename().string();
      checked.push_back(file);
      return c.notUarts.count(file) == 0;
    };
    const PortBindings ports = probeSerialPorts(probe);
    // A console is skipped before anything looks at it.
    EXPECT_EQ(checked, c.checked) << c.name;

    for (int port = 0; port < kPortCount; ++port) {
      const auto& binding = ports[static_cast<std::size_t>(port)];
      const std::string device = (dir.path() / ("ttyS" + std::to_string(port))).string();
      if (c.present[static_cast<std::size_t>(port)]) {
        EXPECT_EQ(binding.kind, PortBinding::Kind::Device) << c.name << ", COM" << port + 1;
        EXPECT_EQ(binding.path, device) << c.name;
      } else {
        EXPECT_EQ(binding.kind, PortBinding::Kind::Absent) << c.name << ", COM" << port + 1;
      }
    }
  }
}

// The probe's console check is the one an explicit name gets: a port whose device is a listed
// console under another name is skipped as well.
TEST(SerialProbe, APortThatLeadsToAListedConsoleIsSkipped) {
  TempDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  for (const char* file : {"ttyS0", "ttyS1", "ttyS3", "hvc0"})
    std::ofstream(dir.path() / file) << "";
  fs::create_symlink(dir.path() / "hvc0", dir.path() / "ttyS2");
  std::vector<std::string> checked;
  SerialProbe probe;
  probe.deviceDirectory = dir.path().string();
  probe.consoles = "hvc0\n";
  probe.isUart = [&](const std::string& path) {
    checked.push_back(fs::path(path).filename().string());
    return true;
  };
  const PortBindings ports = probeSerialPorts(probe);
  EXPECT_EQ(checked, (std::vector<std::string>{"ttyS0", "ttyS1", "ttyS3"}));
  EXPECT_EQ(ports[2].kind, PortBinding::Kind::Absent);
  EXPECT_EQ(ports[3].kind, PortBinding::Kind::Device);
}

// A port named on the command line that leads to a console is refused before anything opens
// it: the console's line keeps its settings. Pseudo-terminals and a plain file stand in for
// the consoles of a made-up device directory.
TEST(HostSerialPorts, AConsoleIsRefusedWithoutBeingOpened) {
  PtyPair console;
  PtyPair other;
  if (!console.ok() || !other.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  TempDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  std::ofstream(dir.path() / "console") << "";
  fs::create_symlink(console.path(), dir.path() / "ttyS0");
  fs::create_symlink(console.path(), dir.path() / "by-id");
  const ConsoleList consoles{dir.path(), "tty0 ttyS0\n"};
  const auto before = test::termiosOf(console.master());
  ASSERT_TRUE(before.has_value());

  for (const fs::path& path : {dir.path() / "console", dir.path() / "ttyS0",
                               fs::path(console.path()), dir.path() / "by-id"}) {
    HostSerialPorts ports({PortBinding::device(path.string()), {}, {}, {}}, consoles);
    EXPECT_EQ(ports.openAll(),
              path.string() + " is the system console, not a line for the programmer");
    EXPECT_EQ(ports.uart(0), nullptr) << path;
  }
  const auto after = test::termiosOf(console.master());
  ASSERT_TRUE(after.has_value());
  EXPECT_EQ(after->c_ospeed, before->c_ospeed) << "the console's line was set up";
  EXPECT_EQ(after->c_cflag, before->c_cflag) << "the console's line was set up";

  HostSerialPorts ports({PortBinding::device(other.path()), {}, {}, {}}, consoles,
                        ModemLines::NotRequired);
  EXPECT_EQ(ports.openAll(), "");
}

TEST(HostSerialPorts, BaseAddressesFollowTheBindings) {
  CountingFactory simulator;
  HostSerialPorts ports({PortBinding::absent(), simulator.binding(),
                         PortBinding::device("/nonexistent-kv5136/ttyUSB0"),
                         PortBinding::absent()});
  EXPECT_EQ(ports.baseAddress(0), 0);
  EXPECT_EQ(ports.baseAddress(1), 0x2F8);
  EXPECT_EQ(ports.baseAddress(2), 0x3E8) << "a bound device counts as present even before it opens";
  EXPECT_EQ(ports.baseAddress(3), 0);
  EXPECT_EQ(ports.baseAddress(-1), 0);
  EXPECT_EQ(ports.baseAddress(4), 0);

  EXPECT_EQ(ports.uart(0), nullptr);
  EXPECT_EQ(ports.uart(-1), nullptr);
  EXPECT_EQ(ports.uart(4), nullptr);
  EXPECT_EQ(simulator.made, 0) << "nothing is opened before it is used";

  EXPECT_EQ(ports.uart(2), nullptr);
  EXPECT_NE(ports.openError(2).find("/nonexistent-kv5136/ttyUSB0"), std::string::npos)
      << ports.openError(2);
}

TEST(HostSerialPorts, AFactoryLineIsMadeOnFirstUseAndAfreshAfterRelease) {
  CountingFactory simulator;
  HostSerialPorts ports({simulator.binding(), {}, {}, {}});
  Uart* first = ports.uart(0);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(ports.uart(0), first);
  EXPECT_EQ(simulator.made, 1);
  first->writeRegister(THR, 'K');
  EXPECT_EQ(simulator.sent, std::vector<std::uint8_t>{'K'});

  ports.release(0);
  ASSERT_NE(ports.uart(0), nullptr);
  EXPECT_EQ(simulator.made, 2);
}

TEST(HostSerialPorts, AFactoryThatMakesNothingIsAnOpenError) {
  HostSerialPorts ports(
      {PortBinding::simulated([] { return std::unique_ptr<SerialLine>(); }), {}, {}, {}});
  EXPECT_EQ(ports.uart(0), nullptr);
  EXPECT_FALSE(ports.openError(0).empty());
  EXPECT_FALSE(ports.openAll().empty());
}

TEST(HostSerialPorts, OpenAllReportsTheFirstDeviceThatCannotBeOpened) {
  PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  CountingFactory simulator;
  HostSerialPorts ports({simulator.binding(),
                         PortBinding::device("/nonexistent-kv5136/ttyUSB1"),
                         {},
                         PortBinding::device(pty.path())},
                        hostConsoleList(), ModemLines::NotRequired);
  const std::string error = ports.openAll();
  EXPECT_EQ(error.rfind("Cannot open /nonexistent-kv5136/ttyUSB1: ", 0), 0u) << error;
  EXPECT_EQ(simulator.made, 1);
  EXPECT_NE(ports.uart(0), nullptr);
  EXPECT_EQ(simulator.made, 1) << "opened once at start-up";

  // The device stays held from start-up on: another program is kept out.
  HostSerialPorts other({PortBinding::device(pty.path()), {}, {}, {}}, hostConsoleList(),
                        ModemLines::NotRequired);
  EXPECT_EQ(other.openAll(), pty.path() + " is in use by another program");

  HostSerialPorts notSerial({PortBinding::device("/dev/null"), {}, {}, {}});
  EXPECT_EQ(notSerial.openAll(), "/dev/null is not a serial device");
  HostSerialPorts none({});
  EXPECT_EQ(none.openAll(), "");
}

// A pseudo-terminal stands for every device whose modem lines cannot be set or read (a bridge,
// a driver without modem control): refused when it is opened, at start-up and at every open
// after, with the reason, told to the failure note too, and closed again at once.
TEST(HostSerialPorts, ADeviceWithoutModemLinesIsRefusedWithTheReason) {
  PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  HostSerialPorts ports({PortBinding::absent(), PortBinding::device(pty.path()), {}, {}});
  std::vector<std::string> noted;
  ports.noteFailures([&noted](int port, const std::string& why) {
    noted.push_back("COM" + std::to_string(port + 1) + ": " + why);
  });
  const std::string why = "COM2 (" + pty.path() +
                          ") has no modem control lines (RTS, DTR, DSR); the programmer's "
                          "handshake needs them: connect it to a serial port or USB adapter "
                          "with those lines";
  EXPECT_EQ(ports.openAll(), why);
  EXPECT_EQ(ports.uart(1), nullptr);
  EXPECT_EQ(ports.openError(1), why);
  EXPECT_EQ(ports.baseAddress(1), kStandardBases[1]) << "the port is there; its device is not";
  EXPECT_EQ(noted, (std::vector<std::string>{"COM2: " + why, "COM2: " + why}));

  HostSerialPorts after({PortBinding::device(pty.path()), {}, {}, {}}, hostConsoleList(),
                        ModemLines::NotRequired);
  EXPECT_EQ(after.openAll(), "") << "the refused device was left open";
}

TEST(HostSerialPorts, ADeviceIsOpenedAgainAfterRelease) {
  PtyPair pty;
  if (!pty.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  HostSerialPorts ports({PortBinding::device(pty.path()), {}, {}, {}}, hostConsoleList(),
                        ModemLines::NotRequired);
  ASSERT_EQ(ports.openAll(), "");
  ports.release(0);
  Uart* again = ports.uart(0);
  ASSERT_NE(again, nullptr) << ports.openError(0) << " (the old device must be closed first)";
  again->writeRegister(THR, 'R');
  EXPECT_EQ(pty.take(1), std::vector<std::uint8_t>{'R'});
}

TEST(HostSerialPorts, AFailedDeviceIsOpenedAgainWithItsLastFormat) {
  // The port is bound to a stable name (as /dev/serial/by-id/... is), and the adapter behind it
  // goes away and comes back as another device.
  TempDirectory dir;
  ASSERT_FALSE(dir.path().empty());
  auto gone = std::make_unique<PtyPair>();
  PtyPair back;
  if (!gone->ok() || !back.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
  const fs::path name = dir.path() / "usb-KV5136-if00";
  fs::create_symlink(gone->path(), name);

  HostSerialPorts ports({PortBinding::device(name.string()), {}, {}, {}}, hostConsoleList(),
                        ModemLines::NotRequired);
  Uart* uart = ports.uart(0);
  ASSERT_NE(uart, nullptr) << ports.openError(0);
  // 2400 baud, 7 data bits, odd parity, 1 stop bit.
  uart->writeRegister(LCR, 0x80);
  uart->writeRegister(DLL, 0x30);
  uart->writeRegister(DLM, 0x00);
  uart->writeRegister(LCR, 0x0A);

  gone.reset();
  EXPECT_EQ(uart->readRegister(LSR) & (LSR_BI | LSR_FE), LSR_BI | LSR_FE);
  fs::remove(name);
  fs::create_symlink(back.path(), name);

  Uart* reopened = ports.uart(0);
  ASSERT_NE(reopened, nullptr) << ports.openError(0);
  const auto t = test::termiosOf(reopened->waitDescriptor());
  ASSERT_TRUE(t.has_value());
  EXPECT_EQ(t->c_ospeed, 2400u);
  reopened->writeRegister(THR, 'Q');
  EXPECT_EQ(back.take(1), std::vector<std::uint8_t>{'Q'});
}

// The latency timer of USB adapters, in a made-up sysfs: named when above 1 ms, with the line
// that sets it, whether the adapter is named by its node or by a link to it; nothing for 1 ms,
// for a device without a timer, or for a timer that cannot be read.
TEST(UsbLatencyAdvice, NamesASlowTimerWithItsFix) {
  TempDirectory dir;
  const fs::path sys = dir.path() / "sys";
  const auto timer = [&](const fs::path& folder, const std::string& text) {
    fs::create_directories(folder);
    std::ofstream(folder / "latency_timer") << text;
  };
  timer(sys / "bus/usb-serial/devices/ttyUSB7", "16\n");
  timer(sys / "bus/usb-serial/devices/ttyUSB8", "1\n");
  timer(sys / "class/tty/ttyUSB9/device", "4\n");
  timer(sys / "bus/usb-serial/devices/ttyUSB6", "fast\n");
  const fs::path dev = dir.path() / "dev";
  fs::create_directories(dev / "serial/by-id");
  std::ofstream(dev / "ttyUSB7") << "";
  fs::create_symlink(dev / "ttyUSB7", dev / "serial/by-id/usb-FTDI-if00-port0");

  const std::string fix7 =
      " is a USB serial adapter whose latency timer is 16 ms: every answer of the programmer "
      "waits for it. Set it to 1 ms: echo 1 | sudo tee " +
      (sys / "bus/usb-serial/devices/ttyUSB7/latency_timer").string();
  EXPECT_EQ(usbLatencyAdvice((dev / "ttyUSB7").string(), sys), (dev / "ttyUSB7").string() + fix7);
  const std::string byId = (dev / "serial/by-id/usb-FTDI-if00-port0").string();
  EXPECT_EQ(usbLatencyAdvice(byId, sys), byId + fix7);
  EXPECT_EQ(usbLatencyAdvice("/dev/ttyUSB9", sys),
            "/dev/ttyUSB9 is a USB serial adapter whose latency timer is 4 ms: every answer of the "
            "programmer waits for it. Set it to 1 ms: echo 1 | sudo tee " +
                (sys / "class/tty/ttyUSB9/device/latency_timer").string());
  EXPECT_EQ(usbLatencyAdvice("/dev/ttyUSB8", sys), std::nullopt);
  EXPECT_EQ(usbLatencyAdvice("/dev/ttyUSB6", sys), std::nullopt);
  EXPECT_EQ(usbLatencyAdvice("/dev/ttyACM0", sys), std::nullopt);
}

}  // namespace
}  // namespace kv
