// The hexadecimal word field and the decimal digit conversion.
#include "console/fields.hpp"

#include "console/console.hpp"
#include "core/machine.hpp"

namespace kv {

// Reads a hexadecimal word key by key and converts decimal digits to a number. Accepted digits are
// kept in upper case, as HexToByte needs, while the screen echoes the key as typed.
std::optional<std::uint16_t> HexWordField(Machine& m) {
  DigitBuffer typedDigits{};
  int typed = 0;
  for (;;) {
    const std::uint8_t k = ReadKey(m);
    if (k == key::Esc) return std::nullopt;
    // Runs for each key while the field is empty, so even a rejected first key wipes the old text
    // and message.
    if (typed == 0) {
      FillAtCursor(m, ' ', kAttrNormal, 4);
      ClearMessageArea(m);
    }
    if (k == key::Enter) {
      if (typed == 0) continue;
      // Right-aligns the digits over zeros: 1F typed becomes 001F.
      DigitBuffer digits{'0', '0', '0', '0'};
      for (int i = 0; i < typed; ++i)
        digits[static_cast<std::size_t>(4 - typed + i)] = typedDigits[static_cast<std::size_t>(i)];
      return static_cast<std::uint16_t>((HexToByte(digits[0], digits[1]) << 8) |
                                        HexToByte(digits[2], digits[3]));
    }
    if (k == key::Backspace) {
      if (typed == 0) continue;
      const CursorPos at = GetCursor(m);
      SetCursor(m, at.row, at.col - 1);
      EraseAtCursor(m);
      --typed;
      continue;
    }
    if (typed == 4) continue;
    const auto digit = HexDigitUpper(k);
    if (!digit) continue;
    typedDigits[static_cast<std::size_t>(typed++)] = *digit;
    PrintChar(m, k);
  }
}

unsigned DigitsValue(const DigitBuffer& digits, int k) {
  unsigned value = 0;
  unsigned weight = 1;
  // With k = 2, digits 1, 2, 7 add 7, 20 and 100; k = -1 gives 0.
  for (int i = k; i >= 0 && i > k - 4; --i) {
    value += weight * (static_cast<std::uint8_t>(digits[static_cast<std::size_t>(i)]) & 0x0F);
    weight *= 10;
  }
  return value;
}

}  // namespace kv
