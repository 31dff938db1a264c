// The simulated programmer's line, records and exchanges.
//
// The exchanges, as the device sees them: it waits for a request record. A READ, BLANK CHECK,
// COPY, ERASE or security fuse request is worked at once and answered; a READ's answer is
// followed by the data records and the end record. A WRITE or VERIFY request is followed by
// data records up to an end record, and only then worked and answered. A record the device
// cannot read (a line error, a bad digit or checksum, a type other than 00 or 01, more than 128
// data bytes) ends the exchange: the device ignores what the PC sends until the PC asks for a
// character, and answers ResultCode FF.
//
// Getting back in step: when the PC sends while the device wants to send (the PC gave up an
// exchange), the device drops its answer and takes the character; a device stopped by a
// lost-character fault starts afresh when the PC drops RTS; and any exchange that stands
// still for the give-up time is dropped.
#include "simulator/simulated_programmer.hpp"

#include <algorithm>
#include <fstream>

#include "catalogue/hex_digits.hpp"
#include "catalogue/record_types.hpp"
#include "platform/files/files.hpp"

namespace kv {

namespace {

constexpr std::uint8_t kWrongType = 0x02;
// The PC's own time between two characters (its handshake, a sleep that ends a little late)
// costs no wire time while it stays below this: the next character goes on the wire straight
// behind the last one, as it would from a PC that polls the lines without pause. A PC that
// sleeps for a few characters at a time thus keeps the wire's pace.
constexpr Duration kBackToBack = std::chrono::milliseconds(50);

std::uint8_t twosComplementSum(const std::vector<std::uint8_t>& bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(-sum);
}

std::filesystem::path socketFile(const std::filesystem::path& dir, std::size_t index) {
  return dir / ("socket" + std::to_string(index + 1) + ".bin");
}

std::filesystem::path palFile(const std::filesystem::path& dir) {
  return dir / "pal.bin";
}

// What a kept file holds: its bytes, or why it cannot be used. Nothing kept yet is no error.
struct KeptFile {
  std::optional<std::vector<std::uint8_t>> bytes;
  std::string error;
};

// Reads a kept chip of `size` bytes. Only a regular file of exactly that size is taken: a FIFO
// would stall the start and a device such as /dev/zero never end.
KeptFile readKept(const std::filesystem::path& path, std::size_t size) {
  std::error_code ec;
  const auto status = std::filesystem::status(path, ec);
  if (!std::filesystem::exists(status)) return {};
  if (!std::filesystem::is_regular_file(status))
    return {std::nullopt, path.string() + " is not a regular file"};
  std::ifstream in(path, std::ios::binary);
  if (!in) return {std::nullopt, "cannot read " + path.string()};
  std::vector<std::uint8_t> bytes(size + 1);
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  bytes.resize(static_cast<std::size_t>(in.gcount()));
  if (in.bad()) return {std::nullopt, "cannot read " + path.string()};
  if (bytes.size() != size) {
    const auto held = std::filesystem::file_size(path, ec);
    return {std::nullopt, path.string() + " holds " + std::to_string(ec ? bytes.size() : held) +
                              " bytes but the chip has " + std::to_string(size) + "; not used"};
  }
  return {std::move(bytes), {}};
}

// Writes through a new file renamed over the old one, so that a failed write leaves the old
// contents; false when the directory cannot be made or the write failed.
bool writeFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes) {
  std::error_code ec;
  std::filesystem::create_directories(path.parent_path(), ec);
  return ReplaceFileContents(path, bytes) == 0;
}

}  // namespace

