// The JEDEC reader and writer of the pattern memory.
#include "pal/jedec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "catalogue/hex_digits.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "core/machine.hpp"
#include "devices/pal_geometry.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"
#include "pal/fuse_map.hpp"

namespace kv {

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

// Device names are 4 to 6 characters long after the "PAL".
constexpr std::size_t kShortestName = 4;
constexpr std::size_t kLongestName = 6;
// Decimal numbers take at most four digits after their leading zeros.
constexpr int kMostDigits = 4;

// Whitespace of a JEDEC file: blank, CR and LF; a tab is not.
bool IsWhitespace(std::uint8_t c) {
  return c == ' ' || c == '\r' || c == '\n';
}

bool IsDecimalDigit(std::uint8_t c) {
  return c >= '0' && c <= '9';
}

// The name of the current type as a JEDEC header writes it ("PAL16L8").
std::string CurrentTypeName(const Machine& m) {
  const PalTypeInfo* type = FindPalType(m.settings.PalType);
  return type != nullptr ? "PAL" + std::string(type->name) : std::string("the current type");
}

// One load. Each step is true when the load reads on; false when it ends, its message then
// held in the report: the header's notes and refusal on the upper row, a broken field or file
// on the lower.
class JedecLoad {
 public:
  explicit JedecLoad(Machine& m)
      : m_(m),
        in_(m),
        order_(m.geometry),
        limit_(static_cast<std::uint16_t>(JedecFuseCount(m.geometry))) {}

  FileReport run() {
    if (findStx() && header()) fields();
    return report_;
  }

 private:
  // The next character; nothing at the end of the file or when a read fails.
  std::optional<std::uint8_t> next() { return in_.next(); }

  // Ends the load with the message of its first failure on the lower row, and why in words:
  // what the failing step said, or `otherwise`.
  bool fail(std::string_view message, std::string_view otherwise = "") {
    if (!report_.lower.empty()) return false;
    report_.lower = message;
    report_.reason = in_.atLine(why_.empty() ? std::string(otherwise) : why_);
    return false;
  }
  bool because(std::string why) {
    why_ = std::move(why);
    return false;
  }

  // Everything before the STX is ignored.
  bool findStx() {
    for (;;) {
      const auto c = next();
      if (!c) {
        report_ = in_.endedWithout("an STX (02) before its fields");
        report_.lower = report_.upper;
        report_.upper = {};
        return false;
      }
      if (*c == STX) return true;
    }
  }

  // The header field, from the STX up to its first "*": the device name.
  bool header() {
    constexpr std::string_view kPal = "PAL";
    std::size_t matched = 0;
    std::optional<std::uint8_t> c;
    while (matched < kPal.size()) {
      c = next();
      if (!c) return fail(kDataError);
      if (IsWhitespace(*c)) continue;
      if (*c == '*') return true;  // no name at all: the type stays, silently
      if ((*c & ~0x20) != kPal[matched]) return unrecognised(*c, "no PAL device");
      ++matched;
    }
    std::string name;
    for (;;) {
      c = next();
      if (!c) return fail(kDataError, "the file ends inside its header");
      if (IsWhitespace(*c) || *c == '*') break;
      if (name.size() == kLongestName)
        return unrecognised(*c, "a device name too long for a PAL type");
      name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 0x20 : *c);
    }
    if (name.size() < kShortestName)
      return unrecognised(*c, "PAL" + name + ", no type the program knows");
    std::optional<std::uint8_t> code;
    for (std::size_t i = 0; i < PalTypeNames.size() && !code; ++i)
      if (PalTypeNames[i] == name) code = static_cast<std::uint8_t>(i + 1);
    if (!code) return unrecognised(*c, "PAL" + name + ", no type the program knows");
    if (*code != m_.settings.PalType && !switchType(*code)) return false;
    return restOfHeader(*c);
  }

  // The header's name is no type: the fuses are read into the current type, whose geometry
  // may not be the file's.
  bool unrecognised(std::uint8_t last, const std::string& named) {
    report_.upper = kUnrecognisedType;
    report_.reason =
        in_.atLine("the header names " + named + "; the fuses are read into the current type " +
                   CurrentTypeName(m_));
    return restOfHeader(last);
  }

  // The header ends at its "*", which may be the character just read.
  bool restOfHeader(std::uint8_t last) {
    while (last != '*') {
      const auto c = next();
      if (!c) return fail(kDataError, "the file ends inside its header");
      last = *c;
    }
    return true;
  }

