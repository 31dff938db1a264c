// Whole sessions on random keys: menus, file commands, option screens, type selection, the
// programming window and device operations against a programmer that sends anything. Every
// session ends with a confirmed exit, the break key or the end of its keys.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/mutator.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::robust {
namespace {

// Keys that reach far into the program: the command letters of both menus, answers, file
// names, digits and letters for the prompts, and the keys that move or cancel.
std::string SessionKeys(Mutator& mu) {
  const std::vector<std::string> pieces = {"R",
                                           "W",
                                           "V",
                                           "B",
                                           "C",
                                           "Z",
                                           "L",
                                           "S",
                                           "E",
                                           "P",
                                           "A",
                                           "O",
                                           "T",
                                           "I",
                                           "M",
                                           "X",
                                           "\r",
                                           "\r",
                                           "\r",
                                           "\x1b",
                                           "\x08",
                                           "Y",
                                           "N",
                                           "A.HEX",
                                           "B.BIN",
                                           "C.S19",
                                           "D.JED",
                                           "0000",
                                           "C000",
                                           "FFFF",
                                           "0100",
                                           "A8",
                                           "B2",
                                           "I",
                                           "J",
                                           "H",
                                           "Q",
                                           std::string("\0\x48", 2),
                                           std::string("\0\x50", 2),
                                           std::string("\0\x4b", 2),
                                           "\x03"};
  std::string keys = "\r";  // past the banner
  for (unsigned n = mu.pick(1, 40); n > 0; --n) {
    if (mu.chance(5))
      keys += static_cast<char>(mu.byte());
    else
      keys += pieces[mu.pick(0, pieces.size() - 2)];  // the break key only below
  }
  if (mu.chance(3)) keys += "\x03";
  return keys;
}

TEST(SessionRobustness, RandomSessions) {
  Mutator mu(0x5E55);
  for (int i = 0; i < 60; ++i) {
    SessionCase c;
    c.keys = SessionKeys(mu);
    if (mu.chance(30)) {
      Bytes file(kSettingsSize);
      for (auto& b : file) b = mu.chance(50) ? mu.byte() : static_cast<std::uint8_t>(mu.pick(0, 3));
      c.settingsFile = WithSettingsChecksum(file);
    }
    const std::string reply = LinkRecordText(0, 0, std::vector<std::uint8_t>{0, 0, 0x34, 0x12});
    for (unsigned n = mu.pick(0, 3); n > 0; --n)
      c.toPc += mu.chance(50) ? reply : std::string(mu.pick(1, 30), static_cast<char>(mu.byte()));
    c.end = std::array{LineEnd::Unplugged, LineEnd::Silent, LineEnd::NeverReady}[mu.pick(0, 2)];
    ASSERT_EQ(CheckSession(c), "") << "iteration " << i;
  }
}

}  // namespace
}  // namespace kv::robust