SimulatedProgrammer::SimulatedProgrammer(Clock& clock, SimulatorOptions options)
    : clock_(clock),
      scenario_(std::move(options.scenario)),
      stateDir_(std::move(options.stateDir)),
      pace_(options.pace),
      reportStateError_(std::move(options.reportStateError)),
      faultUsed_(scenario_.faults.size(), false) {
  for (std::size_t s = 0; s < sockets_.size(); ++s)
    if (scenario_.sockets[s].present) sockets_[s].emplace(scenario_.sockets[s]);
  if (scenario_.pal.present) palSocket_.emplace(scenario_.pal);
  const TimePoint now = clock_.now();
  wireFree_ = busyUntil_ = lastActivity_ = now;
  loadState();
}

Duration SimulatedProgrammer::characterTime() const {
  return pace_ == SimulatorPace::Wire ? CharacterTime(pcFormat_) : Duration{0};
}

TimePoint SimulatedProgrammer::arrivalOfNext(TimePoint now) const {
  const TimePoint start = now - wireFree_ <= kBackToBack ? wireFree_ : now;
  return start + characterTime();
}

bool SimulatedProgrammer::frameMatches() const {
  return (pcFormat_.lineControl & uart::LCR_FRAME) == uart::LCR_7O1 &&
         (scenario_.divisor == 0 || pcFormat_.divisor == scenario_.divisor);
}

const EpromChip* SimulatedProgrammer::eprom(int socket) const {
  if (socket < 1 || socket > kSimEpromSockets) return nullptr;
  const auto& s = sockets_[static_cast<std::size_t>(socket - 1)];
  return s ? &*s : nullptr;
}

const PalChip* SimulatedProgrammer::pal() const {
  return palSocket_ ? &*palSocket_ : nullptr;
}

// ---- The PC's registers --------------------------------------------------------------------

void SimulatedProgrammer::configure(LineFormat format) {
  advance();
  pcFormat_ = format;
  advance();
}

void SimulatedProgrammer::setModemControl(bool dtr, bool rts) {
  advance();
  const bool rtsFell = rts_ && !rts;
  if (dtr != dtr_ || rts != rts_) lastActivity_ = clock_.now();
  dtr_ = dtr;
  rts_ = rts;
  // A stopped device starts afresh once the PC has given up on it.
  if (phase_ == Phase::Stalled && rtsFell) {
    phase_ = Phase::Idle;
    resetExchange();
  }
  advance();
}

std::uint8_t SimulatedProgrammer::modemStatus() {
  advance();
  return (dsr_ || dsrStuck_) ? uart::MSR_DSR : 0;
}

std::uint8_t SimulatedProgrammer::lineStatus() {
  advance();
  std::uint8_t status = uart::LSR_THRE | lsrErrors_;
  if (!toDevice_ || toDevice_->arrival <= clock_.now()) status |= uart::LSR_TEMT;
  if (dataReady_) status |= uart::LSR_DR;
  lsrErrors_ = 0;
  return status;
}

std::uint8_t SimulatedProgrammer::receive() {
  advance();
  if (!dataReady_) return 0;
  dataReady_ = false;
  return rbr_;
}

void SimulatedProgrammer::transmit(std::uint8_t ch) {
  advance();
  const TimePoint now = clock_.now();
  InFlight in;
  in.c.ch = static_cast<std::uint8_t>(ch & 0x7F);  // seven data bits
  in.arrival = arrivalOfNext(now);
  in.garbled = !frameMatches();
  switch (phase_) {
    case Phase::Idle:  // DSR stuck on, or a PC that did not wait for it
    case Phase::ReadyToTake:
    case Phase::ReadyToGive:
      if (exchange_ == Exchange::Answering) {
        if (discardInput_ || now < busyUntil_) {
          in.discard = true;
        } else {
          resetExchange();  // the PC has given up the exchange and begins another
        }
      }
      toDevice_ = in;
      phase_ = Phase::Taking;
      wireFree_ = in.arrival;
      lastActivity_ = now;
      break;
    case Phase::Taking:  // a character already on the way: the device misses this one
    case Phase::Giving:
    case Phase::Stalled:
      break;
  }
  advance();
}

