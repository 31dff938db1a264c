// The simulated chips and the programmer's work on them.
#include "simulator/simulated_chips.hpp"

#include <algorithm>
#include <bit>

#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/pal_catalogue.hpp"

namespace kv {

namespace {

using namespace std::chrono_literals;

// Carries out one device request on the simulated chips and reports the result, the data read and
// the time the real device would need, without waiting itself. Checks come first: a bad request, a
// reversed chip or an empty socket returns an outcome that holds just a result code. After that,
// each access goes through the chip classes, which map the address and keep stuck cells unchanged.
// Chip contents are the only state that lasts between requests. Outcomes flag the chips that were
// worked on, and the caller uses those flags to decide which ones to store.
constexpr std::size_t kFullEpromCells = 65536;

// How long the real device takes to program one byte, by Algorithm: STANDARD, INTEL
// INTELLIGENT, FAST, QUICK-PULSE, USER DEFINED. A byte of FFh needs no pulse.
constexpr std::array<Duration, 5> ProgramTimePerByte = {50ms, 4ms, 1ms, 200us, 1ms};
constexpr Duration kEepromWriteTime = 10ms;  // per byte, the erase before it included
constexpr Duration kEepromEraseTime = 20ms;  // the whole chip
constexpr Duration kReadTimePerByte = 5us;   // reading, comparing, blank checking
constexpr Duration kFuseTime = 100us;        // per PAL fuse blown
constexpr Duration kSecurityFuseTime = 50ms;

// The other fields keep their defaults, so a refused request takes no time, names no socket and
// marks no chip as changed.
WorkOutcome Answer(std::uint8_t resultCode) {
  WorkOutcome out;
  out.resultCode = resultCode;
  return out;
}

// A last address of 1FFFh gives 8192 cells. An unknown type counts as 64 KiB. index() builds a
// mask from this size, so it has to be a power of two.
std::size_t requestCells(std::uint8_t requestType) {
  const EpromTypeInfo* info = FindEpromType(requestType);
  return info ? std::size_t{info->lastAddress} + 1 : kFullEpromCells;
}

bool anyReversed(const EpromSockets& sockets) {
  return std::any_of(sockets.begin(), sockets.end(),
                     [](const auto& s) { return s && s->reversed(); });
}

bool anyPresent(const EpromSockets& sockets) {
  return std::any_of(sockets.begin(), sockets.end(), [](const auto& s) { return s.has_value(); });
}

std::uint8_t socketBit(std::size_t index) {
  return static_cast<std::uint8_t>(1u << index);
}

// The time to program one byte into a chip driven as `request`.
Duration byteProgramTime(const EpromChip& chip, const EpromRequest& request, std::uint8_t value) {
  // This test comes before the FFh one because an EEPROM spends its full write time on FFh too,
  // while a UV-EPROM skips it.
  if (chip.isEeprom(request.type)) return kEepromWriteTime;
  if (value == 0xFF) return Duration{0};
  // Algorithms count from 1. RunEpromOperation refuses anything outside 1 to 5 beforehand; a 0
  // here would index far outside the table.
  return ProgramTimePerByte[static_cast<std::size_t>(request.algorithm - 1)];
}

// Programs `data` into every chip; the slowest socket sets the time (they program in parallel).
void gangProgram(EpromSockets& sockets, const EpromRequest& request,
                 std::span<const ReceivedData> data, std::size_t firstTarget, WorkOutcome& out) {
  // WRITE starts at socket index 0. COPY starts at 1, so that the master is not programmed with
  // its own image.
  for (std::size_t s = firstTarget; s < sockets.size(); ++s) {
    if (!sockets[s]) continue;
    EpromChip& chip = *sockets[s];
    Duration time{0};
    bool ok = true;
    for (const ReceivedData& record : data) {
      for (std::size_t i = 0; i < record.bytes.size(); ++i) {
        const std::uint8_t value = record.bytes[i];
        // program() stands left of && so that it still runs after an earlier byte has failed: the
        // rest of the chip is programmed anyway. The mask wraps addresses at 64 KiB: a record at
        // FFFEh puts its fourth byte at 0001h.
        ok = chip.program(request.type, (record.address + i) & 0xFFFF, value) && ok;
        time += byteProgramTime(chip, request, value);
      }
    }
    // Set even when programming failed, since some cells may have changed and must still be
    // stored.
    out.changedSockets[s] = true;
    if (!ok) out.failedDevices |= socketBit(s);
    out.time = std::max(out.time, time);
  }
}

std::size_t dataBytes(std::span<const ReceivedData> data) {
  std::size_t n = 0;
  for (const ReceivedData& r : data) n += r.bytes.size();
  return n;
}

// A request that the device can serve: a type it knows, an operation and an algorithm.
bool servable(const EpromRequest& request) {
  const bool knownOperation =
      request.operation == opcode::Read || request.operation == opcode::Write ||
      request.operation == opcode::Verify || request.operation == opcode::Blank ||
      request.operation == opcode::Copy || request.operation == opcode::Erase;
  return FindEpromType(request.type) != nullptr && knownOperation && request.algorithm >= 1 &&
         request.algorithm <= ProgramTimePerByte.size();
}

// The address of the window's k-th byte: the window wraps at the top of the 64K.
std::uint32_t windowAddress(const EpromRequest& request, std::size_t k) {
  return static_cast<std::uint32_t>((request.address + k) & 0xFFFF);
}

// READ: the window of the chip in the first socket, and its checksum.
WorkOutcome readMaster(const EpromSockets& sockets, const EpromRequest& request) {
  const auto& master = sockets[0];
  if (!master) return Answer(result::NoDevice);
  if (master->reversed()) return Answer(result::Reversed);
  WorkOutcome out;
  const std::size_t window = request.length;
  out.data.resize(window);
  for (std::size_t k = 0; k < window; ++k) {
    out.data[k] = master->read(request.type, windowAddress(request, k));
    out.checksum = static_cast<std::uint16_t>(out.checksum + out.data[k]);
  }
  out.time = kReadTimePerByte * static_cast<long>(window);
  return out;
}

// COPY: the window of the chip in the first socket programmed into every other chip.
WorkOutcome copyMaster(EpromSockets& sockets, const EpromRequest& request) {
  if (!sockets[0]) return Answer(result::NoMaster);
  if (std::none_of(sockets.begin() + 1, sockets.end(), [](const auto& s) { return s.has_value(); }))
    return Answer(result::NoTarget);
  WorkOutcome out;
  const std::size_t window = request.length;
  ReceivedData image;
  for (std::size_t k = 0; k < window; ++k)
    image.bytes.push_back(sockets[0]->read(request.type, windowAddress(request, k)));
  image.address = request.address;
  gangProgram(sockets, request, std::span(&image, 1), 1, out);
  out.time += kReadTimePerByte * static_cast<long>(window);
  return out;
}

// WRITE, VERIFY, BLANK CHECK and ERASE, on every chip present; the chips that fail are named.
WorkOutcome workEach(EpromSockets& sockets, const EpromRequest& request,
                     std::span<const ReceivedData> data) {
  if (!anyPresent(sockets)) return Answer(result::NoDevice);
  WorkOutcome out;
  const std::size_t window = request.length;
  for (std::size_t s = 0; s < sockets.size(); ++s) {
    if (!sockets[s]) continue;
    EpromChip& chip = *sockets[s];
    bool ok = true;
    if (request.operation == opcode::Verify) {
      for (const ReceivedData& record : data)
        for (std::size_t i = 0; i < record.bytes.size(); ++i)
          ok = ok && chip.read(request.type, (record.address + i) & 0xFFFF) == record.bytes[i];
      out.time = kReadTimePerByte * static_cast<long>(dataBytes(data));
    } else if (request.operation == opcode::Blank) {
      for (std::size_t k = 0; k < window && ok; ++k)
        ok = chip.read(request.type, windowAddress(request, k)) == 0xFF;
      out.time = kReadTimePerByte * static_cast<long>(window);
    } else if (request.operation == opcode::Erase) {
      // Only an EEPROM erases electrically; a UV-EPROM needs its window lit.
      ok = chip.isEeprom(request.type) && chip.erase();
      out.changedSockets[s] = true;
      out.time = kEepromEraseTime;
    }
    if (!ok) out.failedDevices |= socketBit(s);
  }
  if (request.operation == opcode::Write) gangProgram(sockets, request, data, 0, out);
  return out;
}

// The fuse position of a pattern bit as the PC reports it.
void palPosition(const PinClassShape& shape, std::size_t byte, std::uint8_t diff,
                 WorkOutcome& out) {
  int bit = 0;
  while (((diff >> bit) & 1) == 0) ++bit;
  out.resultCode = result::Failed;
  out.productLine = static_cast<std::uint8_t>(byte / shape.bytesPerLine);
  out.inputLine = static_cast<std::uint8_t>((byte % shape.bytesPerLine) * 8 + bit);
}

// Compares the chip with the wanted bytes (-1: not given); reports the first difference.
void palCompare(const PalChip& chip, const PinClassShape& shape, const std::vector<int>& wanted,
                WorkOutcome& out) {
  for (std::size_t k = 0; k < shape.patternBytes; ++k) {
    // Positions for which no data came are not compared, so a partial pattern can pass.
    if (wanted[k] < 0) continue;
    const auto diff = static_cast<std::uint8_t>(chip.read(k) ^ wanted[k]);
    if (diff != 0) return palPosition(shape, k, diff, out);
  }
}

}  // namespace

EpromChip::EpromChip(const ChipSpec& setup)
    : type_(setup.type),
      reversed_(setup.reversed),
      cells_(CellCount(setup.type), setup.fill.value_or(0xFF)),
      stuck_(cells_.size(), false) {
  // Contents longer than the chip are cut off; shorter ones leave the fill value in the remaining
  // cells.
  std::copy_n(setup.contents.begin(), std::min(setup.contents.size(), cells_.size()),
              cells_.begin());
  // Ranges include their last cell and are clipped to the chip. A stuck cell keeps the value that
  // the fill or contents gave it above.
  for (const CellRange& r : setup.stuck)
    for (std::uint32_t a = r.first; a <= r.last && a < stuck_.size(); ++a) stuck_[a] = true;
}

std::size_t EpromChip::CellCount(std::uint8_t type) {
  return type == 0 ? kFullEpromCells : requestCells(type);
}

bool EpromChip::isEeprom(std::uint8_t requestType) const {
  // The chip's own type wins over the requested one: a UV-EPROM stays one even when driven as an
  // EEPROM. Only an adapting chip (type 0) follows the request.
  const EpromTypeInfo* info = FindEpromType(type_ != 0 ? type_ : requestType);
  return info != nullptr && info->typeGroup == 1;
}

std::size_t EpromChip::index(std::uint8_t requestType, std::uint32_t address) const {
  // Both sizes are powers of two: the smaller one decides which address lines reach the chip.
  const std::size_t lines = std::min(requestCells(requestType), cells_.size());
  // An 8 KiB chip driven as a 32 KiB type has lines = 2000h, so address 2005h reaches cell 0005h.
  return address & (lines - 1);
}

std::uint8_t EpromChip::read(std::uint8_t requestType, std::uint32_t address) const {
  return cells_[index(requestType, address)];
}

// On a UV-EPROM, F0h programmed with 30h becomes 30h and succeeds; programmed with 0Fh it becomes
// 00h and fails.
bool EpromChip::program(std::uint8_t requestType, std::uint32_t address, std::uint8_t value) {
  const std::size_t i = index(requestType, address);
  if (!stuck_[i]) {
    if (isEeprom(requestType))
      cells_[i] = value;
    else
      cells_[i] &= value;  // a pulse can only take a bit from 1 to 0
  }
  // Judged by what the cell holds now, so a stuck cell that already has the wanted value counts as
  // success.
  return cells_[i] == value;
}

bool EpromChip::erase() {
  bool ok = true;
  for (std::size_t i = 0; i < cells_.size(); ++i) {
    if (!stuck_[i]) cells_[i] = 0xFF;
    // The loop goes on after a failure so that the remaining cells are still erased. A stuck cell
    // that already holds FFh does no harm.
    ok = ok && cells_[i] == 0xFF;
  }
  return ok;
}

PalChip::PalChip(const ChipSpec& setup)
    : type_(setup.type),
      reversed_(setup.reversed),
      secured_(setup.secured),
      ownBytes_(CellCount(setup.type)) {
  std::fill_n(fuses_.begin(), ownBytes_, setup.fill.value_or(0x00));
  std::copy_n(setup.contents.begin(), std::min(setup.contents.size(), ownBytes_), fuses_.begin());
  // Stuck ranges for a PAL count single fuses, not bytes: fuse 19 is bit 3 of byte 2.
  for (const CellRange& r : setup.stuck)
    for (std::uint32_t f = r.first; f <= r.last && f / 8 < ownBytes_; ++f)
      stuck_[f / 8] = static_cast<std::uint8_t>(stuck_[f / 8] | (1u << (f % 8)));
}

std::size_t PalChip::CellCount(std::uint8_t type) {
  const PalTypeInfo* info = FindPalType(type);
  // An adapting PAL has room for the largest shape.
  return info != nullptr ? ShapeOf(type).patternBytes : PinClassShapes.back().patternBytes;
}

std::uint8_t PalChip::read(std::size_t byte) const {
  // Tested before the size, so a secured chip gives FFh even for bytes it lacks.
  if (secured_) return 0xFF;
  return byte < ownBytes_ ? fuses_[byte] : 0x00;
}

void PalChip::blow(std::size_t byte, std::uint8_t fuses) {
  if (byte >= ownBytes_) return;
  // The OR can only add blown fuses. Security is not checked here: it affects reading alone.
  fuses_[byte] = static_cast<std::uint8_t>(fuses_[byte] | (fuses & ~stuck_[byte]));
}

std::array<std::uint8_t, PalChip::kStoredBytes> PalChip::stored() const {
  std::array<std::uint8_t, kStoredBytes> out{};
  std::copy(fuses_.begin(), fuses_.end(), out.begin());
  out[400] = secured_ ? 1 : 0;
  return out;
}

// Any last byte other than 1 means not secured. Stuck fuses are not part of the stored form and
// stay as the setup gave them.
void PalChip::restore(std::span<const std::uint8_t, kStoredBytes> stored) {
  std::copy_n(stored.begin(), fuses_.size(), fuses_.begin());
  secured_ = stored[400] == 1;
}

WorkOutcome RunEpromOperation(EpromSockets& sockets, const EpromRequest& request,
                              std::span<const ReceivedData> data) {
  // A request the device cannot serve fails as a whole, with no socket named.
  if (!servable(request)) return Answer(result::Failed);
  if (request.operation == opcode::Read) return readMaster(sockets, request);
  if (anyReversed(sockets)) return Answer(result::Reversed);
  WorkOutcome out = request.operation == opcode::Copy ? copyMaster(sockets, request)
                                                      : workEach(sockets, request, data);
  if (out.failedDevices != 0) out.resultCode = result::Failed;
  return out;
}

WorkOutcome RunPalOperation(std::optional<PalChip>& socket, const PalRequest& request,
                            std::span<const ReceivedData> data) {
  WorkOutcome out;
  const PalTypeInfo* type = FindPalType(request.type);
  const bool knownOperation =
      request.operation == opcode::Read || request.operation == opcode::Write ||
      request.operation == opcode::Verify || request.operation == opcode::Blank ||
      request.operation == opcode::SecurityFuse;
  if (type == nullptr || !knownOperation) return Answer(result::Failed);
  if (!socket) return Answer(result::NoDevice);
  PalChip& chip = *socket;
  if (chip.reversed()) return Answer(result::Reversed);
  // The shape comes from the requested type, not from the chip's own, so a chip of the other pin
  // class is addressed by the request's layout.
  const PinClassShape& shape = ShapeOf(request.type);

  // The bytes of the data records that fall into the pattern, by position; -1 where none came.
  std::vector<int> wanted(shape.patternBytes, -1);
  // Addresses do not wrap here: bytes beyond the pattern are dropped. Where records overlap, the
  // later one wins.
  for (const ReceivedData& record : data)
    for (std::size_t i = 0; i < record.bytes.size(); ++i)
      if (const std::size_t k = record.address + i; k < shape.patternBytes)
        wanted[k] = record.bytes[i];
  const Duration scanTime = kReadTimePerByte * static_cast<long>(shape.patternBytes);

  switch (request.operation) {
    case opcode::Read:
      for (std::size_t k = 0; k < shape.patternBytes; ++k) {
        out.data.push_back(chip.read(k));
        out.checksum = static_cast<std::uint16_t>(out.checksum + out.data.back());
      }
      out.time = scanTime;
      break;
    case opcode::Write: {
      // Every fuse that should be blown gets its pulse; the verify afterwards finds a fuse
      // that would have to come back, one that would not blow, or a secured chip.
      for (std::size_t k = 0; k < shape.patternBytes; ++k) {
        if (wanted[k] < 0) continue;
        // Wanted B5h on a byte that reads 21h gives 94h: three pulses, 300 us. A secured chip
        // reads FFh, so nothing is left to blow. A stuck fuse costs its pulse time all the same.
        const auto toBlow = static_cast<std::uint8_t>(wanted[k] & ~chip.read(k));
        chip.blow(k, toBlow);
        out.time += kFuseTime * std::popcount(toBlow);
      }
      // Set before the compare, since fuses already blown stay blown even when the result is a
      // failure.
      out.changedPal = true;
      out.time += scanTime;
      palCompare(chip, shape, wanted, out);
      break;
    }
    case opcode::Verify:
      out.time = scanTime;
      palCompare(chip, shape, wanted, out);
      break;
    case opcode::Blank:
      out.time = scanTime;
      palCompare(chip, shape, std::vector<int>(shape.patternBytes, 0), out);
      break;
    case opcode::SecurityFuse:
      // Nothing is compared, so this succeeds on a chip that is already secured. From here on its
      // reads give FFh, and a later VERIFY fails wherever the wanted byte differs from that.
      chip.burnSecurityFuse();
      out.changedPal = true;
      out.time = kSecurityFuseTime;
      break;
  }
  return out;
}

}  // namespace kv
