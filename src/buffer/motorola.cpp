// Motorola S-records: the reader that stores S1 and S2 data records, shifting every address
// down by BaseAddress.
#include "buffer/motorola.hpp"

#include <cstdint>
#include <optional>
#include <string>

#include "catalogue/hex_digits.hpp"
#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"

namespace kv {

namespace {

constexpr std::uint8_t kRecordStart = 'S';

}  // namespace

namespace {

// Why a record type is not taken, by what the tools write it for.
std::string TypeRefusal(std::uint8_t type) {
  switch (type) {
    case '0':
      return "S0 header record is not taken";
    case '3':
      return "S3 data record (32-bit address) is not taken";
    case '5':
    case '6':
      return std::string("S") + static_cast<char>(type) + " record count is not taken";
    case '7':
      return "S7 end record (32-bit address) is not taken";
    default:
      if (type > 0x20 && type < 0x7F)
        return std::string("S") + static_cast<char>(type) + " is no record type that is taken";
      return "no record type after S";
  }
}

// The record's address bytes and where its data goes; nothing when the load ends.
std::optional<FileReport> RecordAddress(TextReader& in, unsigned addressBytes, std::uint16_t base,
                                        std::uint32_t& address) {
  address = 0;
  for (unsigned i = 0; i < addressBytes; ++i) {
    const std::optional<std::uint8_t> v = in.byte();
    if (!v) return in.refuse(kDataError, "the file ends inside a record");
    address = ((address << 8) | *v) & 0xFFFF;
  }
  // Checked for every data record, also one without data bytes.
  if (base > address)
    return in.refuse(kLoadUnderflow, "record address " + HexText(address, 4) +
                                         " is below the base address " + HexText(base, 4));
  address -= base;
  return std::nullopt;
}

}  // namespace

FileReport ReadSRecords(Machine& m, DataSpace& space) {
  TextReader in(m);
  const std::uint16_t base = m.transfer.BaseAddress;
  const std::string inside = "the file ends inside a record";
  for (;;) {
    // Anything up to the next "S" is passed over.
    std::optional<std::uint8_t> c;
    while ((c = in.next()) && *c != kRecordStart) {
    }
    if (!c) return in.endedWithout("an S9 (or S8) end record");

    const std::optional<std::uint8_t> type = in.next();
    if (!type) return in.refuse(kDataError, inside);
    unsigned addressBytes = 0;
    if (*type == '1') {
      addressBytes = 2;
    } else if (*type == '2') {  // the most significant of the three address bytes is not used
      addressBytes = 3;
    } else if (*type == '8' || *type == '9') {  // the end: neither it nor what follows is read
      return {};
    } else {
      return in.refuse(kDataError, TypeRefusal(*type));
    }

    // The count covers the address bytes, the data bytes and the checksum.
    in.startSum();
    // A count too small to hold the address and the checksum would run the record into
    // the next one.
    const std::optional<std::uint8_t> count = in.byte();
    if (!count) return in.refuse(kDataError, inside);
    if (*count < addressBytes + 1)
      return in.refuse(kDataError, "count " + std::to_string(*count) +
                                       " is too small for the address and the checksum");
    unsigned dataBytes = *count - addressBytes - 1;

    std::uint32_t address = 0;
    if (auto ended = RecordAddress(in, addressBytes, base, address)) return *ended;

    for (; dataBytes > 0; --dataBytes) {
      const std::optional<std::uint8_t> v = in.byte();
      if (!v) return in.refuse(kDataError, inside);
      space.set(address++, *v);
      // A record that runs past the buffer's end ends the load there, without a word.
      if (address >= space.size()) return {};
    }

    const std::optional<std::uint8_t> checksum = in.checksumByte();
    if (!checksum) return in.refuse(kDataError, inside);
    if (*checksum != static_cast<std::uint8_t>(~in.sum()))
      return in.wrongChecksum(*checksum, static_cast<std::uint8_t>(~in.sum()));
  }
}

FileReport SRecordReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  return ReadSRecords(m, buffer);
}

}  // namespace kv
