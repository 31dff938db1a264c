// Any keys: the terminal key decoder on broken, overlong and absurd escape sequences, and the
// file-name entry, the hexadecimal field and the format menu on random key bytes typed at any
// place on the screen. Nothing crashes, every decoded key is a PC key byte, and every prompt
// shows exactly what it stores.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "platform/terminal/key_decoder.hpp"
#include "robustness/mutator.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::robust {
namespace {

Bytes Ops(std::string_view text) {
  return ToBytes(text);
}

// Sequences that broke, or could break, a decoder: numbers past the range of an int, minus
// signs, parameters longer than the decoder keeps, and sequences cut off by other keys.
TEST(KeyInputRobustness, AbsurdEscapeSequences) {
  const std::vector<std::string> cases = {
      "\x1b[1;-2147483648A",  // the modifier minus one overflowed an int
      "\x1b[-2147483648~",
      "\x1b[1;2147483647A",
      "\x1b[2147483647;2147483647~",
      "\x1b[99999999999999999999A",
      "\x1b[" + std::string(100, '9') + "~",
      "\x1b[" + std::string(20, ';') + "A",
      "\x1b[1;-1A",
      "\x1b[-1;5D",
      "\x1b[1;0A",
      "\x1bO-5P",
      "\x1b[5\x1b[6~",
      "\x1b[1;5\xF1",  // cut off by the end of input
      "\x1b\x1b\x1b[",
      "\x1b[\xF0\x05",  // cut off by a curses key
      "\x1b[1;5\xF2"
      "A",  // cleared in the middle
  };
  for (const std::string& ops : cases) EXPECT_EQ(CheckKeyDecoder(Ops(ops)), "") << Printable(ops);

  // The overflowing modifier means no key at all.
  KeyDecoder decoder;
  for (char c : std::string_view("\x1b[1;-2147483648A"))
    decoder.feedChar(static_cast<unsigned char>(c));
  EXPECT_FALSE(decoder.next().has_value());
}

TEST(KeyInputRobustness, RandomKeyStreamsIntoTheDecoder) {
  const std::vector<std::string> pieces = {"\x1b",
                                           "[",
                                           "O",
                                           ";",
                                           "~",
                                           "^",
                                           "$",
                                           "@",
                                           "-",
                                           "1",
                                           "5",
                                           "2147483648",
                                           "A",
                                           "D",
                                           "P",
                                           "M",
                                           "j",
                                           "\r",
                                           "\n",
                                           "\x7f",
                                           "\x08",
                                           "\x01",
                                           std::string(1, '\0'),
                                           "\xF1",
                                           "\xF2",
                                           "\x80",
                                           "\xE9",
                                           "z",
                                           " ",
                                           "?"};
  Mutator mu(0xDEC0);
  for (int i = 0; i < 2000; ++i) {
    Bytes ops;
    for (unsigned n = mu.pick(1, 24); n > 0; --n) {
      if (mu.chance(10)) {
        const std::uint8_t op = static_cast<std::uint8_t>(mu.pick(0xF0, 0xF4));
        ops.push_back(op);
        for (int a = 0; a < 3; ++a) ops.push_back(mu.byte());
      } else {
        const std::string& piece = pieces[mu.pick(0, pieces.size() - 1)];
        ops.insert(ops.end(), piece.begin(), piece.end());
      }
    }
    ASSERT_EQ(CheckKeyDecoder(ops), "") << "iteration " << i;
  }
}

// Key bytes as a user (or a cat on the keyboard) might type them, with Enter and Esc rare
// enough that the prompt sees most of them.
std::string RandomKeys(Mutator& mu, std::string_view alphabet) {
  std::string keys;
  for (unsigned n = mu.pick(0, 30); n > 0; --n) {
    const unsigned roll = mu.pick(1, 100);
    if (roll <= 5) {
      keys += '\r';
    } else if (roll <= 7) {
      keys += '\x1b';
    } else if (roll <= 15) {
      keys += '\x08';
    } else if (roll <= 20) {
      keys += '\0';
      keys += static_cast<char>(mu.byte());
    } else if (roll <= 25) {
      keys += static_cast<char>(mu.byte());
    } else {
      keys += alphabet[mu.pick(0, alphabet.size() - 1)];
    }
  }
  if (mu.chance(80)) keys += '\r';
  return keys;
}

CursorPos SomePlace(Mutator& mu) {
  if (mu.chance(60)) return {static_cast<int>(mu.pick(0, 3)), 15};
  return {static_cast<int>(mu.pick(0, 24)), static_cast<int>(mu.pick(0, 79))};
}

TEST(KeyInputRobustness, FileNameEntryOnRandomKeys) {
  Mutator mu(0xF11E);
  for (int i = 0; i < 2000; ++i) {
    const std::string keys = RandomKeys(mu, "AbCdEfz0189::..:.xY");
    ASSERT_EQ(CheckFileNamePrompt(keys, SomePlace(mu)), "") << "iteration " << i;
  }
}

TEST(KeyInputRobustness, HexFieldOnRandomKeys) {
  Mutator mu(0x4E8);
  for (int i = 0; i < 2000; ++i) {
    const std::string keys = RandomKeys(mu, "0123456789ABCDEFabcdefgG ");
    ASSERT_EQ(CheckHexField(keys, SomePlace(mu)), "") << "iteration " << i;
  }
}

TEST(KeyInputRobustness, FormatMenuOnRandomKeys) {
  Mutator mu(0xF0A);
  for (int i = 0; i < 1500; ++i) {
    const std::string keys = RandomKeys(mu, "IMBJHimbjhX");
    const auto action = mu.chance(50) ? FileAction::Load : FileAction::Save;
    const std::uint8_t mode = mu.chance(45) ? 1 : mu.chance(90) ? 0 : mu.byte();
    ASSERT_EQ(CheckFormatMenu(keys, mode, action), "") << "iteration " << i;
  }
}

}  // namespace
}  // namespace kv::robust
