// The line trace. Each character's handshake is gathered as it happens and judged once the
// next character begins (or the operation ends); the characters themselves go to a decoder per
// direction that cuts them into records. A record is written once it is complete, with the
// time it began; the lines wait until nothing still under way can come before them, so that
// the log stays in time order.
#include "link/line_trace.hpp"

#include <algorithm>
#include <array>
#include <cstdio>
#include <limits>
#include <optional>

#include "catalogue/hex_digits.hpp"
#include "catalogue/operation_codes.hpp"

namespace kv {

namespace {

constexpr std::uint8_t kRts = uart::MCR_RTS;
constexpr std::uint8_t kDtr = uart::MCR_DTR;
constexpr std::size_t kBytesPerDataLine = 32;
constexpr std::size_t kFlushAt = 1 << 16;
// A wait for the programmer longer than this is worth a line of its own.
constexpr Duration kNotableWait = std::chrono::milliseconds(50);

using Kind = LineTrace::Event::Kind;

std::string Format(const char* format, auto... values) {
  std::array<char, 160> line{};
  // NOLINTNEXTLINE(cert-err33-c): the pieces of a trace line are short; a longer one is cut.
  std::snprintf(line.data(), line.size(), format, values...);
  return line.data();
}

std::string Milliseconds(Duration d) {
  return Format("%10.3f ms  ", static_cast<double>(d.count()) / 1000.0);
}

constexpr std::string_view kIndent = "              ";

// A character as it can stand in the log.
std::string Shown(std::uint8_t ch) {
  switch (ch) {
    case '\r':
      return "\\r";
    case '\n':
      return "\\n";
    case '\\':
      return "\\\\";
    default:
      if (ch >= 0x20 && ch < 0x7F) return std::string(1, static_cast<char>(ch));
      return Format("\\x%02X", ch);
  }
}

std::string ModemControlText(std::uint8_t mcr) {
  return std::string("DTR ") + ((mcr & kDtr) ? "on" : "off") + ", RTS " +
         ((mcr & kRts) ? "on" : "off");
}

std::string LineErrorText(std::uint8_t lsr) {
  std::string text = "line error:";
  if (lsr & uart::LSR_OE) text += " overrun";
  if (lsr & uart::LSR_PE) text += " parity";
  if (lsr & uart::LSR_FE) text += " framing";
  if (lsr & uart::LSR_BI) text += " break";
  return text;
}

// "9600 baud, 7O1".
std::string FrameText(LineFormat format) {
  const char parity = !format.parity() ? 'N' : format.evenParity() ? 'E' : 'O';
  return Format("%u baud, %d%c%d", static_cast<unsigned>(format.baud()), format.dataBits(), parity,
                format.twoStopBits() ? 2 : 1);
}

constexpr std::array<std::string_view, 6> LinkStatusName = {
    "ok", "time out", "aborted by Esc", "illegal data", "line error", "no port",
};

struct ResultName {
  std::uint8_t code;
  std::string_view name;
};
constexpr std::array<ResultName, 6> ResultNames = {{
    {result::Ok, "done"},
    {result::Failed, "failed"},
    {result::NoDevice, "device not found"},
    {result::Reversed, "reverse insert on socket"},
    {result::NoMaster, "master device not found"},
    {result::NoTarget, "copied device not found"},
}};

// "00 (done)": a result code and its meaning.
std::string ResultText(std::uint8_t code) {
  for (const ResultName& r : ResultNames)
    if (r.code == code) return Format("%02X (%s)", code, std::string(r.name).c_str());
  return Format("%02X (a code the programmer is not known to send)", code);
}

// "2 (INTEL)": a number of a list, with its name where the list has one; the number alone
// without a list.
std::string Named(unsigned n, std::span<const std::string_view> names) {
  if (names.empty()) return Format("%u", n);
  if (n >= 1 && n <= names.size()) return Format("%u (%s)", n, std::string(names[n - 1]).c_str());
  return Format("%u (none such)", n);
}

std::string Seconds(Duration d) {
  return Format("%.3f s", static_cast<double>(d.count()) / 1e6);
}

}  // namespace

// Cuts the characters of one direction into records and writes each once it is complete.
struct LineTrace::Decoder {
  Decoder(std::string_view arrow, bool fromPc) : arrow(arrow), fromPc(fromPc) {}

