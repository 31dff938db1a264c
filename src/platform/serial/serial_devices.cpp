// The serial devices from sysfs and /dev, by stat(2), readlink(2) and access(2) alone.
#include "platform/serial/serial_devices.hpp"

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cstdio>
#include <fstream>
#include <string_view>

namespace kv {

namespace fs = std::filesystem;

namespace {

// The UART types that the serial core gives in sysfs ("type"), from 1 on; 0 is none.
constexpr std::array<std::string_view, 14> kUartTypes = {
    "8250",  "16450",    "16550",  "16550A", "Cirrus", "16650", "16650V2",
    "16750", "Startech", "16C950", "16654",  "16850",  "RSA",   "NS16550A"};

// The first line of a sysfs attribute, without its line end; empty when it cannot be read.
std::string attribute(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  while (!line.empty() && std::isspace(static_cast<unsigned char>(line.back()))) line.pop_back();
  return line;
}

// Names in the order a user counts them: ttyS2 before ttyS10.
bool countedBefore(const std::string& a, const std::string& b) {
  const auto split = [](const std::string& s) {
    std::size_t digits = s.size();
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(s[digits - 1]))) --digits;
    const unsigned long number = digits < s.size() ? std::stoul(s.substr(digits)) : 0;
    return std::pair(s.substr(0, digits), number);
  };
  return split(a) < split(b);
}

// The driver that serves the device: the first one from it upwards that is not the serial
// core's own (its "port" and "ctrl" devices stand between an on-board port and its driver).
std::string driverOf(fs::path dir, const fs::path& sysfs) {
  for (int up = 0; up < 4 && dir.string().size() > sysfs.string().size(); ++up) {
    std::error_code ec;
    const fs::path driver = fs::read_symlink(dir / "driver", ec);
    const fs::path bus = fs::read_symlink(dir / "subsystem", ec);
    if (!driver.empty() && bus.filename() != "serial-base") return driver.filename().string();
    dir = dir.parent_path();
  }
  return {};
}

// The USB device that the device belongs to, from it upwards: vendor:product and its product
// text.
void describeUsb(fs::path dir, const fs::path& sysfs, SerialDevice& d) {
  for (int up = 0; up < 6 && dir.string().size() > sysfs.string().size(); ++up) {
    const std::string vendor = attribute(dir / "idVendor");
    if (!vendor.empty()) {
      d.usbId = vendor + ":" + attribute(dir / "idProduct");
      d.product = attribute(dir / "product");
      return;
    }
    dir = dir.parent_path();
  }
}

// The user database's static entries are safe here: the one other thread, the modem-line
// watcher, never reads the database.
std::string groupName(gid_t gid) {
  const group* g = ::getgrgid(gid);  // NOLINT(concurrency-mt-unsafe)
  return g != nullptr ? g->gr_name : "number " + std::to_string(gid);
}

std::string userName(uid_t uid) {
  const passwd* p = ::getpwuid(uid);  // NOLINT(concurrency-mt-unsafe)
  return p != nullptr ? p->pw_name : "number " + std::to_string(uid);
}

// Whether the running program has the group now, and whether the user database gives it to
// the user (who then has it from the next login on).
bool loginHasGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  std::array<gid_t, 256> groups{};
  const int n = ::getgroups(static_cast<int>(groups.size()), groups.data());
  return n > 0 && std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

bool userHasGroup(gid_t gid) {
  const passwd* p = ::getpwuid(::geteuid());  // NOLINT(concurrency-mt-unsafe)
  if (p == nullptr) return false;
  std::array<gid_t, 256> groups{};
  int n = static_cast<int>(groups.size());
  if (::getgrouplist(p->pw_name, p->pw_gid, groups.data(), &n) < 0) return false;
  return std::find(groups.begin(), groups.begin() + n, gid) != groups.begin() + n;
}

