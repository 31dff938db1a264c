// What the simulated programmer holds and how it misbehaves: the chips in its eight EPROM
// sockets and its PAL socket, its own baud rate, the characters it puts between records,
// optional programming delays and the link faults to inject. A scenario file describes it in a
// small line-based text format (docs/simulator.md); without one the defaults stand.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/clock.hpp"

namespace kv {

inline constexpr int kSimEpromSockets = 8;

// Cells that will not program, inclusive: EPROM byte addresses, or PAL fuses numbered
// byte × 8 + bit in the pattern.
struct CellRange {
  std::uint32_t first = 0;
  std::uint32_t last = 0;
};

// One socket's chip.
struct ChipSpec {
  bool present = false;
  // The chip's own type number (EpromType 1-19, PalType 1-41), or 0 for a chip that takes the
  // geometry of whatever type each request names.
  std::uint8_t type = 0;
  // The initial cells, from cell 0; cells beyond hold `fill`. Empty: every cell holds `fill`.
  std::vector<std::uint8_t> contents;
  // The fill byte; none means blank (FFh for an EPROM, 00h for a PAL).
  std::optional<std::uint8_t> fill;
  bool reversed = false;
  bool secured = false;  // PAL: the security fuse is burned already
  std::vector<CellRange> stuck;
};

enum class FaultKind : std::uint8_t {
  Lost,         // the device stops before a character; it recovers when the PC drops RTS
  BadChecksum,  // the record's checksum byte is off by one
  WrongType,    // the record carries type 02
  ReplyLength,  // the reply has the other mode's length (EPROM 05, PAL 04)
  Noise,        // text before the record
  Parity,       // a character arrives with a flipped bit and the parity error flag
  Framing,      // a character is lost on the line; only the framing error flag arrives
  DsrStuck,     // after a character DSR stays on for good
  ExtraByte,    // a READ delivers one byte more than asked for
  MissingByte,  // a READ delivers one byte less than asked for
};

// Where a fault strikes within an exchange.
enum class FaultPlace : std::uint8_t {
  Request,     // the request record the device receives
  Reply,       // the reply record the device sends
  DataRecord,  // data record n (sent by a READ, received by a WRITE or VERIFY)
  EndRecord,   // the end record a READ sends
};

struct FaultSpec {
  FaultKind kind = FaultKind::Lost;
  FaultPlace place = FaultPlace::Reply;
  int record = 0;      // DataRecord: which one, counted from 1
  int character = 0;   // the character it hits, the record's ":" being character 0
  int operation = 0;   // only in the n-th exchange since the device started; 0: any
  bool every = false;  // strike at every fitting place, not only at the first
  std::string text;    // Noise: the characters to put before the record
};

// A blank chip without a type of its own.
inline ChipSpec AdaptingChip() {
  ChipSpec chip;
  chip.present = true;
  return chip;
}

struct Scenario {
  // Socket 1 holds a blank chip that adapts to the requested type; sockets 2-8 are empty.
  std::array<ChipSpec, kSimEpromSockets> sockets = {AdaptingChip()};
  // A blank PAL that adapts to the requested type.
  ChipSpec pal = AdaptingChip();
  // The device's own baud rate as a divisor of 115,200 (12 = 9600 baud); 0 follows the PC.
  std::uint16_t divisor = 0;
  // Characters the device puts before every record it sends.
  std::string betweenRecords;
  // Whether reading, programming and erasing take the time they take on the real device.
  bool programmingDelays = false;
  // The device gives up an exchange after this long without a character from either side.
  Duration giveUp = std::chrono::seconds(2);
  std::vector<FaultSpec> faults;
};

struct ScenarioParse {
  std::optional<Scenario> scenario;  // nothing when the text has an error
  std::string error;                 // "line 3: ..." for the first error
};

// Parses a scenario text; `baseDir` resolves the relative names of content files.
ScenarioParse ParseScenario(std::string_view text, const std::filesystem::path& baseDir);
// Reads and parses a scenario file, a regular file of at most 1 MiB; errors name the file.
ScenarioParse LoadScenario(const std::filesystem::path& file);

}  // namespace kv