// The times at which step() acts without the PC; a time already past is an event that the
// next register access handles.
std::optional<TimePoint> SimulatedProgrammer::nextChange() const {
  TimePoint next = TimePoint::max();
  const auto consider = [&](TimePoint t) { next = std::min(next, t); };
  if (toPc_ && !toPcDelivered_) consider(toPc_->arrival);
  const bool exchangeOpen = exchange_ != Exchange::AwaitRequest || inRecord_;
  if (exchangeOpen && phase_ != Phase::Stalled)
    consider(std::max(lastActivity_, busyUntil_) + scenario_.giveUp);
  if (phase_ == Phase::Idle && rts_) consider(std::max(busyUntil_, wireFree_));
  if (phase_ == Phase::Taking && !rts_ && toDevice_) consider(toDevice_->arrival);
  return next;
}

// ---- The handshake -------------------------------------------------------------------------

void SimulatedProgrammer::advance() {
  for (int guard = 0; guard < 64 && step(); ++guard) {
  }
}

bool SimulatedProgrammer::step() {
  const TimePoint now = clock_.now();
  if (toPc_ && !toPcDelivered_ && now >= toPc_->arrival) {
    deliverToPc();
    return true;
  }
  if (exchangeGivenUp(now)) {
    phase_ = Phase::Idle;
    dsr_ = false;
    toDevice_.reset();
    resetExchange();
    return true;
  }
  switch (phase_) {
    case Phase::Idle:
      return leaveIdle(now);
    case Phase::ReadyToTake:
      if (rts_) return false;
      dsr_ = false;  // the PC gave up, or wanted to receive: no character came
      phase_ = Phase::Idle;
      return true;
    case Phase::Taking:
      return takeArrived(now);
    case Phase::ReadyToGive:
      return give(now);
    case Phase::Giving:
      return endGiving(now);
    case Phase::Stalled:
      return false;
  }
  return false;
}

// The character on its way to the PC reaches the PC's receiver, with the errors it was sent with.
void SimulatedProgrammer::deliverToPc() {
  const OutChar& c = toPc_->c;
  if (toPc_->garbled) {
    lsrErrors_ |= uart::LSR_FE | uart::LSR_PE;
  } else if (c.framingError) {
    lsrErrors_ |= uart::LSR_FE;
  } else {
    if (dataReady_) lsrErrors_ |= uart::LSR_OE;
    rbr_ = c.parityError ? static_cast<std::uint8_t>(c.ch ^ 0x01) : c.ch;
    dataReady_ = true;
    if (c.parityError) lsrErrors_ |= uart::LSR_PE;
  }
  toPcDelivered_ = true;
}

// An open exchange that has stood still for the give-up time, the device's own work done.
bool SimulatedProgrammer::exchangeGivenUp(TimePoint now) const {
  const bool exchangeOpen = exchange_ != Exchange::AwaitRequest || inRecord_;
  return exchangeOpen && phase_ != Phase::Stalled && now >= busyUntil_ &&
         now - std::max(lastActivity_, busyUntil_) >= scenario_.giveUp;
}

// The PC raised RTS: the device, its work and the wire free, offers its next character when it
// has an answer to give, and otherwise is ready to take one (unless a fault stops it first).
bool SimulatedProgrammer::leaveIdle(TimePoint now) {
  if (!rts_ || now < busyUntil_ || now < wireFree_) return false;
  if (exchange_ == Exchange::Answering) {
    if (output_[outputNext_].stallBefore) {
      phase_ = Phase::Stalled;
      return true;
    }
    dsr_ = true;
    phase_ = Phase::ReadyToGive;
    return true;
  }
  if (receiveFault(FaultKind::Lost, inRecord_ ? recordCharacter_ : 0)) {
    phase_ = Phase::Stalled;
    return true;
  }
  dsr_ = true;
  phase_ = Phase::ReadyToTake;
  return true;
}

