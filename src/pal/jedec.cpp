// The JEDEC reader and writer of the pattern memory.
#include "pal/jedec.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "core/screen_areas.hpp"
#include "devices/pal_catalogue.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"
#include "pal/fuse_map.hpp"

namespace kv {

namespace {

constexpr std::uint8_t STX = 0x02;
constexpr std::uint8_t ETX = 0x03;

// The header messages stand on the message area's first row, the field messages on its second,
// both from the message column.
constexpr int kHeaderRow = kMessageAreaTop;
constexpr int kFieldRow = kMessageAreaBottom;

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

// 0-9 and A-F only; the characters between them in code order are refused.
std::optional<std::uint16_t> UpperHexValue(std::uint8_t c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
  if (c >= 'A' && c <= 'F') return static_cast<std::uint16_t>(c - 'A' + 10);
  return std::nullopt;
}

// Whether a field or the header read on (Go) or ended the load with its message shown (Stop).
enum class Step { Go, Stop };

class JedecLoad {
 public:
  explicit JedecLoad(Machine& m)
      : m_(m),
        in_(m),
        order_(m.geometry),
        limit_(static_cast<std::uint16_t>(JedecFuseCount(m.geometry))) {}

  void run() {
    if (findStx() == Step::Go && header() == Step::Go) fields();
    CloseReadFile(m_);
  }

 private:
  // The next character; nothing at the end of the file or when a read fails.
  std::optional<std::uint8_t> next() { return in_.next(); }

  Step fail(std::string_view message, int row) {
    PutText(m_, message, row, kMessageColumn, kAttrNormal);
    return Step::Stop;
  }
  Step dataError() { return fail(kDataError, kFieldRow); }

  // Everything before the STX is ignored.
  Step findStx() {
    for (;;) {
      const auto c = next();
      if (!c) return dataError();
      if (*c == STX) return Step::Go;
    }
  }

  // The header field, from the STX up to its first "*": the device name.
  Step header() {
    constexpr std::string_view kPal = "PAL";
    std::size_t matched = 0;
    std::optional<std::uint8_t> c;
    while (matched < kPal.size()) {
      c = next();
      if (!c) return dataError();
      if (IsWhitespace(*c)) continue;
      if (*c == '*') return Step::Go;  // no name at all: the type stays, silently
      if ((*c & ~0x20) != kPal[matched]) return unrecognised(*c);
      ++matched;
    }
    std::string name;
    for (;;) {
      c = next();
      if (!c) return dataError();
      if (IsWhitespace(*c) || *c == '*') break;
      if (name.size() == kLongestName) return unrecognised(*c);
      name += static_cast<char>(*c >= 'a' && *c <= 'z' ? *c - 0x20 : *c);
    }
    if (name.size() < kShortestName) return unrecognised(*c);
    std::optional<std::uint8_t> code;
    for (std::size_t i = 0; i < PalTypeNames.size() && !code; ++i)
      if (PalTypeNames[i] == name) code = static_cast<std::uint8_t>(i + 1);
    if (!code) return unrecognised(*c);
    if (*code != m_.settings.PalType && switchType(*code) == Step::Stop) return Step::Stop;
    return restOfHeader(*c);
  }

  Step unrecognised(std::uint8_t last) {
    PutText(m_, kUnrecognisedType, kHeaderRow, kMessageColumn, kAttrNormal);
    return restOfHeader(last);
  }

  // The header ends at its "*", which may be the character just read.
  Step restOfHeader(std::uint8_t last) {
    while (last != '*') {
      const auto c = next();
      if (!c) return dataError();
      last = *c;
    }
    return Step::Go;
  }

  Step switchType(std::uint8_t code) {
    const std::uint8_t previous = m_.settings.PalType;
    m_.settings.PalType = code;
    SetTypeGeometry(m_);
    if (BrandExcludes(m_.settings.PalBrand, m_.geometry.pinClass, NumberInGroup(code))) {
      m_.settings.PalType = previous;
      SetTypeGeometry(m_);
      return fail(kInvalidForBrand, kHeaderRow);
    }
    order_ = JedecFuseOrder(m_.geometry);
    limit_ = static_cast<std::uint16_t>(JedecFuseCount(m_.geometry));
    checksumSeen_ = false;
    PutText(m_, kNewTypeCreated, kHeaderRow, kMessageColumn, kAttrNormal);
    return Step::Go;
  }

  void fields() {
    for (;;) {
      const auto c = next();
      if (!c) {
        dataError();
        return;
      }
      if (*c == ETX) return checkSum();
      if (*c == '*' || IsWhitespace(*c)) continue;
      if (*c < 'A' || *c > 'Z') {
        dataError();
        return;
      }
      Step step = Step::Go;
      switch (*c) {
        case 'C':
          step = cField();
          break;
        case 'F':
          step = fField();
          break;
        case 'L':
          step = lField();
          break;
        case 'Q':
          step = qField();
          break;
        default:
          step = skipField(kDataError);
          break;
      }
      if (step == Step::Stop) return;
    }
  }

  // Up to and including the field's "*"; the end of the file first is `error`.
  Step skipField(std::string_view error) {
    for (;;) {
      const auto c = next();
      if (!c) return fail(error, kFieldRow);
      if (*c == '*') return Step::Go;
    }
  }

  void checkSum() {
    if (checksumSeen_ && FuseChecksum(m_, limit_) != checksum_)
      PutText(m_, kChecksumError, kFieldRow, kMessageColumn, kAttrNormal);
  }

