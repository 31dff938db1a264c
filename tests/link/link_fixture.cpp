// The link's test doubles.
#include "link/link_fixture.hpp"

#include <cstdio>

#include "link/serial_driver.hpp"

namespace kv::test {

// ---- FakeLine ------------------------------------------------------------------------------

void FakeLine::log(std::string event) {
  if (logEvents) events.push_back(std::move(event));
}

void FakeLine::setModemControl(bool dtr, bool rts) {
  const bool asking = dtr || rts;
  // The readyAfter delay counts from the moment both lines were off and one comes on. Switching
  // from RTS to DTR keeps askedAt_, so DSR does not drop out in the middle of a receive.
  if (asking && !(dtr_ || rts_)) askedAt_ = clock_.now();
  // Only a rising DTR hands anything over. The error bits are raised even when no character
  // follows, which lets a test produce an error without data ready.
  if (dtr && !dtr_) {
    errors_ |= errorsWithNextByte;
    errorsWithNextByte = 0;
    if (sendsOnDtr && hasCharacter()) {
      received_ = static_cast<std::uint8_t>(toPc[sent_++]);
      dataReady_ = true;
    }
  }
  dtr_ = dtr;
  rts_ = rts;
  log(dtr && rts ? "DTR+RTS" : dtr ? "DTR" : rts ? "RTS" : "off");
}

std::uint8_t FakeLine::modemStatus() {
  ++modemStatusReads;
  // DSR is worked out only when the PC reads it, so a change takes effect, and is logged, at the
  // first poll after it is due.
  bool dsr = dsr_;
  const bool asking = dtr_ || rts_;
  // With acceptLimit 4 the fifth request gets no DSR unless toPc still holds a character to send.
  const bool willing = fromPc.size() < acceptLimit || hasCharacter();
  if (asking && !dsr_ && !neverReady && willing && clock_.now() >= askedAt_ + readyAfter)
    dsr = true;
  if (!asking && dropsDsr) dsr = false;
  if (dsr != dsr_) {
    dsr_ = dsr;
    log(dsr ? "DSR on" : "DSR off");
  }
  return dsr_ ? uart::MSR_DSR : 0;
}

std::uint8_t FakeLine::lineStatus() {
  ++lineStatusReads;
  // Error bits last for one read, while THRE and DR are worked out afresh each time. DR stays on
  // until receive() takes the character.
  std::uint8_t status = errors_;
  errors_ = 0;  // reading the line status clears the error bits
  if (transmitterEmpties) status |= uart::LSR_THRE;
  if (dataReady_) status |= uart::LSR_DR;
  return status;
}

std::uint8_t FakeLine::receive() {
  if (!dataReady_) return 0;
  dataReady_ = false;
  if (logEvents) log("rx " + Hex2(received_));
  if (onReceive) onReceive(received_);
  return received_;
}

void FakeLine::transmit(std::uint8_t ch) {
  fromPc.push_back(static_cast<char>(ch));
  if (logEvents) log("tx " + Hex2(ch));
  if (onTransmit) onTransmit(ch);
}

bool FakeLine::lineFailed() const {
  return broken || (breaksAt && clock_.now() >= *breaksAt);
}

// ---- RecordingUart -------------------------------------------------------------------------

void RecordingUart::note(std::string entry) {
  ++accesses;
  if (!logging) return;
  // Polling would flood the log, so a read equal to the last entry is dropped. Writes are kept
  // even when repeated, and accesses counts both.
  if (entry[0] == 'R' && !log.empty() && log.back() == entry) return;
  log.push_back(std::move(entry));
}

void RecordingUart::writeRegister(std::uint8_t offset, std::uint8_t value) {
  if (!logging) {
    ++accesses;
    inner_->writeRegister(offset, value);
    return;
  }
  note('W' + std::to_string(offset) + '=' + Hex2(value));
  inner_->writeRegister(offset, value);
}

std::uint8_t RecordingUart::readRegister(std::uint8_t offset) {
  const std::uint8_t value = inner_->readRegister(offset);
  if (!logging) {
    ++accesses;
    return value;
  }
  note('R' + std::to_string(offset) + '=' + Hex2(value));
  return value;
}

// ---- LinkBench -----------------------------------------------------------------------------

LinkBench::LinkBench() {
  // Each raw pointer is taken before its owner is moved into the next layer: line into Uart8250,
  // that into RecordingUart, that into ports. line_ and uart_ do not own what they point to.
  auto line = std::make_unique<FakeLine>(harness_.clock);
  line_ = line.get();
  auto uart = std::make_unique<RecordingUart>(std::make_unique<Uart8250>(std::move(line)));
  uart_ = uart.get();
  ports.set(0, std::move(uart));
  // The scan needs port 0 filled first. start_ is read last, so elapsed() counts from a bench that
  // is ready.
  FindSerialPort(m());
  start_ = harness_.clock.now();
}

std::string LinkBench::row(int r) const {
  std::string text = harness_.m().screen.rowText(r);
  // For a blank row the search gives npos, and npos + 1 wraps to 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

// ---- Records -------------------------------------------------------------------------------

std::string EpromReply(std::uint8_t result, std::uint8_t failed, std::uint16_t checksum) {
  // The checksum travels low byte first: 0x1234 becomes 34 12.
  return IntelRecord(0, 0,
                     {result, failed, static_cast<std::uint8_t>(checksum & 0xFF),
                      static_cast<std::uint8_t>(checksum >> 8)});
}

std::string PalReply(std::uint8_t result, std::uint8_t input, std::uint8_t product,
                     std::uint16_t checksum) {
  return IntelRecord(0, 0,
                     {result, input, product, static_cast<std::uint8_t>(checksum & 0xFF),
                      static_cast<std::uint8_t>(checksum >> 8)});
}

std::vector<SentRecord> ParseRecords(const std::string& text) {
  std::vector<SentRecord> records;
  std::size_t at = text.find(':');
  while (at != std::string::npos) {
    const std::size_t next = text.find(':', at + 1);
    const std::string body = text.substr(at + 1, next == std::string::npos ? next : next - at - 1);
    std::vector<std::uint8_t> bytes;
    // An odd digit at the end is dropped.
    for (std::size_t i = 0; i + 1 < body.size(); i += 2)
      bytes.push_back(
          static_cast<std::uint8_t>(HexDigitValue(body[i]) * 16 + HexDigitValue(body[i + 1])));
    SentRecord r;
    // A record needs three header fields in four bytes plus a checksum. A shorter one is still
    // added, with checksumOk false, so the result has one entry for each colon.
    if (bytes.size() >= 5) {
      r.length = bytes[0];
      r.address = static_cast<std::uint16_t>(bytes[1] << 8 | bytes[2]);
      r.type = bytes[3];
      r.data.assign(bytes.begin() + 4, bytes.end() - 1);
      std::uint8_t sum = 0;
      // The bytes of a good record, checksum included, add up to 0 modulo 256: 00 00 00 01 FF
      // gives 0x100, which is 0 in a byte.
      for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
      r.checksumOk = sum == 0 && r.data.size() == r.length;
    }
    records.push_back(std::move(r));
    at = next;
  }
  return records;
}

}  // namespace kv::test
