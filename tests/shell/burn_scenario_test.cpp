// A whole session through the menus against the simulated programmer: choose a 64 KiB type,
// load an Intel HEX image, burn and verify it, read half of the chip back into another window
// and save it as a binary file, which must hold exactly what was burned.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <random>

#include "platform/terminal/headless_terminal.hpp"
#include "shell/main_loops.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

// Intel HEX text of `image` in 64-byte lines, written here independently of the program.
std::string intelHex(const std::vector<std::uint8_t>& image) {
  static constexpr char digits[] = "0123456789ABCDEF";
  std::string text;
  auto put = [&](std::uint8_t b, std::uint8_t& sum) {
    text += digits[b >> 4];
    text += digits[b & 15];
    sum = static_cast<std::uint8_t>(sum + b);
  };
  for (std::size_t at = 0; at < image.size(); at += 64) {
    std::uint8_t sum = 0;
    text += ':';
    put(64, sum);
    put(static_cast<std::uint8_t>(at >> 8), sum);
    put(static_cast<std::uint8_t>(at & 0xFF), sum);
    put(0, sum);
    for (std::size_t i = 0; i < 64; ++i) put(image[at + i], sum);
    std::uint8_t ignored = 0;
    put(static_cast<std::uint8_t>(-sum), ignored);
    text += "\r\n";
  }
  return text + ":00000001FF\r\n";
}

TEST(BurnScenario, LoadBurnVerifyReadBackAndSave) {
  test::TestMachine t(/*withPort=*/false);
  auto programmer = std::make_unique<SimulatedProgrammer>(t.clock, SimulatorOptions{});
  const SimulatedProgrammer& device = *programmer;
  t.ports.set(0, std::make_unique<Uart8250>(std::move(programmer)));

  std::vector<std::uint8_t> image(65536);
  std::mt19937 random(5136);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  t.writeFile("ROM.HEX", intelHex(image));

  t.type(" ");                   // banner
  t.type("T\rA13\r");            // 27513, 64 KiB: the window becomes 0000/0000/0000
  t.type("L\rI\r0\rrom.hex\r");  // Intel HEX, base 0000, found ignoring case
  t.type("W\r");
  ASSERT_EQ(t.runProgram(), kScriptEndStatus);
  EXPECT_EQ(t.trimmedRow(23), "                    ...  WRITE OK  ...") << t.picture();
  ASSERT_NE(device.eprom(1), nullptr);

  t.type("V\r");
  t.run([](Machine& m) { EnterEpromMode(m); });
  EXPECT_EQ(t.trimmedRow(23), "                    ...  VERIFY OK  ...") << t.picture();

  t.type("A\r8000\r8000\r0\r");  // the upper half of the chip into buffer 0000
  t.type("R\r");
  t.run([](Machine& m) { EnterEpromMode(m); });
  EXPECT_EQ(t.trimmedRow(23), "                    ...  READ OK  ...") << t.picture();
  unsigned sum = 0;
  for (std::size_t i = 0x8000; i < 0x10000; ++i) sum += image[i];
  char checksum[32];
  std::snprintf(checksum, sizeof checksum, "ROM check-sum :%04X", sum & 0xFFFF);
  EXPECT_EQ(t.trimmedRow(24), std::string(20, ' ') + checksum);

  t.type("S\rB\r0\r8000\rHALF.BIN\r");
  t.run([](Machine& m) { EnterEpromMode(m); });
  EXPECT_EQ(t.trimmedRow(23), "") << t.picture();
  const auto saved = t.readFile("HALF.BIN");
  ASSERT_EQ(saved.size(), 0x8000u);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image.begin() + 0x8000));
}

}  // namespace
}  // namespace kv
