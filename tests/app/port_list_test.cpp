// The machine's serial devices as sysfs and /dev tell of them, on a made-up tree: the sysfs of
// an FTDI adapter with its latency timer, a CP210x, two on-board 8250 ports (one the system
// console), a port without a UART and a virtual terminal, and a /dev of plain files with the
// modes and groups of device nodes. Nothing in the tree is ever opened: an inotify watch on
// the device directories proves it. The machine's own devices are never looked at.
#include "platform/serial/serial_devices.hpp"

#include <grp.h>
#include <sys/inotify.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "app/port_list.hpp"
#include "platform/serial/posix_serial.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

namespace fs = std::filesystem;

// The gid of a group of this machine's user database, or -1.
int GroupId(const char* name) {
  const group* g = ::getgrnam(name);
  return g != nullptr ? static_cast<int>(g->gr_gid) : -1;
}

class FakeTree {
 public:
  FakeTree() {
    // Readable for every user: one test looks at it as nobody.
    fs::permissions(dir_.path(), fs::perms::owner_all | fs::perms::group_read |
                                     fs::perms::group_exec | fs::perms::others_read |
                                     fs::perms::others_exec);
    const fs::path usb = sys() / "devices/pci0000:00/0000:00:14.0/usb1";
    usbAdapter(usb / "1-1", "0403", "6001", "FT232R USB UART", "ttyUSB0", "ftdi_sio", "16");
    usbAdapter(usb / "1-2", "10c4", "ea60", "CP2102 USB to UART Bridge Controller", "ttyUSB1",
               "cp210x", "");
    onBoardPort("00:01", "ttyS0", "4");
    onBoardPort("00:02", "ttyS1", "4");
    ghostPort("ttyS2");
    fs::create_directories(sys() / "devices/virtual/tty/tty1");
    fs::create_directory_symlink("../../devices/virtual/tty/tty1", sys() / "class/tty/tty1");

    node("console", 0600, 0);
    node("ttyS0", 0620, GroupId("tty"));
    node("ttyS1", 0660, GroupId("dialout"));
    node("ttyUSB0", 0660, GroupId("dialout"));
    node("ttyUSB1", 0660, GroupId("plugdev"));
    fs::create_directories(dev() / "serial/by-id");
    fs::create_symlink("../../ttyUSB0", byId());
  }

  const fs::path& root() const { return dir_.path(); }
  fs::path sys() const { return dir_.path() / "sys"; }
  fs::path dev() const { return dir_.path() / "dev"; }
  fs::path byId() const {
    return dev() / "serial/by-id/usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0";
  }
  DeviceTree tree() const { return {sys(), dev()}; }
  ConsoleList consoles() const { return {dev(), "ttyS0"}; }

