// The consoles and the screen's terminal, told apart by stat(2) alone.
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

bool isScreenTerminal(const std::filesystem::path& path, std::span<const int> screen) {
  const auto target = statOf(path);
  if (!target || !S_ISCHR(target->st_mode)) return false;
  if (target->st_rdev == makedev(kControllingTerminalMajor, kControllingTerminalMinor)) return true;
  for (const int fd : screen) {
    struct stat terminal {};
    if (::fstat(fd, &terminal) == 0 && S_ISCHR(terminal.st_mode) && ::isatty(fd) == 1 &&
        terminal.st_rdev == target->st_rdev)
      return true;
  }
  return false;
}

std::optional<std::string> reservedDeviceReason(const std::filesystem::path& path,
                                                const ConsoleList& consoles,
                                                std::span<const int> screen) {
  if (isScreenTerminal(path, screen)) return path.string() + " is the terminal the program runs on";
  if (isConsole(path, consoles)) return path.string() + " is the system console";
  return std::nullopt;
}

}  // namespace kv
