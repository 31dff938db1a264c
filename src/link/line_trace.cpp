// The line trace. Each character's handshake is gathered as it happens and judged once the
// next character begins (or the operation ends); the characters themselves go to a decoder per
// direction that cuts them into records.
#include "link/line_trace.hpp"

#include <array>
#include <cstdio>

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
  std::snprintf(line.data(), line.size(), format, values...);
  return line.data();
}

std::string Milliseconds(Duration d) {
  return Format("%10.3f ms  ", static_cast<double>(d.count()) / 1000.0);
}

constexpr std::string_view kIndent = "              ";

int HexValue(std::uint8_t ch) {
  if (ch >= '0' && ch <= '9') return ch - '0';
  if (ch >= 'A' && ch <= 'F') return ch - 'A' + 10;
  return -1;
}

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

}  // namespace

// Cuts the characters of one direction into records and writes each once it is complete.
struct LineTrace::Decoder {
  explicit Decoder(std::string_view arrow) : arrow(arrow) {}

  std::string_view arrow;  // "PC->  " or "<-PRG "
  std::string record;      // the characters of the record under way, from its colon
  Duration recordAt{0};
  std::string noise;  // characters between records
  Duration noiseAt{0};
  int records = 0;  // records of this direction in the operation

  void feed(std::uint8_t ch, Duration at, std::string& out, bool fromPc, Mode mode) {
    if (ch == ':') {
      finish(out, fromPc, mode);
      record.push_back(':');
      recordAt = at;
      return;
    }
    if (record.empty()) {
      if (noise.empty()) noiseAt = at;
      noise += Shown(ch);
      return;
    }
    record += static_cast<char>(ch);
    if (HexValue(ch) < 0) return finish(out, fromPc, mode);
    const std::size_t digits = record.size() - 1;
    if (digits >= 2) {
      const std::size_t length =
          static_cast<std::size_t>(HexValue(record[1]) * 16 + HexValue(record[2]));
      if (digits == 2 * (length + 5)) finish(out, fromPc, mode);
    }
  }

  void finishNoise(std::string& out) {
    if (noise.empty()) return;
    out += Milliseconds(noiseAt) + std::string(arrow) + "between records: \"" + noise + "\"\n";
    noise.clear();
  }

  // Writes the record under way, complete or not.
  void finish(std::string& out, bool fromPc, Mode mode) {
    finishNoise(out);
    if (record.empty()) return;
    const std::string text = std::move(record);
    record.clear();
    ++records;
    std::vector<std::uint8_t> bytes;
    bool wellFormed = (text.size() - 1) % 2 == 0;
    for (std::size_t i = 1; i + 1 < text.size() && wellFormed; i += 2) {
      const int high = HexValue(static_cast<std::uint8_t>(text[i]));
      const int low = HexValue(static_cast<std::uint8_t>(text[i + 1]));
      if (high < 0 || low < 0) wellFormed = false;
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + low));
    }
    const std::string head = Milliseconds(recordAt) + std::string(arrow);
    if (!wellFormed || bytes.size() < 5 || bytes.size() != bytes[0] + 5u) {
      std::string shown;
      for (const char c : text) shown += Shown(static_cast<std::uint8_t>(c));
      out +=
          head + (wellFormed ? "incomplete record: \"" : "malformed record: \"") + shown + "\"\n";
      return;
    }
    const std::size_t length = bytes[0];
    const std::uint8_t type = bytes[3];
    unsigned sum = 0;
    for (const auto b : bytes) sum += b;
    const bool sumOk = (sum & 0xFF) == 0;
    const char* label = type == 0x01   ? "end"
                        : records == 1 ? (fromPc ? "request" : "reply")
                                       : "data";
    out += head + Format("%-8s type %02X  address %04X  count %02X  checksum %02X %s\n", label,
                         type, (bytes[1] << 8) | bytes[2], static_cast<unsigned>(length),
                         bytes[4 + length], sumOk ? "right" : "WRONG");
    static constexpr char kDigits[] = "0123456789ABCDEF";
    for (std::size_t i = 0; i < length; i += kBytesPerDataLine) {
      out += kIndent;
      out.append(arrow.size(), ' ');
      for (std::size_t j = i; j < length && j < i + kBytesPerDataLine; ++j) {
        const char pair[3] = {' ', kDigits[bytes[4 + j] >> 4], kDigits[bytes[4 + j] & 0x0F]};
        out.append(pair, sizeof pair);
      }
      out += '\n';
    }
    if (type != 0x00 || records != 1 || length == 0) return;
    const std::uint8_t* d = &bytes[4];
    std::string meaning;
    if (fromPc && mode == Mode::Eprom && length == 8)
      meaning = Format(
          "EPROM mode, type %u, operation %02X, algorithm %u, device address %04X, "
          "length %04X",
          d[1], d[2], d[3], d[4] | (d[5] << 8), d[6] | (d[7] << 8));
    else if (fromPc && mode == Mode::Pal && length == 4)
      meaning = Format("PAL mode, brand %u, type %u, operation %02X", d[1], d[2], d[3]);
    else if (!fromPc && mode == Mode::Eprom && length == 4)
      meaning = Format("result code %02X, failed devices %02X, device checksum %04X", d[0], d[1],
                       d[2] | (d[3] << 8));
    else if (!fromPc && mode == Mode::Pal && length == 5)
      meaning = Format("result code %02X, input line %u, product line %u, device checksum %04X",
                       d[0], d[1], d[2], d[3] | (d[4] << 8));
    if (!meaning.empty())
      out += std::string(kIndent) + std::string(arrow.size(), ' ') + " = " + meaning + "\n";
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

}  // namespace

