// The "A" command of EPROM mode. Each value is typed over its place in the status panel and
// stored as soon as it passes its check; a refused value is asked for again at the same place
// with the message standing until the first key of the new entry. The checks add in 16 bits
// and count the carry out of bit 15 as a failure, so a window never wraps past FFFF.
#include "devices/programming_window.hpp"

#include <cstdint>
#include <string_view>

#include "console/console.hpp"
#include "console/fields.hpp"
#include "core/machine.hpp"

namespace kv {
namespace {

constexpr std::string_view kAddressPrompt = "-- Set programming address --";
constexpr std::string_view kLengthPrompt = "-- Set programming length -- ";
constexpr std::string_view kBufferPrompt = "-- Set data buffer address --";

// Where the status panel shows DEVICE ADDR, LENGTH/SIZE and BUFFER ADDR.
constexpr int kValueColumn = 68;
constexpr int kAddressRow = 0;
constexpr int kLengthRow = 1;
constexpr int kBufferRow = 2;

struct Sum16 {
  std::uint16_t value;
  bool carry;
};

// (count - 1) + base, in 16 bits with the carry: the last address of `count` bytes from
// `base`, a count of 0 standing for 65,536.
Sum16 LastOfRange(std::uint16_t count, std::uint16_t base) {
  const unsigned sum = static_cast<std::uint16_t>(count - 1) + unsigned{base};
  return {static_cast<std::uint16_t>(sum), sum > 0xFFFF};
}

std::optional<std::uint16_t> ReadValueAt(Machine& m, int row) {
  SetCursor(m, row, kValueColumn);
  return HexWordField(m);
}

void Cancel(Machine& m) {
  SetWholeDeviceWindow(m);
  ClearMessageArea(m);
}

// Shows the prompt and reads a value at `row` until `accepted` takes it, then stores it in
// `field`; a refused value shows `refusal` and is asked for again. Esc cancels the command.
template <typename Check>
bool AskUntilAccepted(Machine& m, std::string_view prompt, int row, std::string_view refusal,
                      std::uint16_t& field, Check accepted) {
  ShowMessage(m, prompt);
  for (;;) {
    const auto value = ReadValueAt(m, row);
    if (!value) {
      Cancel(m);
      return false;
    }
    if (accepted(*value)) {
      field = *value;
      return true;
    }
    ShowMessage(m, refusal);
  }
}

}  // namespace

void SetWholeDeviceWindow(Machine& m) {
  m.settings.DeviceAddress = 0;
  m.settings.DeviceLength = static_cast<std::uint16_t>(m.LastAddress + 1);
  m.settings.BufferAddress = 0;
}

void SetProgrammingWindow(Machine& m) {
  SettingsBlock& s = m.settings;
  const bool done =
      AskUntilAccepted(m, kAddressPrompt, kAddressRow, kAddressError, s.DeviceAddress,
                       [&](std::uint16_t address) { return address <= m.LastAddress; }) &&
      AskUntilAccepted(m, kLengthPrompt, kLengthRow, kLengthError, s.DeviceLength,
                       [&](std::uint16_t length) {
                         const Sum16 last = LastOfRange(length, s.DeviceAddress);
                         return !last.carry && last.value <= m.LastAddress;
                       }) &&
      AskUntilAccepted(
          m, kBufferPrompt, kBufferRow, kAddressError, s.BufferAddress,
          [&](std::uint16_t buffer) { return !LastOfRange(s.DeviceLength, buffer).carry; });
  if (done) ClearMessageArea(m);
}

}  // namespace kv
