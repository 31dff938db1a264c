// The log of a batch run (--batch-log FILE): one JSON object per step on a line of its own
// (JSON Lines), with what a production log keeps of it: the step and its status, the message
// rows, why it failed, the mode, type and window it ran with, the check-sums it gave, the
// characters it moved on the line and the seconds it took.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kv {

struct StepRecord {
  std::size_t number = 0;  // counted from 1
  std::string step;        // as given
  int status = 0;          // the run's status after it: 0, 1 (failed) or 2 (refused)
  std::string reason;      // why it failed or was refused; empty when it did not
  // The step ran: the rest is known. A refused step has only the four fields above.
  bool ran = false;
  std::array<std::string, 2> rows;  // rows 23 and 24, trimmed
  std::string mode;                 // "EPROM" or "PAL"
  std::string type;                 // "27256", "PAL16L8"
  std::string brand;                // PAL mode: "MMI" or "NS standard"
  // EPROM mode: DEVICE ADDR, LENGTH/SIZE and BUFFER ADDR.
  std::optional<std::array<std::uint16_t, 3>> window;
  std::optional<std::uint16_t> romChecksum;    // the ROM check-sum of a READ
  std::optional<std::uint16_t> jedecChecksum;  // PAL mode: the fuse checksum of the map
  std::uint64_t characters = 0;                // crossed the line, both ways
  double seconds = 0;
};

// The step's object, without a line end.
std::string StepLogLine(const StepRecord& record);

// `text` as a JSON string, quoted; bytes that are not UTF-8 become U+FFFD.
std::string JsonString(std::string_view text);

}  // namespace kv
