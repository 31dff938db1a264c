// The shared robustness checks and the reference readings they compare with.
#include "testkit/robust_checks.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <numeric>

#include "buffer/load_save.hpp"
#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "console/console.hpp"
#include "console/fields.hpp"
#include "devices/eprom_type.hpp"
#include "devices/pal_geometry.hpp"
#include "link/device_operations.hpp"
#include "link/link_records.hpp"
#include "link/serial_driver.hpp"
#include "pal/fuse_map.hpp"
#include "platform/terminal/key_decoder.hpp"
#include "shell/menus.hpp"
#include "shell/option_screens.hpp"
#include "shell/program.hpp"
#include "testkit/check_steps.hpp"
#include "testkit/format_tables.hpp"
#include "testkit/hex_text.hpp"

namespace kv::robust {

namespace {

using namespace std::chrono_literals;

using test::Hex2;
using test::Hex4;

// Runs parts of the program on input a caller supplies (files, settings, line characters or keys)
// and returns an empty text when the rules held, or a description of the first breach. The load
// and link checks have two stages: rules for any input, then a comparison with a Reference
// function that decodes the same characters independently. A character that is no upper-case hex
// digit inside a pair makes that decoding unpredictable, and the second stage is skipped. Marks go
// in before the snapshots, and both before the run, because the later tests measure changes
// against them.
std::string Trimmed(std::string text) {
  // For a text of blanks alone the search gives npos, and npos + 1 wraps to 0, so everything is
  // erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// Lower case does not count. The readers ask this beside DigitValue, which cannot tell a wrong
// character from "0".
bool UpperHexDigit(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F');
}

std::uint8_t DigitValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint8_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint8_t>(c - 'A' + 10);
  return 0;
}

// A message at row 23, column 20, as the screen shows it: BEL rings rather than shows, and
// CR LF blanks the rest of the row.
std::string MessageRow(std::string_view text) {
  std::string row(20, ' ');
  for (char c : text)
    if (c != '\a' && c != '\r' && c != '\n') row += c;
  // Padded to the full screen width, because the result is compared with a whole row.
  row.resize(kScreenColumns, ' ');
  return row;
}

const std::string kBlankRow(kScreenColumns, ' ');

// The row from column 20 on, trimmed, if everything before column 20 is blank.
std::optional<std::string> MessageText(std::string_view row) {
  // The width test also makes both substr calls below valid.
  if (row.size() != static_cast<std::size_t>(kScreenColumns)) return std::nullopt;
  if (row.substr(0, 20).find_first_not_of(' ') != std::string_view::npos) return std::nullopt;
  return Trimmed(std::string(row.substr(20)));
}

// ---- Reference readings of the buffer's file formats -----------------------------------------

// What a load must end with. Not `predictable` when a character inside a record was not one
// of 0-9 and A-F: the program converts such characters without checking them, so the bytes
// it makes of them are its own business.
struct ReferenceLoad {
  // Empty when the load ends without a message; the view refers to constant texts.
  std::string_view message;
  bool predictable = true;
};

// The characters that the text readers see: the file's records with the zero fill of a
// partial last record, up to the record whose read fails.
std::vector<std::uint8_t> ReaderCharacters(const LoadCase& c) {
  std::vector<std::uint8_t> chars = c.file;
  // Rounds up to whole 256-byte records: 257 bytes become 512 characters. The zero fill matters,
  // as the readers go on into it when no end record stops them.
  chars.resize((chars.size() + 255) / 256 * 256, 0);
  // The records before the failing one are still delivered: a failure at record 3 leaves at most
  // 512 characters.
  if (c.readFailAt != 0)
    chars.resize(std::min<std::size_t>(chars.size(), (c.readFailAt - 1) * 256u));
  return chars;
}

// Hands out the characters in order and remembers whether a pair held a wrong digit. It keeps a
// reference, so the vector must outlive it.
class Characters {
 public:
  explicit Characters(const std::vector<std::uint8_t>& chars) : chars_(chars) {}
  bool next(std::uint8_t& ch) {
    if (pos_ == chars_.size()) return false;
    ch = chars_[pos_++];
    return true;
  }
  // False only when the characters run out. A wrong digit counts as 0 and clears the flag, which
  // nothing sets again.
  bool pair(std::uint8_t& v) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    if (!next(high) || !next(low)) return false;
    if (!UpperHexDigit(high) || !UpperHexDigit(low)) predictable = false;
    v = static_cast<std::uint8_t>(DigitValue(high) << 4 | DigitValue(low));
    return true;
  }
  bool predictable = true;

 private:
  const std::vector<std::uint8_t>& chars_;
  std::size_t pos_ = 0;
};

// Stores each data byte at its record address less `base`. Bytes stored before an error stay,
// since the caller compares the buffer after failed loads too.
ReferenceLoad ReferenceIntelHex(const std::vector<std::uint8_t>& chars, std::uint16_t base,
                                DeviceBuffer& buffer) {
  Characters in(chars);
  // Captures the reader by reference, so the flag is read when the load ends and not here.
  auto end = [&](std::string_view message) { return ReferenceLoad{message, in.predictable}; };
  for (;;) {
    std::uint8_t ch = 0;
    // Whatever stands between records is skipped, line ends and zero fill included; running out
    // here means that no end record came.
    do {
      if (!in.next(ch)) return end(kDataError);
    } while (ch != ':');
    std::uint8_t count = 0, high = 0, low = 0, type = 0;
    if (!in.pair(count) || !in.pair(high) || !in.pair(low) || !in.pair(type))
      return end(kDataError);
    // The end record's own checksum is not read, so a wrong one goes unnoticed.
    if (type == 0x01) return end({});
    if (type > 0x03) return end(kDataError);
    std::uint8_t sum = static_cast<std::uint8_t>(count + high + low + type);
    // Wider than 16 bits so that it can reach 10000h, the test for the end of the buffer.
    std::uint32_t address = (high << 8) | low;
    for (unsigned i = 0; i < count; ++i) {
      std::uint8_t v = 0;
      if (!in.pair(v)) return end(kDataError);
      if (type == 0x00) {
        // The base is applied at the first data byte, so a record without data cannot underflow.
        // With base 0100h, a record at 0120h stores from 0020h, and one at 00FFh ends the load.
        if (i == 0) {
          if (base > address) return end(kLoadUnderflow);
          address -= base;
        }
        buffer[address] = v;
        // Filling the last byte ends the load without a message; the rest of the record, with its
        // checksum, is not read.
        if (++address == 0x10000) return end({});
      }
      sum = static_cast<std::uint8_t>(sum + v);
    }
    std::uint8_t checksum = 0;
    // The two's complement of the sum, cut to 8 bits: a sum of 0Fh wants F1h, a sum of 0 wants
    // 00h.
    if (!in.pair(checksum) || checksum != static_cast<std::uint8_t>(0x100 - sum))
      return end(kDataError);
  }
}

// Accepts S1 and S2 as data and S8 and S9 as the end; any other digit behind an "S" is a data
// error.
ReferenceLoad ReferenceSRecords(const std::vector<std::uint8_t>& chars, std::uint16_t base,
                                DeviceBuffer& buffer) {
  Characters in(chars);
  auto end = [&](std::string_view message) { return ReferenceLoad{message, in.predictable}; };
  for (;;) {
    std::uint8_t ch = 0;
    do {
      if (!in.next(ch)) return end(kDataError);
    } while (ch != 'S');
    if (!in.next(ch)) return end(kDataError);
    unsigned addressBytes = 0;
    if (ch == '1') {
      addressBytes = 2;
    } else if (ch == '2') {
      addressBytes = 3;
    } else if (ch == '8' || ch == '9') {
      // The end records return on their type digit alone; their count, address and checksum are
      // not read.
      return end({});
    } else {
      return end(kDataError);
    }
    std::uint8_t count = 0;
    if (!in.pair(count)) return end(kDataError);
    // A count that cannot hold the address and the checksum is refused.
    if (count < addressBytes + 1) return end(kDataError);
    // The count is part of the sum, so the sum starts with it and not with 0.
    std::uint8_t sum = count;
    std::uint32_t address = 0;
    for (unsigned i = 0; i < addressBytes; ++i) {
      std::uint8_t v = 0;
      if (!in.pair(v)) return end(kDataError);
      sum = static_cast<std::uint8_t>(sum + v);
      // Only the low 16 bits are kept: the S2 address 01 02 03 becomes 0203h.
      address = ((address << 8) | v) & 0xFFFF;
    }
    // Tested for every data record, even one that carries no data, in contrast to the Intel HEX
    // reading.
    if (base > address) return end(kLoadUnderflow);
    address -= base;
    // The count includes address and checksum: a count of 7 in an S1 record leaves 7 - 2 - 1 = 4
    // data bytes. The count test above keeps the subtraction from going below 0.
    for (unsigned i = 0; i < count - addressBytes - 1u; ++i) {
      std::uint8_t v = 0;
      if (!in.pair(v)) return end(kDataError);
      sum = static_cast<std::uint8_t>(sum + v);
      buffer[address] = v;
      if (++address == 0x10000) return end({});
    }
    std::uint8_t checksum = 0;
    // The one's complement of the sum: count 07h and data 01 to 04 at address 0 add up to 11h and
    // want EEh.
    if (!in.pair(checksum) || checksum != static_cast<std::uint8_t>(~sum)) return end(kDataError);
  }
}

void ReferenceBinary(const LoadCase& c, DeviceBuffer& buffer) {
  // Three limits apply: the file's length, the records before a failed read, and the room behind
  // the start address. At FF00h no more than 256 bytes are stored, and what is left over is
  // dropped without a message.
  std::size_t n = c.file.size();
  if (c.readFailAt != 0) n = std::min<std::size_t>(n, (c.readFailAt - 1) * 256u);
  n = std::min<std::size_t>(n, 0x10000u - c.address);
  std::copy_n(c.file.begin(), n, buffer.begin() + c.address);
}

// Fills the pattern memory before buffer loads and device READs, so that a stray write shows.
constexpr std::uint8_t kPatternMark = 0x5A;

}  // namespace

