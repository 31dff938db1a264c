// The PAL-mode format table; HEX and Intel HEX files of the pattern memory in the
// PatternDataByte order; the binary image of the pattern memory.
#include "pal/pattern_formats.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>

#include "catalogue/hex_digits.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "files/binary_image.hpp"
#include "files/file_layer.hpp"
#include "files/intel_hex_records.hpp"
#include "files/text_records.hpp"
#include "pal/fuse_map.hpp"
#include "pal/jedec.hpp"

namespace kv {

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

// Where a PatternDataByte's fuses lie: product line firstLine + 8k for bit k, at inputLine.
struct DataByteFuses {
  int firstLine;
  int inputLine;
};

std::optional<DataByteFuses> FusesOf(const Machine& m, int address) {
  const PalGeometry& g = m.geometry;
  const int n = g.inputLines;
  // A geometry that no type has set has no fuses.
  if (n == 0 || address < 0 || address >= PatternDataCount(m)) return std::nullopt;
  const int half = address / (8 * n);
  const int a = address % (8 * n);
  return DataByteFuses{half * (g.productLines / 2) + a / n, a % n};
}

// ---- HEX ---------------------------------------------------------------------------------

// The HEX file's items by pin class: a 20-pin item is one digit (a PatternDataByte of 4 fuses),
// a 24-pin item two (5 fuses, the first digit 0 or 1), and a data line holds 32 or 20 of them.
struct HexItems {
  int digits;
  int perLine;
};
constexpr std::array<HexItems, PinClassShapes.size()> kHexItems = {{{1, 32}, {2, 20}}};

// The leader and trailer lines: LF, 31 blanks, ".", CR LF.
constexpr std::string_view kHexRule = "\n                               .\r\n";
static_assert(kHexRule.size() == 1 + 31 + 3);

// One item, then a blank.
std::optional<std::uint8_t> ReadHexItem(Machine& m, TextReader& in, std::uint8_t first) {
  std::uint8_t high = 0;
  std::uint8_t low = first;
  if (kHexItems[m.geometry.pinClass].digits == 2) {
    if (first != '0' && first != '1') return std::nullopt;
    const auto second = in.next();
    if (!second) return std::nullopt;
    high = static_cast<std::uint8_t>(first - '0');
    low = *second;
  }
  const int digit = UpperHexValue(low);
  if (digit < 0) return std::nullopt;
  const auto blank = in.next();
  if (!blank || *blank != ' ') return std::nullopt;
  return static_cast<std::uint8_t>(high << 4 | digit);
}

// ---- Binary ------------------------------------------------------------------------------

// From TargetAddress on (the PAL menu sets it to the map's start) until the map or the file
// ends.
FileReport PatternBinaryReader(Machine& m) {
  FlatSpace pattern(m.patternMemory);
  return ReadBinaryImage(m, pattern, m.transfer.TargetAddress);
}

// RemainingCount bytes from TargetAddress (the PAL menu sets them to the map's start and its
// patternBytes); a block never runs past the map's end.
FileReport PatternBinaryWriter(Machine& m) {
  const FlatSpace pattern(m.patternMemory);
  const TransferState& t = m.transfer;
  const std::uint32_t first = std::min<std::uint32_t>(t.TargetAddress, kPatternSize);
  return WriteBinaryImage(m, pattern, first,
                          std::min<std::uint32_t>(BlockLength(t), kPatternSize - first));
}

// A binary file is the map's bytes: one longer than the map of the current type is not a
// pattern.
std::uint32_t LongestPatternImage(const Machine& m) {
  return m.geometry.patternBytes;
}

constexpr std::array<FileFormat, 4> kPatternFormats{{
    {'I', "INTEL HEX", PatternIntelReader, PatternIntelWriter},
    {'J', "JEDEC", JedecReader, JedecWriter, LoadAddress::None, true},
    {'H', "HEX", PatternHexReader, PatternHexWriter},
    {'B', "BINARY", PatternBinaryReader, PatternBinaryWriter, LoadAddress::Target, false,
     LongestPatternImage},
}};

}  // namespace

FormatTable PatternFormats() {
  return kPatternFormats;
}

// ---- The PatternDataByte order -----------------------------------------------------------

