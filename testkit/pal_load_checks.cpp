// The robustness check of the PAL-mode loads.
#include "testkit/pal_load_checks.hpp"

#include <algorithm>
#include <array>
#include <optional>
#include <string_view>
#include <vector>

#include "catalogue/pal_catalogue.hpp"
#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"
#include "pal/fuse_map.hpp"
#include "pal/pal_files.hpp"
#include "testkit/check_steps.hpp"
#include "testkit/robust_machine.hpp"

namespace kv::robust {

namespace {

// Runs one PAL-mode load on a scripted machine and judges what it left behind twice: by rules that
// hold for any input, then against a second reading of the same file. CheckPalLoad sets type,
// brand, geometry and fills, takes its snapshots, types the keys and compares rows, settings,
// geometry and pattern memory. The Reference functions decode the file into a map of their own,
// including whatever was stored before an error. Both maps go through NormalisePattern before the
// byte comparison, while the raw JEDEC map is searched for phantom fuses before that clean-up.
constexpr std::uint8_t kBufferMark = 0xA5;

// The texts are compared character for character with the trimmed row, so the doubled blanks
// inside them count.
constexpr std::string_view kNewType = "***  New type created  ***";
constexpr std::string_view kInvalidForBrand = "Invalid type number for current brand !!";
// ReferenceJedec takes entry 0 for a header it cannot recognise, so the order matters.
constexpr std::array<std::string_view, 3> kHeaderMessages = {
    "Type number is unrecognized, remains unchanged.", kNewType, kInvalidForBrand};
// ReferenceJedec picks these by index: 0 for C, 1 for F, 2 for L, 3 for QF and 4 for the checksum.
// A new text must not shift them.
constexpr std::array<std::string_view, 6> kFieldMessages = {
    "C field error  !!",  "F field error  !!",         "L field error  !!",
    "QF field error  !!", "JEDEC check sum error  !!", "Data error or format mismatch"};
// JEDEC loads show this text in row 24, the other three formats in row 23.
constexpr std::string_view kDataError = "Data error or format mismatch";

// The row's text from column 20 on, if everything before it is blank.
std::optional<std::string> MessageText(const RobustMachine& rm, int row) {
  // Nothing means that text stands left of column 20, an empty string means that no message is
  // shown; callers must keep the two apart.
  const std::string text = rm.row(row);
  if (text.substr(0, 20).find_first_not_of(' ') != std::string::npos) return std::nullopt;
  // A trimmed row can be shorter than 20 characters, and substr throws when it starts past the
  // end, so the start is held to the row's length.
  return rm.trimmedRow(row).substr(std::min<std::size_t>(20, rm.trimmedRow(row).size()));
}

// An empty text passes as well, since a load may leave either row blank.
template <std::size_t N>
bool OneOf(const std::string& text, const std::array<std::string_view, N>& texts) {
  return text.empty() || std::find(texts.begin(), texts.end(), text) != texts.end();
}

// A screen whose every cell is known, so that the check can tell which rows the load touched.
bool SameGeometry(const PalGeometry& a, const PalGeometry& b) {
  // The phantom lists are compared by address and not by content: two geometries agree only if
  // they refer to the same list storage.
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
      // One phantom line is enough to make the fuse at the crossing a phantom.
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
  // Rounds up to whole 256-byte records: a file of 300 bytes becomes 512 characters, the last 212
  // of them zero. An empty file stays empty.
  chars.resize((chars.size() + 255) / 256 * 256, 0);
  // Records count from 1, so a failure at record 2 leaves 256 characters and one at record 1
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
  // The number of bits used equals the bytes per line; higher bits of the value are dropped.
  for (unsigned k = 0; k < g.bytesPerLine; ++k) {
    std::uint8_t& byte = map[(line + 8 * k) * g.bytesPerLine + input / 8];
    const auto bit = static_cast<std::uint8_t>(1u << (input % 8));
    // A 0 bit clears the fuse instead of leaving it, so a later record for the same address
    // replaces the earlier one.
    byte = static_cast<std::uint8_t>((value >> k & 1) ? byte | bit : byte & ~bit);
  }
}

// Lower case gives -1 too. ReferenceHex turns that into a data error, ReferenceIntel into an
// unpredictable result.
int UpperHex(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// What a load must end with: its message, and whether the program's result is predictable (an
// Intel HEX pair of characters other than 0-9 and A-F converts to some byte of its own).
struct PalReference {
  // Empty when the load ends without complaint. The view refers to a constant text, so it outlives
  // the function that returns it.
  std::string_view message;
  bool predictable = true;
};

// Reads one digit, or two for the wide type, and a blank per address. Values stored before an
// error stay in the map, because the caller compares the map after failed loads as well.
PalReference ReferenceHex(const std::vector<std::uint8_t>& chars, const PalGeometry& g,
                          PatternMemory& map) {
  std::size_t at = 0;
  // The start mark 0x02 and the line end after it must both lie within the first 256 characters;
  // otherwise nothing is stored.
  const std::size_t first = std::min<std::size_t>(chars.size(), 256);
  while (at < first && chars[at] != 0x02) ++at;
  while (at < first && chars[at] != '\n') ++at;
  if (at >= first) return {kDataError};
  ++at;
  // The wide type keeps five bits per address, so a digit 0 or 1 precedes the hex digit: "1F " is
  // 31, while the narrow form "F " is 15.
  const bool wide = g.pinClass == 1;
  // The address moves on only when a value is stored. The bound is both halves of the packed
  // order, 8 x inputLines addresses each, or 512 for 32 input lines; characters behind the last
  // value are not looked at.
  for (unsigned address = 0; address < 16u * g.inputLines;) {
    if (at >= chars.size()) return {kDataError};
    // A full stop where a value should begin skips the rest of that line, and a line without an
    // end is a data error.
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
    // The blank is required after the last value too, so a file that stops right behind the final
    // digit fails and that value is not stored.
    if (low < 0 || at >= chars.size() || chars[at++] != ' ') return {kDataError};
    SetPackedByte(g, map, address++, static_cast<unsigned>(value | low));
  }
  return {};
}

PalReference ReferenceIntel(const std::vector<std::uint8_t>& chars, const PalGeometry& g,
                            PatternMemory& map) {
  std::size_t at = 0;
  bool predictable = true;
  // Fails only when fewer than two characters are left. A character that is no upper-case hex
  // digit counts as 0 and makes the whole result unpredictable for good.
  auto pair = [&](unsigned& v) {
    if (at + 2 > chars.size()) return false;
    const int high = UpperHex(chars[at]);
    const int low = UpperHex(chars[at + 1]);
    predictable = predictable && high >= 0 && low >= 0;
    v = static_cast<unsigned>(std::max(high, 0) << 4 | std::max(low, 0));
    at += 2;
    return true;
  };
  // The flag is captured by reference, so each exit reports its state at that moment.
  auto end = [&](std::string_view message) { return PalReference{message, predictable}; };
  for (;;) {
    while (at < chars.size() && chars[at] != ':') ++at;
    if (at++ >= chars.size()) return end(kDataError);
    unsigned count = 0, high = 0, low = 0, type = 0;
    if (!pair(count) || !pair(high) || !pair(low)) return end(kDataError);
    const unsigned address = high << 8 | low;
    // The range is tested before the type is read, so it binds end records too. With a limit of
    // 512, 10h bytes at 01F0h just fit and 11h do not.
    if (address + count > 16u * g.inputLines) return end(kDataError);
    if (!pair(type)) return end(kDataError);
    // An end record finishes the load before its checksum is read.
    if (type == 1) return end({});
    if (type > 3) return end(kDataError);
    unsigned sum = count + high + low + type;
    for (unsigned k = 0; k < count; ++k) {
      unsigned v = 0;
      if (!pair(v)) return end(kDataError);
      sum += v;
      // Types 2 and 3 are summed but not stored. Data goes into the map before the checksum is
      // known, so a record with a wrong checksum still leaves its bytes.
      if (type == 0) SetPackedByte(g, map, address + k, v);
    }
    unsigned checksum = 0;
    // The checksum is the two's complement of the sum: a sum of 0Fh wants F1h. The outer mask
    // turns 100h into 00h when the sum is 0.
    if (!pair(checksum) || checksum != ((0x100 - (sum & 0xFF)) & 0xFF)) return end(kDataError);
  }
}

PalReference ReferenceBinary(const PalLoadCase& c, const PalGeometry& g, PatternMemory& map) {
  // A file too long for the type is refused before a byte is stored. Otherwise the bytes go
  // straight into the map, without the packed order of the text formats, and a failed read keeps
  // the records before it without a message.
  if (c.file.size() > g.patternBytes) return {kDataError};
  std::size_t n = c.file.size();
  if (c.readFailAt != 0) n = std::min<std::size_t>(n, (c.readFailAt - 1) * 256u);
  std::copy_n(c.file.begin(), n, map.begin());
  return {};
}

// ---- A reference reading of JEDEC files ----------------------------------------------------

// What a JEDEC load must leave: the texts of rows 23 and 24, the type and the map.
struct JedecReference {
  // Row 23 reports on the header, row 24 on the fields behind it; both can be filled by one load.
  std::string row23, row24;
  std::uint8_t type = 0;
  PatternMemory map{};
};

bool JedecSpace(std::uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n';
}

// The real fuses of a geometry, (product line, input line) by fuse number.
std::vector<std::pair<int, int>> RealFusesOf(const PalGeometry& g) {
  // The position in this list is the fuse number: product line by product line, phantom fuses left
  // out. The list is cut to JedecFuseCount but never padded.
  std::vector<std::pair<int, int>> fuses;
  for (int p = 0; p < g.productLines; ++p)
    for (int i = 0; i < g.inputLines; ++i)
      if (!IsPhantomProduct(g, p) && !IsPhantomInput(g, i)) fuses.emplace_back(p, i);
  fuses.resize(std::min<std::size_t>(fuses.size(), JedecFuseCount(g)));
  return fuses;
}

// A decimal number of at most four digits behind its leading zeros; nothing otherwise.
std::optional<unsigned> SmallDecimal(const std::string& digits) {
  // "0002048" gives 2048 and "0000" gives 0, while "12345", "12A" and an empty text give nothing.
  // Testing length and digits first keeps stoul from throwing.
  const std::size_t first = digits.find_first_not_of('0');
  const std::string significant = first == std::string::npos ? "" : digits.substr(first);
  if (digits.empty() || significant.size() > 4) return std::nullopt;
  if (!std::all_of(digits.begin(), digits.end(), [](char d) { return d >= '0' && d <= '9'; }))
    return std::nullopt;
  return significant.empty() ? 0u : static_cast<unsigned>(std::stoul(significant));
}

// Reads the start mark, the header and then fields up to 0x03. Each error returns at once with the
// type and map reached so far, which the caller compares as well.
JedecReference ReferenceJedec(const std::vector<std::uint8_t>& chars, std::uint8_t type,
                              std::uint8_t brand) {
  JedecReference r;
  r.type = type;
  PalGeometry g = GeometryOf(type);
  std::vector<std::pair<int, int>> fuses = RealFusesOf(g);
  // Fuse numbers must stay below this limit; a QF field can lower it but not raise it.
  unsigned limit = static_cast<unsigned>(fuses.size());
  std::optional<unsigned> stated;  // the C field's value
  std::size_t at = 0;
  const std::size_t end = chars.size();
  auto dataError = [&] {
    r.row24 = kDataError;
    return r;
  };
  // The characters up to the next "*" (not included) from `at`; nothing at the end of the file.
  auto field = [&]() -> std::optional<std::string> {
    std::string text;
    while (at < end && chars[at] != '*') text += static_cast<char>(chars[at++]);
    // Text without a closing star counts as no field, even if characters were read.
    if (at == end) return std::nullopt;
    ++at;
    return text;
  };
  auto withoutBlanks = [](std::string text) {
    text.erase(std::remove(text.begin(), text.end(), ' '), text.end());
    return text;
  };

  while (at < end && chars[at] != 0x02) ++at;
  if (at++ == end) return dataError();

  // The header: P, A and L with whitespace around them, then a name of 4 to 6 characters.
  std::size_t matched = 0;
  bool unrecognised = false;
  while (matched < 3 && !unrecognised) {
    if (at == end) return dataError();
    const std::uint8_t c = chars[at];
    if (JedecSpace(c)) {
      ++at;
    } else if (c == '*') {
      // A star before the letters are complete names no type: the current one stays and row 23
      // remains blank.
      break;
    } else if ((c & ~0x20) == "PAL"[matched]) {
      ++at;
      ++matched;
    } else {
      // The character is left unread; the field() call after the header skips it with the rest up
      // to the star.
      unrecognised = true;
    }
  }
  if (matched == 3) {
    std::string name;
    while (at < end && !JedecSpace(chars[at]) && chars[at] != '*') {
      const std::uint8_t c = chars[at++];
      name += static_cast<char>(c >= 'a' && c <= 'z' ? c - 0x20 : c);
    }
    // A longer name is already known to be wrong, so it is first reported in row 23, and the
    // missing star then gives the data error in row 24.
    if (at == end && name.size() <= 6) return dataError();
    const auto* found = std::find(PalTypeNames.begin(), PalTypeNames.end(), name);
    if (name.size() < 4 || name.size() > 6 || found == PalTypeNames.end()) {
      unrecognised = true;
    } else if (const auto code = static_cast<std::uint8_t>(found - PalTypeNames.begin() + 1);
               code != type) {
      const PalGeometry other = GeometryOf(code);
      // Types count on through both shapes, but the brand test wants a number within the shape: 24
      // becomes 1. A refusal ends the load with the map still zero.
      if (BrandExcludes(brand, other.pinClass, code <= 23 ? code : code - 23)) {
        r.row23 = kInvalidForBrand;
        return r;
      }
      r.type = code;
      // Fuse numbering and limit depend on the type, so they are renewed together before a field
      // is read.
      g = other;
      fuses = RealFusesOf(g);
      limit = static_cast<unsigned>(fuses.size());
      r.row23 = kNewType;
    }
  }
  if (unrecognised) r.row23 = kHeaderMessages[0];
  if (!field()) return dataError();

  for (;;) {
    if (at == end) return dataError();
    const std::uint8_t c = chars[at++];
    if (c == 0x03) break;
    if (c == '*' || JedecSpace(c)) continue;
    if (c < 'A' || c > 'Z') return dataError();
    if (c == 'C') {
      const auto text = field();
      const std::string digits = text ? withoutBlanks(*text) : "";
      // A field with no closing star arrives here as empty text and so gives the C field error,
      // not the data error.
      if (digits.size() != 4 || digits.find_first_not_of("0123456789ABCDEF") != std::string::npos) {
        r.row24 = kFieldMessages[0];
        return r;
      }
      // Only remembered here, because later F and L fields can still change the map; the sum is
      // tested after 0x03.
      stated = static_cast<unsigned>(std::stoul(digits, nullptr, 16));
    } else if (c == 'F') {
      const auto text = field();
      const std::string digit = text ? withoutBlanks(*text) : "";
      if (digit != "0" && digit != "1") {
        r.row24 = kFieldMessages[1];
        return r;
      }
      // Fills the whole array and so discards what earlier L fields stored; the clean-up then
      // clears the phantom fuses.
      r.map.fill(digit == "1" ? 0xFF : 0x00);
      NormalisePattern(g, r.map);
    } else if (c == 'Q') {
      const auto text = field();
      const std::string rest = text ? withoutBlanks(*text) : "";
      std::optional<unsigned> count;
      if (!rest.empty() && rest[0] == 'F') count = SmallDecimal(rest.substr(1));
      // QP and QV fields are skipped without a look at their value.
      if (!rest.empty() && (rest[0] == 'P' || rest[0] == 'V')) continue;
      if (!count || *count == 0 || *count > limit) {
        r.row24 = kFieldMessages[3];
        return r;
      }
      limit = *count;
    } else if (c == 'L') {
      std::string digits;
      while (at < end && !JedecSpace(chars[at]) && chars[at] != '*') digits += chars[at++];
      // The number must be followed by whitespace: "L0000*" is an L field error.
      const auto first = at < end && JedecSpace(chars[at]) ? SmallDecimal(digits) : std::nullopt;
      auto fail = [&] {
        r.row24 = kFieldMessages[2];
        return r;
      };
      if (!first || *first >= limit) return fail();
      unsigned n = *first;
      for (;;) {
        if (at == end) return fail();
        const std::uint8_t d = chars[at++];
        if (d == '*') break;
        if (JedecSpace(d)) continue;
        if ((d != '0' && d != '1') || n >= limit) return fail();
        // For "L0000 0101*" fuses 0 and 2 are cleared and 1 and 3 set. Fuses stored before a bad
        // digit keep their new value.
        const auto [p, i] = fuses[n++];
        std::uint8_t& byte = r.map[static_cast<std::size_t>(p * g.bytesPerLine + i / 8)];
        const auto bit = static_cast<std::uint8_t>(1u << (i % 8));
        byte = static_cast<std::uint8_t>(d == '1' ? byte | bit : byte & ~bit);
      }
    } else if (!field()) {
      return dataError();
    }
  }
  if (stated) {
    unsigned sum = 0;
    // Fuse n weighs 2 to the power n % 8. With fuses 1, 3 and 8 blown the sum is 2 + 8 + 1 = 11,
    // so the C field must read 000B. Fuses from the limit on are not counted.
    for (unsigned n = 0; n < limit; ++n) {
      const auto [p, i] = fuses[n];
      if (r.map[static_cast<std::size_t>(p * g.bytesPerLine + i / 8)] >> (i % 8) & 1)
        sum += 1u << (n % 8);
    }
    if ((sum & 0xFFFF) != *stated) r.row24 = kFieldMessages[4];
  }
  return r;
}

}  // namespace

std::string CheckPalLoad(const PalLoadCase& c) {
  RobustMachine rm;
  Machine& m = rm.m();
  m.settings.WorkMode = 1;
  m.settings.PalType = c.palType;
  m.settings.PalBrand = c.palBrand;
  // Must precede the transfer set-up, since patternBytes comes from the type's geometry.
  SetTypeGeometry(m);
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = m.geometry.patternBytes;
  m.deviceBuffer.fill(kBufferMark);
  m.patternMemory.fill(c.fill);
  MarkScreen(m);
  // Both snapshots are taken after the marks and before the keys, so that each later difference is
  // the load's doing.
  const Screen before = m.screen;
  const SettingsBlock settings = m.settings;
  rm.files.put("LOAD.DAT", c.file);
  rm.files.failRead(c.readFailAt);

  rm.terminal.type(std::string(1, c.format) + "\rLOAD.DAT\r");
  if (auto failed = RunLoad(rm, PalLoadCommand, c.file)) return *failed;
  if (std::any_of(m.deviceBuffer.begin(), m.deviceBuffer.end(),
                  [](std::uint8_t b) { return b != kBufferMark; }))
    return Failure(rm, "a PAL load touched the device buffer");
  if (const int r = ChangedRow(m, before, 3, 22); r >= 0)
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
  // Putting the old type back lets one comparison cover all the other settings.
  others.PalType = settings.PalType;
  if (!(others == settings)) return Failure(rm, "the load changed a setting other than the type");
  const std::uint8_t type = m.settings.PalType;
  if (*row23 == kNewType) {
    const PalTypeInfo* info = FindPalType(type);
    if (type == settings.PalType || !info ||
        BrandExcludes(settings.PalBrand, type <= 23 ? 0 : 1, type <= 23 ? type : type - 23))
      return Failure(rm, "a new type " + std::to_string(type) + " that the header cannot give");
  } else if (type != settings.PalType) {
    return Failure(rm, "the type changed without a message");
  }
  // The geometry the load left must be copied before SetTypeGeometry derives it afresh from the
  // type.
  const PalGeometry geometry = m.geometry;
  SetTypeGeometry(m);
  if (!SameGeometry(geometry, m.geometry)) return Failure(rm, "the geometry is not the type's");
  if (*row23 == kInvalidForBrand &&
      (!row24->empty() || std::any_of(m.patternMemory.begin(), m.patternMemory.end(),
                                      [](std::uint8_t b) { return b != 0; })))
    return Failure(rm, "a load the brand refused went on");

  // A JEDEC load never sets a phantom fuse; the other formats may, until the clean-up.
  if (jedec)
    if (const auto blown = BlownPhantom(m)) return Failure(rm, "the JEDEC load blew " + *blown);
  // Must come after the JEDEC test above, as the clean-up would hide a phantom fuse that the load
  // had blown.
  NormalisePattern(m);
  if (const auto blown = BlownPhantom(m)) return Failure(rm, "after the clean-up, " + *blown);
  const auto behind = m.patternMemory.begin() + m.geometry.patternBytes;
  const bool allZero =
      std::all_of(behind, m.patternMemory.end(), [](std::uint8_t b) { return b == 0; });
  // An F1 field fills the whole array, so FFh behind a smaller map is allowed, but for JEDEC
  // alone.
  const bool allFF =
      std::all_of(behind, m.patternMemory.end(), [](std::uint8_t b) { return b == 0xFF; });
  if (!(allZero || (jedec && allFF))) return Failure(rm, "the bytes behind the map changed");
  if (c.file.empty()) return {};
  if (jedec) {
    // Takes the type from before the load, so that the reference has to arrive at the new type by
    // itself.
    const JedecReference want = ReferenceJedec(ReaderCharacters(c), c.palType, c.palBrand);
    if (*row23 != want.row23) return Failure(rm, "row 23 should read \"" + want.row23 + "\"");
    if (*row24 != want.row24) return Failure(rm, "row 24 should read \"" + want.row24 + "\"");
    if (type != want.type) return Failure(rm, "the type should be " + std::to_string(want.type));
    PatternMemory wantMap = want.map;
    NormalisePattern(m.geometry, wantMap);
    for (std::size_t i = 0; i < wantMap.size(); ++i)
      if (m.patternMemory[i] != wantMap[i])
        return Failure(rm, "pattern byte " + std::to_string(i) + " is " +
                               std::to_string(m.patternMemory[i]) + ", should be " +
                               std::to_string(wantMap[i]));
    return {};
  }

  // What the load must have stored, by a reading of the file made independently here.
  PatternMemory expected{};
  const std::vector<std::uint8_t> chars = ReaderCharacters(c);
  const PalReference reference = c.format == 'H'   ? ReferenceHex(chars, m.geometry, expected)
                                 : c.format == 'I' ? ReferenceIntel(chars, m.geometry, expected)
                                                   : ReferenceBinary(c, m.geometry, expected);
  // The general rules above have been applied by now; only the byte-for-byte comparison is given
  // up.
  if (!reference.predictable) return {};
  if (*row23 != reference.message)
    return Failure(rm, "row 23 should read \"" + std::string(reference.message) + "\"");
  NormalisePattern(m.geometry, expected);
  for (std::size_t i = 0; i < expected.size(); ++i)
    if (m.patternMemory[i] != expected[i])
      return Failure(rm, "pattern byte " + std::to_string(i) + " is " +
                             std::to_string(m.patternMemory[i]) + ", should be " +
                             std::to_string(expected[i]));
  return {};
}

}  // namespace kv::robust
