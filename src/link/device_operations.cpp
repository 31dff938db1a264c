// The device operations and their result report. The PC never compares or programs anything
// itself: it sends the request, moves the data, and shows what the programmer replied.
#include "link/device_operations.hpp"

#include <array>
#include <string_view>

#include "catalogue/operation_codes.hpp"
#include "console/console.hpp"
#include "core/machine.hpp"
#include "link/link_records.hpp"
#include "link/serial_driver.hpp"

namespace kv {

namespace {

// Result lines name the operation by its OperationBit. The menus never offer the erase
// command (bit 6); should it run, its report calls it "ERASE".
constexpr std::array<std::string_view, 7> OperationName = {
    "READ", "WRITE", "VERIFY", "BURN SECURITY FUSE", "BLANK", "COPY", "ERASE",
};

// The report stands in the message area: the outcome on its first row, the detail below.
constexpr int kReportRow = kMessageAreaTop;
constexpr int kDetailRow = kMessageAreaBottom;
constexpr int kReportColumn = kMessageColumn;

bool Failed(const Machine& m) {
  return m.link.LinkStatus != LinkOk;
}

// The data byte at `address` of the current mode's data: the DeviceBuffer, addressed modulo
// 65,536, or the PatternMemory, which has nothing past its 400 bytes (nullptr there).
std::uint8_t* DataByte(Machine& m, std::uint16_t address) {
  if (m.settings.mode() == Mode::Pal)
    return address < m.patternMemory.size() ? &m.patternMemory[address] : nullptr;
  return &m.deviceBuffer[address];
}

void ShowProgress(Machine& m, CursorPos at, std::uint16_t address) {
  SetCursor(m, at.row, at.col);
  PrintHexWord(m, address);
}

// Stores the data of the received record from TargetAddress on and advances the transfer.
void StoreRecordData(Machine& m, std::size_t length) {
  TransferState& t = m.transfer;
  for (std::size_t i = 0; i < length; ++i) {
    if (std::uint8_t* byte = DataByte(m, static_cast<std::uint16_t>(t.TargetAddress + i)))
      *byte = m.link.RecordBuffer[kRecordData + i];
  }
  t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + length);
  t.RemainingCount = static_cast<std::uint16_t>(t.RemainingCount - length);
  t.FullLength = false;
}

// Builds the next data record: `length` bytes from TargetAddress on, at RunningDeviceAddress.
// Past the end of the PatternMemory the record carries 00h.
void BuildDataRecord(Machine& m, std::size_t length) {
  const TransferState& t = m.transfer;
  auto& buffer = m.link.RecordBuffer;
  buffer[kRecordLength] = static_cast<std::uint8_t>(length);
  buffer[kRecordAddressHigh] = static_cast<std::uint8_t>(t.RunningDeviceAddress >> 8);
  buffer[kRecordAddressLow] = static_cast<std::uint8_t>(t.RunningDeviceAddress & 0xFF);
  buffer[kRecordType] = kDataRecord;
  for (std::size_t i = 0; i < length; ++i) {
    const std::uint8_t* byte = DataByte(m, static_cast<std::uint16_t>(t.TargetAddress + i));
    buffer[kRecordData + i] = byte != nullptr ? *byte : 0x00;
  }
  RecordChecksum(m, ChecksumMode::Build);
}

void BuildEndRecord(Machine& m) {
  auto& buffer = m.link.RecordBuffer;
  buffer[kRecordLength] = 0;
  buffer[kRecordAddressHigh] = 0;
  buffer[kRecordAddressLow] = 0;
  buffer[kRecordType] = kEndRecord;
  RecordChecksum(m, ChecksumMode::Build);
}

// The data records of a READ, up to the end record, which must come exactly when all the
// bytes asked for have arrived.
void ReceiveData(Machine& m) {
  TransferState& t = m.transfer;
  const CursorPos progress = GetCursor(m);
  t.FullLength = t.RemainingCount == 0;
  for (;;) {
    ReceiveRecord(m, false);
    if (Failed(m)) return;
    const auto& buffer = m.link.RecordBuffer;
    if (buffer[kRecordType] == kEndRecord) {
      if (t.RemainingCount != 0 || t.FullLength) m.link.LinkStatus = LinkIllegalData;
      return;
    }
    const std::size_t length = buffer[kRecordLength];
    if (length == 0) continue;
    // The record's address is only shown; the data go one after another.
    ShowProgress(
        m, progress,
        static_cast<std::uint16_t>((buffer[kRecordAddressHigh] << 8) | buffer[kRecordAddressLow]));
    if (!t.FullLength && length > t.RemainingCount) {
      m.link.LinkStatus = LinkIllegalData;
      return;
    }
    StoreRecordData(m, length);
  }
}

// The data records of a WRITE or VERIFY: all of 128 bytes but the last, which holds the rest.
void SendData(Machine& m) {
  TransferState& t = m.transfer;
  const CursorPos progress = GetCursor(m);
  t.FullLength = t.RemainingCount == 0;
  for (;;) {
    ShowProgress(m, progress, t.RunningDeviceAddress);
    const std::size_t length =
        (!t.FullLength && t.RemainingCount < kMaxRecordData) ? t.RemainingCount : kMaxRecordData;
    BuildDataRecord(m, length);
    SendRecord(m, false);
    if (Failed(m)) return;
    if (!t.FullLength && t.RemainingCount <= kMaxRecordData) return;
    t.RemainingCount = static_cast<std::uint16_t>(t.RemainingCount - kMaxRecordData);
    t.RunningDeviceAddress = static_cast<std::uint16_t>(t.RunningDeviceAddress + kMaxRecordData);
    t.TargetAddress = static_cast<std::uint16_t>(t.TargetAddress + kMaxRecordData);
    t.FullLength = false;
  }
}

void PrintResultLine(Machine& m, std::string_view outcome) {
  PrintString(m, "...  ");
  PutListItem(m, OperationName, m.menu.OperationBit);
  PrintString(m, outcome);
  PrintString(m, "...  ");
}

// Where the programmer found the fault: the failing device positions (EPROM mode) or the
// input and product line (PAL mode).
void PrintFailureDetail(Machine& m) {
  SetCursor(m, kDetailRow, kReportColumn);
  if (m.settings.mode() == Mode::Pal) {
    PrintString(m, kInputLineReport);
    PrintDecimal(m, m.link.InputLine);
    PrintString(m, "    product line :");
    PrintDecimal(m, m.link.ProductLine);
    return;
  }
  PrintString(m, kErrorDeviceReport);
  for (int bit = 0; bit < 8; ++bit) {
    if ((m.link.FailedDevices & (1u << bit)) == 0) continue;
    PrintChar(m, ' ');
    PrintChar(m, static_cast<std::uint8_t>('1' + bit));
  }
}

// Tells the line trace, if any, that an operation begins.
void BeginOperation(Machine& m) {
  if (m.link.observer == nullptr) return;
  const std::uint8_t bit = m.menu.OperationBit;
  m.link.observer->operationBegins({bit < OperationName.size() ? OperationName[bit] : "?",
                                    m.menu.CurrentOperation, m.settings.mode(),
                                    m.settings.ComPort});
}

}  // namespace