// ---- Message rows ----------------------------------------------------------------------------

bool KnownFileMessageRow(std::string_view row) {
  const auto text = MessageText(row);
  // Text left of column 20 is a failure, while a blank message area is a known row and passes.
  if (!text) return false;
  return text->empty() || *text == "Data error or format mismatch" ||
         *text == "Load address underflow" || *text == "File not found !!" ||
         *text == "Disk full !!" || *text == "Disk write error !!";
}

bool KnownReportRow(std::string_view row) {
  const auto text = MessageText(row);
  if (!text) return false;
  // Spelled exactly as the program shows them, since the comparison is exact. The empty entry lets
  // a blank row pass.
  constexpr std::array<std::string_view, 15> kTexts = {
      "",
      "Communication time out !!",
      "Illegal data to be received !!",
      "Communication error !!",
      "RS232 not available",
      "Device not found !!",
      "Reverse insert on socket !!",
      "Master device not found !!",
      "Copyed device not found !!",
      "...  READ OK  ...",
      "...  READ ERROR  ...",
      "-- Wait to receive data --",
      "-- Receiving data --",
      "-- Wait to transmit data --",
      "-- Transmitting data --",
  };
  if (std::find(kTexts.begin(), kTexts.end(), *text) != kTexts.end()) return true;
  // The progress of a READ stands behind the receive text.
  if (text->starts_with("-- Receiving data --  ") && text->size() == 26) return true;
  // 20 characters of text, two hex digits and " !!" make 25. The length test comes first, so that
  // positions 20 and 21 exist.
  return text->size() == 25 && text->starts_with("Unknown result code ") &&
         UpperHexDigit(static_cast<std::uint8_t>((*text)[20])) &&
         UpperHexDigit(static_cast<std::uint8_t>((*text)[21])) && text->ends_with(" !!");
}

// ---- Buffer loads ----------------------------------------------------------------------------

namespace {

std::string KeysText(std::string_view keys) {
  return "keys: \"" + Printable(keys) + "\"";
}

}  // namespace

std::string CheckBufferLoad(const LoadCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  m.settings.WorkMode = 0;
  m.deviceBuffer.fill(c.fill);
  m.patternMemory.fill(kPatternMark);
  MarkScreen(m);
  // Taken after the marks, so that ChangedRow compares against a screen of known content.
  const Screen before = m.screen;
  rm.files.put("LOAD.DAT", c.file);
  rm.files.failRead(c.readFailAt);

  // The answers to the prompts in their order: format letter, start address as four hex digits,
  // file name. The LoadFormat value is itself the letter.
  rm.terminal.type(std::string(1, static_cast<char>(c.format)) + "\r" + Hex4(c.address) +
                   "\rLOAD.DAT\r");
  if (auto failed = RunLoad(rm, LoadFileCommand, c.file)) return *failed;
  if (std::any_of(m.patternMemory.begin(), m.patternMemory.end(),
                  [](std::uint8_t b) { return b != kPatternMark; }))
    return Failure(rm, "an EPROM load touched the pattern memory");
  if (const int r = ChangedRow(m, before, 3, 22); r >= 0)
    return Failure(rm, "the load changed row " + std::to_string(r));
  if (rm.row(24) != kBlankRow) return Failure(rm, "row 24 is not blank");
  if (!KnownFileMessageRow(rm.row(23))) return Failure(rm, "row 23 holds no known message");

  // What the load must have done.
  DeviceBuffer expected;
  // Starts from the same fill as the machine's buffer, so that bytes the load must not touch are
  // compared too.
  expected.fill(c.fill);
  ReferenceLoad reference;
  // For an empty file the reference keeps its defaults: no message and an unchanged buffer.
  if (!c.file.empty()) {
    const std::vector<std::uint8_t> chars = ReaderCharacters(c);
    switch (c.format) {
      case LoadFormat::IntelHex:
        reference = ReferenceIntelHex(chars, c.address, expected);
        break;
      case LoadFormat::SRecord:
        reference = ReferenceSRecords(chars, c.address, expected);
        break;
      case LoadFormat::Binary:
        ReferenceBinary(c, expected);
        break;
    }
  }
  // With a wrong digit in a pair only the rules above apply; neither message nor bytes are
  // compared.
  if (!reference.predictable) return {};
  const std::string wantedRow =
      reference.message.empty() ? kBlankRow : MessageRow(reference.message);
  if (rm.row(23) != wantedRow)
    return Failure(rm, "row 23 should read \"" + Trimmed(wantedRow) + "\"");
  if (m.deviceBuffer != expected) {
    // The buffers are known to differ, so the search for the first difference stops inside them.
    std::size_t at = 0;
    while (m.deviceBuffer[at] == expected[at]) ++at;
    return Failure(rm, "buffer byte " + Hex4(static_cast<std::uint16_t>(at)) + " is " +
                           Hex2(m.deviceBuffer[at]) + ", should be " + Hex2(expected[at]));
  }
  return {};
}

// ---- DEFAULT.SYS -----------------------------------------------------------------------------

