// Intel HEX for the device buffer: the record reader that fills the buffer from a file, and the
// writer that puts a block of it into a file of 64-byte lines.
#include "buffer/intel_hex.hpp"

#include <cstdint>

#include "buffer/file_layer.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {

namespace {

// Record types.
constexpr std::uint8_t kDataRecord = 0x00;
constexpr std::uint8_t kEndRecord = 0x01;
constexpr std::uint8_t kLastKnownType = 0x03;  // 02 and 03 are address records, not applied

// Field positions within a record, counted from the ":" (1 is the count).
constexpr unsigned kCountField = 1;
constexpr unsigned kAddressHighField = 2;
constexpr unsigned kAddressLowField = 3;
constexpr unsigned kTypeField = 4;
constexpr unsigned kFirstDataField = 5;

// The reader's way out: the message, if any, stands and the file is closed.
void StopLoad(Machine& m, std::string_view message) {
  if (!message.empty()) ShowMessage(m, message);
  CloseReadFile(m);
}

}  // namespace

std::optional<std::uint8_t> ReadHexPair(Machine& m) {
  const NextChar high = ReadNextChar(m);
  if (high.status != ReadStatus::Char) return std::nullopt;
  const NextChar low = ReadNextChar(m);
  if (low.status != ReadStatus::Char) return std::nullopt;
  return HexToByte(static_cast<char>(high.ch), static_cast<char>(low.ch));
}

void IntelHexReader(Machine& m) {
  TransferState& t = m.transfer;
  unsigned field = 0;  // 0 while looking for the next ":"
  std::uint8_t type = kDataRecord;
  std::uint8_t checksum = 0;
  for (;;) {
    if (field == 0) {
      const NextChar c = ReadNextChar(m);
      if (c.status != ReadStatus::Char) return StopLoad(m, kDataError);
      // Line ends, blanks and any other text between records are passed over.
      if (c.ch == ':') {
        checksum = 0;
        field = kCountField;
      }
      continue;
    }
    const std::optional<std::uint8_t> pair = ReadHexPair(m);
    if (!pair) return StopLoad(m, kDataError);
    const std::uint8_t v = *pair;

    if (field == kCountField) {
      t.RemainingCount = v;
    } else if (field == kAddressHighField) {
      t.TargetAddress = static_cast<std::uint16_t>(v << 8);
    } else if (field == kAddressLowField) {
      t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress | v);
    } else if (field == kTypeField) {
      // The end record is taken on its type alone: its count, address and checksum are not
      // looked at.
      if (v == kEndRecord) return StopLoad(m, {});
      if (v > kLastKnownType) return StopLoad(m, kDataError);
      type = v;
    } else if (t.RemainingCount == 0) {
      if (v != static_cast<std::uint8_t>(-checksum)) return StopLoad(m, kDataError);
      field = 0;
      continue;
    } else {
      if (type == kDataRecord) {
        if (field == kFirstDataField) {
          if (t.BaseAddress > t.TargetAddress) return StopLoad(m, kLoadUnderflow);
          t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress - t.BaseAddress);
        }
        m.deviceBuffer[t.TargetAddress] = v;
        t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + 1);
        // A record that runs past the buffer's end ends the load there, without a word.
        if (t.TargetAddress == 0) return StopLoad(m, {});
      }
      --t.RemainingCount;
    }
    checksum = static_cast<std::uint8_t>(checksum + v);
    ++field;
  }
}

namespace {

// Builds the writer's text in the transfer area and writes it one 141-character record at a
// time; the record is written only when it is full and another character needs the room, or
// at the end, so the file's last record is the only short one.
class LineRecords {
 public:
  explicit LineRecords(Machine& m) : m_(m) {}

  // Puts one character behind the last; false when the record written to make room failed
  // (the failure is reported and the file closed).
  bool put(char c) {
    if (used_ == kIntelHexRecordSize && !flush()) return false;
    m_.file.transferArea[used_++] = static_cast<std::uint8_t>(c);
    return true;
  }
  bool putByte(std::uint8_t value) {
    checksum_ = static_cast<std::uint8_t>(checksum_ + value);
    const auto digits = ByteToHex(value);
    return put(digits[0]) && put(digits[1]);
  }
  bool putText(std::string_view text) {
    for (char c : text)
      if (!put(c)) return false;
    return true;
  }
  void startLine() { checksum_ = 0; }
  bool endLine() {
    return putByte(static_cast<std::uint8_t>(-checksum_)) && put('\r') && put('\n');
  }

  // Writes the record as it stands, full or not; false when that failed.
  bool flush() {
    const WriteResult result = WriteRecord(m_);
    if (result != WriteResult::Ok) {
      ReportWriteFailure(m_, result);
      return false;
    }
    used_ = 0;
    return true;
  }
  // Writes the last record and cuts the file size by the characters in it that are not the
  // file's; false when the write failed.
  bool finish() {
    const std::uint32_t leftOver = kIntelHexRecordSize - used_;
    if (!flush()) return false;
    m_.file.fcb.fileSize -= leftOver;
    return true;
  }

 private:
  Machine& m_;
  std::uint16_t used_ = 0;
  std::uint8_t checksum_ = 0;
};

}  // namespace

void IntelHexWriter(Machine& m) {
  TransferState& t = m.transfer;
  m.file.fcb.recordSize = kIntelHexRecordSize;
  LineRecords records(m);
  for (;;) {
    // With FullLength the first line takes the count from 0 to 65,472, so 1,024 lines follow.
    const std::uint16_t n = (!t.FullLength && t.RemainingCount < kIntelHexLineBytes)
                                ? t.RemainingCount
                                : kIntelHexLineBytes;
    t.RemainingCount = static_cast<std::uint16_t>(t.RemainingCount - n);

    records.startLine();
    if (!records.put(':') || !records.putByte(static_cast<std::uint8_t>(n)) ||
        !records.putByte(static_cast<std::uint8_t>(t.TargetAddress >> 8)) ||
        !records.putByte(static_cast<std::uint8_t>(t.TargetAddress & 0xFF)) ||
        !records.putByte(kDataRecord))
      return;
    for (std::uint16_t i = 0; i < n; ++i) {
      if (!records.putByte(m.deviceBuffer[t.TargetAddress])) return;
      t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + 1);
    }
    if (!records.endLine()) return;
    if (t.RemainingCount == 0) break;  // the last line waits for the end record

    // Every line before the last is a full 64-byte line, exactly one record.
    if (!records.flush()) return;
    t.FullLength = false;
  }
  if (!records.putText(kIntelHexEndRecord) || !records.put('\r') || !records.put('\n')) return;
  if (!records.finish()) return;
  FinishWrittenFile(m);
}

}  // namespace kv
