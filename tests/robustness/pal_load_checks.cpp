// The robustness check of the PAL-mode loads.
#include "robustness/pal_load_checks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "core/machine.hpp"
#include "pal/fuse_map.hpp"
#include "pal/pal_files.hpp"
#include "pal/pal_types.hpp"
#include "robustness/robust_machine.hpp"

namespace kv::robust {

namespace {

// Runs one PAL-mode load on a simulated machine and judges everything it leaves behind, giving an
// empty string on success or a reason with a picture of the screen. CheckPalLoad fills the screen,
// the device buffer and the pattern memory with known values, types the command's keys, and then
// compares the state with what it saved beforehand. For the HEX, Intel HEX and binary formats a
// reference reader builds the expected map from the same bytes. Checks on the raw result come
// before NormalisePattern, which alters the pattern memory; the expected map gets the same
// treatment before the two are compared.
constexpr std::uint8_t kBufferMark = 0xA5;

constexpr std::string_view kNewType = "***  New type created  ***";
constexpr std::string_view kInvalidForBrand = "Invalid type number for current brand !!";
// Texts allowed in row 23 after a JEDEC load. They are compared whole with the screen row, so
// inner runs of spaces count.
constexpr std::array<std::string_view, 3> kHeaderMessages = {
    "Type number is unrecognized, remains unchanged.", kNewType, kInvalidForBrand};
constexpr std::array<std::string_view, 6> kFieldMessages = {
    "C field error  !!",  "F field error  !!",         "L field error  !!",
    "QF field error  !!", "JEDEC check sum error  !!", "Data error or format mismatch"};
constexpr std::string_view kDataError = "Data error or format mismatch";

std::string Failure(const RobustMachine& rm, const std::string& what) {
  return what + "\nscreen:\n" + rm.picture();
}

// The row's text from column 20 on, if everything before it is blank.
std::optional<std::string> MessageText(const RobustMachine& rm, int row) {
  const std::string text = rm.row(row);
  // The marks of MarkScreen contain no blank, so a row that still holds them gives nullopt, while
  // a cleared row gives an empty text. Callers rely on that difference.
  if (text.substr(0, 20).find_first_not_of(' ') != std::string::npos) return std::nullopt;
  // A trimmed row can be shorter than 20 characters, and substr throws on a start beyond the end;
  // the minimum turns that case into an empty text.
  return rm.trimmedRow(row).substr(std::min<std::size_t>(20, rm.trimmedRow(row).size()));
}

// An empty text passes too: a load may end without a message.
template <std::size_t N>
bool OneOf(const std::string& text, const std::array<std::string_view, N>& texts) {
  return text.empty() || std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A screen whose every cell is known, so that the check can tell which rows the load touched.
void MarkScreen(Machine& m) {
  constexpr std::string_view kMarks = "abcdefghijklmnopqrstuvwxyz0123456789";
  // The step of 7 gives neighbouring rows different marks, so a scrolled row shows up as well as
  // an overwritten one: column 0 holds 'v' in row 3 (21) and '2' in row 4 (28).
  for (int r = 0; r < kScreenRows; ++r)
    for (int col = 0; col < kScreenColumns; ++col)
      m.screen.at(r, col).ch = static_cast<std::uint8_t>(kMarks[(r * 7 + col) % kMarks.size()]);
}

// The phantom lists are compared by address, not by content: equal means that both geometries
// point at the same tables.
bool SameGeometry(const PalGeometry& a, const PalGeometry& b) {
  return a.inputLines == b.inputLines && a.productLines == b.productLines &&
         a.patternBytes == b.patternBytes && a.bytesPerLine == b.bytesPerLine &&
         a.pinClass == b.pinClass && a.phantomInputList.data() == b.phantomInputList.data() &&
         a.phantomProductList.data() == b.phantomProductList.data();
}

// The first phantom fuse that is blown, or nothing.
std::optional<std::string> BlownPhantom(const Machine& m) {
  const PalGeometry& g = m.geometry;
  for (int p = 0; p < g.productLines; ++p)
    for (int i = 0; i < g.inputLines; ++i) {
      const bool phantom = IsPhantomProduct(m, p) || IsPhantomInput(m, i);
      const auto byte = m.patternMemory[static_cast<std::size_t>(p * g.bytesPerLine + i / 8)];
      if (phantom && (byte >> (i % 8) & 1))
        return "product line " + std::to_string(p) + ", input line " + std::to_string(i);
    }
  return std::nullopt;
}

// ---- Reference readings of the pattern HEX, Intel HEX and binary files -------------------------

// The characters that the text readers see: the file's records with the zero fill of a partial
// last record, up to the record whose read fails.
std::vector<std::uint8_t> ReaderCharacters(const PalLoadCase& c) {
  std::vector<std::uint8_t> chars = c.file;
  // Rounds up to whole records of 256: 257 bytes become 512, while 256 and 0 stay as they are.
  chars.resize((chars.size() + 255) / 256 * 256, 0);
  // Reads count from 1, so a failure at read 3 leaves the first 512 characters, and one at read 1
  // leaves none.
  if (c.readFailAt != 0)
    chars.resize(std::min<std::size_t>(chars.size(), (c.readFailAt - 1) * 256u));
  return chars;
}

// Byte A of the packed order: bit k is the fuse of product line h x (lines / 2) + q + 8k at
// input line i, with h = A div 8n, q = (A mod 8n) div n, i = A mod n.
void SetPackedByte(const PalGeometry& g, PatternMemory& map, unsigned address, unsigned value) {
  const unsigned n = g.inputLines;
  const unsigned line = address / (8 * n) * (g.productLines / 2u) + address % (8 * n) / n;
  const unsigned input = address % n;
  // The bytes per line also give the number of value bits used; higher bits are dropped, so with 4
  // of them A5h stores the same as 05h.
  for (unsigned k = 0; k < g.bytesPerLine; ++k) {
    std::uint8_t& byte = map[(line + 8 * k) * g.bytesPerLine + input / 8];
    const auto bit = static_cast<std::uint8_t>(1u << (input % 8));
    // Zero bits clear the fuse, so a later value for the same address replaces the earlier one
    // entirely.
    byte = static_cast<std::uint8_t>((value >> k & 1) ? byte | bit : byte & ~bit);
  }
}

// Lower-case letters give -1 as well: the HEX reading stops at them with an error, and the Intel
// reading becomes unpredictable.
int UpperHex(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a load must end with: its message, and whether the program's result is predictable (an
// Intel HEX pair of characters other than 0-9 and A-F converts to some byte of its own).
struct PalReference {
  // Empty when the load must end without a message.
  std::string_view message;
  bool predictable = true;
};

// Items go into the map as they are read, so after an error the map keeps those before it, and
// CheckPalLoad expects the same of the load.
PalReference ReferenceHex(const std::vector<std::uint8_t>& chars, const PalGeometry& g,
                          PatternMemory& map) {
  std::size_t at = 0;
  // Both the STX and the line feed after it must lie in the first record; otherwise nothing is
  // stored.
  const std::size_t first = std::min<std::size_t>(chars.size(), 256);
  while (at < first && chars[at] != 0x02) ++at;
  while (at < first && chars[at] != '\n') ++at;
  if (at >= first) return {kDataError};
  ++at;
  // Wide items have two characters, a 0 or 1 for bit 4 and then a hexadecimal digit: "1F" is 31.
  const bool wide = g.pinClass == 1;
  // Ends at the last item the map needs, 512 for 32 input lines, and ignores whatever follows in
  // the file.
  for (unsigned address = 0; address < 16u * g.inputLines;) {
    if (at >= chars.size()) return {kDataError};
    // A dot where an item should start skips the rest of its line and takes no address.
    if (chars[at] == '.') {
      while (at < chars.size() && chars[at] != '\n') ++at;
      if (at++ >= chars.size()) return {kDataError};
      continue;
    }
    int value = 0;
    if (wide) {
      if (chars[at] != '0' && chars[at] != '1') return {kDataError};
      value = (chars[at++] - '0') << 4;
      if (at >= chars.size()) return {kDataError};
    }
    const int low = UpperHex(chars[at++]);
    // Exactly one space must follow the item. The end test stands before the access to it, and an
    // item without its space is not stored.
    if (low < 0 || at >= chars.size() || chars[at++] != ' ') return {kDataError};
    SetPackedByte(g, map, address++, static_cast<unsigned>(value | low));
  }
  return {};
}

PalReference ReferenceIntel(const std::vector<std::uint8_t>& chars, const PalGeometry& g,
                            PatternMemory& map) {
  std::size_t at = 0;
  bool predictable = true;
  // False means only that the characters ran out. A character that is no digit counts as 0 here
  // and clears `predictable` for the rest of the file.
  auto pair = [&](unsigned& v) {
    if (at + 2 > chars.size()) return false;
    const int high = UpperHex(chars[at]);
    const int low = UpperHex(chars[at + 1]);
    predictable = predictable && high >= 0 && low >= 0;
    v = static_cast<unsigned>(std::max(high, 0) << 4 | std::max(low, 0));
    at += 2;
    return true;
  };
  auto end = [&](std::string_view message) { return PalReference{message, predictable}; };
  for (;;) {
    while (at < chars.size() && chars[at] != ':') ++at;
    if (at++ >= chars.size()) return end(kDataError);
    unsigned count = 0, high = 0, low = 0, type = 0;
    if (!pair(count) || !pair(high) || !pair(low)) return end(kDataError);
    const unsigned address = high << 8 | low;
    // Tested before the type is read, so it binds every kind of record. With a limit of 512, 16
    // bytes at 1F0h just fit and 17 are refused.
    if (address + count > 16u * g.inputLines) return end(kDataError);
    if (!pair(type)) return end(kDataError);
    // An end record finishes the load at once, with its checksum unread.
    if (type == 1) return end({});
    if (type > 3) return end(kDataError);
    unsigned sum = count + high + low + type;
    for (unsigned k = 0; k < count; ++k) {
      unsigned v = 0;
      if (!pair(v)) return end(kDataError);
      sum += v;
      // Bytes are stored before the checksum is known, so a record with a wrong one still leaves
      // its data in the map. Types 2 and 3 are summed but store nothing.
      if (type == 0) SetPackedByte(g, map, address + k, v);
    }
    unsigned checksum = 0;
    // The checksum is the two's complement of the sum: 16h needs EAh. The outer mask turns 100h
    // into 0 when the low byte of the sum is 0.
    if (!pair(checksum) || checksum != ((0x100 - (sum & 0xFF)) & 0xFF)) return end(kDataError);
  }
}

// A file larger than the map is refused whole. A failed read gives no message: the records before
// it count, and the rest of the map stays 0.
PalReference ReferenceBinary(const PalLoadCase& c, const PalGeometry& g, PatternMemory& map) {
  if (c.file.size() > g.patternBytes) return {kDataError};
  std::size_t n = c.file.size();
  if (c.readFailAt != 0) n = std::min<std::size_t>(n, (c.readFailAt - 1) * 256u);
  std::copy_n(c.file.begin(), n, map.begin());
  return {};
}

}  // namespace

std::string CheckPalLoad(const PalLoadCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  m.settings.WorkMode = 1;
  m.settings.PalType = c.palType;
  m.settings.PalBrand = c.palBrand;
  SetTypeGeometry(m);
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = m.geometry.patternBytes;
  m.deviceBuffer.fill(kBufferMark);
  // The expected map starts from zeros, so a fill other than 0 exposes bytes that the load should
  // have cleared and did not.
  m.patternMemory.fill(c.fill);
  MarkScreen(m);
  const Screen before = m.screen;
  const SettingsBlock settings = m.settings;
  rm.files.put("LOAD.DAT", c.file);
  rm.files.failRead(c.readFailAt);

  // These are all the keys there are; a load that wants another one makes run return a value,
  // which counts as a failure below.
  rm.terminal.type(std::string(1, c.format) + "\rLOAD.DAT\r");
  std::optional<int> ended;
  try {
    ended = rm.run(PalLoadCommand);
  } catch (const Runaway& runaway) {
    return Failure(rm, "the load ran away: " + runaway.what);
  }
  if (ended)
    return Failure(rm, "the load asked for more keys (ended " + std::to_string(*ended) + ")");
  if (m.file.fcb.handle || rm.files.openFiles() != 0) return Failure(rm, "the file was left open");
  // One read beyond the last record is allowed for meeting the end of the file: 257 bytes are 2
  // records, so up to 3 reads pass.
  const unsigned records = static_cast<unsigned>((c.file.size() + 255) / 256);
  if (rm.files.reads() > records + 1)
    return Failure(rm, "read " + std::to_string(rm.files.reads()) + " records of a file of " +
                           std::to_string(records));
  if (std::any_of(m.deviceBuffer.begin(), m.deviceBuffer.end(),
                  [](std::uint8_t b) { return b != kBufferMark; }))
    return Failure(rm, "a PAL load touched the device buffer");
  for (int r = 3; r <= 22; ++r)
    if (!std::equal(&m.screen.at(r, 0), &m.screen.at(r, 0) + kScreenColumns, &before.at(r, 0)))
      return Failure(rm, "the load changed row " + std::to_string(r));

  const bool jedec = c.format == 'J';
  const auto row23 = MessageText(rm, 23);
  const auto row24 = MessageText(rm, 24);
  if (!row23 ||
      !(jedec ? OneOf(*row23, kHeaderMessages) : (row23->empty() || *row23 == kDataError)))
    return Failure(rm, "row 23 holds no message of this load");
  if (!row24 || !(jedec ? OneOf(*row24, kFieldMessages) : row24->empty()))
    return Failure(rm, "row 24 holds no message of this load");

  // Only a JEDEC header changes the type, to one the brand offers.
  SettingsBlock others = m.settings;
  // With the type put back, the comparison covers all the other settings at once.
  others.PalType = settings.PalType;
  if (!(others == settings)) return Failure(rm, "the load changed a setting other than the type");
  const std::uint8_t type = m.settings.PalType;
  if (*row23 == kNewType) {
    // The brand test takes a group and a number within it: type 23 is passed as 0 and 23, type 24
    // as 1 and 1.
    const PalTypeInfo* info = FindPalType(type);
    if (type == settings.PalType || !info ||
        BrandExcludes(settings.PalBrand, type <= 23 ? 0 : 1, type <= 23 ? type : type - 23))
      return Failure(rm, "a new type " + std::to_string(type) + " that the header cannot give");
  } else if (type != settings.PalType) {
    return Failure(rm, "the type changed without a message");
  }
  // SetTypeGeometry overwrites the machine's geometry, so the load's own is copied first and then
  // compared with one derived afresh from the final type.
  const PalGeometry geometry = m.geometry;
  SetTypeGeometry(m);
  if (!SameGeometry(geometry, m.geometry)) return Failure(rm, "the geometry is not the type's");
  // A refused type must leave no field message and the entire pattern memory at 0, whatever the
  // fill was.
  if (*row23 == kInvalidForBrand &&
      (!row24->empty() || std::any_of(m.patternMemory.begin(), m.patternMemory.end(),
                                      [](std::uint8_t b) { return b != 0; })))
    return Failure(rm, "a load the brand refused went on");

  // A JEDEC load never sets a phantom fuse; the other formats may, until the clean-up.
  if (jedec)
    if (const auto blown = BlownPhantom(m)) return Failure(rm, "the JEDEC load blew " + *blown);
  NormalisePattern(m);
  if (const auto blown = BlownPhantom(m)) return Failure(rm, "after the clean-up, " + *blown);
  const auto behind = m.patternMemory.begin() + m.geometry.patternBytes;
  // Behind the map only a uniform filling passes: zeros in any format, or FFh throughout after a
  // JEDEC load.
  const bool allZero =
      std::all_of(behind, m.patternMemory.end(), [](std::uint8_t b) { return b == 0; });
  const bool allFF =
      std::all_of(behind, m.patternMemory.end(), [](std::uint8_t b) { return b == 0xFF; });
  if (!(allZero || (jedec && allFF))) return Failure(rm, "the bytes behind the map changed");
  // JEDEC loads have no reference reading and end here; so do empty files, whose pattern bytes are
  // not compared.
  if (jedec || c.file.empty()) return {};

  // What the load must have stored, by a reading of the file made independently here.
  PatternMemory expected{};
  const std::vector<std::uint8_t> chars = ReaderCharacters(c);
  const PalReference reference = c.format == 'H'   ? ReferenceHex(chars, m.geometry, expected)
                                 : c.format == 'I' ? ReferenceIntel(chars, m.geometry, expected)
                                                   : ReferenceBinary(c, m.geometry, expected);
  // With an unpredictable Intel pair neither the message nor the bytes can be foretold, so the
  // general checks above must do.
  if (!reference.predictable) return {};
  if (*row23 != reference.message)
    return Failure(rm, "row 23 should read \"" + std::string(reference.message) + "\"");
  // The file may blow phantom fuses in both maps; without the same clean-up here they would show
  // as differences.
  NormalisePattern(m.geometry, expected);
  // Runs over the whole memory, also after a load that ended in an error, so partly stored data
  // must match too.
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (m.patternMemory[i] != expected[i])
      return Failure(rm, "pattern byte " + std::to_string(i) + " is " +
                             std::to_string(m.patternMemory[i]) + ", should be " +
                             std::to_string(expected[i]));
  return {};
}

}  // namespace kv::robust
