// The devices the program never takes for a serial line, the line trace or the printer: the
// system's consoles (a server's serial console would be left at the link's rate, raw, with DTR
// and RTS off) and the terminal the screen is drawn on. Decided from stat(2) device numbers with
// links followed; nothing is opened.
#pragma once

#include <sys/types.h>

#include <array>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

namespace kv {

// Where the consoles are found. Tests give a directory and a list of their own, with ptys or
// plain files standing in for the devices.
struct ConsoleList {
  // The device directory: its "console" is /dev/console, and the listed names are found here.
  std::filesystem::path deviceDirectory = "/dev";
  // The consoles the kernel lists ("tty0 ttyS0", or the lines of /proc/consoles, whose first
  // word names the device); nothing when the list cannot be read.
  std::optional<std::string> names;
};

// The list of this machine: /sys/class/tty/console/active, or /proc/consoles.
ConsoleList hostConsoleList();

// Whether a device listed as a console covers the device `device` (both as st_rdev): the same
// device, or any virtual console when the console is tty0, the one in the foreground.
bool consoleCovers(dev_t console, dev_t device);

// Whether `path` leads to a console: the device directory's "console", a device the list
// names, or a device one of them covers. Character devices are compared by device number,
// anything else (a file standing in) by its inode. False for a path that does not exist.
bool isConsole(const std::filesystem::path& path, const ConsoleList& consoles);

// The standard input and output, on which the screen is drawn and the keys are read.
inline constexpr std::array<int, 2> kScreenDescriptors{0, 1};

// Whether the character device `device` (an st_rdev) is the terminal the program runs on: the
// controlling terminal of its session by any name (/dev/tty, its own /dev/pts/N, a
// /proc/self/fd link), or the terminal device on one of `screen`. The serial lines, the trace,
// the printer and the batch log all refuse it: set up as a line it would be taken from under
// the user, written to it would write into the screen or the keys' terminal. A standard error
// that leads to another terminal is not the program's, and is a fine place for a trace.
bool isOwnTerminal(dev_t device, std::span<const int> screen = kScreenDescriptors);
// The same for the thing at `path`, links followed; false for anything but a character device.
// /dev/stdout and /dev/stderr are that terminal exactly while they lead to it.
bool isOwnTerminal(const std::filesystem::path& path,
                   std::span<const int> screen = kScreenDescriptors);

// Why `path` may not be written as the trace or the printer ("/dev/tty is the terminal the
// program runs on", "/dev/console is the system console"), or nothing when it may.
std::optional<std::string> reservedDeviceReason(const std::filesystem::path& path,
                                                const ConsoleList& consoles,
                                                std::span<const int> screen = kScreenDescriptors);

}  // namespace kv
