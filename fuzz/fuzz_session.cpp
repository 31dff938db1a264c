// libFuzzer target: the whole program from start-up on any keys, with a few files to load and
// the programmer on COM1 sending any characters all session long.
//
// Input: from the end, a control byte (bits 0-1: what the programmer does when its characters
// are used up; bit 2: a DEFAULT.SYS of the next 18 bytes, its checksum made right) and the
// number of characters the programmer sends; from the front, those characters, then the keys.
#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  FuzzedDataProvider in(data, size);
  robust::SessionCase c;
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  constexpr std::array<robust::LineEnd, 4> kEnds = {
      robust::LineEnd::Unplugged, robust::LineEnd::Silent, robust::LineEnd::NeverReady,
      robust::LineEnd::Unplugged};
  c.end = kEnds[control & 3];
  if ((control & 4) != 0)
    c.settingsFile = robust::WithSettingsChecksum(in.ConsumeBytes<std::uint8_t>(kSettingsSize));
  c.toPc = in.ConsumeBytesAsString(in.ConsumeIntegralInRange<std::size_t>(0, 400));
  c.keys = in.ConsumeRemainingBytesAsString();
  if (c.keys.size() > 300) c.keys.resize(300);
  fuzz::Require(robust::CheckSession(c));
  return 0;
}
