// libFuzzer target: the "L" command of PAL mode and the JEDEC reader on any file contents.
#include "fuzz/fuzz_pal_load_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  fuzz::Require(robust::CheckPalLoad(fuzz::PalLoadCaseFrom('J', data, size)));
  return 0;
}
