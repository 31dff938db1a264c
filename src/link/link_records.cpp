// Sending and receiving link records, and the request and reply that frame every device
// operation.
#include "link/link_records.hpp"

#include <algorithm>

#include "console/console.hpp"
#include "core/machine.hpp"
#include "link/serial_driver.hpp"

namespace kv {

namespace {

constexpr char kColon = ':';
// The checksum of an end record: its other bytes are not examined.
constexpr std::uint8_t kEndRecordChecksum = 0xFF;

// Request and reply lengths of the two modes.
constexpr std::uint8_t kEpromRequestLength = 8;
constexpr std::uint8_t kPalRequestLength = 4;
constexpr std::uint8_t kEpromReplyLength = 4;
constexpr std::uint8_t kPalReplyLength = 5;

bool Failed(const Machine& m) {
  return m.link.LinkStatus != LinkOk;
}

bool PalMode(const Machine& m) {
  return m.settings.mode() == Mode::Pal;
}

// The data length of the record in the buffer, as far as the buffer has room for it.
std::size_t DataLength(const Machine& m) {
  return std::min<std::size_t>(m.link.RecordBuffer[kRecordLength], kMaxRecordData);
}

void SendByte(Machine& m, std::uint8_t value) {
  for (char digit : ByteToHex(value)) {
    SerialCall(m, SerialFunction::SerialSend, static_cast<std::uint8_t>(digit));
    if (Failed(m)) return;
  }
}

// A digit pair from the line; the checksum is the only test of the digits.
std::uint8_t ReceiveByte(Machine& m) {
  const auto high = static_cast<char>(SerialCall(m, SerialFunction::SerialReceive));
  if (Failed(m)) return 0;
  const auto low = static_cast<char>(SerialCall(m, SerialFunction::SerialReceive));
  if (Failed(m)) return 0;
  return HexToByte(high, low);
}

// Receives bytes into the RecordBuffer from `offset` on; false once the link failed.
bool ReceiveInto(Machine& m, std::size_t offset, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    m.link.RecordBuffer[offset + i] = ReceiveByte(m);
    if (Failed(m)) return false;
  }
  return true;
}

// Skips characters up to the colon; the user may give up with Esc between them.
bool HuntForColon(Machine& m, bool announced) {
  const SerialFunction function =
      announced ? SerialFunction::SerialReceiveAnnounced : SerialFunction::SerialReceive;
  for (;;) {
    const std::uint8_t ch = SerialCall(m, function);
    if (Failed(m)) return false;
    if (ch == kColon) return true;
    if (const auto k = PollKey(m); k && *k == key::Esc) {
      m.link.LinkStatus = LinkAborted;
      return false;
    }
  }
}

std::uint8_t Low(std::uint16_t value) {
  return static_cast<std::uint8_t>(value & 0xFF);
}
std::uint8_t High(std::uint16_t value) {
  return static_cast<std::uint8_t>(value >> 8);
}

}  // namespace

bool RecordChecksum(Machine& m, ChecksumMode mode) {
  auto& buffer = m.link.RecordBuffer;
  const std::size_t end = kRecordData + DataLength(m);
  std::uint8_t sum = 0;
  for (std::size_t i = 0; i < end; ++i) sum = static_cast<std::uint8_t>(sum + buffer[i]);
  const auto checksum = static_cast<std::uint8_t>(-sum);
  if (mode == ChecksumMode::Build) {
    buffer[end] = checksum;
    return true;
  }
  return buffer[end] == checksum;
}

void SendRecord(Machine& m, bool announced) {
  SerialCall(m, announced ? SerialFunction::SerialSendAnnounced : SerialFunction::SerialSend,
             static_cast<std::uint8_t>(kColon));
  if (Failed(m)) return;
  const std::size_t count = kRecordData + DataLength(m) + 1;
  for (std::size_t i = 0; i < count; ++i) {
    SendByte(m, m.link.RecordBuffer[i]);
    if (Failed(m)) return;
  }
}

void ReceiveRecord(Machine& m, bool announced) {
  if (!HuntForColon(m, announced)) return;
  if (!ReceiveInto(m, 0, kRecordData)) return;
  auto& buffer = m.link.RecordBuffer;
  switch (buffer[kRecordType]) {
    case kDataRecord: {
      // The buffer holds 128 data bytes; a record that declares more is refused before any of
      // its data arrive.
      const std::size_t length = buffer[kRecordLength];
      if (length > kMaxRecordData) break;
      if (!ReceiveInto(m, kRecordData, length + 1)) return;
      if (RecordChecksum(m, ChecksumMode::Check)) return;
      break;
    }
    case kEndRecord:
      // Only the checksum follows; the length and address are not examined.
      if (!ReceiveInto(m, kRecordData, 1)) return;
      if (buffer[kRecordData] == kEndRecordChecksum) return;
      break;
    default:
      break;
  }
  m.link.LinkStatus = LinkIllegalData;
}

void SendRequest(Machine& m) {
  SerialFlush(m);
  const SettingsBlock& s = m.settings;
  auto& buffer = m.link.RecordBuffer;
  buffer[kRecordAddressHigh] = 0;
  buffer[kRecordAddressLow] = 0;
  buffer[kRecordType] = kDataRecord;
  std::uint8_t* data = &buffer[kRecordData];
  if (PalMode(m)) {
    buffer[kRecordLength] = kPalRequestLength;
    data[0] = static_cast<std::uint8_t>(Mode::Pal);  // the request names the mode
    data[1] = s.PalBrand;
    data[2] = s.PalType;
    data[3] = m.menu.CurrentOperation;
  } else {
    buffer[kRecordLength] = kEpromRequestLength;
    data[0] = static_cast<std::uint8_t>(Mode::Eprom);
    data[1] = s.EpromType;
    data[2] = m.menu.CurrentOperation;
    data[3] = s.Algorithm;
    data[4] = Low(s.DeviceAddress);
    data[5] = High(s.DeviceAddress);
    data[6] = Low(s.DeviceLength);
    data[7] = High(s.DeviceLength);
  }
  RecordChecksum(m, ChecksumMode::Build);
  SendRecord(m, true);
}

void ReceiveReply(Machine& m) {
  ReceiveRecord(m, true);
  if (Failed(m)) return;
  const auto& buffer = m.link.RecordBuffer;
  const std::uint8_t wanted = PalMode(m) ? kPalReplyLength : kEpromReplyLength;
  if (buffer[kRecordType] != kDataRecord || buffer[kRecordLength] != wanted) {
    m.link.LinkStatus = LinkIllegalData;
    return;
  }
  const std::uint8_t* data = &buffer[kRecordData];
  LinkState& link = m.link;
  link.ResultCode = data[0];
  if (PalMode(m)) {
    link.InputLine = data[1];
    link.ProductLine = data[2];
    link.DeviceChecksum = static_cast<std::uint16_t>(data[3] | (data[4] << 8));
  } else {
    link.FailedDevices = data[1];
    link.DeviceChecksum = static_cast<std::uint16_t>(data[2] | (data[3] << 8));
  }
}

}  // namespace kv