SerialDevice describe(const std::string& name, const fs::path& device, const std::string& type,
                      const DeviceTree& tree, const ConsoleList& consoles,
                      const std::vector<std::pair<fs::path, std::string>>& byId) {
  SerialDevice d;
  d.name = name;
  d.node = tree.devices / name;
  struct stat st {};
  d.nodeExists = ::stat(d.node.c_str(), &st) == 0;
  for (const auto& [link, target] : byId)
    if (target == name) d.byId.push_back(link);
  d.driver = driverOf(device, tree.sysfs);
  if (!type.empty() && std::all_of(type.begin(), type.end(), ::isdigit)) {
    const unsigned long number = std::stoul(type);
    d.uart = number >= 1 && number <= kUartTypes.size() ? std::string(kUartTypes[number - 1])
                                                        : "type " + type;
  }
  describeUsb(device, tree.sysfs, d);
  if (const auto timer = latencyTimerOf(name, tree.sysfs)) d.latencyTimer_ms = timer->first;
  d.console = d.nodeExists && isConsole(d.node, consoles);
  if (d.nodeExists && !d.console) {
    d.mayOpen = ::faccessat(AT_FDCWD, d.node.c_str(), R_OK | W_OK, AT_EACCESS) == 0;
    if (!d.mayOpen) d.access = accessAdvice(st);
  }
  return d;
}

}  // namespace

SerialDeviceList listSerialDevices(const DeviceTree& tree, const ConsoleList& consoles) {
  SerialDeviceList list;
  const fs::path ttys = tree.sysfs / "class" / "tty";
  const auto byId = serialNamesById(tree.devices);
  std::error_code ec;
  for (fs::directory_iterator it(ttys, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    std::error_code noDevice;
    // A virtual terminal or a pseudo-terminal has no device behind it.
    const fs::path device = fs::canonical(ttys / name / "device", noDevice);
    if (noDevice) continue;
    // The serial core's ports tell their UART; type 0 is a name with no UART behind it.
    const std::string type = attribute(ttys / name / "type");
    if (type == "0") {
      ++list.withoutUart;
      continue;
    }
    list.devices.push_back(describe(name, device, type, tree, consoles, byId));
  }
  std::sort(
      list.devices.begin(), list.devices.end(),
      [](const SerialDevice& a, const SerialDevice& b) { return countedBefore(a.name, b.name); });
  return list;
}

std::vector<std::pair<fs::path, std::string>> serialNamesById(const fs::path& devices) {
  std::vector<std::pair<fs::path, std::string>> names;
  std::error_code ec;
  for (fs::directory_iterator it(devices / "serial" / "by-id", ec), end; !ec && it != end;
       it.increment(ec)) {
    std::error_code broken;
    const fs::path target = fs::canonical(it->path(), broken);
    if (!broken) names.emplace_back(it->path(), target.filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::string serialDevicePath(const std::string& name, const fs::path& devices) {
  if (name.empty() || name.find('/') != std::string::npos) return name;
  const fs::path plain = devices / name;
  const fs::path byId = devices / "serial" / "by-id" / name;
  std::error_code ec;
  if (!fs::exists(plain, ec) && fs::exists(byId, ec)) return byId.string();
  return plain.string();
}

std::optional<std::pair<int, fs::path>> latencyTimerOf(const std::string& name,
                                                       const fs::path& sysfs) {
  if (name.empty()) return std::nullopt;
  const fs::path candidates[] = {
      sysfs / "bus" / "usb-serial" / "devices" / name / "latency_timer",
      sysfs / "class" / "tty" / name / "device" / "latency_timer",
  };
  for (const fs::path& timer : candidates) {
    std::ifstream in(timer);
    int milliseconds = 0;
    if (in >> milliseconds) return std::pair(milliseconds, timer);
  }
  return std::nullopt;
}

std::string accessAdvice(const struct stat& st) {
  char mode[8];
  // NOLINTNEXTLINE(cert-err33-c): four octal digits.
  std::snprintf(mode, sizeof mode, "%04o", static_cast<unsigned>(st.st_mode & 07777));
  if ((st.st_mode & (S_IRGRP | S_IWGRP)) != (S_IRGRP | S_IWGRP))
    return "only its owner, " + userName(st.st_uid) + ", may open it: its mode is " + mode;
  const std::string group = groupName(st.st_gid);
  if (loginHasGroup(st.st_gid))
    return "the system refuses it to this user, though the " + group + " group may open it";
  if (userHasGroup(st.st_gid))
    return "the user is in the " + group + " group, but not in this login yet: log in again " +
           "(or run: newgrp " + group + ")";
  return "the user must be in the " + group + " group: sudo usermod -aG " + group +
         " $USER, then log in again";
}

}  // namespace kv