namespace {

// Indexed by BaudIndex, 0 to 10; the panel must show "?" for larger values.
constexpr std::array<std::string_view, 11> kBaudNames = {
    "75", "150", "300", "600", "1200", "1800", "2400", "3600", "4800", "7200", "9600"};
constexpr std::array<std::string_view, 5> kAlgorithmNames = {"STANDARD", "INTEL", "FAST",
                                                             "QUICK-PULSE", "USER DEFINED"};
constexpr std::array<std::string_view, 2> kBrandNames = {"MMI", "NS standard"};
// The divisors for the rates of kBaudNames in the same order, 115200 divided by the rate: 75 gives
// 1536 and 9600 gives 12.
constexpr std::array<std::uint16_t, 11> kDivisors = {1536, 768, 384, 192, 96, 64,
                                                     48,   32,  24,  16,  12};

// The name of entry `n` (counted from 0) of a list, or "?" past its end.
std::string NameOf(std::span<const std::string_view> names, unsigned n) {
  // Types that count from 1 are passed as an 8-bit value less 1, so type 0 wraps to 255 and also
  // gives "?".
  return n < names.size() ? std::string(names[n]) : std::string("?");
}

// A status panel value: the text from `col` up to the next label, trimmed.
std::string Field(const RobustMachine& rm, int row, int col, int end) {
  return Trimmed(
      rm.row(row).substr(static_cast<std::size_t>(col), static_cast<std::size_t>(end - col)));
}

std::string CheckPort(const RobustMachine& rm) {
  const std::string port = Field(rm, 0, 42, 56);
  // The length is tested before the fourth character is read. "COM?" is accepted as the display
  // for a port without a digit.
  const bool digit = port.size() == 4 && port[3] >= '1' && port[3] <= '9';
  if (!port.starts_with("COM") || !(digit || port == "COM?"))
    return Failure(rm, "the port reads \"" + port + "\"");
  return {};
}

std::string CheckEpromPanel(RobustMachine& rm) {
  Machine& m = rm.m();
  // Must run before the panel is drawn: the mode and last address fields are compared with
  // TypeGroup and LastAddress, which follow the type.
  DeriveTypeValues(m);
  EpromStatusPanel(m);
  const SettingsBlock& s = m.settings;
  const std::string mode = Field(rm, 0, 19, 30);
  if (mode != (m.TypeGroup == 1 ? "EEPROM" : "EPROM")) return Failure(rm, "the EPROM mode field");
  if (Field(rm, 1, 19, 30) != NameOf(EpromTypeNames, static_cast<std::uint8_t>(s.EpromType - 1)))
    return Failure(rm, "the EPROM type field");
  if (Field(rm, 2, 19, 30) != Hex4(m.LastAddress)) return Failure(rm, "the last address field");
  if (auto f = CheckPort(rm); !f.empty()) return f;
  if (Field(rm, 1, 42, 56) != NameOf(kBaudNames, s.BaudIndex)) return Failure(rm, "the baud field");
  if (Field(rm, 2, 42, 56) != NameOf(kAlgorithmNames, static_cast<std::uint8_t>(s.Algorithm - 1)))
    return Failure(rm, "the algorithm field");
  if (Field(rm, 0, 68, 80) != Hex4(s.DeviceAddress) ||
      Field(rm, 1, 68, 80) != Hex4(s.DeviceLength) || Field(rm, 2, 68, 80) != Hex4(s.BufferAddress))
    return Failure(rm, "the window fields");
  // The labels are tested as well, so that a value running into its neighbour is noticed.
  if (rm.row(0).substr(56, 12) != "DEVICE ADDR:" || rm.row(2).substr(9, 10) != "LAST ADDR:")
    return Failure(rm, "the EPROM panel's labels");
  // A type outside the catalogue keeps the values of the default type 27128.
  const EpromTypeInfo* info = FindEpromType(s.EpromType);
  if (m.LastAddress != (info ? info->lastAddress : 0x3FFF))
    return Failure(
        rm, "LastAddress " + Hex4(m.LastAddress) + " for type " + std::to_string(s.EpromType));
  return {};
}

std::string CheckPalPanel(RobustMachine& rm) {
  Machine& m = rm.m();
  // Geometry first, as NormalisePattern works by it; both run here for whatever type byte the
  // settings hold.
  SetTypeGeometry(m);
  NormalisePattern(m);
  PalStatusPanel(m);
  const SettingsBlock& s = m.settings;
  if (Field(rm, 0, 19, 30) != "PAL") return Failure(rm, "the PAL mode field");
  if (Field(rm, 1, 19, 30) != NameOf(PalTypeNames, static_cast<std::uint8_t>(s.PalType - 1)))
    return Failure(rm, "the PAL type field");
  // Types 1-23 and the numbers below them have the 20-pin shape, all others the 24-pin one.
  if (Field(rm, 2, 19, 30) != (s.PalType <= 23 ? "32/64" : "40/80"))
    return Failure(rm, "the lines field for type " + std::to_string(s.PalType));
  if (auto f = CheckPort(rm); !f.empty()) return f;
  if (Field(rm, 1, 42, 80) != NameOf(kBaudNames, s.BaudIndex)) return Failure(rm, "the baud field");
  if (Field(rm, 2, 42, 80) != NameOf(kBrandNames, static_cast<std::uint8_t>(s.PalBrand - 1)))
    return Failure(rm, "the brand field");
  if (m.geometry.patternBytes > m.patternMemory.size())
    return Failure(rm, "a geometry larger than the pattern memory");
  return {};
}

// A menu on a fresh machine with `settings` and `keys`.
std::string CheckMenu(const SettingsBlock& settings, const std::string& keys, bool pal) {
  // A fresh machine for each menu keeps the screen and unused keys of an earlier one out of the
  // result.
  RobustMachine rm;
  Machine& m = rm.m();
  m.settings = settings;
  DeriveTypeValues(m);
  SetTypeGeometry(m);
  rm.terminal.type(keys);
  std::uint8_t chosen = 0;
  const auto ended = rm.run([&](Machine& mm) { chosen = pal ? PalMenu(mm) : EpromMenu(mm); });
  // Running out of keys and the break are permitted endings; no command was chosen then, so there
  // is nothing more to compare.
  if (ended) {
    if (*ended != kScriptEndStatus && *ended != kBreakStatus)
      return Failure(rm, "the menu ended with " + std::to_string(*ended));
    return {};
  }
  const auto table = pal ? PalCommandTable() : EpromCommandTable();
  // This must come before the table is indexed below.
  if (chosen >= table.size()) return Failure(rm, "the menu chose entry " + std::to_string(chosen));
  if (!pal && IsHiddenCommand(m, chosen)) return Failure(rm, "the menu chose a hidden command");
  // Both values have to follow from the chosen entry; the later operation works from them and not
  // from the entry number.
  if (m.menu.CurrentOperation != table[chosen].OperationCode ||
      m.menu.OperationBit != OperationBitOf(table[chosen].OperationCode))
    return Failure(rm, "the operation of the chosen command");
  if (rm.row(23) != kBlankRow || rm.row(24) != kBlankRow)
    return Failure(rm, "the message rows after the menu");
  // The first command stands in row 4, so the bar of entry `highlight` is looked for at 4 +
  // highlight.
  if (rm.m().screen.at(4 + m.menu.highlight, 0).attr != kAttrHighlight)
    return Failure(rm, "no bar on the chosen command");
  return {};
}

std::string CheckOptions(const SettingsBlock& settings, const std::string& keys, bool pal) {
  RobustMachine rm;
  Machine& m = rm.m();
  m.settings = settings;
  rm.attachLine("", LineEnd::Silent);
  rm.terminal.type(keys);
  const auto ended = rm.run(pal ? PalOptions : EpromOptions);
  SettingsBlock s = m.settings;
  if (ended) {
    if (*ended != kScriptEndStatus && *ended != kBreakStatus)
      return Failure(rm, "the option screen ended with " + std::to_string(*ended));
    // Leaving before the final Enter must not store part of a choice.
    if (!(s == settings)) return Failure(rm, "settings changed before Enter");
    return {};
  }
  // Only the three fields of the screen may change, and only to values the screen offers.
  auto changedTo = [&](std::uint8_t now, std::uint8_t was, int low, int high) {
    // A value that was out of range from the start may stay as it is; only a changed one must be
    // among those offered. BaudIndex 200 may remain 200, but may not become 11.
    return now != was && (now < low || now > high);
  };
  // The algorithm may change only to 1 to 4; the fifth name of the panel is not among the choices
  // here.
  if (pal ? changedTo(s.PalBrand, settings.PalBrand, 1, 2)
          : changedTo(s.Algorithm, settings.Algorithm, 1, 4))
    return Failure(rm, "the first group stored a value it does not offer");
  if (changedTo(s.BaudIndex, settings.BaudIndex, 0, 10) ||
      changedTo(s.ComPort, settings.ComPort, 0, 1))
    return Failure(rm, "baud rate or port set to a value the screen does not offer");
  (pal ? s.PalBrand : s.Algorithm) = pal ? settings.PalBrand : settings.Algorithm;
  // With the three fields put back, a plain comparison covers all the remaining settings.
  s.BaudIndex = settings.BaudIndex;
  s.ComPort = settings.ComPort;
  if (!(s == settings)) return Failure(rm, "the option screen changed another setting");
  return {};
}

}  // namespace