  std::string_view arrow;  // "PC->  " or "<-PRG "
  bool fromPc;
  std::string record;  // the characters of the record under way, from its colon
  Duration recordAt{0};
  long recordSeq = 0;
  std::string noise;  // characters between records
  Duration noiseAt{0};
  long noiseSeq = 0;
  int records = 0;  // records of this direction in the operation

  // The event where the oldest thing under way began: nothing written later can come before
  // it.
  long openSince() const {
    if (!record.empty()) return recordSeq;
    if (!noise.empty()) return noiseSeq;
    return std::numeric_limits<long>::max();
  }

  void feed(const Event& e, LineTrace& trace) {
    const std::uint8_t ch = e.value;
    if (ch == ':') {
      finish(trace);
      record.push_back(':');
      recordAt = e.at;
      recordSeq = e.seq;
      return;
    }
    if (record.empty()) {
      if (noise.empty()) {
        noiseAt = e.at;
        noiseSeq = e.seq;
      }
      noise += Shown(ch);
      return;
    }
    record += static_cast<char>(ch);
    if (UpperHexValue(ch) < 0) return finish(trace);
    const std::size_t digits = record.size() - 1;
    if (digits >= 2) {
      const std::size_t length =
          static_cast<std::size_t>(UpperHexValue(record[1]) * 16 + UpperHexValue(record[2]));
      if (digits == 2 * (length + 5)) finish(trace);
    }
  }

  void finishNoise(LineTrace& trace) {
    if (noise.empty()) return;
    trace.add(noiseAt, noiseSeq, std::string(arrow) + "between records: \"" + noise + "\"\n");
    noise.clear();
  }

  // Writes the record under way, complete or not.
  void finish(LineTrace& trace) {
    finishNoise(trace);
    if (record.empty()) return;
    const std::string text = std::move(record);
    record.clear();
    ++records;
    const std::optional<std::vector<std::uint8_t>> bytes = bytesOf(text);
    const bool whole = bytes && (text.size() - 1) % 2 == 0 && bytes->size() >= 5 &&
                       bytes->size() == (*bytes)[0] + 5u;
    trace.add(recordAt, recordSeq,
              whole ? wholeRecordText(trace, *bytes) : brokenRecordText(text, bytes));
  }

  // The bytes of a record's digits, those after its colon, taken in pairs (a last digit
  // alone left out); nothing when a character is no digit.
  static std::optional<std::vector<std::uint8_t>> bytesOf(const std::string& text) {
    for (std::size_t i = 1; i < text.size(); ++i)
      if (UpperHexValue(static_cast<std::uint8_t>(text[i])) < 0) return std::nullopt;
    std::vector<std::uint8_t> bytes;
    for (std::size_t i = 1; i + 1 < text.size(); i += 2)
      bytes.push_back(
          static_cast<std::uint8_t>(UpperHexValue(static_cast<std::uint8_t>(text[i])) * 16 +
                                    UpperHexValue(static_cast<std::uint8_t>(text[i + 1]))));
    return bytes;
  }

  // A record that is not whole, as its characters stand.
  std::string brokenRecordText(const std::string& text,
                               const std::optional<std::vector<std::uint8_t>>& bytes) const {
    std::string shown;
    for (const char c : text) shown += Shown(static_cast<std::uint8_t>(c));
    std::string what;
    if (!bytes)
      what = "malformed record: \"" + shown + "\"";
    else if (fromPc)  // the PC sends whole records: the line or the programmer stopped it
      what = "cut-off record: \"" + shown + "\"" +
             (bytes->empty() ? std::string()
                             : Format(" (%zu of %zu characters)", text.size(),
                                      std::size_t{2} * ((*bytes)[0] + 5u) + 1));
    else
      what = "incomplete record: \"" + shown + "\"";
    return std::string(arrow) + what + "\n";
  }