 private:
  void text(const fs::path& path, const std::string& content) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << content << "\n";
  }
  void link(const fs::path& target, const fs::path& name) {
    fs::create_directories(name.parent_path());
    fs::create_directory_symlink(fs::relative(target, name.parent_path()), name);
  }
  // A USB serial adapter: the USB device, its interface, the usb-serial port with its driver,
  // and the tty the class directory names.
  void usbAdapter(const fs::path& device, const char* vendor, const char* product,
                  const char* productText, const char* name, const char* driver,
                  const std::string& latency) {
    text(device / "idVendor", vendor);
    text(device / "idProduct", product);
    text(device / "product", productText);
    const fs::path port = device / (device.filename().string() + ":1.0") / name;
    fs::create_directories(port / "tty" / name);
    fs::create_directories(sys() / "bus/usb-serial/drivers" / driver);
    link(sys() / "bus/usb-serial/drivers" / driver, port / "driver");
    link(sys() / "bus/usb-serial", port / "subsystem");
    if (!latency.empty()) text(port / "latency_timer", latency);
    link(port, port / "tty" / name / "device");
    link(port / "tty" / name, sys() / "class/tty" / name);
  }
  // An on-board 8250 port as recent kernels show it: the serial core's controller and port
  // devices between the platform device and the tty, which tells the UART's type.
  void onBoardPort(const char* pnp, const char* name, const char* type) {
    const fs::path platform = sys() / "devices/pnp0" / pnp;
    const fs::path ctrl = platform / (std::string(pnp) + ":0");
    const fs::path port = ctrl / (std::string(pnp) + ":0.0");
    fs::create_directories(port / "tty" / name);
    fs::create_directories(sys() / "bus/pnp/drivers/serial");
    fs::create_directories(sys() / "bus/serial-base/drivers/port");
    fs::create_directories(sys() / "bus/serial-base/drivers/ctrl");
    link(sys() / "bus/pnp/drivers/serial", platform / "driver");
    link(sys() / "bus/pnp", platform / "subsystem");
    link(sys() / "bus/serial-base/drivers/ctrl", ctrl / "driver");
    link(sys() / "bus/serial-base", ctrl / "subsystem");
    link(sys() / "bus/serial-base/drivers/port", port / "driver");
    link(sys() / "bus/serial-base", port / "subsystem");
    link(port, port / "tty" / name / "device");
    text(port / "tty" / name / "type", type);
    link(port / "tty" / name, sys() / "class/tty" / name);
  }
  // A port the kernel keeps a name for, with no UART behind it.
  void ghostPort(const char* name) {
    const fs::path platform = sys() / "devices/platform/serial8250";
    fs::create_directories(platform / "tty" / name);
    link(platform, platform / "tty" / name / "device");
    text(platform / "tty" / name / "type", "0");
    link(platform / "tty" / name, sys() / "class/tty" / name);
  }
  void node(const char* name, mode_t mode, int gid) {
    text(dev() / name, "");
    ::chmod((dev() / name).c_str(), mode);
    if (gid >= 0 && ::chown((dev() / name).c_str(), ::geteuid(), static_cast<gid_t>(gid)) != 0)
      chownFailed_ = true;
  }

  test::TempDir dir_;

 public:
  bool chownFailed_ = false;
};

// The files of the watched directories that something opened, as inotify reports them.
class OpenWatch {
 public:
  explicit OpenWatch(const std::vector<fs::path>& dirs)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    for (const fs::path& dir : dirs) ::inotify_add_watch(fd_, dir.c_str(), IN_OPEN);
  }
  ~OpenWatch() { ::close(fd_); }
  std::vector<std::string> opened() {
    std::vector<std::string> names;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;) {
      for (char* p = buffer; p < buffer + n;) {
        const auto* event = reinterpret_cast<const inotify_event*>(p);
        if ((event->mask & IN_ISDIR) == 0) names.emplace_back(event->len ? event->name : "?");
        p += sizeof(inotify_event) + event->len;
      }
    }
    return names;
  }

 private:
  int fd_;
};

TEST(PortList, NamesEveryDeviceWithWhatSysfsAndDevTellAndOpensNone) {
  FakeTree t;
  OpenWatch watch({t.dev(), t.dev() / "serial/by-id"});
  const SerialDeviceList list = listSerialDevices(t.tree(), t.consoles());
  EXPECT_EQ(watch.opened(), std::vector<std::string>{}) << "the listing opened a device";
  std::ifstream((t.dev() / "ttyS1").c_str());
  EXPECT_EQ(watch.opened(), std::vector<std::string>{"ttyS1"}) << "the watch sees no open";
  const std::string d = t.dev().string();
  EXPECT_EQ(PortListText(list),
            "Serial devices (--com1 ... --com4 take the path, a by-id name, or the name alone as "
            "in --com1 ttyUSB0):\n"
            "  " +
                d +
                "/ttyS0: driver serial, UART 16550A, the system console, never taken as a "
                "port\n"
                "  " +
                d +
                "/ttyS1: driver serial, UART 16550A, this user may open it\n"
                "  " +
                d + "/ttyUSB0: " + t.byId().string() +
                ", driver ftdi_sio, USB 0403:6001 \"FT232R USB UART\", latency timer 16 ms, this "
                "user may open it\n"
                "  " +
                d +
                "/ttyUSB1: driver cp210x, USB 10c4:ea60 \"CP2102 USB to UART Bridge "
                "Controller\", this user may open it\n"
                "(1 more on-board ports that have no UART behind them are not shown)\n");
}