std::vector<std::uint8_t> WithSettingsChecksum(std::vector<std::uint8_t> bytes) {
  // Cuts or pads to the block's size first, so a result of another length never equals its input.
  bytes.resize(kSettingsSize, 0);
  // The last byte is the sum of all the others modulo 256: a sum of 1234h gives 34h.
  bytes[kSettingsSize - 1] =
      static_cast<std::uint8_t>(std::accumulate(bytes.begin(), bytes.end() - 1, 0u));
  return bytes;
}

std::string CheckSettings(const SettingsCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  rm.attachLine("", LineEnd::Silent);
  // Set before the load, because the port must survive when DEFAULT.SYS is absent or refused.
  m.settings.ComPort = c.scanPort;
  if (c.file) rm.files.put("DEFAULT.SYS", *c.file);

  const std::optional<int> ended = rm.run(LoadSettings);
  // No key has been typed, so any early ending means that the load asked for one.
  if (ended) return Failure(rm, "LoadSettings waited for a key");
  if (m.file.fcb.handle || rm.files.openFiles() != 0) return Failure(rm, "DEFAULT.SYS left open");
  // The file counts as valid when it has the exact size and recomputing the checksum changes
  // nothing.
  const bool valid =
      c.file && c.file->size() == kSettingsSize && WithSettingsChecksum(*c.file) == *c.file;
  SettingsBlock expected;
  if (valid) {
    expected = SettingsBlock::fromBytes(
        std::span<const std::uint8_t, kSettingsSize>(c.file->data(), kSettingsSize));
  } else {
    // All other settings must then be the block's defaults.
    expected.ComPort = c.scanPort;
  }
  if (!(m.settings == expected))
    return Failure(rm, valid ? "a valid DEFAULT.SYS was not taken" : "a bad DEFAULT.SYS was taken");
  // The value stays at 3FFFh whatever type the file names; CheckEpromPanel derives the type's own
  // value later.
  if (m.LastAddress != 0x3FFF) return Failure(rm, "LastAddress after loading the settings");
  for (int r = 0; r < kScreenRows; ++r)
    if (rm.row(r) != kBlankRow) return Failure(rm, "loading the settings showed something");
  const SettingsBlock loaded = m.settings;

  // Saving valid settings back writes the very same file.
  if (valid) {
    // The answer to SaveDefaults' question; the comparison is byte for byte, so values the program
    // does not offer must come back unchanged too.
    rm.terminal.type("Y\r");
    if (rm.run(SaveDefaults)) return Failure(rm, "SaveDefaults asked for more keys");
    const auto* saved = rm.files.find("DEFAULT.SYS");
    if (!saved || *saved != *c.file) return Failure(rm, "SaveDefaults changed DEFAULT.SYS");
    if (rm.row(23) != kBlankRow) return Failure(rm, "SaveDefaults left a message");
  }

  // The UART takes the rate from its table whatever BaudIndex says; no port, no set-up.
  SerialCall(m, SerialFunction::SerialInit);
  // Port 0 is the one with a line attached; all others must report LinkNoPort. Exactly one format
  // may have been set, with a divisor from the table.
  if (m.settings.ComPort == 0) {
    const auto& formats = rm.line()->formats;
    if (m.link.LinkStatus != LinkOk || formats.size() != 1 ||
        std::find(kDivisors.begin(), kDivisors.end(), formats[0].divisor) == kDivisors.end())
      return Failure(rm, "SerialInit on COM1 did not set a rate of the table");
  } else if (m.link.LinkStatus != LinkNoPort) {
    return Failure(rm,
                   "SerialInit on an absent port gave status " + std::to_string(m.link.LinkStatus));
  }

  // The screen is cleared before each panel, so that text left from before cannot pass for a field
  // of the new one.
  ClearWindow(m, 0, 0, 24, 79);
  if (auto f = CheckEpromPanel(rm); !f.empty()) return f;
  ClearWindow(m, 0, 0, 24, 79);
  if (auto f = CheckPalPanel(rm); !f.empty()) return f;
  m.settings = loaded;

  // The same keys go to both menus and both option screens, each on a machine of its own.
  for (bool pal : {false, true}) {
    if (auto f = CheckMenu(loaded, c.keys, pal); !f.empty()) return f;
    if (auto f = CheckOptions(loaded, c.keys, pal); !f.empty()) return f;
  }
  return {};
}

// ---- The programmer link ---------------------------------------------------------------------

namespace {

// The program waits without end; the headless terminal's idle limit ends the run.
constexpr std::uint8_t kHangs = 0xFE;

// The programmer's characters as the driver meets them: once they are used up, the line's
// end decides how the next call fails.
class ReferenceLine {
 public:
  ReferenceLine(std::string_view chars, LineEnd end) : chars_(chars), end_(end) {}

  // `announced` marks the wait for a record's start: with a programmer that is never ready this
  // wait has no end, while the same line inside a record gives a time-out. An unplugged or silent
  // line fails alike in both cases.
  bool next(bool announced, std::uint8_t& ch, std::uint8_t& status) {
    if (pos_ < chars_.size()) {
      ch = static_cast<std::uint8_t>(chars_[pos_++]);
      return true;
    }
    switch (end_) {
      case LineEnd::Unplugged:
        status = LinkLineError;
        break;
      case LineEnd::Silent:
        status = LinkTimeOut;
        break;
      case LineEnd::NeverReady:
        status = announced ? kHangs : std::uint8_t{LinkTimeOut};
        break;
    }
    return false;
  }
  // Cleared by ReferenceRecord at a wrong digit and kept across records, so one such digit spoils
  // the whole case.
  bool predictable = true;
  std::size_t taken() const { return pos_; }

