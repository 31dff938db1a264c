// libFuzzer target: the terminal key decoder on any stream of characters, curses key codes,
// key bindings, clears and ends of input (coded as robust::CheckKeyDecoder describes).
#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  fuzz::Require(robust::CheckKeyDecoder(std::span<const std::uint8_t>(data, size)));
  return 0;
}
