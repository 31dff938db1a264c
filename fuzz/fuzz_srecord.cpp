// libFuzzer target: the "L" command and the Motorola S-record reader on any file contents.
#include "fuzz/fuzz_load_common.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  fuzz::Require(
      robust::CheckBufferLoad(fuzz::LoadCaseFrom(robust::LoadFormat::SRecord, data, size)));
  return 0;
}