 private:
  std::string_view chars_;
  LineEnd end_;
  std::size_t pos_ = 0;
};

using RecordBytes = std::array<std::uint8_t, kRecordBufferSize>;

// One record: the colon hunt, the header, then by type the data and checksum or the end
// record's checksum. The status it ends with.
std::uint8_t ReferenceRecord(ReferenceLine& in, bool announced, RecordBytes& record) {
  // Fills the record as it arrives: length, two address bytes, type, data, checksum. On failure
  // the bytes read so far stay in it, so callers look at the status first.
  std::uint8_t ch = 0;
  std::uint8_t status = LinkOk;
  do {
    if (!in.next(announced, ch, status)) return status;
  } while (ch != ':');
  auto byte = [&](std::uint8_t& v) {
    std::uint8_t high = 0;
    std::uint8_t low = 0;
    // Once the colon has come, a missing character can no longer hang, hence the false.
    if (!in.next(false, high, status) || !in.next(false, low, status)) return false;
    if (!UpperHexDigit(high) || !UpperHexDigit(low)) in.predictable = false;
    v = static_cast<std::uint8_t>(DigitValue(high) << 4 | DigitValue(low));
    return true;
  };
  for (std::size_t i = 0; i < 4; ++i)
    if (!byte(record[i])) return status;
  const std::uint8_t length = record[0];
  if (record[3] == 0x00) {
    // Refused before a data byte is taken, so the count of characters taken stops behind the
    // header.
    if (length > kMaxRecordData) return LinkIllegalData;
    std::uint8_t sum = 0;
    // The first four rounds only add the header already read; the rest read and add. With a length
    // of 4 the bytes 4 to 7 are data and byte 8 is the checksum.
    for (std::size_t i = 0; i <= 4u + length; ++i) {
      if (i >= 4 && !byte(record[i])) return status;
      sum = static_cast<std::uint8_t>(sum + record[i]);
    }
    // The checksum is part of the sum, so a good record adds up to 0 modulo 256.
    return sum == 0 ? LinkOk : LinkIllegalData;
  }
  if (record[3] == 0x01) {
    if (!byte(record[4])) return status;
    // For an end record the checksum must be FFh itself; length and address are not looked at.
    return record[4] == 0xFF ? LinkOk : LinkIllegalData;
  }
  return LinkIllegalData;
}

struct ReferenceReply {
  std::uint8_t status = LinkOk;
  LinkState fields;  // only the reply variables are used
};

ReferenceReply ReferenceReceiveReply(ReferenceLine& in, bool pal, const LinkState& before) {
  // Starts from the variables as they were, because a reply that fails must leave them all
  // unchanged.
  ReferenceReply reply{LinkOk, before};
  RecordBytes record{};
  reply.status = ReferenceRecord(in, true, record);
  if (reply.status != LinkOk) return reply;
  // A reply is one data record of exactly 5 bytes in PAL mode and 4 in EPROM mode.
  if (record[3] != 0x00 || record[0] != (pal ? 5 : 4)) {
    reply.status = LinkIllegalData;
    return reply;
  }
  reply.fields.ResultCode = record[4];
  if (pal) {
    reply.fields.InputLine = record[5];
    reply.fields.ProductLine = record[6];
    // The low byte comes first: 34h, 12h is the checksum 1234h.
    reply.fields.DeviceChecksum = static_cast<std::uint16_t>(record[7] | record[8] << 8);
  } else {
    reply.fields.FailedDevices = record[5];
    reply.fields.DeviceChecksum = static_cast<std::uint16_t>(record[6] | record[7] << 8);
  }
  return reply;
}

bool SameReply(const LinkState& a, const LinkState& b) {
  // Leaves out the status and the other link state, which may change even when a reply fails.
  return a.ResultCode == b.ResultCode && a.FailedDevices == b.FailedDevices &&
         a.InputLine == b.InputLine && a.ProductLine == b.ProductLine &&
         a.DeviceChecksum == b.DeviceChecksum;
}

// Reply variables that no reply in a check carries by chance.
void MarkReply(LinkState& link) {
  link.ResultCode = 0xA5;
  link.FailedDevices = 0x5A;
  link.InputLine = 0xC3;
  link.ProductLine = 0x3C;
  link.DeviceChecksum = 0xBEEF;
}

std::string StatusName(std::uint8_t status) {
  constexpr std::array<std::string_view, 6> kNames = {
      "LinkOk", "LinkTimeOut", "LinkAborted", "LinkIllegalData", "LinkLineError", "LinkNoPort"};
  // Tested before the table is used, since this value lies far outside it.
  if (status == kHangs) return "a wait without end";
  return status < kNames.size() ? std::string(kNames[status]) : "status " + std::to_string(status);
}

std::string Describe(const LinkCase& c) {
  return "from the programmer: \"" + Printable(c.toPc) + "\", end " +
         std::to_string(static_cast<int>(c.end)) + ", faults " + std::to_string(c.faults.rate) +
         "/" + std::to_string(c.faults.seed) + ", mode " + std::to_string(c.settings.WorkMode);
}

// Sets up the machine for a case; the line it runs on.
NoiseLine& PrepareLink(RobustMachine& rm, const LinkCase& c) {
  Machine& m = rm.m();
  m.settings = c.settings;
  // Overrides the port of the case, so that the link uses the attached line; LinkNoPort is
  // therefore not an accepted status in KnownStatus.
  m.settings.ComPort = 0;
  NoiseLine& line = rm.attachLine(c.toPc, c.end, c.faults);
  if (c.untilIdleLimit) line.endlessAfter = Duration{0};
  if (c.escAfter) rm.terminal.typeAfter(*c.escAfter, "\x1b");
  // The marks are set last, and callers copy link and screen afterwards to compare with them.
  MarkReply(m.link);
  MarkScreen(m);
  return line;
}

// Runs a link case: "" when it ended as it may, else the failure.
std::string RunLink(RobustMachine& rm, const LinkCase& c, void (*code)(Machine&), bool& hung) {
  hung = false;
  std::optional<int> ended;
  try {
    ended = rm.run(code);
  } catch (const Runaway& runaway) {
    // Code that never gets to waiting is always a failure, and the case is added to the text so
    // that it can be repeated.
    return Failure(rm, "the link ran away: " + runaway.what + "\n" + Describe(c));
  } catch (const EndlessWait&) {
    // Treated like the idle limit, so that the single rule below decides whether this wait was
    // permitted.
    ended = kScriptEndStatus;  // as the terminal's idle limit would have ended it
  }
  if (ended) {
    // Only a programmer that stopped answering keeps the program waiting until it idles out.
    const NoiseLine& line = *rm.line();
    // A wait without end is accepted only if the programmer is never ready and every character it
    // had was taken; otherwise the program stopped too early.
    if (*ended != kScriptEndStatus || c.end != LineEnd::NeverReady ||
        line.charactersTaken() != c.toPc.size())
      return Failure(rm, "the program ended (" + std::to_string(*ended) + ")\n" + Describe(c));
    hung = true;
  }
  return {};
}

bool KnownStatus(std::uint8_t status) {
  return status == LinkOk || status == LinkTimeOut || status == LinkAborted ||
         status == LinkIllegalData || status == LinkLineError;
}

std::string RequestText(const SettingsBlock& s) {
  // PAL mode sends four data bytes, EPROM mode eight. Words go low byte first: a DeviceLength of
  // 4000h is sent as 00, 40.
  if (s.WorkMode == 1) {
    const std::array<std::uint8_t, 4> data = {0x01, s.PalBrand, s.PalType, 0x01};
    return LinkRecordText(0x00, 0x0000, data);
  }
  const std::array<std::uint8_t, 8> data = {0x00,
                                            s.EpromType,
                                            0x01,
                                            s.Algorithm,
                                            static_cast<std::uint8_t>(s.DeviceAddress & 0xFF),
                                            static_cast<std::uint8_t>(s.DeviceAddress >> 8),
                                            static_cast<std::uint8_t>(s.DeviceLength & 0xFF),
                                            static_cast<std::uint8_t>(s.DeviceLength >> 8)};
  return LinkRecordText(0x00, 0x0000, data);
}

// Rows 23 and 24 of the READ's report, trimmed, from column 20.
std::pair<std::string, std::string> ExpectedReadReport(std::uint8_t status, const LinkState& reply,
                                                       bool pal) {
  switch (status) {
    case LinkOk:
      break;
    case LinkTimeOut:
      return {"Communication time out !!", ""};
    case LinkIllegalData:
      return {"Illegal data to be received !!", ""};
    case LinkLineError:
      return {"Communication error !!", ""};
    // An aborted READ leaves both rows blank.
    default:
      return {"", ""};
  }
  const std::uint8_t code = reply.ResultCode;
  if (code == 0x00) return {"...  READ OK  ...", "ROM check-sum :" + Hex4(reply.DeviceChecksum)};
  // Must be handled before the kFailures lookup, where FFh would give the index -1.
  if (code == 0xFF) {
    std::string detail;
    if (pal) {
      detail = "Input line :" + std::to_string(reply.InputLine) +
               "    product line :" + std::to_string(reply.ProductLine);
    } else {
      detail = "Error device :";
      // Bit 0 stands for device 1, so FailedDevices 05h reads " 1 3".
      for (int bit = 0; bit < 8; ++bit)
        if (reply.FailedDevices & (1u << bit)) detail += " " + std::to_string(bit + 1);
    }
    return {"...  READ ERROR  ...", detail};
  }
  constexpr std::array<std::string_view, 4> kFailures = {
      "Device not found !!", "Reverse insert on socket !!", "Master device not found !!",
      "Copyed device not found !!"};
  // The table runs downwards from FEh: FEh is entry 0 and FBh entry 3. Codes below FBh fall
  // through to the unknown text.
  if (code >= 0xFB) return {std::string(kFailures[0xFE - code]), ""};
  return {"Unknown result code " + Hex2(code) + " !!", ""};
}

}  // namespace

std::string LinkRecordText(std::uint8_t type, std::uint16_t address,
                           std::span<const std::uint8_t> data) {
  std::string text = ":";
  std::uint8_t sum = 0;
  // Writes and sums in one step, so that each byte sent before the checksum is counted in it.
  auto put = [&](std::uint8_t v) {
    text += Hex2(v);
    sum = static_cast<std::uint8_t>(sum + v);
  };
  // The length is sent as one byte, so `data` may hold at most 255 bytes.
  put(static_cast<std::uint8_t>(data.size()));
  put(static_cast<std::uint8_t>(address >> 8));
  put(static_cast<std::uint8_t>(address & 0xFF));
  put(type);
  for (std::uint8_t v : data) put(v);
  // The cast brings 100h back to 00h when the sum is 0. An end record without data sums to 01h and
  // gives ":00000001FF".
  text += Hex2(static_cast<std::uint8_t>(0x100 - sum));
  return text;
}