// The PC's character has crossed the wire and the PC has dropped RTS: the device takes it.
bool SimulatedProgrammer::takeArrived(TimePoint now) {
  if (rts_ || now < toDevice_->arrival) return false;
  const InFlight in = *toDevice_;
  toDevice_.reset();
  dsr_ = false;
  phase_ = Phase::Idle;
  lastActivity_ = now;
  take(in);
  return true;
}

// The device offers a character: it sends it once the PC raises DTR to listen.
bool SimulatedProgrammer::give(TimePoint now) {
  if (dtr_) {
    InFlight out;
    out.c = output_[outputNext_];
    out.arrival = arrivalOfNext(now);
    out.garbled = !frameMatches();
    toPc_ = out;
    toPcDelivered_ = false;
    wireFree_ = out.arrival;
    lastActivity_ = now;
    discardInput_ = false;  // the PC listens: what it sends from now on counts
    phase_ = Phase::Giving;
    return true;
  }
  if (rts_) return false;
  dsr_ = false;  // the PC went away before taking the character
  phase_ = Phase::Idle;
  return true;
}

// The PC has its character and drops DTR: the handshake ends, and the answer with its last one.
bool SimulatedProgrammer::endGiving(TimePoint now) {
  if (!toPcDelivered_ || dtr_) return false;
  dsr_ = false;
  if (toPc_->c.stickDsr) dsrStuck_ = true;
  toPc_.reset();
  phase_ = Phase::Idle;
  lastActivity_ = now;
  if (++outputNext_ >= output_.size()) finishExchange();
  return true;
}

// ---- Receiving -----------------------------------------------------------------------------

bool SimulatedProgrammer::takeFault(const FaultSpec& f, FaultPlace place, int number,
                                    int operation) {
  if (f.place != place) return false;
  if (place == FaultPlace::DataRecord && f.record != number) return false;
  return f.operation == 0 || f.operation == operation;
}

std::optional<FaultSpec> SimulatedProgrammer::receiveFault(FaultKind kind, int character) {
  FaultPlace place = FaultPlace::Request;
  int number = 0;
  int operation = operationCount_;
  if (exchange_ == Exchange::AwaitRequest) {
    if (!inRecord_) ++operation;  // the request about to come opens the next exchange
  } else if (exchange_ == Exchange::ReceivingData) {
    place = FaultPlace::DataRecord;
    number = inRecord_ ? recordsReceived_ : recordsReceived_ + 1;
  } else {
    return std::nullopt;
  }
  for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
    const FaultSpec& f = scenario_.faults[i];
    if (f.kind != kind || f.character != character || (faultUsed_[i] && !f.every)) continue;
    if (!takeFault(f, place, number, operation)) continue;
    faultUsed_[i] = true;
    return f;
  }
  return std::nullopt;
}

void SimulatedProgrammer::take(const InFlight& in) {
  if (in.discard || exchange_ == Exchange::Answering) return;
  if (in.garbled) return unreadable();
  if (inRecord_ || in.c.ch == ':') {
    if (receiveFault(FaultKind::DsrStuck, inRecord_ ? recordCharacter_ : 0)) dsrStuck_ = true;
  }
  feed(in.c.ch);
}

void SimulatedProgrammer::feed(std::uint8_t ch) {
  if (ch == ':') {
    if (!inRecord_) {
      if (exchange_ == Exchange::AwaitRequest) ++operationCount_;
      if (exchange_ == Exchange::ReceivingData) ++recordsReceived_;
    }
    inRecord_ = true;  // a colon inside a record starts it again
    record_.clear();
    highNibble_ = -1;
    recordCharacter_ = 1;
    return;
  }
  if (!inRecord_) return;  // characters between records
  ++recordCharacter_;
  const int value = HexValue(ch);
  if (value < 0) return unreadable();
  if (highNibble_ < 0) {
    highNibble_ = value;
    return;
  }
  record_.push_back(static_cast<std::uint8_t>(highNibble_ * 16 + value));
  highNibble_ = -1;
  if (record_.size() == 1 && record_[0] > kMaxRecordData) return unreadable();
  if (record_.size() >= 4 && record_.size() == std::size_t{record_[0]} + 5) recordComplete();
}

