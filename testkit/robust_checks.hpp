// The robustness checks that the robustness tests and the fuzz targets share. Each takes one
// case (a file, a DEFAULT.SYS, characters from the programmer, key bytes), runs it on a fresh
// RobustMachine, and returns "" when everything held, or what went wrong with the picture of
// the screen. Every check asserts that the run ends (a Runaway or an unexpected end of the
// program is a failure), that nothing outside the area under test changed, and that the
// message rows hold one of the program's own texts or nothing. Where the input is clean
// enough to predict (hexadecimal digits only, no line faults), a reference reading made
// independently from the file and record formats says exactly what the program must have
// stored and reported.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "files/file_layer.hpp"
#include "platform/terminal/screen.hpp"
#include "shell/settings.hpp"
#include "testkit/robust_machine.hpp"

namespace kv::robust {

// ---- Buffer loads ----------------------------------------------------------------------------

enum class LoadFormat : char { IntelHex = 'I', SRecord = 'M', Binary = 'B' };

struct LoadCase {
  LoadFormat format = LoadFormat::IntelHex;
  std::vector<std::uint8_t> file;
  std::uint16_t address = 0;  // BaseAddress, or the buffer address of a binary load
  unsigned readFailAt = 0;    // the record read that fails, counted from 1; 0 none
  std::uint8_t fill = 0xFF;   // every buffer byte before the load
};

// Runs the "L" command with keys for the format, the address and the file name, on a buffer
// and pattern memory of known contents.
std::string CheckBufferLoad(const LoadCase& c);

// ---- DEFAULT.SYS -----------------------------------------------------------------------------

struct SettingsCase {
  std::optional<std::vector<std::uint8_t>> file;  // DEFAULT.SYS, or none at all
  std::uint8_t scanPort = 0;                      // the port the start-up scan found
  std::string keys;                               // keys for each menu and option screen
};

// Loads the settings, saves them back when they were valid, initialises the UART from them,
// draws both status panels, and runs both menus and both option screens on the keys.
std::string CheckSettings(const SettingsCase& c);

// The 18 bytes with their checksum byte set right.
std::vector<std::uint8_t> WithSettingsChecksum(std::vector<std::uint8_t> bytes);

// ---- The programmer link ---------------------------------------------------------------------

struct LinkCase {
  SettingsBlock settings;  // WorkMode 1 is PAL mode, anything else EPROM mode
  std::string toPc;        // what the programmer sends
  LineEnd end = LineEnd::Unplugged;
  LineFaults faults;
  std::optional<Duration> escAfter;  // Esc typed after this much time
  // An endless wait runs into the terminal's idle limit rather than being cut short.
  bool untilIdleLimit = false;
};

// ReceiveReply on its own: the status, the reply variables, the status row.
std::string CheckReceiveReply(const LinkCase& c);
// The READ command as the menu starts it: the request, the reply, the data records into the
// data area of the mode, and the result report.
std::string CheckDeviceRead(const LinkCase& c);

// A link record as the programmer sends it.
std::string LinkRecordText(std::uint8_t type, std::uint16_t address,
                           std::span<const std::uint8_t> data);

// ---- Keys ------------------------------------------------------------------------------------

// Feeds the decoder a stream of operations coded in bytes (see the .cpp) and checks every key
// byte it gives.
std::string CheckKeyDecoder(std::span<const std::uint8_t> ops);

// The prompts at `at` on a screen of known contents, with `keys` typed.
std::string CheckFileNamePrompt(std::string_view keys, CursorPos at);
std::string CheckHexField(std::string_view keys, CursorPos at);
std::string CheckFormatMenu(std::string_view keys, std::uint8_t workMode, FileAction action);

// ---- Whole sessions --------------------------------------------------------------------------

struct SessionCase {
  std::string keys;                                       // from the banner on
  std::optional<std::vector<std::uint8_t>> settingsFile;  // DEFAULT.SYS, or none
  std::string toPc;  // what the programmer sends, all session long
  LineEnd end = LineEnd::Unplugged;
};

// The whole program from start-up on the keys, with a few files to load (A.HEX, B.BIN,
// C.S19, D.JED) and the programmer on COM1: it ends with a confirmed exit, the break key or
// the end of the keys, and never runs away.
std::string CheckSession(const SessionCase& c);

// ---- Message rows ----------------------------------------------------------------------------

// Whether row 23 holds nothing or one of the program's messages at column 20.
bool KnownFileMessageRow(std::string_view row);
bool KnownReportRow(std::string_view row);

}  // namespace kv::robust
