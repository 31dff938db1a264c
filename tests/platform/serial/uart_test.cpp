// What a divisor and a line control byte mean on the wire: the rate, the frame and the time one
// character takes, with one rule for a divisor of 0.
#include "platform/serial/uart.hpp"

#include <gtest/gtest.h>

#include <array>

namespace kv {
namespace {

using namespace std::chrono_literals;

TEST(LineFormat, RateFrameAndCharacterTime) {
  struct Case {
    LineFormat format;
    std::uint32_t baud;
    int dataBits;
    int bits;  // per character
    Duration character;
  };
  constexpr std::array<Case, 7> kCases = {{
      {{0x000C, 0x0A}, 9600, 7, 10, 1042us},  // the link's frame: 1,041.67 us, rounded up
      {{0x0600, 0x0A}, 75, 7, 10, 133334us},  // 75 baud
      {{0x0001, 0x03}, 115200, 8, 10, 87us},  // 8N1: 86.8 us
      {{0x000C, 0x1F}, 9600, 8, 12, 1250us},  // 8E2
      {{0x000C, 0x00}, 9600, 5, 7, 730us},    // 5N1: 729.2 us
      {{0x0007, 0x0A}, 16457, 7, 10, 608us},  // off the table: the nearest whole rate
      {{0x0000, 0x0A}, 2, 7, 10, 5688889us},  // divisor 0 divides by 65,536, as on the chip
  }};
  for (const Case& c : kCases) {
    SCOPED_TRACE(testing::Message() << "divisor " << c.format.divisor << ", line control "
                                    << int{c.format.lineControl});
    EXPECT_EQ(c.format.baud(), c.baud);
    EXPECT_EQ(c.format.dataBits(), c.dataBits);
    EXPECT_EQ(c.format.bitsPerCharacter(), c.bits);
    EXPECT_EQ(CharacterTime(c.format), c.character);
  }
}

}  // namespace
}  // namespace kv
