// The chips in the simulated programmer's sockets and the work the programmer does on them:
// reading, gang programming, verifying, blank checking, copying and erasing EPROMs; reading,
// programming, verifying, blank checking and securing a PAL. Pure logic, no line, no time.
//
// A chip behaves like the real part. A UV-EPROM cell programs only from 1 to 0; an EEPROM
// (28xx) writes any byte and can be erased. A PAL fuse blows (0 to 1) and never comes back; a
// secured PAL reads as all blown. Stuck cells keep whatever they hold.
//
// The request names a type and the programmer drives the socket with that type's geometry. A
// chip of its own type that is smaller answers with its contents wrapped (its upper address
// lines are not connected); a larger one shows only its low part. A PAL of the other pin class
// is used byte for byte: bytes it lacks read as 00 and cannot be blown. A chip without a type
// of its own adapts to whatever type each request names.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "catalogue/operation_codes.hpp"
#include "platform/clock.hpp"
#include "simulator/scenario.hpp"

namespace kv {

class EpromChip {
 public:
  explicit EpromChip(const ChipSpec& setup);

  // The cells a chip of this type holds (an adapting chip holds 64 KiB).
  static std::size_t CellCount(std::uint8_t type);

  std::uint8_t type() const { return type_; }
  bool reversed() const { return reversed_; }
  // Whether the chip is an EEPROM when driven as `requestType`.
  bool isEeprom(std::uint8_t requestType) const;

  std::uint8_t read(std::uint8_t requestType, std::uint32_t address) const;
  // Programs one byte; true when the cell holds `value` afterwards.
  bool program(std::uint8_t requestType, std::uint32_t address, std::uint8_t value);
  // Sets every cell to FFh; true when none stayed (stuck cells do).
  bool erase();

  std::span<const std::uint8_t> cells() const { return cells_; }
  std::span<std::uint8_t> cells() { return cells_; }

 private:
  std::size_t index(std::uint8_t requestType, std::uint32_t address) const;

  std::uint8_t type_;
  bool reversed_;
  std::vector<std::uint8_t> cells_;
  std::vector<bool> stuck_;
};

class PalChip {
 public:
  // 400 bytes hold the contents of either pin class, and 1 more the security fuse.
  static constexpr std::size_t kStoredBytes = 401;

  explicit PalChip(const ChipSpec& setup);

  // The pattern bytes a PAL of this type has (an adapting PAL has 400).
  static std::size_t CellCount(std::uint8_t type);

  std::uint8_t type() const { return type_; }
  bool reversed() const { return reversed_; }
  bool secured() const { return secured_; }

  // A pattern byte as the programmer reads it.
  std::uint8_t read(std::size_t byte) const;
  // Blows the fuses that are 1 in `fuses`; stuck fuses and fuses the chip lacks stay intact.
  void blow(std::size_t byte, std::uint8_t fuses);
  void burnSecurityFuse() { secured_ = true; }

  // The stored form: the 400 fuse bytes, then 01 when secured.
  std::array<std::uint8_t, kStoredBytes> stored() const;
  void restore(std::span<const std::uint8_t, kStoredBytes> stored);

 private:
  std::uint8_t type_;
  bool reversed_;
  bool secured_;
  std::size_t ownBytes_;
  std::array<std::uint8_t, 400> fuses_{};
  std::array<std::uint8_t, 400> stuck_{};  // the fuses of each byte that will not blow
};

using EpromSockets = std::array<std::optional<EpromChip>, kSimEpromSockets>;

struct EpromRequest {
  std::uint8_t type = 0;
  std::uint8_t operation = 0;
  std::uint8_t algorithm = 0;
  std::uint16_t address = 0;
  std::uint32_t length = 0;  // 1 to 65,536
};

struct PalRequest {
  std::uint8_t brand = 0;
  std::uint8_t type = 0;
  std::uint8_t operation = 0;
};

// A data record as the programmer received it.
struct ReceivedData {
  std::uint16_t address = 0;
  std::vector<std::uint8_t> bytes;
};

struct WorkOutcome {
  std::uint8_t resultCode = result::Ok;
  std::uint8_t failedDevices = 0;  // EPROM: bit n for socket n + 1
  std::uint8_t inputLine = 0;      // PAL: the first failing fuse
  std::uint8_t productLine = 0;
  std::uint16_t checksum = 0;      // READ: the 16-bit sum of the bytes read
  std::vector<std::uint8_t> data;  // READ: the bytes to send
  Duration time{0};                // how long the real device would take
  std::array<bool, kSimEpromSockets> changedSockets{};
  bool changedPal = false;
};

// Whether the request needs data records before the programmer can answer.
constexpr bool TakesData(std::uint8_t operation) {
  return operation == opcode::Write || operation == opcode::Verify;
}

WorkOutcome RunEpromOperation(EpromSockets& sockets, const EpromRequest& request,
                              std::span<const ReceivedData> data);
WorkOutcome RunPalOperation(std::optional<PalChip>& socket, const PalRequest& request,
                            std::span<const ReceivedData> data);

}  // namespace kv
