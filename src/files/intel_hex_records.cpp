// Intel HEX records: the record reader, and the writer of lines of data records.
#include "files/intel_hex_records.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/hex_digits.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"

namespace kv {

namespace {

// Record types.
constexpr std::uint8_t kHexDataRecord = 0x00;
constexpr std::uint8_t kHexEndRecord = 0x01;
constexpr std::uint8_t kLastKnownType = 0x03;  // 02 and 03 are address records, not applied

}  // namespace

namespace {

// The record types past 03 that tools write, by name.
std::string TypeRefusal(std::uint8_t type) {
  std::string why = "record type " + HexText(type, 2);
  if (type == 0x04) why += " (extended linear address)";
  if (type == 0x05) why += " (start linear address)";
  return why + " is not taken";
}

}  // namespace

FileReport ReadIntelHexRecords(Machine& m, DataSpace& space, RecordPlacement placement) {
  TextReader in(m);
  const std::uint16_t base = m.transfer.BaseAddress;
  const std::string inside = "the file ends inside a record";
  for (;;) {
    // Line ends, blanks and any other text between records are passed over.
    std::optional<std::uint8_t> c;
    while ((c = in.next()) && *c != ':') {
    }
    if (!c) return in.endedWithout("an end record (type 01)");

    in.startSum();
    const std::optional<std::uint8_t> count = in.byte();
    const std::optional<std::uint8_t> high = count ? in.byte() : std::nullopt;
    const std::optional<std::uint8_t> low = high ? in.byte() : std::nullopt;
    if (!low) return in.refuse(kDataError, inside);
    std::uint32_t address = (std::uint32_t{*high} << 8) | *low;
    if (placement == RecordPlacement::WholeRecordInside && address + *count > space.size())
      return in.refuse(kDataError, "a record of " + std::to_string(*count) + " bytes at " +
                                       HexText(address, 4) + " runs past the " +
                                       std::to_string(space.size()) + " bytes the file holds");

    const std::optional<std::uint8_t> type = in.byte();
    if (!type) return in.refuse(kDataError, inside);
    // The end record is taken on its type alone: its count, address and checksum are not
    // looked at.
    if (*type == kHexEndRecord) return {};
    if (*type > kLastKnownType) return in.refuse(kDataError, TypeRefusal(*type));

    for (unsigned i = 0; i < *count; ++i) {
      const std::optional<std::uint8_t> v = in.byte();
      if (!v) return in.refuse(kDataError, inside);
      if (*type != kHexDataRecord) continue;
      if (i == 0 && placement == RecordPlacement::LessBase) {
        if (base > address)
          return in.refuse(kLoadUnderflow, "record address " + HexText(address, 4) +
                                               " is below the base address " + HexText(base, 4));
        address -= base;
      }
      space.set(address++, *v);
      // A record that runs past the buffer's end ends the load there, without a word.
      if (placement == RecordPlacement::LessBase && address >= space.size()) return {};
    }

    const std::optional<std::uint8_t> checksum = in.checksumByte();
    if (!checksum) return in.refuse(kDataError, inside);
    if (*checksum != static_cast<std::uint8_t>(-in.sum()))
      return in.wrongChecksum(*checksum, static_cast<std::uint8_t>(-in.sum()));
  }
}

FileReport WriteIntelHexLines(Machine& m, const DataSpace& space, std::uint32_t first,
                              std::uint32_t count, std::uint16_t lineBytes) {
  // A failed write is remembered by the writer, which takes nothing after it.
  RecordWriter out(m, IntelHexLineSize(lineBytes));
  std::uint32_t address = first % space.size();
  std::uint32_t left = count;
  do {
    const std::uint32_t n = std::min<std::uint32_t>(lineBytes, left);
    left -= n;
    out.startSum();
    out.put(':');
    out.putHex(static_cast<std::uint8_t>(n));
    out.putHex(static_cast<std::uint8_t>(address >> 8));
    out.putHex(static_cast<std::uint8_t>(address & 0xFF));
    out.putHex(kHexDataRecord);
    for (std::uint32_t i = 0; i < n; ++i) {
      out.putHex(space.get(address));
      address = (address + 1) % space.size();
    }
    out.putHex(static_cast<std::uint8_t>(-out.sum()));
    out.putText("\r\n");
  } while (left > 0 && !out.failed());
  out.putText(kIntelHexEndRecord);
  out.putText("\r\n");
  return out.finish();
}

}  // namespace kv