void SimulatedProgrammer::recordComplete() {
  inRecord_ = false;
  recordCharacter_ = 0;
  unsigned sum = 0;
  for (std::uint8_t b : record_) sum += b;
  const std::uint8_t type = record_[3];
  if ((sum & 0xFF) != 0 || type > kEndRecord) return unreadable();
  if (exchange_ == Exchange::AwaitRequest) {
    if (type == kDataRecord) startRequest(record_);  // a stray end record is ignored
    return;
  }
  if (type == kDataRecord) {
    received_.push_back(
        ReceivedData{static_cast<std::uint16_t>(record_[1] << 8 | record_[2]),
                     std::vector<std::uint8_t>(record_.begin() + 4, record_.end() - 1)});
    return;
  }
  // The end record: now the device programs or verifies, and answers.
  const WorkOutcome outcome = palRequest_ ? RunPalOperation(palSocket_, palRequestData_, received_)
                                          : RunEpromOperation(sockets_, epromRequest_, received_);
  received_.clear();
  saveState(outcome);
  if (scenario_.programmingDelays) busyUntil_ = clock_.now() + outcome.time;
  answer(outcome, palRequest_, 0);
}

void SimulatedProgrammer::unreadable() {
  inRecord_ = false;
  recordCharacter_ = 0;
  highNibble_ = -1;
  // The answer takes the form of the request; a request that cannot be read counts as EPROM
  // mode unless it plainly had the PAL form.
  bool palForm = palRequest_;
  if (exchange_ == Exchange::AwaitRequest)
    palForm = record_.size() >= 5 && record_[0] == 4 && record_[4] == 1;
  received_.clear();
  WorkOutcome failed;
  failed.resultCode = result::Failed;
  answer(failed, palForm, 0);
  discardInput_ = true;
}

void SimulatedProgrammer::startRequest(const std::vector<std::uint8_t>& record) {
  const std::size_t length = record[0];
  const std::uint8_t* data = record.data() + 4;
  received_.clear();
  recordsReceived_ = 0;
  std::uint8_t operation = 0;
  if (length == 8 && data[0] == 0) {
    palRequest_ = false;
    epromRequest_.type = data[1];
    epromRequest_.operation = operation = data[2];
    epromRequest_.algorithm = data[3];
    epromRequest_.address = static_cast<std::uint16_t>(data[4] | data[5] << 8);
    const std::uint32_t count = data[6] | static_cast<std::uint32_t>(data[7]) << 8;
    epromRequest_.length = count == 0 ? 65536 : count;
  } else if (length == 4 && data[0] == 1) {
    palRequest_ = true;
    palRequestData_ = PalRequest{data[1], data[2], data[3]};
    operation = data[3];
  } else {
    // Data may follow a request the device cannot read; it answers when the PC asks.
    WorkOutcome failed;
    failed.resultCode = result::Failed;
    answer(failed, length >= 1 && data[0] == 1, 0);
    discardInput_ = true;
    return;
  }
  if (TakesData(operation)) {
    exchange_ = Exchange::ReceivingData;
    return;
  }
  const WorkOutcome outcome = palRequest_ ? RunPalOperation(palSocket_, palRequestData_, {})
                                          : RunEpromOperation(sockets_, epromRequest_, {});
  saveState(outcome);
  if (scenario_.programmingDelays) busyUntil_ = clock_.now() + outcome.time;
  answer(outcome, palRequest_, palRequest_ ? 0 : epromRequest_.address);
}

void SimulatedProgrammer::finishExchange() {
  exchange_ = Exchange::AwaitRequest;
  output_.clear();
  outputNext_ = 0;
  discardInput_ = false;
}