std::string CheckReceiveReply(const LinkCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  const NoiseLine& line = PrepareLink(rm, c);
  const Screen before = m.screen;
  // Holds the marks of PrepareLink, against which a failed reply must show no change.
  const LinkState marked = m.link;
  bool hung = false;
  if (auto f = RunLink(rm, c, ReceiveReply, hung); !f.empty()) return f;
  const std::uint8_t status = m.link.LinkStatus;
  const std::string input = "\n" + Describe(c);
  if (!hung && !KnownStatus(status)) return Failure(rm, "status " + std::to_string(status) + input);
  // This step only listens; sending the request belongs to ReadFromDevice.
  if (!line.fromPc.empty()) return Failure(rm, "ReceiveReply sent characters" + input);
  if (status != LinkOk && !SameReply(m.link, marked))
    return Failure(rm, "a failed reply changed the reply variables" + input);
  if (ChangedRow(m, before, 0, 22) >= 0 || !SameRow(m.screen, before, 24))
    return Failure(rm, "ReceiveReply wrote outside row 23" + input);
  const auto text = MessageText(rm.row(23));
  if (!text || (*text != "-- Wait to receive data --" && *text != "-- Receiving data --"))
    return Failure(rm, "row 23 after ReceiveReply" + input);

  // Line faults and an Esc at some moment are not modelled by the reference, so such cases end
  // with the general rules.
  if (line.faultsMade != 0 || c.escAfter) return {};
  ReferenceLine in(c.toPc, c.end);
  const ReferenceReply reply = ReferenceReceiveReply(in, c.settings.WorkMode == 1, marked);
  if (!in.predictable) return {};
  // The status is compared only if the program came back; after a hang it need not hold a final
  // value.
  if (hung != (reply.status == kHangs) || (!hung && status != reply.status))
    return Failure(rm, "ended with " + (hung ? StatusName(kHangs) : StatusName(status)) +
                           ", should be " + StatusName(reply.status) + input);
  if (!SameReply(m.link, reply.fields)) return Failure(rm, "the reply variables" + input);
  // A good reply must take its own characters and no more, as the next ones belong to the data
  // records.
  if (status == LinkOk && line.charactersTaken() != in.taken())
    return Failure(rm, "took " + std::to_string(line.charactersTaken()) +
                           " characters, should be " + std::to_string(in.taken()) + input);
  return {};
}

std::string CheckDeviceRead(const LinkCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  const NoiseLine& line = PrepareLink(rm, c);
  const bool pal = c.settings.WorkMode == 1;
  // As the menus preset a READ.
  m.menu.CurrentOperation = 0x01;
  m.menu.OperationBit = 0;
  if (pal) {
    // Must precede the next lines, since patternBytes follows from the type.
    SetTypeGeometry(m);
    m.transfer.RunningDeviceAddress = 0;
    m.transfer.TargetAddress = 0;
    m.transfer.RemainingCount = m.geometry.patternBytes;
  } else {
    m.transfer.RunningDeviceAddress = m.settings.DeviceAddress;
    m.transfer.TargetAddress = m.settings.BufferAddress;
    m.transfer.RemainingCount = m.settings.DeviceLength;
  }
  for (std::size_t i = 0; i < m.deviceBuffer.size(); ++i)
    m.deviceBuffer[i] = static_cast<std::uint8_t>(i * 7 + 3);
  m.patternMemory.fill(kPatternMark);
  const DeviceBuffer bufferBefore = m.deviceBuffer;
  const PatternMemory patternBefore = m.patternMemory;
  const Screen before = m.screen;
  const LinkState marked = m.link;
  // Taken before the run, so that the limit does not depend on what the READ does to the geometry.
  const std::uint16_t patternBytes = m.geometry.patternBytes;

  bool hung = false;
  if (auto f = RunLink(rm, c, ReadFromDevice, hung); !f.empty()) return f;
  const std::uint8_t status = m.link.LinkStatus;
  const std::string input = "\n" + Describe(c);
  if (!hung && !KnownStatus(status)) return Failure(rm, "status " + std::to_string(status) + input);
  const std::string request = RequestText(m.settings);
  // At this point a beginning of the request is enough, because the link may fail while it is
  // being sent. The full text is demanded further down.
  if (!request.starts_with(line.fromPc))
    return Failure(
        rm, "sent \"" + Printable(line.fromPc) + "\", the request is \"" + request + "\"" + input);
  if (ChangedRow(m, before, 0, 22) >= 0) return Failure(rm, "the READ wrote above row 23" + input);
  if (!hung && (!KnownReportRow(rm.row(23)) || !MessageText(rm.row(24))))
    return Failure(rm, "rows 23-24 hold no known report" + input);

  // Only the mode's data area changes, and only inside the window.
  if (pal) {
    if (m.deviceBuffer != bufferBefore) return Failure(rm, "a PAL READ touched the buffer" + input);
    // From here to the end of the array lies memory that a smaller pattern does not use.
    for (std::size_t i = patternBytes; i < m.patternMemory.size(); ++i)
      if (m.patternMemory[i] != patternBefore[i])
        return Failure(rm, "a PAL READ wrote past the pattern" + input);
  } else {
    if (m.patternMemory != patternBefore)
      return Failure(rm, "an EPROM READ touched the pattern memory" + input);
    // A length of 0 stands for the full 64 KB. The distance from the start is taken modulo 10000h,
    // so a window may wrap: from FFF0h with 20h bytes, address 0005h has the distance 15h and lies
    // inside.
    const std::uint32_t window = c.settings.DeviceLength == 0 ? 0x10000 : c.settings.DeviceLength;
    for (std::uint32_t a = 0; a < m.deviceBuffer.size(); ++a)
      if (m.deviceBuffer[a] != bufferBefore[a] &&
          ((a - c.settings.BufferAddress) & 0xFFFF) >= window)
        return Failure(rm, "an EPROM READ wrote outside the window at " +
                               Hex4(static_cast<std::uint16_t>(a)) + input);
  }

  if (line.faultsMade != 0 || c.escAfter) return {};
  // The whole READ by the reference: request, reply, data records into the data area.
  ReferenceLine in(c.toPc, c.end);
  std::uint8_t expectedStatus = LinkOk;
  ReferenceReply reply{LinkOk, marked};
  DeviceBuffer buffer = bufferBefore;
  PatternMemory pattern = patternBefore;
  if (c.end == LineEnd::NeverReady && c.toPc.empty()) {
    expectedStatus = kHangs;
  } else {
    reply = ReferenceReceiveReply(in, pal, marked);
    expectedStatus = reply.status;
  }
  // Data follows only a reply with result code 00h; after any other code the data area must stay
  // as it was.
  if (expectedStatus == LinkOk && reply.fields.ResultCode == 0x00) {
    std::uint16_t target = pal ? 0 : c.settings.BufferAddress;
    std::uint16_t remaining = pal ? patternBytes : c.settings.DeviceLength;
    // Tells "10000h bytes to come" from "nothing to come", both of which leave 0 in the 16-bit
    // counter.
    bool full = remaining == 0;
    for (;;) {
      RecordBytes record{};
      // Waiting for a data record ends in a time-out even if the programmer is never ready.
      expectedStatus = ReferenceRecord(in, false, record);
      if (expectedStatus != LinkOk) break;
      if (record[3] == 0x01) {
        // The end record is right only when the window has been filled exactly.
        if (remaining != 0 || full) expectedStatus = LinkIllegalData;
        break;
      }
      const std::uint8_t length = record[0];
      // An empty record must not clear `full` below, or a full window would look finished before
      // any data had come.
      if (length == 0) continue;
      // A record that is too long is refused whole; none of its bytes are stored.
      if (!full && length > remaining) {
        expectedStatus = LinkIllegalData;
        break;
      }
      for (std::size_t i = 0; i < length; ++i) {
        // Cut to 16 bits, so that data passing FFFFh goes on at 0000h.
        const auto at = static_cast<std::uint16_t>(target + i);
        if (!pal)
          buffer[at] = record[4 + i];
        else if (at < pattern.size())
          pattern[at] = record[4 + i];
      }
      target = static_cast<std::uint16_t>(target + length);
      // In a full window the counter wraps on purpose: 0 less 16 is FFF0h, the bytes still missing
      // from 10000h.
      remaining = static_cast<std::uint16_t>(remaining - length);
      full = false;
    }
  }
  // Asked only now, since data records can hold wrong digits as well as the reply.
  if (!in.predictable) return {};
  if (hung != (expectedStatus == kHangs) || (!hung && status != expectedStatus))
    return Failure(rm, "ended with " + (hung ? StatusName(kHangs) : StatusName(status)) +
                           ", should be " + StatusName(expectedStatus) + input);
  if (hung) return {};
  if (line.fromPc != request)
    return Failure(
        rm, "sent \"" + Printable(line.fromPc) + "\", should be \"" + request + "\"" + input);
  if (!SameReply(m.link, reply.fields)) return Failure(rm, "the reply variables" + input);
  if (m.deviceBuffer != buffer || m.patternMemory != pattern)
    return Failure(rm, "the data area differs from the records received" + input);
  const auto [row23, row24] = ExpectedReadReport(status, reply.fields, pal);
  // Both rows were found to hold message text by the tests above, so the optionals have values
  // here.
  if (*MessageText(rm.row(23)) != row23 || *MessageText(rm.row(24)) != row24)
    return Failure(rm, "the report should read \"" + row23 + "\" / \"" + row24 + "\"" + input);
  return {};
}