LineTrace::LineTrace(Clock& clock, Sink sink, WallClock wallClock)
    : clock_(clock),
      sink_(std::move(sink)),
      wallClock_(std::move(wallClock)),
      sent_(std::make_unique<Decoder>("PC->  ")),
      received_(std::make_unique<Decoder>("<-PRG ")) {}

LineTrace::~LineTrace() {
  flush();
}

std::unique_ptr<SerialLine> LineTrace::watch(std::unique_ptr<SerialLine> line, int port) {
  return std::make_unique<WatchedLine>(std::move(line), *this, port);
}

void LineTrace::configured(int port, LineFormat format) {
  if (port >= 0 && port < kPortCount) formats_[static_cast<std::size_t>(port)] = format;
}

void LineTrace::operationBegins(const OperationStart& start) {
  if (inOperation_) operationEnds(LinkState{});
  inOperation_ = true;
  began_ = clock_.now();
  mode_ = start.mode;
  *sent_ = Decoder("PC->  ");
  *received_ = Decoder("<-PRG ");
  character_.clear();
  const LineFormat format = formats_[static_cast<std::size_t>(
      start.port >= 0 && start.port < kPortCount ? start.port : 0)];
  text_ += "\n== " + std::string(start.name) + Format(" (operation %02X), ", start.operation) +
           (start.mode == Mode::Pal ? "PAL mode" : "EPROM mode") +
           Format(", COM%d at ", start.port + 1) + FrameText(format) + ", " + wallClock_() + "\n";
}

void LineTrace::note(Event::Kind kind, std::uint8_t value) {
  if (!inOperation_) return;
  // RTS rising opens the handshake of the next character.
  if (kind == Kind::ModemControl && value == kRts && !character_.empty()) finishCharacter();
  // Reading the clock costs more than all the rest here, so a regular handshake reads it only
  // where it begins and where the programmer answers (for the wait between them); its other
  // steps follow at once and take the time before them. A step out of the way reads it anew.
  const bool timed = character_.size() < 2 || !GoesOnRegularly(character_, kind, value);
  const Duration at =
      timed ? std::chrono::duration_cast<Duration>(clock_.now() - began_) : character_.back().at;
  character_.push_back({kind, value, at});
  if (kind == Kind::Sent) sent_->feed(value, at, text_, true, mode_);
  if (kind == Kind::Received) received_->feed(value, at, text_, false, mode_);
}

void LineTrace::finishCharacter() {
  if (character_.empty()) return;
  if (!Regular(character_)) {
    listEvents(character_);
  } else if (character_[1].at - character_[0].at >= kNotableWait) {
    text_ += Milliseconds(character_[1].at) +
             Format("      DSR on after a wait of %.3f ms\n",
                    static_cast<double>((character_[1].at - character_[0].at).count()) / 1000.0);
  }
  character_.clear();
  if (text_.size() >= kFlushAt) flush();
}

void LineTrace::listEvents(const std::vector<Event>& events) {
  for (const Event& e : events) {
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
    text_ += Milliseconds(e.at) + what + "\n";
  }
}

void LineTrace::operationEnds(const LinkState& link) {
  if (!inOperation_) return;
  finishCharacter();
  sent_->finish(text_, true, mode_);
  received_->finish(text_, false, mode_);
  const Duration at = std::chrono::duration_cast<Duration>(clock_.now() - began_);
  const std::size_t status = link.LinkStatus < LinkStatusName.size() ? link.LinkStatus : 0;
  text_ += Milliseconds(at) + "result: link " + std::string(LinkStatusName[status]);
  if (link.LinkStatus == LinkOk) text_ += Format(", result code %02X", link.ResultCode);
  text_ += "\n";
  inOperation_ = false;
  flush();
}

void LineTrace::flush() {
  if (text_.empty()) return;
  sink_(text_);
  text_.clear();
}

}  // namespace kv