void SimulatedProgrammer::resetExchange() {
  finishExchange();
  inRecord_ = false;
  recordCharacter_ = 0;
  record_.clear();
  highNibble_ = -1;
  received_.clear();
}

// ---- Sending -------------------------------------------------------------------------------

void SimulatedProgrammer::answer(const WorkOutcome& outcome, bool palForm,
                                 std::uint16_t dataAddress) {
  std::vector<OutRecord> records;
  const auto lo = [](std::uint16_t v) { return static_cast<std::uint8_t>(v & 0xFF); };
  const auto hi = [](std::uint16_t v) { return static_cast<std::uint8_t>(v >> 8); };
  OutRecord reply;
  if (palForm)
    reply.bytes = {5,
                   0,
                   0,
                   kDataRecord,
                   outcome.resultCode,
                   outcome.inputLine,
                   outcome.productLine,
                   lo(outcome.checksum),
                   hi(outcome.checksum)};
  else
    reply.bytes = {4,
                   0,
                   0,
                   kDataRecord,
                   outcome.resultCode,
                   outcome.failedDevices,
                   lo(outcome.checksum),
                   hi(outcome.checksum)};
  records.push_back(std::move(reply));

  if (outcome.resultCode == result::Ok && !outcome.data.empty()) {
    std::vector<std::uint8_t> data = outcome.data;
    for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
      const FaultSpec& f = scenario_.faults[i];
      if (f.kind != FaultKind::ExtraByte && f.kind != FaultKind::MissingByte) continue;
      if ((faultUsed_[i] && !f.every) || !takeFault(f, f.place, 0, operationCount_)) continue;
      faultUsed_[i] = true;
      if (f.kind == FaultKind::ExtraByte)
        data.push_back(0xFF);
      else
        data.pop_back();
    }
    int number = 0;
    for (std::size_t at = 0; at < data.size(); at += kMaxRecordData) {
      const std::size_t n = std::min(kMaxRecordData, data.size() - at);
      const auto address = static_cast<std::uint16_t>(dataAddress + at);
      OutRecord r{{static_cast<std::uint8_t>(n), hi(address), lo(address), kDataRecord},
                  FaultPlace::DataRecord,
                  ++number};
      r.bytes.insert(r.bytes.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
                     data.begin() + static_cast<std::ptrdiff_t>(at + n));
      records.push_back(std::move(r));
    }
    records.push_back(OutRecord{{0, 0, 0, kEndRecord}, FaultPlace::EndRecord, 0});
  }
  queue(records);
}

// The faults of the scenario that fall on one record as the device sends it.
struct SimulatedProgrammer::RecordFaults {
  struct OnCharacter {
    FaultKind kind;
    int character;  // from the ":" on; a number past the record's end, its last one
  };
  std::vector<OnCharacter> characters;
  std::string noise;  // sent before the record
  bool badChecksum = false;

  // Marks the faults on the characters of the record, which begin at `first` in `output`.
  void markCharacters(std::vector<OutChar>& output, std::size_t first) const {
    const std::size_t last = output.size() - 1;
    for (const OnCharacter& f : characters) {
      OutChar& c = output[std::min(first + static_cast<std::size_t>(f.character), last)];
      switch (f.kind) {
        case FaultKind::Lost:
          c.stallBefore = true;
          break;
        case FaultKind::Parity:
          c.parityError = true;
          break;
        case FaultKind::Framing:
          c.framingError = true;
          break;
        case FaultKind::DsrStuck:
          c.stickDsr = true;
          break;
        default:
          break;
      }
    }
  }
};