  // A whole record: its fields and checksum, its data bytes, and what a request or a reply
  // means.
  std::string wholeRecordText(const LineTrace& trace,
                              const std::vector<std::uint8_t>& bytes) const {
    const std::size_t length = bytes[0];
    const std::uint8_t type = bytes[3];
    unsigned sum = 0;
    for (std::size_t i = 0; i < 4 + length; ++i) sum += bytes[i];
    const auto expected = static_cast<std::uint8_t>(0x100 - (sum & 0xFF));
    const std::uint8_t checksum = bytes[4 + length];
    const char* label = type == kEndRecord ? "end"
                        : records == 1     ? (fromPc ? "request" : "reply")
                                           : "data";
    std::string out =
        std::string(arrow) +
        Format("%-8s type %02X  address %04X  count %02X  checksum %02X ", label, type,
               (bytes[1] << 8) | bytes[2], static_cast<unsigned>(length), checksum) +
        (checksum == expected ? std::string("right") : Format("WRONG, expected %02X", expected)) +
        "\n";
    for (std::size_t i = 0; i < length; i += kBytesPerDataLine) {
      out += kIndent;
      out.append(arrow.size(), ' ');
      for (std::size_t j = i; j < length && j < i + kBytesPerDataLine; ++j) {
        const char pair[3] = {' ', HexDigit(bytes[4 + j] >> 4u), HexDigit(bytes[4 + j])};
        out.append(pair, sizeof pair);
      }
      out += '\n';
    }
    if (type == kDataRecord && records == 1 && length != 0) {
      const std::string meaning = meaningOf(trace, &bytes[4], length);
      if (!meaning.empty())
        out += std::string(kIndent) + std::string(arrow.size(), ' ') + " = " + meaning + "\n";
    }
    return out;
  }

  // The fields of a request or a reply, the codes in words beside their numbers.
  std::string meaningOf(const LineTrace& trace, const std::uint8_t* d, std::size_t length) const {
    const Mode mode = trace.mode_;
    const auto type = [&](std::uint8_t number) {
      const std::string_view name = trace.typeName_ ? trace.typeName_(mode, number) : "";
      if (!trace.typeName_) return Format("%u", number);
      return Format("%u (%s)", number, name.empty() ? "none such" : std::string(name).c_str());
    };
    const auto operation = [&](std::uint8_t code) {
      if (code == trace.operation_ && !trace.operationName_.empty())
        return Format("%02X (%s)", code, std::string(trace.operationName_).c_str());
      return Format("%02X", code);
    };
    if (fromPc && mode == Mode::Eprom && length == 8)
      return "EPROM mode, type " + type(d[1]) + ", operation " + operation(d[2]) + ", algorithm " +
             Named(d[3], AlgorithmNames) +
             Format(", device address %04X, length %04X", d[4] | (d[5] << 8), d[6] | (d[7] << 8));
    if (fromPc && mode == Mode::Pal && length == 4)
      return "PAL mode, brand " + Named(d[1], trace.brandNames_) + ", type " + type(d[2]) +
             ", operation " + operation(d[3]);
    if (!fromPc && mode == Mode::Eprom && length == 4)
      return "result code " + ResultText(d[0]) +
             Format(", failed devices %02X, device checksum %04X", d[1], d[2] | (d[3] << 8));
    if (!fromPc && mode == Mode::Pal && length == 5)
      return "result code " + ResultText(d[0]) +
             Format(", input line %u, product line %u, device checksum %04X", d[1], d[2],
                    d[3] | (d[4] << 8));
    return {};
  }
};

namespace {

// A serial line that passes everything through and tells the trace what it saw.
class WatchedLine final : public SerialLine {
 public:
  WatchedLine(std::unique_ptr<SerialLine> inner, LineTrace& trace, int port)
      : inner_(std::move(inner)), trace_(trace), port_(port) {}