// ---- Whole sessions --------------------------------------------------------------------------

std::string CheckSession(const SessionCase& c) {
  RobustMachine rm;
  rm.attachLine(c.toPc, c.end);
  if (c.settingsFile) rm.files.put("DEFAULT.SYS", *c.settingsFile);
  // One small file for each of the buffer formats and a JEDEC file, so that typed names can find
  // something to load.
  rm.files.put("A.HEX", ":0401000001020304F1\r\n:020000020000FC\r\n:00000001FF\r\n");
  rm.files.put("B.BIN", std::string(300, '\x5A'));
  rm.files.put("C.S19", "S107000001020304EE\r\nS9030000FC\r\n");
  // The star right behind 02h gives a header that names no type; F0 then clears the map and the L
  // field sets fuses 1 and 3.
  rm.files.put("D.JED", "\x02*QF2048*F0*L0000 0101*\x03");
  rm.terminal.type(c.keys);
  int status = 0;
  try {
    status = RunProgram(rm.m());
  } catch (const Runaway& runaway) {
    // A session may wait or end, but may not keep running without either; the keys are added so
    // that it can be repeated.
    return Failure(rm, "the session ran away: " + runaway.what + "\n" + KeysText(c.keys));
  } catch (const EndlessWait&) {
    return {};  // waiting for a programmer that will never answer, until the user gives up
  }
  // A normal exit, the end of the keys and the break are the only endings accepted.
  if (status != kExitOk && status != kScriptEndStatus && status != kBreakStatus)
    return Failure(rm,
                   "the program ended with " + std::to_string(status) + "\n" + KeysText(c.keys));
  return {};
}

// ---- Keys ------------------------------------------------------------------------------------

namespace {

// The scan codes of the extended keys the program reads, and of the Alt combinations of the
// letter and digit keys and of Esc, Backspace and Enter.
constexpr std::array<std::uint8_t, 67> kScanCodes = {
    0x3B, 0x3C, 0x3D, 0x3E, 0x3F, 0x40, 0x41, 0x42, 0x43, 0x44, 0x47, 0x48,
    0x49, 0x4B, 0x4D, 0x4F, 0x50, 0x51, 0x52, 0x53, 0x73, 0x74, 0x75, 0x76,
    0x77, 0x84, 0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16, 0x17, 0x18, 0x19,  // Alt-Q .. Alt-P
    0x1E, 0x1F, 0x20, 0x21, 0x22, 0x23, 0x24, 0x25, 0x26,                    // Alt-A .. Alt-L
    0x2C, 0x2D, 0x2E, 0x2F, 0x30, 0x31, 0x32,                                // Alt-Z .. Alt-M
    0x78, 0x79, 0x7A, 0x7B, 0x7C, 0x7D, 0x7E, 0x7F, 0x80, 0x81, 0x82, 0x83,  // Alt-1 .. Alt-=
    0x01, 0x0E, 0x1C};  // Alt-Esc, Alt-Backspace, Alt-Enter

}  // namespace

// The operations, one byte each unless said: a byte below 80h is typed as a character; F0h
// and a byte: a curses key code (101h + the byte); F1h: the terminal has nothing more; F2h:
// clear; F3h and two bytes: bind a named key to a code; F4h and three bytes: a character of
// that code point; 80h-EFh and anything above F4h is a byte from the terminal, put together
// into UTF-8 or taken as Latin-1.
std::string CheckKeyDecoder(std::span<const std::uint8_t> ops) {
  KeyDecoder decoder;
  std::vector<std::uint8_t> out;
  auto fail = [&](const std::string& what, std::size_t at) {
    return what + " after operation byte " + std::to_string(at) + " of \"" +
           Printable(std::string_view(reinterpret_cast<const char*>(ops.data()), ops.size())) +
           "\"; decoded \"" + Printable(out) + "\"";
  };
  // Moves the caller's index on to the operand and gives 0 past the end, so any byte string is a
  // valid list of operations.
  auto arg = [&](std::size_t& i) -> std::uint8_t { return ++i < ops.size() ? ops[i] : 0; };
  for (std::size_t i = 0; i < ops.size(); ++i) {
    // Kept because arg() moves the index; failures name the byte where the operation began.
    const std::size_t start = i;
    const std::uint8_t op = ops[i];
    bool ended = false;
    bool cleared = false;
    if (op < 0x80) {
      decoder.feedChar(op);
    } else if (op < 0xF0 || op > 0xF4) {
      decoder.feedByte(op);
    } else if (op == 0xF0) {
      decoder.feedKey(0x101 + arg(i));
    } else if (op == 0xF1) {
      decoder.endOfInput();
      ended = true;
    } else if (op == 0xF2) {
      decoder.clear();
      cleared = true;
    } else if (op == 0xF3) {
      const auto names = KeyDecoder::namedKeys();
      const std::uint8_t name = arg(i);
      // The remainder makes each operand byte select an existing name.
      decoder.bindNamedKey(names[name % names.size()], 0x101 + arg(i));
    } else {
      // Each byte is read in a statement of its own, as the order in which one expression would
      // evaluate several arg() calls is not fixed.
      const char32_t high = arg(i);
      const char32_t mid = arg(i);
      decoder.feedChar(high << 16 | mid << 8 | arg(i));
    }
    // Tested before the keys are drained, since draining would hide any that clear() had left.
    if (cleared && (!decoder.empty() || decoder.inSequence()))
      return fail("clear() left keys or a sequence", start);
    if (ended && decoder.inSequence()) return fail("endOfInput() left a sequence open", start);
    std::size_t made = 0;
    while (const auto byte = decoder.next()) {
      out.push_back(*byte);
      // The limit also ends the loop if the decoder should go on producing bytes.
      if (++made > 4) return fail("one operation gave more than four key bytes", start);
    }
    // next() giving nothing and empty() must agree, or a caller waiting on one of them would miss
    // keys.
    if (!decoder.empty()) return fail("next() ran dry while keys were left", start);
  }
  // Every key byte is ASCII, and every 00h comes with a scan code the program reads.
  for (std::size_t i = 0; i < out.size(); ++i) {
    if (out[i] == 0x00) {
      if (i + 1 == out.size() ||
          std::find(kScanCodes.begin(), kScanCodes.end(), out[i + 1]) == kScanCodes.end())
        return fail("an extended key without a known scan code", ops.size());
      // Steps over the scan code, which is not a key byte of its own: 84h is a valid scan code but
      // would fail the test for values above 7Eh.
      ++i;
    } else if (out[i] > 0x7E) {
      return fail("a key byte above 7Eh", ops.size());
    }
  }
  return {};
}