SimulatedProgrammer::RecordFaults SimulatedProgrammer::takeRecordFaults(
    const OutRecord& r, std::vector<std::uint8_t>& bytes) {
  RecordFaults faults;
  for (std::size_t i = 0; i < scenario_.faults.size(); ++i) {
    const FaultSpec& f = scenario_.faults[i];
    if (f.kind == FaultKind::ExtraByte || f.kind == FaultKind::MissingByte) continue;
    if ((faultUsed_[i] && !f.every) || !takeFault(f, r.place, r.number, operationCount_)) continue;
    faultUsed_[i] = true;
    switch (f.kind) {
      case FaultKind::BadChecksum:
        faults.badChecksum = true;
        break;
      case FaultKind::WrongType:
        bytes[3] = kWrongType;
        break;
      case FaultKind::ReplyLength:
        // The other mode's length: an EPROM reply grows a byte, a PAL reply loses one.
        if (bytes[0] == 4)
          bytes.push_back(0);
        else
          bytes.pop_back();
        bytes[0] = static_cast<std::uint8_t>(bytes.size() - 4);
        break;
      case FaultKind::Noise:
        faults.noise += f.text;
        break;
      default:
        faults.characters.push_back({f.kind, f.character});
        break;
    }
  }
  return faults;
}

void SimulatedProgrammer::queue(const std::vector<OutRecord>& records) {
  output_.clear();
  outputNext_ = 0;
  for (const OutRecord& r : records) {
    std::vector<std::uint8_t> bytes = r.bytes;
    const RecordFaults faults = takeRecordFaults(r, bytes);
    bytes.push_back(twosComplementSum(bytes));
    if (faults.badChecksum) ++bytes.back();

    for (char c : scenario_.betweenRecords + faults.noise)
      output_.push_back(OutChar{static_cast<std::uint8_t>(c & 0x7F)});
    const std::size_t first = output_.size();
    output_.push_back(OutChar{':'});
    for (std::uint8_t b : bytes) {
      output_.push_back(OutChar{static_cast<std::uint8_t>(HexDigit(b >> 4u))});
      output_.push_back(OutChar{static_cast<std::uint8_t>(HexDigit(b))});
    }
    faults.markCharacters(output_, first);
  }
  exchange_ = Exchange::Answering;
  discardInput_ = false;
}

// ---- Keeping the chips between runs ----------------------------------------------------------

void SimulatedProgrammer::loadState() {
  if (!stateDir_) return;
  for (std::size_t s = 0; s < sockets_.size(); ++s) {
    if (!sockets_[s]) continue;
    auto cells = sockets_[s]->cells();
    const KeptFile kept = readKept(socketFile(*stateDir_, s), cells.size());
    if (!kept.error.empty()) reportState(kept.error);
    if (kept.bytes) std::copy(kept.bytes->begin(), kept.bytes->end(), cells.begin());
  }
  if (palSocket_) {
    const KeptFile kept = readKept(palFile(*stateDir_), PalChip::kStoredBytes);
    if (!kept.error.empty()) reportState(kept.error);
    if (kept.bytes)
      palSocket_->restore(std::span<const std::uint8_t, PalChip::kStoredBytes>(kept.bytes->data(),
                                                                               kept.bytes->size()));
  }
}

void SimulatedProgrammer::reportState(const std::string& error) {
  stateError_ = error;
  if (reportStateError_) reportStateError_(error);
}

void SimulatedProgrammer::saveState(const WorkOutcome& outcome) {
  if (!stateDir_) return;
  for (std::size_t s = 0; s < sockets_.size(); ++s) {
    if (!outcome.changedSockets[s] || !sockets_[s]) continue;
    const std::filesystem::path path = socketFile(*stateDir_, s);
    if (!writeFile(path, sockets_[s]->cells())) reportState("cannot write " + path.string());
  }
  if (outcome.changedPal && palSocket_) {
    const auto stored = palSocket_->stored();
    const std::filesystem::path path = palFile(*stateDir_);
    if (!writeFile(path, stored)) reportState("cannot write " + path.string());
  }
}

}  // namespace kv