  void configure(LineFormat format) override {
    inner_->configure(format);
    trace_.configured(port_, format);
  }
  void setModemControl(bool dtr, bool rts) override {
    inner_->setModemControl(dtr, rts);
    const std::uint8_t mcr = static_cast<std::uint8_t>((dtr ? kDtr : 0) | (rts ? kRts : 0));
    if (mcr != mcr_) trace_.note(Kind::ModemControl, mcr);
    mcr_ = mcr;
  }
  std::uint8_t modemStatus() override {
    const std::uint8_t msr = inner_->modemStatus();
    const bool dsr = (msr & uart::MSR_DSR) != 0;
    if (dsr != dsr_) trace_.note(Kind::Dsr, dsr ? 1 : 0);
    dsr_ = dsr;
    return msr;
  }
  std::uint8_t lineStatus() override {
    const std::uint8_t lsr = inner_->lineStatus();
    if (lsr & uart::LSR_ERRORS) trace_.note(Kind::LineError, lsr & uart::LSR_ERRORS);
    dataReady_ = (lsr & uart::LSR_DR) != 0;
    return lsr;
  }
  // Only a character that was there counts: the flush before a request reads the receive
  // buffer blindly.
  std::uint8_t receive() override {
    const std::uint8_t ch = inner_->receive();
    if (dataReady_) trace_.note(Kind::Received, ch);
    dataReady_ = false;
    return ch;
  }
  void transmit(std::uint8_t ch) override {
    inner_->transmit(ch);
    trace_.note(Kind::Sent, ch);
  }
  int waitDescriptor() const override { return inner_->waitDescriptor(); }
  std::optional<TimePoint> nextChange() const override { return inner_->nextChange(); }
  LineWait prepareWait(std::uint8_t offset) override { return inner_->prepareWait(offset); }
  bool lineFailed() const override { return inner_->lineFailed(); }