// As a user of none of the devices' groups: each line names the group to join, and so does the
// message of a port that cannot be opened, whatever the group is.
TEST(PortList, NamesTheGroupToJoinOfEachDeviceTheUserMayNotOpen) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can look as another user";
  FakeTree t;
  if (t.chownFailed_ || GroupId("dialout") < 0 || GroupId("plugdev") < 0)
    GTEST_SKIP() << "this machine has no dialout or plugdev group";
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(out[0]);
    if (::setgroups(0, nullptr) != 0 || ::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(97);
    std::string said = PortListText(listSerialDevices(t.tree(), t.consoles()));
    std::string error;
    PosixSerialLine::open((t.dev() / "ttyUSB1").string(), error);
    said += error + "\n";
    const bool written =
        ::write(out[1], said.data(), said.size()) == static_cast<ssize_t>(said.size());
    ::_exit(written ? 0 : 96);
  }
  ::close(out[1]);
  std::string said;
  char buffer[4096];
  for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) said.append(buffer, n);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << said;
  const std::string join = ", this user may not open it: the user must be in the ";
  EXPECT_NE(said.find("/ttyUSB0: " + t.byId().string() +
                      ", driver ftdi_sio, USB 0403:6001 "
                      "\"FT232R USB UART\", latency timer 16 ms" +
                      join + "dialout group: sudo usermod -aG dialout $USER, then log in again\n"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("/ttyS1: driver serial, UART 16550A" + join + "dialout group"),
            std::string::npos)
      << said;
  EXPECT_NE(said.find("Controller\"" + join +
                      "plugdev group: sudo usermod -aG plugdev $USER, "
                      "then log in again\n"),
            std::string::npos)
      << said;
  EXPECT_NE(
      said.find("\nCannot open " + (t.dev() / "ttyUSB1").string() + ": " + std::strerror(EACCES) +
                " (the user must be in the plugdev group: sudo usermod -aG plugdev $USER, "
                "then log in again)\n"),
      std::string::npos)
      << said;
}

TEST(PortList, SaysSoWhenThereIsNoSerialDevice) {
  test::TempDir empty;
  EXPECT_EQ(PortListText(listSerialDevices({empty.path() / "sys", empty.path() / "dev"},
                                           {empty.path() / "dev", ""})),
            "No serial device is listed in /sys/class/tty.\n");
}

// A port option's name without a directory is a device of /dev; where only a by-id name of
// that name exists, that one. A path stays as it is.
TEST(SerialDevicePath, ABareNameIsTheDeviceOfThatName) {
  FakeTree t;
  const std::string d = t.dev().string();
  struct Case {
    std::string name;
    std::string path;
  };
  const Case kCases[] = {
      {"ttyUSB0", d + "/ttyUSB0"},
      {"ttyUSB7", d + "/ttyUSB7"},  // not there: the open says so
      {"usb-FTDI_FT232R_USB_UART_A1B2C3-if00-port0", t.byId().string()},
      {"/dev/ttyACM0", "/dev/ttyACM0"},
      {"./ttyUSB0", "./ttyUSB0"},
      {"serial/by-id/x", "serial/by-id/x"},
  };
  for (const Case& c : kCases) EXPECT_EQ(serialDevicePath(c.name, t.dev()), c.path) << c.name;
}

// A device that is not there: the message names the by-id names that are, and where to look.
TEST(SerialDevicePath, CannotOpenNamesTheByIdNamesThatExist) {
  FakeTree t;
  const std::string missing = (t.dev() / "ttyUSB7").string();
  const std::string lost = "Cannot open " + missing + ": " + std::strerror(ENOENT);
  EXPECT_EQ(openFailureMessage(missing, ENOENT, t.dev()),
            lost + "; by id: " + t.byId().string() +
                " (ttyUSB0); kv5136 --list-ports lists every serial device");
  fs::remove(t.byId());
  EXPECT_EQ(openFailureMessage(missing, ENOENT, t.dev()),
            lost + "; nothing is in " + (t.dev() / "serial/by-id").string() +
                "; kv5136 --list-ports lists every serial device");
  EXPECT_EQ(openFailureMessage(missing, EBUSY, t.dev()), missing + " is in use by another program");
}

}  // namespace
}  // namespace kv
