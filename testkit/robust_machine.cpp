// The robustness harness: files in memory, a programmer that sends anything, one port.
#include "testkit/robust_machine.hpp"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace kv::robust {

using namespace std::chrono_literals;

// ---- MemoryFiles -----------------------------------------------------------------------------

class MemoryFiles::File final : public HostFile {
 public:
  // The handle refers to the vector held in the map. Map entries do not move when other files are
  // added, but removing this file ends the reference.
  File(MemoryFiles& owner, std::vector<std::uint8_t>& bytes)
      : owner_(owner), bytes_(bytes), size_(static_cast<std::uint32_t>(bytes.size())) {
    ++owner_.open_;
  }

  // The length when the handle was made; later writes do not change it.
  std::uint32_t size() const override { return size_; }

  // The limit and the planned failure count reads across all files of the owner, and both come
  // before the end-of-file test, so even a read past the end uses up the count.
  ReadResult readRecord(std::uint32_t record, std::span<std::uint8_t> dest) override {
    if (++owner_.reads_ > owner_.readLimit) throw Runaway{"record reads past the read limit"};
    if (owner_.readsToFailure_ != 0 && --owner_.readsToFailure_ == 0) return ReadResult::Failure;
    // The caller's buffer sets the record size. With 128-byte records a 300-byte file gives
    // Partial for record 2 (offset 256: 44 bytes and 84 zeros) and EndOfFile for record 3 (offset
    // 384).
    const std::uint64_t offset = std::uint64_t{record} * dest.size();
    if (offset >= bytes_.size()) return ReadResult::EndOfFile;
    const std::size_t got = std::min<std::uint64_t>(dest.size(), bytes_.size() - offset);
    std::copy_n(bytes_.begin() + static_cast<std::ptrdiff_t>(offset), got, dest.begin());
    if (got == dest.size()) return ReadResult::Full;
    std::fill(dest.begin() + static_cast<std::ptrdiff_t>(got), dest.end(), std::uint8_t{0});
    return ReadResult::Partial;
  }

  WriteResult writeRecord(std::uint32_t record, std::span<const std::uint8_t> src) override {
    const std::uint64_t offset = std::uint64_t{record} * src.size();
    // A file may reach 16 MiB; a record that would pass it is refused before anything changes. A
    // gap left before a record is filled with zeros by the resize.
    if (offset + src.size() > (1u << 24)) return WriteResult::DiskFull;
    if (bytes_.size() < offset + src.size()) bytes_.resize(offset + src.size());
    std::copy(src.begin(), src.end(), bytes_.begin() + static_cast<std::ptrdiff_t>(offset));
    return WriteResult::Ok;
  }

  WriteResult close(std::uint32_t length) override {
    // The length given here is final: it cuts padding off the last record, or extends the file
    // with zeros.
    bytes_.resize(length);
    markClosed();
    return WriteResult::Ok;
  }

  // Writes go straight into the stored bytes, so neither of these undoes them.
  void closeUnchanged() override { markClosed(); }
  void discard() override { markClosed(); }

 private:
  void markClosed() {
    // A second close must not lower the owner's count again.
    if (!closed_) --owner_.open_;
    closed_ = true;
  }

  MemoryFiles& owner_;
  std::vector<std::uint8_t>& bytes_;
  std::uint32_t size_;
  bool closed_ = false;
};

MemoryFiles::Key MemoryFiles::key(std::uint8_t drive, std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return {drive, upper};
}

void MemoryFiles::put(std::string_view name, std::vector<std::uint8_t> bytes, std::uint8_t drive) {
  files_[key(drive, name)] = std::move(bytes);
}

void MemoryFiles::put(std::string_view name, std::string_view bytes, std::uint8_t drive) {
  put(name, std::vector<std::uint8_t>(bytes.begin(), bytes.end()), drive);
}

void MemoryFiles::remove(std::string_view name, std::uint8_t drive) {
  files_.erase(key(drive, name));
}

const std::vector<std::uint8_t>* MemoryFiles::find(std::string_view name,
                                                   std::uint8_t drive) const {
  const auto it = files_.find(key(drive, name));
  return it == files_.end() ? nullptr : &it->second;
}

std::unique_ptr<HostFile> MemoryFiles::open(std::uint8_t drive, std::string_view name) {
  const auto it = files_.find(key(drive, name));
  if (it == files_.end()) return nullptr;
  return std::make_unique<File>(*this, it->second);
}

std::unique_ptr<HostFile> MemoryFiles::openToWrite(std::uint8_t drive, std::string_view name) {
  return open(drive, name);
}

std::unique_ptr<HostFile> MemoryFiles::create(std::uint8_t drive, std::string_view name) {
  // Refused before the map is touched, so an existing file keeps its bytes when creation fails.
  if (createFails || name.empty()) return nullptr;
  auto& bytes = files_[key(drive, name)];
  bytes.clear();
  return std::make_unique<File>(*this, bytes);
}

// ---- NoiseLine -------------------------------------------------------------------------------

NoiseLine::NoiseLine(const Clock& clock, std::string toPc, LineEnd end, LineFaults faults)
    : clock_(clock),
      toPc_(std::move(toPc)),
      end_(end),
      faults_(faults),
      state_(faults.seed != 0 ? faults.seed : 1) {}

// A state of zero would stay zero for good, which is why the constructor turns seed 0 into 1.
std::uint32_t NoiseLine::random() {
  // xorshift32: the faults follow from the seed alone, so a failing case can be replayed.
  state_ ^= state_ << 13;
  state_ ^= state_ >> 17;
  state_ ^= state_ << 5;
  return state_;
}

