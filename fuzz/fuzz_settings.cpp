// libFuzzer target: start-up's LoadSettings on any DEFAULT.SYS, then the UART set-up, both
// status panels, both menus and both option screens on what it loaded, with any keys.
//
// Input: a control byte at the end (bits 0-1 the port the start-up scan found; bits 2-3 both
// set: no DEFAULT.SYS; bit 4: the file is 18 bytes with its checksum made right, so that half
// the runs get past the checksum; bit 5: when not made right, a file of 18 bytes all the
// same), the file's size before it when it is not made right, then from the front the file
// and the keys.
#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  FuzzedDataProvider in(data, size);
  robust::SettingsCase c;
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  c.scanPort = control & 3;
  const bool absent = (control & 0x0C) == 0x0C;
  const bool fixed = (control & 0x10) != 0;
  std::size_t fileSize = kSettingsSize;
  if (!fixed && (control & 0x20) == 0) fileSize = in.ConsumeIntegralInRange<std::size_t>(0, 40);
  std::vector<std::uint8_t> file = in.ConsumeBytes<std::uint8_t>(fileSize);
  if (fixed) file = robust::WithSettingsChecksum(std::move(file));
  if (!absent) c.file = std::move(file);
  c.keys = in.ConsumeRemainingBytesAsString();
  if (c.keys.size() > 64) c.keys.resize(64);
  fuzz::Require(robust::CheckSettings(c));
  return 0;
}