  // C: the fuse checksum, exactly four hexadecimal digits; blanks between them are allowed.
  Step cField() {
    int digits = 0;
    std::uint16_t value = 0;
    for (;;) {
      const auto c = next();
      if (!c) return fail(kCFieldError, kFieldRow);
      if (*c == ' ') continue;
      if (*c == '*') break;
      const auto digit = UpperHexValue(*c);
      if (!digit || digits == 4) return fail(kCFieldError, kFieldRow);
      value = static_cast<std::uint16_t>(value << 4 | *digit);
      ++digits;
    }
    if (digits != 4) return fail(kCFieldError, kFieldRow);
    checksum_ = value;
    checksumSeen_ = true;
    return Step::Go;
  }

  // F: the state of every fuse that no L field sets.
  Step fField() {
    std::optional<std::uint8_t> digit;
    for (;;) {
      const auto c = next();
      if (!c) return fail(kFFieldError, kFieldRow);
      if (*c == ' ') continue;
      if (*c == '*') break;
      if (digit || (*c != '0' && *c != '1')) return fail(kFFieldError, kFieldRow);
      digit = *c;
    }
    if (!digit) return fail(kFFieldError, kFieldRow);
    if (*digit == '0') {
      ClearPattern(m_);
    } else {
      FillPattern(m_, 0xFF);
      NormalisePattern(m_);
    }
    return Step::Go;
  }

  // Q: QF lowers the fuse limit; QP and QV are passed over.
  Step qField() {
    std::optional<std::uint8_t> c;
    do {
      c = next();
      if (!c) return fail(kQFFieldError, kFieldRow);
    } while (*c == ' ');
    if (*c == 'P' || *c == 'V') return skipField(kQFFieldError);
    if (*c != 'F') return fail(kQFFieldError, kFieldRow);
    int significant = 0;
    unsigned value = 0;
    for (;;) {
      c = next();
      if (!c) return fail(kQFFieldError, kFieldRow);
      if (*c == ' ') continue;
      if (*c == '*') break;
      if (!IsDecimalDigit(*c)) return fail(kQFFieldError, kFieldRow);
      if (significant == 0 && *c == '0') continue;
      if (significant == kMostDigits) return fail(kQFFieldError, kFieldRow);
      value = value * 10 + (*c - '0');
      ++significant;
    }
    if (significant == 0 || value > limit_) return fail(kQFFieldError, kFieldRow);
    limit_ = static_cast<std::uint16_t>(value);
    return Step::Go;
  }

  // L: a start fuse number, then one digit per fuse in JEDEC fuse order.
  Step lField() {
    int digits = 0;
    int significant = 0;
    unsigned address = 0;
    for (;;) {
      const auto c = next();
      if (!c) return fail(kLFieldError, kFieldRow);
      if (IsWhitespace(*c)) break;
      if (!IsDecimalDigit(*c)) return fail(kLFieldError, kFieldRow);
      ++digits;
      if (significant == 0 && *c == '0') continue;
      if (significant == kMostDigits) return fail(kLFieldError, kFieldRow);
      address = address * 10 + (*c - '0');
      ++significant;
    }
    if (digits == 0 || address >= limit_) return fail(kLFieldError, kFieldRow);

    auto at = order_.place(static_cast<int>(address));
    if (!at) return fail(kLFieldError, kFieldRow);
    for (;;) {
      const auto c = next();
      if (!c) return fail(kLFieldError, kFieldRow);
      if (IsWhitespace(*c)) continue;
      if (*c == '*') return Step::Go;
      if ((*c != '0' && *c != '1') || at->number >= limit_) return fail(kLFieldError, kFieldRow);
      if (at->number < order_.count()) {
        const FuseLocation f = order_.location(*at);
        SetFuseBlown(m_.geometry, m_.patternMemory, f.productLine, f.inputLine, *c == '1');
      }
      order_.step(*at);
    }
  }

  Machine& m_;
  TextReader in_;
  JedecFuseOrder order_;
  std::uint16_t limit_;  // JedecFuseLimit
  bool checksumSeen_ = false;
  std::uint16_t checksum_ = 0;  // the C field's value
};

// Characters go into the transfer area; every one from the STX to the ETX counts in the
// transmission checksum.
class JedecOutput {
 public:
  explicit JedecOutput(Machine& m) : out_(m, kLoadRecordSize) {}
  bool put(std::string_view text) {
    for (char c : text) transmissionChecksum_ += static_cast<std::uint8_t>(c);
    return out_.putText(text);
  }
  bool putUnsummed(std::string_view text) { return out_.putText(text); }
  std::uint16_t transmissionChecksum() const { return transmissionChecksum_; }
  void finish() { out_.finish(); }

 private:
  RecordWriter out_;
  std::uint16_t transmissionChecksum_ = 0;
};

std::string Hex4(std::uint16_t value) {
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  std::string text(4, '0');
  for (int k = 3; k >= 0; --k, value = static_cast<std::uint16_t>(value >> 4))
    text[static_cast<std::size_t>(k)] = kDigits[value & 0xF];
  return text;
}

std::string Decimal(unsigned value, int digits) {
  std::string text(static_cast<std::size_t>(digits), '0');
  for (int k = digits - 1; k >= 0; --k, value /= 10)
    text[static_cast<std::size_t>(k)] = static_cast<char>('0' + value % 10);
  return text;
}

}  // namespace

void JedecReader(Machine& m) {
  JedecLoad(m).run();
}

void JedecWriter(Machine& m) {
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
  if (!out.put(head)) return;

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
    if (!out.put(line)) return;
  }
  std::string tail = "C";
  tail += Hex4(FuseChecksum(m, JedecFuseCount(g)));
  tail += "*\r\n";
  tail += static_cast<char>(ETX);
  if (!out.put(tail)) return;
  // The transmission checksum itself is not part of the sum.
  std::string checksum = Hex4(out.transmissionChecksum());
  checksum += "\r\n";
  if (!out.putUnsummed(checksum)) return;
  out.finish();
}

}  // namespace kv