void NoiseLine::newHandshake() {
  // Faults last for one handshake, so the previous ones are cleared before a new one is drawn.
  askedAt_ = clock_.now();
  readyAfter_ = Duration{0};
  dsrStuck_ = false;
  errorsWithByte_ = 0;
  diesWithByte_ = false;
  // The low byte is 0 to 255, so rate 64 spoils about one handshake in four. Rate 0 draws no
  // number at all.
  if (faults_.rate == 0 || (random() & 0xFF) >= faults_.rate) return;
  ++faultsMade;
  switch (random() % 4) {
    case 0:
      readyAfter_ = Duration{random() % 2'500'000};
      break;
    case 1:
      // DSR then survives the drop of both lines, and the next handshake finds it already up.
      dsrStuck_ = true;
      break;
    case 2: {
      constexpr std::array<std::uint8_t, 4> kErrors = {uart::LSR_OE, uart::LSR_PE, uart::LSR_FE,
                                                       uart::LSR_BI};
      errorsWithByte_ = kErrors[random() % kErrors.size()];
      break;
    }
    default:
      diesWithByte_ = true;
      break;
  }
}

void NoiseLine::poll() {
  if (++polls > pollLimit) throw Runaway{"line polled past the poll limit"};
}

void NoiseLine::setModemControl(bool dtr, bool rts) {
  // A handshake starts when either line rises from both being off. Raising RTS and then adding DTR
  // is one handshake, with one draw of faults.
  if ((dtr || rts) && !(dtr_ || rts_)) newHandshake();
  // Only the rising edge of DTR hands over a character; holding it up sends no more.
  if (dtr && !dtr_) {
    errors_ |= errorsWithByte_;
    if (diesWithByte_) {
      // Nothing resets this flag: the line stays failed, and the character is not taken.
      failed_ = true;
    } else if (sent_ < toPc_.size()) {
      received_ = static_cast<std::uint8_t>(toPc_[sent_++]);
      dataReady_ = true;
    } else if (end_ == LineEnd::Unplugged) {
      failed_ = true;
    }
  }
  // Stored last, because the edge tests above need the old levels.
  dtr_ = dtr;
  rts_ = rts;
}

std::uint8_t NoiseLine::modemStatus() {
  poll();
  const bool asking = dtr_ || rts_;
  if (asking && !dsr_ && willing() && clock_.now() >= askedAt_ + readyAfter_) dsr_ = true;
  // Only a programmer that has sent everything and ends as NeverReady gets here; a late DSR is
  // still willing and just waits for its time.
  if (asking && !dsr_ && !willing() && endlessAfter != Duration{0} &&
      clock_.now() >= askedAt_ + endlessAfter)
    throw EndlessWait{};
  // DSR falls at a poll, not at the moment the lines drop.
  if (!asking && !dsrStuck_) dsr_ = false;
  return dsr_ ? uart::MSR_DSR : 0;
}

std::uint8_t NoiseLine::lineStatus() {
  poll();
  std::uint8_t status = static_cast<std::uint8_t>(errors_ | uart::LSR_THRE);
  // Reading the status clears the errors, as on the real chip, while data ready stays until
  // receive() takes the character.
  errors_ = 0;
  if (dataReady_) status |= uart::LSR_DR;
  return status;
}

std::uint8_t NoiseLine::receive() {
  if (!dataReady_) return 0;
  dataReady_ = false;
  return received_;
}

// ---- RobustMachine ---------------------------------------------------------------------------

RobustMachine::RobustMachine() : machine_(makeMachine(files)) {
  // The port is entered both in the platform and in the program's own table, so no start-up scan
  // is needed.
  ports.setBase(0, kStandardBases[0]);
  ports.releaseLosesDevice = true;
  machine_->link.PortTable[0] = kStandardBases[0];
  machine_->settings.ComPort = 0;
}

NoiseLine& RobustMachine::attachLine(std::string toPc, LineEnd end, LineFaults faults) {
  auto line = std::make_unique<NoiseLine>(clock, std::move(toPc), end, faults);
  // The pointer is taken before ownership moves to the UART, and is valid only as long as that
  // UART lives.
  line_ = line.get();
  ports.set(0, std::make_unique<Uart8250>(std::move(line)));
  return *line_;
}

// Only ProgramEnd is caught; Runaway and EndlessWait pass through to the caller.
std::optional<int> RobustMachine::run(const std::function<void(Machine&)>& code) {
  try {
    code(*machine_);
  } catch (const ProgramEnd& end) {
    return end.status;
  }
  return std::nullopt;
}

std::string RobustMachine::trimmedRow(int r) const {
  std::string text = row(r);
  // On a blank row the search gives npos, and npos + 1 is 0, so the whole text is erased.
  text.erase(text.find_last_not_of(' ') + 1);
  return text;
}

std::string RobustMachine::picture(int from, int to) const {
  std::string out;
  for (int r = from; r <= to; ++r)
    out += std::to_string(r) + (r < 10 ? " |" : "|") + Printable(trimmedRow(r), 200) + "\n";
  return out;
}

std::string Printable(std::string_view bytes, std::size_t limit) {
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The limit counts input bytes, not output characters; exactly `limit` bytes print without the
    // cut mark.
    if (i == limit) {
      out += "... (" + std::to_string(bytes.size()) + " bytes)";
      break;
    }
    const auto c = static_cast<unsigned char>(bytes[i]);
    // The backslash is escaped too, so a literal one cannot be mistaken for the start of \xNN.
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out += static_cast<char>(c);
    } else {
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", c);
      out += hex;
    }
  }
  return out;
}

std::string Printable(const std::vector<std::uint8_t>& bytes, std::size_t limit) {
  return Printable(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()),
                   limit);
}

}  // namespace kv::robust