 private:
  std::unique_ptr<SerialLine> inner_;
  LineTrace& trace_;
  int port_;
  std::uint8_t mcr_ = 0;
  bool dsr_ = false;
  bool dataReady_ = false;
};

// The handshakes of a character that went as they should: the PC asks with RTS, the
// programmer answers with DSR, the character moves (after DTR for one that the PC receives),
// the PC drops its line and the programmer drops DSR.
constexpr std::array<std::pair<Kind, std::uint8_t>, 5> kSendHandshake = {{
    {Kind::ModemControl, kRts},
    {Kind::Dsr, 1},
    {Kind::Sent, 0},
    {Kind::ModemControl, 0},
    {Kind::Dsr, 0},
}};
constexpr std::array<std::pair<Kind, std::uint8_t>, 6> kReceiveHandshake = {{
    {Kind::ModemControl, kRts},
    {Kind::Dsr, 1},
    {Kind::ModemControl, kDtr},
    {Kind::Received, 0},
    {Kind::ModemControl, 0},
    {Kind::Dsr, 0},
}};

// Whether event number `index` of a character fits the handshake (any character value fits).
bool Fits(const auto& handshake, std::size_t index, Kind kind, std::uint8_t value) {
  if (index >= handshake.size() || handshake[index].first != kind) return false;
  return kind == Kind::Sent || kind == Kind::Received || handshake[index].second == value;
}

// Whether the events so far, and then this one, begin one of the regular handshakes.
bool GoesOnRegularly(const std::vector<LineTrace::Event>& events, Kind kind, std::uint8_t value) {
  auto follows = [&](const auto& handshake) {
    for (std::size_t i = 0; i < events.size(); ++i)
      if (!Fits(handshake, i, events[i].kind, events[i].value)) return false;
    return Fits(handshake, events.size(), kind, value);
  };
  return follows(kSendHandshake) || follows(kReceiveHandshake);
}

bool Regular(const std::vector<LineTrace::Event>& events) {
  auto complete = [&](const auto& handshake) {
    if (events.size() != handshake.size()) return false;
    for (std::size_t i = 0; i < events.size(); ++i)
      if (!Fits(handshake, i, events[i].kind, events[i].value)) return false;
    return true;
  };
  return complete(kSendHandshake) || complete(kReceiveHandshake);
}

// What a wait for the programmer that began with `before` was for, and how `after` ended it;
// nothing when `before` leaves the PC to act.
std::string WaitText(const LineTrace::Event& before, const LineTrace::Event& after) {
  const double ms = static_cast<double>((after.at - before.at).count()) / 1000.0;
  const bool dsrOn = after.kind == Kind::Dsr && after.value == 1;
  const bool dsrOff = after.kind == Kind::Dsr && after.value == 0;
  switch (before.kind) {
    case Kind::ModemControl:
      if (before.value == kRts)
        return dsrOn ? Format("DSR on after a wait of %.3f ms", ms)
                     : Format("no DSR from the programmer for %.0f ms", ms);
      if (before.value == kDtr)
        return after.kind == Kind::Received
                   ? Format("character after a wait of %.3f ms", ms)
                   : Format("no character from the programmer for %.0f ms", ms);
      return dsrOff ? Format("DSR off after a wait of %.3f ms", ms)
                    : Format("DSR still on after %.0f ms", ms);
    case Kind::Dsr:
    case Kind::Sent:
    case Kind::Received:
    case Kind::LineError:
      break;
  }
  return {};
}

}  // namespace

LineTrace::LineTrace(Clock& clock, Sink sink, WallClock wallClock, TypeName typeName,
                     std::span<const std::string_view> brandNames)
    : clock_(clock),
      sink_(std::move(sink)),
      wallClock_(std::move(wallClock)),
      typeName_(std::move(typeName)),
      brandNames_(brandNames),
      sent_(std::make_unique<Decoder>("PC->  ", true)),
      received_(std::make_unique<Decoder>("<-PRG ", false)) {}

LineTrace::~LineTrace() {
  flush();
}

std::unique_ptr<SerialLine> LineTrace::watch(std::unique_ptr<SerialLine> line, int port,
                                             std::string device) {
  if (port >= 0 && port < kPortCount) devices_[static_cast<std::size_t>(port)] = std::move(device);
  return std::make_unique<WatchedLine>(std::move(line), *this, port);
}

void LineTrace::configured(int port, LineFormat format) {
  if (port >= 0 && port < kPortCount) formats_[static_cast<std::size_t>(port)] = format;
}

void LineTrace::portFailed(int port, std::string_view why) {
  const std::string line = std::string(why) + "\n";
  if (inOperation_) {
    add(std::chrono::duration_cast<Duration>(clock_.now() - began_), ++events_, line);
    return;
  }
  text_ += Format("\n== COM%d cannot be opened, ", port + 1) + wallClock_() + "\n" +
           Milliseconds(Duration{0}) + line;
  handOver();
}

void LineTrace::operationBegins(const OperationStart& start) {
  if (inOperation_) operationEnds(LinkState{});
  inOperation_ = true;
  began_ = clock_.now();
  mode_ = start.mode;
  port_ = start.port >= 0 && start.port < kPortCount ? start.port : 0;
  operationName_ = start.name;
  operation_ = start.operation;
  characters_ = 0;
  events_ = 0;
  *sent_ = Decoder("PC->  ", true);
  *received_ = Decoder("<-PRG ", false);
  character_.clear();
  pending_.clear();
  const std::string& device = devices_[static_cast<std::size_t>(port_)];
  text_ += "\n== " + std::string(start.name) + Format(" (operation %02X), ", start.operation) +
           (start.mode == Mode::Pal ? "PAL mode" : "EPROM mode") +
           Format(", COM%d", start.port + 1) + (device.empty() ? "" : " (" + device + ")") +
           " at " + FrameText(formats_[static_cast<std::size_t>(port_)]) + ", " + wallClock_() +
           "\n";
}

void LineTrace::note(Event::Kind kind, std::uint8_t value) {
  if (!inOperation_) return;
  // RTS rising opens the handshake of the next character.
  if (kind == Kind::ModemControl && value == kRts && !character_.empty()) finishCharacter();
  // Reading the clock costs more than all the rest here, so a regular handshake reads it only
  // where it begins and where the programmer answers (the end of each wait for it); the PC's
  // own steps follow at once and take the time before them. A step out of the way reads it
  // anew.
  const bool timed = character_.empty() || kind == Kind::Dsr || kind == Kind::Received ||
                     !GoesOnRegularly(character_, kind, value);
  const Duration at =
      timed ? std::chrono::duration_cast<Duration>(clock_.now() - began_) : character_.back().at;
  character_.push_back({kind, value, at, ++events_});
  if (kind == Kind::Sent) {
    ++characters_;
    sent_->feed(character_.back(), *this);
  }
  if (kind == Kind::Received) {
    ++characters_;
    received_->feed(character_.back(), *this);
  }
}

void LineTrace::add(Duration at, long seq, std::string text) {
  pending_.push_back({at, seq, std::move(text)});
}

void LineTrace::release(bool all) {
  if (pending_.empty()) return;
  long until = std::numeric_limits<long>::max();
  if (!all)
    until = std::min({sent_->openSince(), received_->openSince(),
                      character_.empty() ? until : character_.front().seq});
  // In the order of the events they tell of; a line that comes before an event (a wait that
  // it ended, a record that it began) stands before the event's own line.
  std::stable_sort(pending_.begin(), pending_.end(),
                   [](const Entry& a, const Entry& b) { return a.seq < b.seq; });
  auto end = all ? pending_.end()
                 : std::partition_point(pending_.begin(), pending_.end(),
                                        [until](const Entry& e) { return e.seq < until; });
  for (auto it = pending_.begin(); it != end; ++it) text_ += Milliseconds(it->at) + it->text;
  pending_.erase(pending_.begin(), end);
}

void LineTrace::finishCharacter() {
  if (character_.empty()) return;
  if (!Regular(character_))
    listEvents(character_);
  else
    noteWaits(character_);
  character_.clear();
  release(false);
  if (text_.size() >= kFlushAt) handOver();
}

void LineTrace::noteWaits(const std::vector<Event>& events) {
  for (std::size_t i = 1; i < events.size(); ++i) {
    if (events[i].at - events[i - 1].at < kNotableWait) continue;
    if (const std::string wait = WaitText(events[i - 1], events[i]); !wait.empty())
      add(events[i].at, events[i].seq, std::string(kIndent.substr(0, 6)) + wait + "\n");
  }
}

void LineTrace::listEvents(const std::vector<Event>& events) {
  for (std::size_t i = 0; i < events.size(); ++i) {
    const Event& e = events[i];
    if (i > 0 && e.at - events[i - 1].at >= kNotableWait)
      if (const std::string wait = WaitText(events[i - 1], e); !wait.empty())
        add(e.at, e.seq, std::string(kIndent.substr(0, 6)) + wait + "\n");
    std::string what;
    switch (e.kind) {
      case Kind::ModemControl:
        what = "PC->  " + ModemControlText(e.value);
        break;
      case Kind::Dsr:
        what = std::string("<-PRG DSR ") + (e.value ? "on" : "off");
        break;
      case Kind::Sent:
        what = "PC->  character '" + Shown(e.value) + "'";
        break;
      case Kind::Received:
        what = "<-PRG character '" + Shown(e.value) + "'";
        break;
      case Kind::LineError:
        what = "<-PRG " + LineErrorText(e.value);
        break;
    }
    add(e.at, e.seq, what + "\n");
  }
}

Duration LineTrace::closeOperation() {
  finishCharacter();
  sent_->finish(*this);
  received_->finish(*this);
  release(true);
  return std::chrono::duration_cast<Duration>(clock_.now() - began_);
}

void LineTrace::operationEnds(const LinkState& link) {
  if (!inOperation_) return;
  const Duration at = closeOperation();
  // The figures of the operation: a slow adapter shows itself beside the wire's own time.
  const LineFormat format = formats_[static_cast<std::size_t>(port_)];
  const double seconds = static_cast<double>(at.count()) / 1e6;
  text_ += Milliseconds(at) +
           Format("%ld characters in %s, %.0f characters per second; the wire at %u baud needs %s",
                  characters_, Seconds(at).c_str(),
                  seconds > 0 ? static_cast<double>(characters_) / seconds : 0.0,
                  static_cast<unsigned>(format.baud()),
                  Seconds(CharacterTime(format) * characters_).c_str()) +
           "\n";
  const std::size_t status = link.LinkStatus < LinkStatusName.size() ? link.LinkStatus : 0;
  text_ += Milliseconds(at) + "result: link " + std::string(LinkStatusName[status]);
  if (link.LinkStatus == LinkOk) text_ += ", result code " + ResultText(link.ResultCode);
  text_ += "\n";
  inOperation_ = false;
  flush();
}

void LineTrace::cutOff(std::string_view why) {
  if (!inOperation_) return;
  const Duration at = closeOperation();
  text_ += Milliseconds(at) + "the operation was cut off: the program was ended " +
           std::string(why) + "\n";
  inOperation_ = false;
  flush();
}

void LineTrace::flush() {
  release(true);
  handOver();
}

void LineTrace::handOver() {
  if (text_.empty()) return;
  sink_(text_);
  text_.clear();
}

}  // namespace kv
