// The consoles and the program's own terminal, told apart by stat(2) and /proc/self/stat alone.
#include "platform/reserved_devices.hpp"

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <fstream>
#include <sstream>
#include <vector>

namespace kv {

namespace {

// The virtual consoles: major 4, minors 0 (tty0, the one in the foreground) to 63; the minors
// above are the serial ports ttyS0 and up.
constexpr unsigned kVirtualConsoleMajor = 4;
constexpr unsigned kVirtualConsoleLimit = 64;
// /dev/tty: whatever terminal controls the process.
constexpr unsigned kControllingTerminalMajor = 5;
constexpr unsigned kControllingTerminalMinor = 0;

std::optional<std::string> readText(const char* path) {
  std::ifstream in(path);
  if (!in) return std::nullopt;
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

std::optional<struct stat> statOf(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return st;
}

// Whether the thing at `path` is the console `console` or covered by it.
bool covered(const struct stat& console, const struct stat& path) {
  if (S_ISCHR(console.st_mode) || S_ISCHR(path.st_mode))
    return S_ISCHR(console.st_mode) && S_ISCHR(path.st_mode) &&
           consoleCovers(console.st_rdev, path.st_rdev);
  return console.st_dev == path.st_dev && console.st_ino == path.st_ino;
}

// The names in the console list that can be device names in the device directory: the other
// words of /proc/consoles (flags, "4:64") and anything with a separator are left out.
std::vector<std::string> deviceNames(const std::string& list) {
  std::vector<std::string> names;
  std::istringstream words(list);
  std::string word;
  while (words >> word) {
    if (word == "." || word == ".." || word.find('/') != std::string::npos) continue;
    names.push_back(word);
  }
  return names;
}

// The device number of the session's controlling terminal (tty_nr of /proc/self/stat), or
// nothing when the process has none.
std::optional<dev_t> controllingTerminal() {
  const auto stat = readText("/proc/self/stat");
  if (!stat) return std::nullopt;
  // The process's name, in parentheses, may hold blanks and parentheses of its own: the fields
  // after it are state, parent, process group, session and tty_nr.
  const std::size_t nameEnd = stat->rfind(')');
  if (nameEnd == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(nameEnd + 1));
  std::string state;
  long long parent = 0, group = 0, session = 0, ttyNr = 0;
  if (!(fields >> state >> parent >> group >> session >> ttyNr) || ttyNr <= 0) return std::nullopt;
  // The kernel's encoding: the major in bits 8-19, the minor in bits 0-7 and 20-31.
  const auto nr = static_cast<unsigned long long>(ttyNr);
  return makedev((nr >> 8) & 0xFFF, (nr & 0xFF) | ((nr >> 12) & 0xFFF00));
}

}  // namespace

ConsoleList hostConsoleList() {
  ConsoleList list;
  list.names = readText("/sys/class/tty/console/active");
  if (!list.names) list.names = readText("/proc/consoles");
  return list;
}

bool consoleCovers(dev_t console, dev_t device) {
  if (console == device) return true;
  return major(console) == kVirtualConsoleMajor && minor(console) == 0 &&
         major(device) == kVirtualConsoleMajor && minor(device) < kVirtualConsoleLimit;
}

bool isConsole(const std::filesystem::path& path, const ConsoleList& consoles) {
  const auto target = statOf(path);
  if (!target) return false;
  std::vector<std::string> names{"console"};
  if (consoles.names) {
    const std::vector<std::string> listed = deviceNames(*consoles.names);
    names.insert(names.end(), listed.begin(), listed.end());
  }
  for (const std::string& name : names) {
    const auto console = statOf(consoles.deviceDirectory / name);
    if (console && covered(*console, *target)) return true;
  }
  return false;
}

bool isOwnTerminal(dev_t device, std::span<const int> screen) {
  if (device == makedev(kControllingTerminalMajor, kControllingTerminalMinor)) return true;
  if (device == controllingTerminal()) return true;
  for (const int fd : screen) {
    struct stat terminal {};
    if (::fstat(fd, &terminal) == 0 && S_ISCHR(terminal.st_mode) && ::isatty(fd) == 1 &&
        terminal.st_rdev == device)
      return true;
  }
  return false;
}

bool isOwnTerminal(const std::filesystem::path& path, std::span<const int> screen) {
  const auto target = statOf(path);
  return target && S_ISCHR(target->st_mode) && isOwnTerminal(target->st_rdev, screen);
}

std::optional<std::string> reservedDeviceReason(const std::filesystem::path& path,
                                                const ConsoleList& consoles,
                                                std::span<const int> screen) {
  if (isOwnTerminal(path, screen)) return path.string() + " is the terminal the program runs on";
  if (isConsole(path, consoles)) return path.string() + " is the system console";
  return std::nullopt;
}

}  // namespace kv