  bool switchType(std::uint8_t code) {
    const std::uint8_t previous = m_.settings.PalType;
    m_.settings.PalType = code;
    SetTypeGeometry(m_);
    if (BrandExcludes(m_.settings.PalBrand, m_.geometry.pinClass, NumberInGroup(code))) {
      m_.settings.PalType = previous;
      SetTypeGeometry(m_);
      report_.upper = kInvalidForBrand;
      report_.reason = in_.atLine(
          "the header names PAL" + std::string(PalTypeNames[code - 1u]) + ", a type that brand " +
          std::string(PalBrandWord(m_.settings.PalBrand)) + " does not offer");
      return false;
    }
    order_ = JedecFuseOrder(m_.geometry);
    limit_ = static_cast<std::uint16_t>(JedecFuseCount(m_.geometry));
    checksumSeen_ = false;
    report_.upper = kNewTypeCreated;
    return true;
  }

  // A field's reader and the message of a broken field; a letter that names no field of the
  // reader's opens one that is passed over, and that only the end of the file can break.
  struct Field {
    bool (JedecLoad::*read)();
    std::string_view error;
  };
  static Field FieldOf(std::uint8_t letter) {
    switch (letter) {
      case 'C':
        return {&JedecLoad::cField, kCFieldError};
      case 'F':
        return {&JedecLoad::fField, kFFieldError};
      case 'L':
        return {&JedecLoad::lField, kLFieldError};
      case 'Q':
        return {&JedecLoad::qField, kQFFieldError};
      default:
        return {&JedecLoad::skipField, kDataError};
    }
  }

  // The fields up to ETX, where the checksum is checked.
  bool fields() {
    for (;;) {
      const auto c = next();
      if (!c) {
        report_.lower = in_.endedWithout("its ETX (03)").upper;
        report_.reason = in_.endedWithout("its ETX (03)").reason;
        return false;
      }
      if (*c == ETX) return checkSum();
      if (*c == '*' || IsWhitespace(*c)) continue;
      if (*c < 'A' || *c > 'Z') return fail(kDataError, "a field begins with a capital letter");
      const Field field = FieldOf(*c);
      why_.clear();
      if (!(this->*field.read)())
        return fail(field.error,
                    std::string(1, static_cast<char>(*c)) +
                        " field: the file ends inside it or it holds what the field does not take");
    }
  }

  // Up to and including the field's "*"; false when the file ends first.
  bool skipField() {
    for (;;) {
      const auto c = next();
      if (!c) return false;
      if (*c == '*') return true;
    }
  }

  bool checkSum() {
    if (checksumSeen_ && FuseChecksum(m_, limit_) != checksum_) {
      report_.lower = kChecksumError;
      report_.reason = "the C field's fuse checksum " + HexText(checksum_, 4) +
                       " is not the fuses' " + HexText(FuseChecksum(m_, limit_), 4);
    }
    return true;
  }

  // C: the fuse checksum, exactly four hexadecimal digits; blanks between them are allowed.
  bool cField() {
    int digits = 0;
    std::uint16_t value = 0;
    for (;;) {
      const auto c = next();
      if (!c) return false;
      if (*c == ' ') continue;
      if (*c == '*') break;
      const int digit = UpperHexValue(*c);
      if (digit < 0 || digits == 4) return false;
      value = static_cast<std::uint16_t>(value << 4 | digit);
      ++digits;
    }
    if (digits != 4) return false;
    checksum_ = value;
    checksumSeen_ = true;
    return true;
  }

  // F: the state of every fuse that no L field sets.
  bool fField() {
    std::optional<std::uint8_t> digit;
    for (;;) {
      const auto c = next();
      if (!c) return false;
      if (*c == ' ') continue;
      if (*c == '*') break;
      if (digit || (*c != '0' && *c != '1')) return false;
      digit = *c;
    }
    if (!digit) return false;
    if (*digit == '0') {
      ClearPattern(m_);
    } else {
      FillPattern(m_, 0xFF);
      NormalisePattern(m_);
    }
    return true;
  }

  // Q: QF lowers the fuse limit; QP and QV are passed over.
  bool qField() {
    std::optional<std::uint8_t> c;
    do {
      c = next();
      if (!c) return false;
    } while (*c == ' ');
    if (*c == 'P' || *c == 'V') return skipField();
    if (*c != 'F') return false;
    int significant = 0;
    unsigned value = 0;
    for (;;) {
      c = next();
      if (!c) return false;
      if (*c == ' ') continue;
      if (*c == '*') break;
      if (!IsDecimalDigit(*c)) return false;
      if (significant == 0 && *c == '0') continue;
      if (significant == kMostDigits) return false;
      value = value * 10 + (*c - '0');
      ++significant;
    }
    if (significant == 0 || value > limit_) return false;
    limit_ = static_cast<std::uint16_t>(value);
    return true;
  }

