// libFuzzer target: any characters arriving from the programmer, through the real driver and
// record layer, into ReceiveReply on its own or a whole READ (ReadFromDevice) in either mode,
// with faults in the handshake and an Esc from the user on demand.
//
// Input: from the end, a control byte (bit 0: a READ rather than ReceiveReply alone; bit 1:
// PAL mode; bits 2-3: what the programmer does when its characters are used up: goes away,
// stays silent, never raises DSR again; bit 4: faults in the handshake, with a rate and a
// seed from the next bytes; bit 5: Esc typed after a delay from the next bytes), then the
// settings that the request carries; from the front, the characters.
#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  FuzzedDataProvider in(data, size);
  robust::LinkCase c;
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  const bool read = (control & 0x01) != 0;
  c.settings.WorkMode = (control & 0x02) != 0 ? 1 : 0;
  constexpr std::array<robust::LineEnd, 4> kEnds = {
      robust::LineEnd::Unplugged, robust::LineEnd::Silent, robust::LineEnd::NeverReady,
      robust::LineEnd::Unplugged};
  c.end = kEnds[(control >> 2) & 3];
  if ((control & 0x10) != 0) {
    c.faults.rate = in.ConsumeIntegral<std::uint8_t>();
    c.faults.seed = in.ConsumeIntegral<std::uint32_t>();
  }
  if ((control & 0x20) != 0)
    c.escAfter = std::chrono::milliseconds(in.ConsumeIntegralInRange<unsigned>(0, 5000));
  if (read) {
    c.settings.EpromType = in.ConsumeIntegral<std::uint8_t>();
    c.settings.Algorithm = in.ConsumeIntegral<std::uint8_t>();
    c.settings.DeviceAddress = in.ConsumeIntegral<std::uint16_t>();
    c.settings.DeviceLength = in.ConsumeIntegral<std::uint16_t>();
    c.settings.BufferAddress = in.ConsumeIntegral<std::uint16_t>();
    c.settings.PalType = in.ConsumeIntegral<std::uint8_t>();
    c.settings.PalBrand = in.ConsumeIntegral<std::uint8_t>();
  }
  c.toPc = in.ConsumeRemainingBytesAsString();
  fuzz::Require(read ? robust::CheckDeviceRead(c) : robust::CheckReceiveReply(c));
  return 0;
}
