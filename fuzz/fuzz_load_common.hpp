// The three buffer readers' targets take the file from the front of the input and their
// settings from its last byte (and, for some settings, the two bytes before it), so that a
// plain HEX or S-record file works as a seed: a file that ends in CR LF loads at base 0000.
#pragma once

#include <array>
#include <cstdint>

#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::fuzz {

// Last byte: bits 0-1 the address (0000, C000, 0000, or the two bytes before it), bits 4-6 a
// record read that fails (1-3; any other value: none), bit 7 a buffer of 00h instead of FFh.
inline robust::LoadCase LoadCaseFrom(robust::LoadFormat format, const std::uint8_t* data,
                                     std::size_t size) {
  FuzzedDataProvider in(data, size);
  robust::LoadCase c;
  c.format = format;
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  constexpr std::array<std::uint16_t, 3> kAddresses = {0x0000, 0xC000, 0x0000};
  c.address = (control & 3) == 3 ? in.ConsumeIntegral<std::uint16_t>() : kAddresses[control & 3];
  const unsigned failAt = (control >> 4) & 7;
  c.readFailAt = failAt <= 3 ? failAt : 0;
  c.fill = (control & 0x80) != 0 ? 0x00 : 0xFF;
  c.file = in.ConsumeRemainingBytes<std::uint8_t>();
  return c;
}

}  // namespace kv::fuzz