  // L: a start fuse number, then one digit per fuse in JEDEC fuse order.
  bool lField() {
    int digits = 0;
    int significant = 0;
    unsigned address = 0;
    for (;;) {
      const auto c = next();
      if (!c) return false;
      if (IsWhitespace(*c)) break;
      if (!IsDecimalDigit(*c)) return false;
      ++digits;
      if (significant == 0 && *c == '0') continue;
      if (significant == kMostDigits) return false;
      address = address * 10 + (*c - '0');
      ++significant;
    }
    if (digits == 0) return because("L field: no fuse number");
    if (address >= limit_)
      return because("L field: fuse number " + std::to_string(address) + " is past the " +
                     std::to_string(limit_) + " fuses of " + CurrentTypeName(m_));

    auto at = order_.place(static_cast<int>(address));
    if (!at)
      return because("L field: fuse number " + std::to_string(address) + " is no fuse of the type");
    for (;;) {
      const auto c = next();
      if (!c) return false;
      if (IsWhitespace(*c)) continue;
      if (*c == '*') return true;
      if (*c != '0' && *c != '1')
        return because("L field: '" + std::string(1, static_cast<char>(*c)) +
                       "' is no fuse state (0 or 1)");
      if (at->number >= limit_)
        return because("L field: its fuses run past the " + std::to_string(limit_) + " fuses of " +
                       CurrentTypeName(m_));
      if (at->number < order_.count()) {
        const FuseLocation f = order_.location(*at);
        SetFuseBlown(m_.geometry, m_.patternMemory, f.productLine, f.inputLine, *c == '1');
      }
      order_.step(*at);
    }
  }

  Machine& m_;
  TextReader in_;
  std::string why_;  // why the field being read failed, when it says
  JedecFuseOrder order_;
  std::uint16_t limit_;  // JedecFuseLimit
  bool checksumSeen_ = false;
  std::uint16_t checksum_ = 0;  // the C field's value
  FileReport report_;
};

// Characters go into the transfer area; every one from the STX to the ETX counts in the
// transmission checksum.
// A failed write is remembered by the record writer, which takes nothing after it.
class JedecOutput {
 public:
  explicit JedecOutput(Machine& m) : out_(m, kLoadRecordSize) {}
  void put(std::string_view text) {
    for (char c : text) transmissionChecksum_ += static_cast<std::uint8_t>(c);
    out_.putText(text);
  }
  void putUnsummed(std::string_view text) { out_.putText(text); }
  std::uint16_t transmissionChecksum() const { return transmissionChecksum_; }
  FileReport finish() { return out_.finish(); }

 private:
  RecordWriter out_;
  std::uint16_t transmissionChecksum_ = 0;
};

std::string Decimal(unsigned value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, value /= 10)
    text[static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
  return text;
}

}  // namespace

FileReport JedecReader(Machine& m) {
  return JedecLoad(m).run();
}

FileReport JedecWriter(Machine& m) {
  const PalGeometry& g = m.geometry;
  const PalTypeInfo* type = FindPalType(m.settings.PalType);
  const CalendarDate today = m.clock.today();

  JedecOutput out(m);
  std::string head;
  head += static_cast<char>(STX);
  head += "\r\nPAL";
  head += type ? type->name : "?";
  head += "\r\n";
  head += Decimal(static_cast<unsigned>(today.year % 100), 2);
  head += Decimal(static_cast<unsigned>(today.month), 2);
  head += Decimal(static_cast<unsigned>(today.day), 2);
  head += "*\r\nG0*F0*\r\n";
  out.put(head);

  const JedecFuseOrder order(g);
  std::string line;
  for (int k = 0; k < order.lines(); ++k) {
    const int p = order.productLine(k);
    const std::size_t lineStart = static_cast<std::size_t>(p) * g.bytesPerLine;
    bool blown = false;
    for (std::size_t b = 0; b < g.bytesPerLine; ++b) blown |= m.patternMemory[lineStart + b] != 0;
    if (!blown) continue;
    line = 'L';
    line += Decimal(static_cast<unsigned>(order.firstFuse(k)), 4);
    line += ' ';
    for (int j = 0; j < order.inputs(); ++j)
      line += IsFuseBlown(g, m.patternMemory, p, order.inputLine(j)) ? '1' : '0';
    line += "*\r\n";
    out.put(line);
  }
  std::string tail = "C";
  tail += HexText(FuseChecksum(m, JedecFuseCount(g)), 4);
  tail += "*\r\n";
  tail += static_cast<char>(ETX);
  out.put(tail);
  // The transmission checksum itself is not part of the sum.
  std::string checksum = HexText(out.transmissionChecksum(), 4);
  checksum += "\r\n";
  out.putUnsummed(checksum);
  return out.finish();
}

}  // namespace kv