void RunDeviceCommand(Machine& m) {
  BeginOperation(m);
  SendRequest(m);
  if (!Failed(m)) ReceiveReply(m);
  ShowOperationResult(m);
}

void ReadFromDevice(Machine& m) {
  BeginOperation(m);
  SendRequest(m);
  if (!Failed(m)) ReceiveReply(m);
  // The programmer sends data only after a successful reply.
  if (!Failed(m) && m.link.ResultCode == result::Ok) ReceiveData(m);
  ShowOperationResult(m);
}

void SendToDevice(Machine& m) {
  BeginOperation(m);
  SendRequest(m);
  if (!Failed(m)) SendData(m);
  if (!Failed(m)) {
    BuildEndRecord(m);
    SendRecord(m, false);
  }
  // Programming may take long: the reply is awaited without limit.
  if (!Failed(m)) ReceiveReply(m);
  ShowOperationResult(m);
}

void ShowOperationResult(Machine& m) {
  if (m.link.observer != nullptr) m.link.observer->operationEnds(m.link);
  ClearMessageArea(m);
  SetCursor(m, kReportRow, kReportColumn);
  if (Failed(m)) {
    PutListItem(m, LinkStatusMessage, m.link.LinkStatus);
    return;
  }
  const std::uint8_t code = m.link.ResultCode;
  if (code == result::Ok) {
    PrintResultLine(m, " OK  ");
    if (m.menu.CurrentOperation == opcode::Read) {
      SetCursor(m, kDetailRow, kReportColumn);
      PrintString(m, "ROM check-sum :");
      PrintHexWord(m, m.link.DeviceChecksum);
    }
  } else if (code == result::Failed) {
    PrintResultLine(m, kFailedOutcome);
    PrintFailureDetail(m);
  } else if (code <= result::NoDevice && code >= result::NoTarget) {
    PutListItem(m, FailureMessage, result::NoDevice - code);
  } else {
    // A code the programmer is not known to send.
    const auto digits = ByteToHex(code);
    PrintString(m, kUnknownResultReport);
    PrintString(m, std::string_view(digits.data(), digits.size()));
    PrintString(m, " !!\r\n");
  }
}

}  // namespace kv
