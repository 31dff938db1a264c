// libFuzzer target: the "L" command of PAL mode and the pattern Intel HEX reader on any file
// contents.
#include "fuzz/fuzz_pal_load_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  fuzz::Require(robust::CheckPalLoad(fuzz::PalLoadCaseFrom('I', data, size)));
  return 0;
}
