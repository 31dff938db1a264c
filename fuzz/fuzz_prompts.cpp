// libFuzzer target: the file-name entry, the hexadecimal word field and the format menu on any
// key bytes, at any place on the screen.
//
// Input: from the end, a control byte (bits 0-1: the file-name entry, the hex field, the
// format menu; bit 2: PAL mode; bit 3: a save rather than a load) and the cursor's row and
// column; from the front, the keys.
#include "fuzz/fuzz_common.hpp"
#include "testkit/robust_checks.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace kv;
  FuzzedDataProvider in(data, size);
  const auto control = in.ConsumeIntegral<std::uint8_t>();
  CursorPos at;
  at.row = in.ConsumeIntegralInRange<int>(0, kScreenRows - 1);
  at.col = in.ConsumeIntegralInRange<int>(0, kScreenColumns - 1);
  const std::string keys = in.ConsumeRemainingBytesAsString();
  switch (control & 3) {
    case 0:
    case 3:
      fuzz::Require(robust::CheckFileNamePrompt(keys, at));
      break;
    case 1:
      fuzz::Require(robust::CheckHexField(keys, at));
      break;
    default:
      fuzz::Require(
          robust::CheckFormatMenu(keys, (control & 4) != 0 ? 1 : 0,
                                  (control & 8) != 0 ? FileAction::Save : FileAction::Load));
      break;
  }
  return 0;
}
