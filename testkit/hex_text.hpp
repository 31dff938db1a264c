// Hexadecimal text as tests write and read it: digit pairs and words, and whole records with
// their counts and checksums in the Intel HEX form (which the link's records share) and the
// Motorola S-record form. Header-only, for the tests, the benchmarks and the fuzz targets.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kv::test {

// Two upper-case digits of the low byte of `v`.
inline std::string Hex2(unsigned v) {
  constexpr char kDigits[] = "0123456789ABCDEF";
  return {kDigits[(v >> 4) & 15], kDigits[v & 15]};
}

// Four upper-case digits of the low 16 bits of `v`.
inline std::string Hex4(unsigned v) {
  return Hex2(v >> 8) + Hex2(v);
}

// The value of an upper-case hexadecimal digit.
inline int HexDigitValue(char c) {
  return c <= '9' ? c - '0' : c - 'A' + 10;
}

// ":", count, address high and low, type, data, and the two's complement of their sum; no
// line end.
inline std::string IntelRecord(std::uint8_t type, std::uint16_t address,
                               const std::vector<std::uint8_t>& data) {
  unsigned sum = static_cast<unsigned>(data.size()) + (address >> 8) + (address & 0xFF) + type;
  std::string text = ':' + Hex2(static_cast<unsigned>(data.size())) + Hex4(address) + Hex2(type);
  for (std::uint8_t b : data) {
    text += Hex2(b);
    sum += b;
  }
  return text + Hex2(0x100 - (sum & 0xFF));
}

// "S", type, count, the address (S1, S9 and the others 2 bytes, S2 and S8 3, S3 and S7 4),
// data, and the one's complement of the sum of count, address and data; no line end.
inline std::string SRecord(char type, std::uint32_t address,
                           const std::vector<std::uint8_t>& data) {
  const unsigned addressBytes = (type == '2' || type == '8')   ? 3
                                : (type == '3' || type == '7') ? 4
                                                               : 2;
  const unsigned count = addressBytes + static_cast<unsigned>(data.size()) + 1;
  unsigned sum = count;
  std::string text = std::string("S") + type + Hex2(count);
  for (unsigned i = addressBytes; i-- > 0;) {
    const unsigned b = (address >> (8 * i)) & 0xFF;
    text += Hex2(b);
    sum += b;
  }
  for (std::uint8_t b : data) {
    text += Hex2(b);
    sum += b;
  }
  return text + Hex2(~sum);
}

}  // namespace kv::test
