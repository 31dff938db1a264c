// Motorola S-records for the device buffer: the reader that fills the buffer from S1 and S2
// data records, shifting every address down by BaseAddress.
#include "buffer/motorola.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

#include "buffer/file_layer.hpp"
#include "buffer/intel_hex.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

constexpr std::uint8_t kRecordStart = 'S';

// The reader's way out: the message, if any, stands and the file is closed.
void StopLoad(Machine& m, std::string_view message) {
  if (!message.empty()) ShowMessage(m, message);
  CloseReadFile(m);
}

}  // namespace

void SRecordReader(Machine& m) {
  TransferState& t = m.transfer;
  for (;;) {
    // Anything up to the next "S" is passed over.
    const NextChar start = ReadNextChar(m);
    if (start.status != ReadStatus::Char) return StopLoad(m, kDataError);
    if (start.ch != kRecordStart) continue;

    const NextChar type = ReadNextChar(m);
    if (type.status != ReadStatus::Char) return StopLoad(m, kDataError);
    unsigned addressBytes = 0;
    switch (type.ch) {
      case '1':
        addressBytes = 2;
        break;
      case '2':  // the most significant of the three address bytes is not used
        addressBytes = 3;
        break;
      case '8':
      case '9':  // the end record: neither it nor anything behind it is read
        return StopLoad(m, {});
      default:  // S0 headers, S3 data, S5 counts, S7 ends and anything else
        return StopLoad(m, kDataError);
    }

    // The count covers the address bytes, the data bytes and the checksum. The count byte
    // itself lowers it by one, which makes up for the checksum, so it reaches 0 just before
    // the checksum.
    const std::optional<std::uint8_t> count = ReadHexPair(m);
    if (!count) return StopLoad(m, kDataError);
    // A count too small to hold the address and the checksum would run the record into
    // the next one.
    if (*count < addressBytes + 1) return StopLoad(m, kDataError);
    std::uint8_t checksum = *count;
    t.RemainingCount = static_cast<std::uint16_t>(*count - 1);

    std::uint16_t address = 0;
    for (unsigned i = 0; i < addressBytes; ++i) {
      const std::optional<std::uint8_t> v = ReadHexPair(m);
      if (!v) return StopLoad(m, kDataError);
      checksum = static_cast<std::uint8_t>(checksum + *v);
      address = static_cast<std::uint16_t>((address << 8) | *v);
      --t.RemainingCount;
    }
    // Checked for every data record, also one without data bytes.
    if (t.BaseAddress > address) return StopLoad(m, kLoadUnderflow);
    t.TargetAddress = static_cast<std::uint16_t>(address - t.BaseAddress);

    while (t.RemainingCount > 0) {
      const std::optional<std::uint8_t> v = ReadHexPair(m);
      if (!v) return StopLoad(m, kDataError);
      checksum = static_cast<std::uint8_t>(checksum + *v);
      m.deviceBuffer[t.TargetAddress] = *v;
      t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + 1);
      // A record that runs past the buffer's end ends the load there, without a word.
      if (t.TargetAddress == 0) return StopLoad(m, {});
      --t.RemainingCount;
    }

    const std::optional<std::uint8_t> sum = ReadHexPair(m);
    if (!sum) return StopLoad(m, kDataError);
    if (*sum != static_cast<std::uint8_t>(~checksum)) return StopLoad(m, kDataError);
  }
}

}  // namespace kv
