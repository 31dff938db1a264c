// The PC's side of the link for the simulator's tests.
#include "simulator/pc_side.hpp"

#include "testkit/hex_text.hpp"

namespace kv::test {

namespace {

using namespace std::chrono_literals;

// Plays the PC against a simulated programmer in three layers: single characters under a
// handshake, records built from characters, and exchanges built from records. An exchange sends
// the request, then any data records with an end record, takes the reply and, for a successful
// read, collects data records up to the end record. The first failure at any layer drops the modem
// lines and travels up unchanged into the exchange's link field. Time moves only by the clock
// steps taken while polling.
constexpr Duration kBounded = 1s;
constexpr Duration kAnnounced = 5s;  // the user's patience before Esc

// The record layer's HexToByte: exact for 0-9 and A-F, anything else gives some value.
std::uint8_t hexToByte(std::uint8_t high, std::uint8_t low) {
  auto value = [](std::uint8_t c) {
    int v = c - 0x30;
    // The letters lie 7 codes beyond the digits: 'A' is 0x41, minus 0x30 gives 17, minus 7 gives
    // 10.
    if (v > 9) v -= 7;
    return static_cast<std::uint8_t>(v);
  };
  return static_cast<std::uint8_t>((value(high) << 4) | (value(low) & 0x0F));
}

}  // namespace

const char* ToString(PcResult r) {
  switch (r) {
    case PcResult::Ok:
      return "Ok";
    case PcResult::TimeOut:
      return "TimeOut";
    case PcResult::LineError:
      return "LineError";
    case PcResult::IllegalData:
      return "IllegalData";
    case PcResult::NoAnswer:
      return "NoAnswer";
  }
  return "?";
}

std::uint16_t PcExchange::checksum() const {
  // The checksum is the last two bytes, low byte first: a reply of 00 00 34 12 gives 0x1234. A
  // reply too short to be the EPROM form gives 0.
  if (reply.size() < 4) return 0;
  const std::size_t at = reply.size() - 2;
  return static_cast<std::uint16_t>(reply[at] | reply[at + 1] << 8);
}

void PcSide::init(std::uint16_t divisor, std::uint8_t lineControl) {
  line_.configure(LineFormat{divisor, lineControl});
  // Reading the data register drops a leftover character, and reading the line status clears old
  // error bits, so neither is blamed on the first exchange.
  line_.receive();
  line_.lineStatus();
  line_.setModemControl(false, false);
}

// Polls the register read through `reg` until its masked bits equal `wanted`. The test comes
// before the deadline check, so a change during the last step still counts. The sleep is what
// moves the virtual clock; without it the deadline would never come.
bool PcSide::wait(std::uint8_t (SerialLine::*reg)(), std::uint8_t mask, std::uint8_t wanted,
                  bool announced) {
  const TimePoint deadline = clock_.now() + (announced ? kAnnounced : kBounded);
  for (;;) {
    if (((line_.*reg)() & mask) == wanted) return true;
    if (clock_.now() >= deadline) return false;
    clock_.sleepFor(step_);
  }
}

// Drops both lines, so that a failed character does not leave the handshake half open for the next
// one.
PcResult PcSide::fail(PcResult r) {
  line_.setModemControl(false, false);
  return r;
}

PcResult PcSide::send(std::uint8_t ch, bool announced) {
  line_.setModemControl(false, true);
  if (!wait(&SerialLine::modemStatus, uart::MSR_DSR, uart::MSR_DSR, announced))
    return fail(announced ? PcResult::NoAnswer : PcResult::TimeOut);
  line_.transmit(ch);
  // RTS stays up until the transmitter has taken the character, and only then is it dropped.
  if (!wait(&SerialLine::lineStatus, uart::LSR_THRE, uart::LSR_THRE, false))
    return fail(PcResult::TimeOut);
  line_.setModemControl(false, false);
  // DSR must be seen low again here, or the next character would take this one's DSR as its own
  // go-ahead.
  if (!wait(&SerialLine::modemStatus, uart::MSR_DSR, 0, false)) return fail(PcResult::TimeOut);
  return PcResult::Ok;
}

PcResult PcSide::receive(std::uint8_t& ch, bool announced) {
  line_.setModemControl(false, true);
  if (!wait(&SerialLine::modemStatus, uart::MSR_DSR, uart::MSR_DSR, announced))
    return fail(announced ? PcResult::NoAnswer : PcResult::TimeOut);
  // Swapping the two lines after DSR has answered tells the device that the PC is ready for the
  // character.
  line_.setModemControl(true, false);
  const TimePoint deadline = clock_.now() + kBounded;
  for (;;) {
    const std::uint8_t status = line_.lineStatus();
    // A waiting character wins over error bits: with a parity error it is counted and still taken.
    // Error bits fail the receive only when no character came with them.
    if (status & uart::LSR_DR) {
      if (status & uart::LSR_PE) ++parityErrors_;
      break;
    }
    if (status & uart::LSR_ERRORS) return fail(PcResult::LineError);
    if (clock_.now() >= deadline) return fail(PcResult::TimeOut);
    clock_.sleepFor(step_);
  }
  ch = line_.receive();
  if (wire_) *wire_ += static_cast<char>(ch);
  line_.setModemControl(false, false);
  if (!wait(&SerialLine::modemStatus, uart::MSR_DSR, 0, false)) return fail(PcResult::TimeOut);
  return PcResult::Ok;
}

PcResult PcSide::sendRecord(const PcRecord& record, bool announced) {
  const std::string text = IntelRecord(record.type, record.address, record.data);
  // Only the colon may wait the longer announced time; once the device has taken it, the rest must
  // follow at the bounded pace. The loop therefore starts at 1.
  if (PcResult r = send(':', announced); r != PcResult::Ok) return r;
  for (std::size_t i = 1; i < text.size(); ++i)
    if (PcResult r = send(static_cast<std::uint8_t>(text[i])); r != PcResult::Ok) return r;
  return PcResult::Ok;
}

PcResult PcSide::receiveRecord(PcRecord& record, bool announced, std::string* skipped) {
  std::uint8_t ch = 0;
  for (;;) {
    // Each skipped character starts a new wait, so stray characters prolong the hunt instead of
    // using up its time.
    if (PcResult r = receive(ch, announced); r != PcResult::Ok) return r;
    if (ch == ':') break;
    if (skipped) *skipped += static_cast<char>(ch);
  }
  auto byte = [&](std::uint8_t& out) {
    std::uint8_t high = 0, low = 0;
    if (PcResult r = receive(high); r != PcResult::Ok) return r;
    if (PcResult r = receive(low); r != PcResult::Ok) return r;
    out = hexToByte(high, low);
    return PcResult::Ok;
  };
  // The four header bytes are the data count, the address high byte, the address low byte and the
  // type.
  std::uint8_t header[4] = {};
  for (std::uint8_t& b : header)
    if (PcResult r = byte(b); r != PcResult::Ok) return r;
  record.type = header[3];
  record.address = static_cast<std::uint16_t>(header[1] << 8 | header[2]);
  record.data.clear();
  std::uint8_t check = 0;
  // An end record is judged by its check byte alone: 00 00 00 01 sums to 1, and FF brings that to
  // 0x100.
  if (record.type == 0x01) {
    if (PcResult r = byte(check); r != PcResult::Ok) return r;
    return check == 0xFF ? PcResult::Ok : PcResult::IllegalData;
  }
  // Refused before any data byte is read, so the rest of such a record is still to come on the
  // line.
  if (record.type != 0x00 || header[0] > 128) return PcResult::IllegalData;
  unsigned sum = header[0] + header[1] + header[2] + header[3];
  record.data.resize(header[0]);
  for (std::uint8_t& b : record.data) {
    if (PcResult r = byte(b); r != PcResult::Ok) return r;
    sum += b;
  }
  if (PcResult r = byte(check); r != PcResult::Ok) return r;
  // All bytes with the check byte must sum to 0 modulo 256: 01 00 00 00 5A sums to 0x5B, and the
  // check byte A5 makes 0x100.
  return ((sum + check) & 0xFF) == 0 ? PcResult::Ok : PcResult::IllegalData;
}

PcExchange PcSide::exchange(const PcRecord& request, bool sendsData, bool readsData,
                            std::size_t replyLength, std::uint16_t address,
                            const std::vector<std::uint8_t>& data) {
  PcExchange ex;
  wire_ = &ex.wire;
  // Every return goes through here, because wire_ points into the local `ex` and must not outlive
  // it.
  auto done = [&](PcResult r) {
    ex.link = r;
    wire_ = nullptr;
    return ex;
  };
  line_.receive();  // SerialFlush
  line_.lineStatus();
  if (PcResult r = sendRecord(request, true); r != PcResult::Ok) return done(r);
  if (sendsData) {
    // 300 bytes go out as records of 128, 128 and 44 at address, address + 128 and address + 256.
    // Empty data sends just the end record.
    for (std::size_t at = 0; at < data.size(); at += 128) {
      const std::size_t n = std::min<std::size_t>(128, data.size() - at);
      PcRecord rec{0x00, static_cast<std::uint16_t>(address + at),
                   std::vector<std::uint8_t>(data.begin() + static_cast<std::ptrdiff_t>(at),
                                             data.begin() + static_cast<std::ptrdiff_t>(at + n))};
      if (PcResult r = sendRecord(rec); r != PcResult::Ok) return done(r);
    }
    if (PcResult r = sendRecord(PcRecord{0x01, 0, {}}); r != PcResult::Ok) return done(r);
  }
  PcRecord reply;
  if (PcResult r = receiveRecord(reply, true, &ex.skipped); r != PcResult::Ok) return done(r);
  if (reply.type != 0x00 || reply.data.size() != replyLength) return done(PcResult::IllegalData);
  ex.reply = reply.data;
  // A result code other than 0 is still an Ok link: the device answered, and no data records are
  // awaited. Callers must check both.
  if (!readsData || ex.resultCode() != 0x00) return done(PcResult::Ok);
  for (;;) {
    PcRecord rec;
    if (PcResult r = receiveRecord(rec, false, &ex.skipped); r != PcResult::Ok) return done(r);
    if (rec.type == 0x01) break;
    ex.addresses.push_back(rec.address);
    ex.data.insert(ex.data.end(), rec.data.begin(), rec.data.end());
  }
  return done(PcResult::Ok);
}

PcExchange PcSide::eprom(std::uint8_t type, std::uint8_t operation, std::uint16_t address,
                         std::uint16_t length, const std::vector<std::uint8_t>& data,
                         std::uint8_t algorithm) {
  // Address and length travel low byte first, so 0x1234 goes as 34 12, the reverse of the order in
  // a record's header.
  const PcRecord request{
      0x00,
      0,
      {0x00, type, operation, algorithm, static_cast<std::uint8_t>(address & 0xFF),
       static_cast<std::uint8_t>(address >> 8), static_cast<std::uint8_t>(length & 0xFF),
       static_cast<std::uint8_t>(length >> 8)}};
  const bool sendsData = operation == 0x02 || operation == 0x04;
  return exchange(request, sendsData, operation == 0x01, 4, address, data);
}

PcExchange PcSide::pal(std::uint8_t type, std::uint8_t operation,
                       const std::vector<std::uint8_t>& data, std::uint8_t brand) {
  const PcRecord request{0x00, 0, {0x01, brand, type, operation}};
  const bool sendsData = operation == 0x02 || operation == 0x04;
  // PAL replies have five bytes, where EPROM replies have four, and PAL data records count from
  // address 0.
  return exchange(request, sendsData, operation == 0x01, 5, 0, data);
}

}  // namespace kv::test
