// The PAL readers' targets take the file from the front of the input and the type, the brand
// and a failing read from its last byte: bits 0-5 the PAL type (0 and 42-63 are types that only
// a hand-made DEFAULT.SYS carries), bit 6 the brand (MMI or NS standard), bit 7 a failing
// second record read. A file that ends in LF loads on type 10 (16R4) with brand MMI.
#pragma once

#include <cstdint>

#include "fuzz/fuzz_common.hpp"
#include "testkit/pal_load_checks.hpp"

namespace kv::fuzz {

inline robust::PalLoadCase PalLoadCaseFrom(char format, const std::uint8_t* data,
                                           std::size_t size) {
  FuzzedDataProvider in(data, size);
  robust::PalLoadCase c;
  c.format = format;
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  c.palType = control & 0x3F;
  c.palBrand = (control & 0x40) != 0 ? 2 : 1;
  c.readFailAt = (control & 0x80) != 0 ? 2 : 0;
  c.file = in.ConsumeRemainingBytes<std::uint8_t>();
  return c;
}

}  // namespace kv::fuzz