int PatternDataCount(const Machine& m) {
  return PinClassShapes[m.geometry.pinClass].patternDataBytes;
}

std::uint8_t GetPatternDataByte(const Machine& m, int address) {
  const auto fuses = FusesOf(m, address);
  if (!fuses) return 0;
  const PalGeometry& g = m.geometry;
  std::uint8_t value = 0;
  for (int k = 0; k < g.bytesPerLine; ++k)
    if (IsFuseBlown(g, m.patternMemory, fuses->firstLine + 8 * k, fuses->inputLine))
      value = static_cast<std::uint8_t>(value | 1u << k);
  return value;
}

void SetPatternDataByte(Machine& m, int address, std::uint8_t value) {
  const auto fuses = FusesOf(m, address);
  if (!fuses) return;
  const PalGeometry& g = m.geometry;
  for (int k = 0; k < g.bytesPerLine; ++k)
    SetFuseBlown(g, m.patternMemory, fuses->firstLine + 8 * k, fuses->inputLine,
                 (value >> k & 1) != 0);
}

std::uint32_t PatternDataSpace::size() const {
  return static_cast<std::uint32_t>(PatternDataCount(m_));
}

std::uint8_t PatternDataSpace::get(std::uint32_t address) const {
  return GetPatternDataByte(m_, static_cast<int>(address));
}

void PatternDataSpace::set(std::uint32_t address, std::uint8_t value) {
  SetPatternDataByte(m_, static_cast<int>(address), value);
}

// ---- Readers and writers -----------------------------------------------------------------

FileReport PatternHexReader(Machine& m) {
  TextReader in(m);
  // The items start after the first LF behind the STX, both within the first record.
  bool stx = false;
  bool lf = false;
  for (std::size_t pos = 0; pos < kLoadRecordSize && !lf; ++pos) {
    const auto c = in.next();
    if (!c) break;
    if (!stx)
      stx = *c == STX;
    else
      lf = *c == '\n';
  }
  if (!lf) return {kDataError, {}, "no STX (02) and line end within its first 256 characters"};

  const int count = PatternDataCount(m);
  const std::string items = std::to_string(count) + " items";
  for (int address = 0; address < count;) {
    const auto c = in.next();
    if (!c) return in.endedWithout("all the " + items + " of the map");
    if (*c == '.') {
      // The rest of the line, up to and including its LF.
      std::optional<std::uint8_t> skipped;
      while ((skipped = in.next()) && *skipped != '\n') {
      }
      if (!skipped) return in.endedWithout("all the " + items + " of the map");
      continue;
    }
    const auto value = ReadHexItem(m, in, *c);
    if (!value)
      return in.refuse(kDataError, "item " + std::to_string(address + 1) + " is not " +
                                       (kHexItems[m.geometry.pinClass].digits == 2
                                            ? std::string("0 or 1 and a digit 0-F")
                                            : std::string("a digit 0-F")) +
                                       " and a blank");
    SetPatternDataByte(m, address++, *value);
  }
  return {};
}

FileReport PatternIntelReader(Machine& m) {
  PatternDataSpace space(m);
  return ReadIntelHexRecords(m, space, RecordPlacement::WholeRecordInside);
}

FileReport PatternHexWriter(Machine& m) {
  const HexItems items = kHexItems[m.geometry.pinClass];
  // A failed write is remembered by the writer, which takes nothing after it.
  RecordWriter out(m, kLoadRecordSize);
  out.putText(kHexRule);
  out.put(STX);
  out.putText("\x01\r\n");
  const int count = PatternDataCount(m);
  for (int address = 0; address < count && !out.failed(); ++address) {
    const auto digits = ByteToHex(GetPatternDataByte(m, address));
    if (items.digits == 2) out.put(static_cast<std::uint8_t>(digits[0]));
    out.put(static_cast<std::uint8_t>(digits[1]));
    out.put(' ');
    if ((address + 1) % items.perLine == 0) out.putText(".\r\n");
  }
  out.putText(kHexRule);
  out.put(ETX);
  out.putText("\r\n");
  return out.finish();
}

FileReport PatternIntelWriter(Machine& m) {
  const PatternDataSpace space(m);
  return WriteIntelHexLines(m, space, 0, space.size(), m.geometry.inputLines);
}

}  // namespace kv