std::string CheckFileNamePrompt(std::string_view keys, CursorPos at) {
  RobustMachine rm;
  Machine& m = rm.m();
  MarkScreen(m);
  const Screen before = m.screen;
  SetCursor(m, at.row, at.col);
  // Reads the position back, so that the checks use the place where the cursor really stands and
  // not the one asked for.
  at = GetCursor(m);
  rm.terminal.type(keys);
  bool done = false;
  const auto ended = rm.run([&](Machine& mm) { done = FileNamePrompt(mm); });
  const std::string input =
      "\n" + KeysText(keys) + " at " + std::to_string(at.row) + "," + std::to_string(at.col);
  if (ended && *ended != kScriptEndStatus && *ended != kBreakStatus)
    return Failure(rm, "the prompt ended with " + std::to_string(*ended) + input);
  const FileControlBlock& fcb = m.file.fcb;
  const std::string name(fcb.name.begin(), fcb.name.end());
  const std::string ext(fcb.extension.begin(), fcb.extension.end());
  // When the keys ran out in the middle of the entry, the record need not be complete, so it is
  // not judged.
  if (ended) return {};
  if (!done) {
    // After a cancelled entry the record must be blank: eight blanks for the name and three for
    // the extension.
    if (name != "        " || ext != "   ") return Failure(rm, "a cancelled name was kept" + input);
    return {};
  }
  // A name of letters and digits from the start of the field, blanks behind it.
  auto wellFormed = [](const std::string& field, bool mayBeEmpty) {
    // Only blanks at the end are removed, so a blank in front or in the middle fails the test for
    // letters and digits.
    const std::string t = Trimmed(field);
    return (mayBeEmpty || !t.empty()) && std::all_of(t.begin(), t.end(), [](char ch) {
             return IsAlphanumeric(static_cast<std::uint8_t>(ch));
           });
  };
  // "A:" and Enter is an entry too: a drive with an empty name.
  if (!wellFormed(name, fcb.drive != 0) || !wellFormed(ext, true))
    return Failure(rm, "stored the name \"" + name + "\" \"" + ext + "\"" + input);
  // 0 means that no drive was typed; 1 to 26 stand for A to Z.
  if (fcb.drive > 26) return Failure(rm, "drive " + std::to_string(fcb.drive) + input);

  // The prompt and the entry fit on the row: the row shows exactly what was stored.
  constexpr int kPromptWidth = 11;
  constexpr int kLongestEntry = 14;  // X:NAMENAME.EXT
  // Near the right edge or on the last row the entry may wrap or scroll, so the row is not
  // compared. With 80 columns that concerns columns from 55 on, as 55 + 11 + 14 = 80.
  if (at.col + kPromptWidth + kLongestEntry >= kScreenColumns || at.row == kScreenRows - 1)
    return {};
  for (int r = 0; r < kScreenRows; ++r)
    if (r != at.row && !SameRow(m.screen, before, r))
      return Failure(rm, "the prompt changed row " + std::to_string(r) + input);
  const std::string row = rm.row(at.row);
  if (row.substr(static_cast<std::size_t>(at.col), kPromptWidth) != "FILE NAME :")
    return Failure(rm, "no prompt" + input);
  const std::string shown = Trimmed(row.substr(static_cast<std::size_t>(at.col + kPromptWidth)));
  std::string_view rest = shown;
  std::uint8_t drive = 0;
  if (rest.size() >= 2 && rest[1] == ':') {
    // Clearing bit 5 makes the letter upper case: "c" becomes "C" and gives drive 3.
    drive = static_cast<std::uint8_t>((rest[0] & ~0x20) - 'A' + 1);
    rest.remove_prefix(2);
  }
  const std::size_t dot = rest.find('.');
  // Without a dot the position is npos, and substr then takes the whole text as the name.
  const std::string shownName(rest.substr(0, dot));
  const std::string shownExt(dot == std::string_view::npos ? "" : rest.substr(dot + 1));
  if (drive != fcb.drive || shownName != Trimmed(name) || shownExt != Trimmed(ext) ||
      shownName.size() > 8 || shownExt.size() > 3)
    return Failure(rm, "the row shows \"" + shown + "\", the record holds drive " +
                           std::to_string(fcb.drive) + " \"" + name + "\" \"" + ext + "\"" + input);
  // Prompt and visible entry together give the column: from column 0, "AB.C" must leave the cursor
  // at 11 + 4 = 15.
  if (GetCursor(m).col != at.col + kPromptWidth + static_cast<int>(shown.size()))
    return Failure(rm, "the cursor is not behind the entry" + input);
  return {};
}

std::string CheckHexField(std::string_view keys, CursorPos at) {
  RobustMachine rm;
  Machine& m = rm.m();
  MarkScreen(m);
  const Screen before = m.screen;
  SetCursor(m, at.row, at.col);
  at = GetCursor(m);
  rm.terminal.type(keys);
  std::optional<std::uint16_t> value;
  const auto ended = rm.run([&](Machine& mm) { value = HexWordField(mm); });
  const std::string input =
      "\n" + KeysText(keys) + " at " + std::to_string(at.row) + "," + std::to_string(at.col);
  if (ended && *ended != kScriptEndStatus && *ended != kBreakStatus)
    return Failure(rm, "the field ended with " + std::to_string(*ended) + input);
  // Nothing is compared if the field was left without a value, if four digits and the cursor do
  // not fit on the row, or if the field stands in the message rows.
  if (ended || !value || at.col > kScreenColumns - 5 || at.row >= 23) return {};
  // The digits on the screen are the value.
  const std::string shown = Trimmed(rm.row(at.row).substr(static_cast<std::size_t>(at.col), 4));
  // The emptiness test is needed because all_of is true for an empty text.
  if (shown.empty() || shown.size() > 4 || !std::all_of(shown.begin(), shown.end(), [](char ch) {
        return HexDigitUpper(static_cast<std::uint8_t>(ch)).has_value();
      }))
    return Failure(rm, "the field shows \"" + shown + "\"" + input);
  unsigned parsed = 0;
  for (char ch : shown)
    parsed = parsed * 16 +
             DigitValue(static_cast<std::uint8_t>(*HexDigitUpper(static_cast<std::uint8_t>(ch))));
  if (parsed != *value)
    return Failure(rm, "the field shows \"" + shown + "\" and gave " + Hex4(*value) + input);
  for (int r = 0; r < 23; ++r)
    if (r != at.row && !SameRow(m.screen, before, r))
      return Failure(rm, "the field changed row " + std::to_string(r) + input);
  // Rows 23 and 24 carried marks before the entry, so they must have been blanked and not just
  // left alone.
  if (rm.row(23) != kBlankRow || rm.row(24) != kBlankRow)
    return Failure(rm, "the message rows were not cleared" + input);
  return {};
}

std::string CheckFormatMenu(std::string_view keys, std::uint8_t workMode, FileAction action) {
  RobustMachine rm;
  Machine& m = rm.m();
  MarkScreen(m);
  const Screen before = m.screen;
  rm.terminal.type(keys);
  bool picked = false;
  const FormatTable formats = test::MenuFormatsOf(workMode);
  const auto ended = rm.run([&](Machine& mm) { picked = FormatMenu(mm, formats, action); });
  const std::string input = "\n" + KeysText(keys) + " mode " + std::to_string(workMode);
  if (ended && *ended != kScriptEndStatus && *ended != kBreakStatus)
    return Failure(rm, "the format menu ended with " + std::to_string(*ended) + input);
  // Tested even if the keys ran out, since the menu may use only rows 0 to 2 at any time.
  if (ChangedRow(m, before, 3, 24) >= 0)
    return Failure(rm, "the format menu wrote below row 2" + input);
  if (ended || !picked) return {};
  // The letters differ by mode and action: PAL mode offers four for load and save alike, EPROM
  // mode three for a load and two for a save.
  const std::string_view offered = workMode == 1                ? "JHIB"
                                   : action == FileAction::Load ? "IMB"
                                                                : "IB";
  const char choice = test::ChosenLetter(m);
  // The 0 test comes first so that a pick without a known letter is reported as such.
  if (choice == 0 || offered.find(choice) == std::string_view::npos)
    return Failure(rm, "picked \"" + std::string(1, choice) + "\"" + input);
  // Eight blanks, 20 characters of prompt and the letter make the 29 characters compared.
  if (rm.row(0).substr(0, 29) != std::string("        SELECT DATA FORMAT: ") + choice)
    return Failure(rm, "row 0 does not show the choice" + input);
  if (rm.row(1) != kBlankRow || rm.row(2) != kBlankRow)
    return Failure(rm, "the choices were left standing" + input);
  return {};
}

}  // namespace kv::robust
