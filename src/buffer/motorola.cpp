// Motorola S-records: the reader that stores S1 and S2 data records, shifting every address
// down by BaseAddress.
#include "buffer/motorola.hpp"

#include <cstdint>
#include <optional>

#include "core/machine.hpp"
#include "files/file_layer.hpp"
#include "files/text_records.hpp"

namespace kv {

namespace {

constexpr std::uint8_t kRecordStart = 'S';

}  // namespace

FileReport ReadSRecords(Machine& m, DataSpace& space) {
  TextReader in(m);
  const std::uint16_t base = m.transfer.BaseAddress;
  for (;;) {
    // Anything up to the next "S" is passed over.
    std::optional<std::uint8_t> c;
    while ((c = in.next()) && *c != kRecordStart) {
    }
    if (!c) return {kDataError};

    const std::optional<std::uint8_t> type = in.next();
    if (!type) return {kDataError};
    unsigned addressBytes = 0;
    switch (*type) {
      case '1':
        addressBytes = 2;
        break;
      case '2':  // the most significant of the three address bytes is not used
        addressBytes = 3;
        break;
      case '8':
      case '9':  // the end record: neither it nor anything behind it is read
        return {};
      default:  // S0 headers, S3 data, S5 counts, S7 ends and anything else
        return {kDataError};
    }

    // The count covers the address bytes, the data bytes and the checksum.
    in.startSum();
    // A count too small to hold the address and the checksum would run the record into
    // the next one.
    const std::optional<std::uint8_t> count = in.byte();
    if (!count || *count < addressBytes + 1) return {kDataError};
    unsigned dataBytes = *count - addressBytes - 1;

    std::uint32_t address = 0;
    for (unsigned i = 0; i < addressBytes; ++i) {
      const std::optional<std::uint8_t> v = in.byte();
      if (!v) return {kDataError};
      address = ((address << 8) | *v) & 0xFFFF;
    }
    // Checked for every data record, also one without data bytes.
    if (base > address) return {kLoadUnderflow};
    address -= base;

    for (; dataBytes > 0; --dataBytes) {
      const std::optional<std::uint8_t> v = in.byte();
      if (!v) return {kDataError};
      space.set(address++, *v);
      // A record that runs past the buffer's end ends the load there, without a word.
      if (address >= space.size()) return {};
    }

    const std::optional<std::uint8_t> checksum = in.checksumByte();
    if (!checksum || *checksum != static_cast<std::uint8_t>(~in.sum())) return {kDataError};
  }
}

FileReport SRecordReader(Machine& m) {
  FlatSpace buffer(m.deviceBuffer);
  return ReadSRecords(m, buffer);
}

}  // namespace kv
