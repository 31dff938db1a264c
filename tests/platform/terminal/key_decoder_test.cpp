// The terminal's keys as PC key bytes: curses key codes, typed characters and escape sequences
// that the curses library left undecoded.
#include "platform/terminal/key_decoder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#define NCURSES_NOMACROS
#include <curses.h>

namespace kv {
namespace {

// One thing the terminal delivers: a curses key code, or a typed character.
struct Code {
  int value;
};
using Input = std::variant<Code, char32_t>;

std::string describe(const std::vector<Input>& inputs) {
  std::string text;
  for (const Input& in : inputs) {
    if (!text.empty()) text += ' ';
    if (auto* code = std::get_if<Code>(&in)) {
      const char* name = keyname(code->value);
      text += name ? name : "key " + std::to_string(code->value);
    } else {
      const char32_t ch = std::get<char32_t>(in);
      if (ch >= 0x21 && ch < 0x7F)
        text += static_cast<char>(ch);
      else
        text += "U+" + std::to_string(static_cast<unsigned>(ch));
    }
  }
  return text;
}

std::vector<Input> chars(std::u32string_view text) {
  return std::vector<Input>(text.begin(), text.end());
}

// Feeds everything as one batch of input and reads the key bytes that come out.
std::string decode(KeyDecoder& decoder, const std::vector<Input>& inputs) {
  for (const Input& in : inputs) {
    if (auto* code = std::get_if<Code>(&in))
      decoder.feedKey(code->value);
    else
      decoder.feedChar(std::get<char32_t>(in));
  }
  decoder.endOfInput();
  std::string out;
  while (auto byte = decoder.next()) out.push_back(static_cast<char>(*byte));
  return out;
}

struct Case {
  std::vector<Input> input;
  std::string expected;
};

void checkAll(KeyDecoder& decoder, const std::vector<Case>& cases) {
  for (const Case& c : cases) {
    EXPECT_EQ(decode(decoder, c.input), c.expected) << "input: " << describe(c.input);
    EXPECT_TRUE(decoder.empty());
  }
}

std::string ext(char scan) {
  return std::string{'\0', scan};
}

TEST(KeyDecoder, TypedCharacters) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {chars(U"a"), "a"},
                        {chars(U"Z9 ~"), "Z9 ~"},
                        {chars(U"\r"), "\r"},      // Enter (raw mode, no CR mapping)
                        {chars(U"\n"), "\r"},      // LF is Enter too
                        {chars(U"\x7f"), "\x08"},  // DEL from the Backspace key
                        {chars(U"\x08"), "\x08"},  // Ctrl-H
                        {chars(U"\x01\x03\x1a"), "\x01\x03\x1a"},  // Ctrl-A, Ctrl-C, Ctrl-Z
                        {chars(U"\t"), "\t"},
                        {{char32_t{0}}, ""},  // Ctrl-Space would read as an extended key
                        {chars(U"é"), ""},    // non-ASCII is dropped
                        {chars(U"a€b"), "ab"},
                        {{char32_t{0x10FFFF}}, ""},
                    });
}

TEST(KeyDecoder, CursesKeyCodes) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {{Code{KEY_ENTER}}, "\r"},
                        {{Code{KEY_BACKSPACE}}, "\x08"},
                        {{Code{KEY_UP}}, ext(0x48)},
                        {{Code{KEY_DOWN}}, ext(0x50)},
                        {{Code{KEY_LEFT}}, ext(0x4B)},
                        {{Code{KEY_RIGHT}}, ext(0x4D)},
                        {{Code{KEY_HOME}}, ext(0x47)},
                        {{Code{KEY_END}}, ext(0x4F)},
                        {{Code{KEY_PPAGE}}, ext(0x49)},
                        {{Code{KEY_NPAGE}}, ext(0x51)},
                        {{Code{KEY_IC}}, ext(0x52)},
                        {{Code{KEY_DC}}, ext(0x53)},
                        {{Code{KEY_F(1)}}, ext(0x3B)},
                        {{Code{KEY_F(10)}}, ext(0x44)},
                        {{Code{KEY_A1}}, ext(0x47)},
                        {{Code{KEY_C3}}, ext(0x51)},
                        {{Code{KEY_SLEFT}}, ext(0x4B)},
                        {{Code{KEY_F(11)}}, ""},
                        {{Code{KEY_RESIZE}}, ""},
                        {{Code{KEY_MOUSE}}, ""},
                        {{Code{KEY_B2}}, ""},
                        {{Code{KEY_UP}, Code{KEY_UP}, char32_t{'x'}}, ext(0x48) + ext(0x48) + "x"},
                    });
}

TEST(KeyDecoder, NamedKeysOnlyOnceBound) {
  KeyDecoder decoder;
  constexpr int kCtrlLeftCode = 545;  // what ncurses typically assigns; any code will do
  EXPECT_EQ(decode(decoder, {Code{kCtrlLeftCode}}), "");
  decoder.bindNamedKey("kLFT5", kCtrlLeftCode);
  decoder.bindNamedKey("kRIT5", 560);
  decoder.bindNamedKey("kHOM5", 535);
  decoder.bindNamedKey("kEND5", 530);
  decoder.bindNamedKey("kPRV5", 555);
  decoder.bindNamedKey("kNXT5", 550);
  decoder.bindNamedKey("kXYZ5", 600);  // not a key the program reads
  checkAll(decoder, {
                        {{Code{kCtrlLeftCode}}, ext(0x73)},
                        {{Code{560}}, ext(0x74)},
                        {{Code{535}}, ext(0x77)},
                        {{Code{530}}, ext(0x75)},
                        {{Code{555}}, ext(static_cast<char>(0x84))},
                        {{Code{550}}, ext(0x76)},
                        {{Code{600}}, ""},
                    });
  // Every name the decoder asks the terminal for is one it can bind.
  for (std::string_view name : KeyDecoder::namedKeys()) {
    KeyDecoder fresh;
    fresh.bindNamedKey(name, 700);
    EXPECT_EQ(decode(fresh, {Code{700}}).size(), 2u) << name;
  }
}

TEST(KeyDecoder, EscapeSequencesTheLibraryLeftUndecoded) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {chars(U"\x1b[A"), ext(0x48)},
                        {chars(U"\x1bOB"), ext(0x50)},
                        {chars(U"\x1b[1;5D"), ext(0x73)},  // Ctrl+Left, xterm
                        {chars(U"\x1b[1;5C"), ext(0x74)},
                        {chars(U"\x1b[1;5H"), ext(0x77)},
                        {chars(U"\x1b[1;5F"), ext(0x75)},
                        {chars(U"\x1b[5;5~"), ext(static_cast<char>(0x84))},
                        {chars(U"\x1b[6;5~"), ext(0x76)},
                        {chars(U"\x1b[1;6D"), ext(0x73)},  // Ctrl+Shift counts as Ctrl
                        {chars(U"\x1b[1;2D"), ext(0x4B)},  // Shift alone is the plain key
                        {chars(U"\x1b[1;3D"), ""},         // Alt+Left
                        {chars(U"\x1b[1;5A"), ""},         // Ctrl+Up is no key of the program
                        {chars(U"\x1b[5D"), ext(0x73)},    // old xterm
                        {chars(U"\x1bOd"), ext(0x73)},     // rxvt
                        {chars(U"\x1b[7^"), ext(0x77)},    // rxvt Ctrl+Home
                        {chars(U"\x1b[1~"), ext(0x47)},
                        {chars(U"\x1b[4~"), ext(0x4F)},
                        {chars(U"\x1b[2~"), ext(0x52)},
                        {chars(U"\x1b[3~"), ext(0x53)},
                        {chars(U"\x1b[11~"), ext(0x3B)},
                        {chars(U"\x1b[21~"), ext(0x44)},
                        {chars(U"\x1bOP"), ext(0x3B)},
                        {chars(U"\x1b[1;2P"), ""},   // Shift-F1 is another key on the PC
                        {chars(U"\x1b[23~"), ""},    // F11
                        {chars(U"\x1bOM"), "\r"},    // keypad Enter
                        {chars(U"\x1bOq"), "1"},     // keypad digit
                        {chars(U"\x1b[?1;2c"), ""},  // a terminal's report, not a key
                        {chars(U"\x1b[200~"), ""},
                        {chars(U"\x1b[1;99999999999D"), ""},
                        {chars(U"\x1b[1;1;1;1;1;1;1;1;1;1;1;1;1;1D"), ""},  // too long: dropped
                        {chars(U"\x1b[A\x1b[B"), ext(0x48) + ext(0x50)},
                    });
}

TEST(KeyDecoder, EscKeyAndBrokenSequences) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {chars(U"\x1b"), "\x1b"},
                        {chars(U"\x1b\t"), "\x1b\t"},  // a control key with no Alt form
                        {chars(U"\x1b\x03"), "\x1b\x03"},
                        {chars(U"\x1b"
                               U"é"),
                         "\x1b"},
                        {chars(U"\x1b["), ""},       // Alt-[, no key of the PC's
                        {chars(U"\x1b[1;"), ""},     // the start of a sequence: dropped
                        {chars(U"\x1b[1\r"), "\r"},  // broken off by a control key
                        {chars(U"\x1b[1\x1b[B"), ext(0x50)},
                        {chars(U"\x1b[1é"), ""},
                        {{char32_t{0x1b}, Code{KEY_UP}}, '\x1b' + ext(0x48)},
                        // rxvt's Alt+Up: what curses makes of it (the line above), not Alt+Esc
                        // and two typed characters
                        {chars(U"\x1b\x1b[A"), '\x1b' + ext(0x48)},
                        {chars(U"\x1b\x1bOB"), '\x1b' + ext(0x50)},
                    });
}

// Alt with Enter, Backspace and Esc: ESC and the key's control character in one burst. On the
// PC these are extended keys too, so a prompt ignores them instead of taking an Esc that
// cancels it and then the key.
TEST(KeyDecoder, AltWithEnterBackspaceAndEscAreExtendedKeys) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {chars(U"\x1b\r"), ext(0x1C)},
                        {chars(U"\x1b\n"), ext(0x1C)},
                        {{char32_t{0x1b}, Code{KEY_ENTER}}, ext(0x1C)},
                        {chars(U"\x1b\x7f"), ext(0x0E)},
                        {chars(U"\x1b\x08"), ext(0x0E)},
                        {{char32_t{0x1b}, Code{KEY_BACKSPACE}}, ext(0x0E)},
                        {chars(U"\x1b\x1b"), ext(0x01)},
                        {chars(U"\x1b\x1b\x1b"), ext(0x01) + "\x1b"},  // Alt+Esc, then Esc
                        {chars(U"\x1b\x1b\x1b\x1b"), ext(0x01) + ext(0x01)},
                        {chars(U"\x1b\x1b"
                               U"a"),
                         ext(0x01) + "a"},
                        {chars(U"\x1b\x1b\r"), ext(0x01) + "\r"},
                        {chars(U"a\x1b\rb"), 'a' + ext(0x1C) + "b"},
                        {{char32_t{0x1b}, char32_t{0x1b}, Code{KEY_UP}}, ext(0x01) + ext(0x48)},
                    });
}

// Alt and a key reach the program as ESC and the key in one burst; on the PC they are extended
// keys, 00h and the scan code of the key's position.
TEST(KeyDecoder, AltCombinationsAreExtendedKeys) {
  KeyDecoder decoder;
  checkAll(decoder, {
                        {chars(U"\x1b"
                               U"q"),
                         ext(0x10)},
                        {chars(U"\x1b"
                               U"p"),
                         ext(0x19)},
                        {chars(U"\x1b"
                               U"a"),
                         ext(0x1E)},
                        {chars(U"\x1b"
                               U"A"),
                         ext(0x1E)},  // Shift makes no difference
                        {chars(U"\x1b"
                               U"c"),
                         ext(0x2E)},
                        {chars(U"\x1b"
                               U"l"),
                         ext(0x26)},
                        {chars(U"\x1b"
                               U"w"),
                         ext(0x11)},
                        {chars(U"\x1b"
                               U"z"),
                         ext(0x2C)},
                        {chars(U"\x1b"
                               U"M"),
                         ext(0x32)},
                        {chars(U"\x1b"
                               U"1"),
                         ext(0x78)},
                        {chars(U"\x1b"
                               U"0"),
                         ext(static_cast<char>(0x81))},
                        {chars(U"\x1b"
                               U"-"),
                         ext(static_cast<char>(0x82))},
                        {chars(U"\x1b"
                               U"="),
                         ext(static_cast<char>(0x83))},
                        {chars(U"\x1b"
                               U"O"),
                         ext(0x18)},  // Alt-O, not the start of a sequence
                        {chars(U"\x1b"
                               U"/"),
                         ""},  // an Alt combination without a scan code
                        {chars(U"\x1b"
                               U" "),
                         ""},
                        {chars(U"\x1b"
                               U"cx"),
                         ext(0x2E) + "x"},
                        {chars(U"a\x1b"
                               U"ab"),
                         'a' + ext(0x1E) + "b"},
                    });
}

// Bytes as a terminal sends them, fed as one burst.
std::string decodeBytes(KeyDecoder& decoder, std::string_view bytes) {
  for (const char c : bytes) decoder.feedByte(static_cast<std::uint8_t>(c));
  decoder.endOfInput();
  std::string out;
  while (auto byte = decoder.next()) out.push_back(static_cast<char>(*byte));
  return out;
}

struct ByteCase {
  std::string_view bytes;
  std::string expected;
};

void checkBytes(KeyDecoder& decoder, const std::vector<ByteCase>& cases) {
  for (const ByteCase& c : cases) {
    EXPECT_EQ(decodeBytes(decoder, c.bytes), c.expected)
        << "bytes: " << testing::PrintToString(std::string(c.bytes));
    EXPECT_TRUE(decoder.empty());
    EXPECT_FALSE(decoder.inSequence());
  }
}

// A byte that neither begins nor continues valid UTF-8 is the Latin-1 character an 8-bit
// terminal means by it (which the keys, being ASCII, take nothing of) and never costs the keys
// after it.
TEST(KeyDecoder, AStrayByteIsLatin1AndTheKeysAfterItArrive) {
  KeyDecoder decoder;
  checkBytes(decoder, {
                          {"12\x80"
                           "34",
                           "1234"},
                          {"AB\xe9"
                           "CD.BIN",
                           "ABCD.BIN"},  // é from an ISO-8859-1 terminal
                          {"AB\xc3\xa9"
                           "CD",
                           "ABCD"},  // the same é in UTF-8
                          {"\xe2\x82\xac"
                           "1",
                           "1"},  // €
                          {"\xf0\x9f\x98\x80"
                           "2",
                           "2"},  // a character of four bytes
                          {"\xc0\xaf"
                           "3",
                           "3"},  // an overlong form
                          {"\xed\xa0\x80"
                           "4",
                           "4"},  // a surrogate
                          {"\xf4\x90\x80\x80"
                           "5",
                           "5"},  // beyond U+10FFFF
                          {"\xf0\x28"
                           "6",
                           "(6"},  // a lead byte broken off by ASCII: the ASCII counts
                          {"\xe2\x82\r", "\r"},
                          {"\xff\xfe\xbf"
                           "7",
                           "7"},
                          {"\x1b\xe9", "\x1b"},  // Esc, then é on its own
                          {"\x1b[\x80"
                           "A",
                           "A"},           // a sequence broken off by a stray byte
                          {"9\xc3", "9"},  // cut off at the end of the input
                      });
  // One stray byte every 16 digits of a long paste costs nothing but the stray bytes.
  std::string paste;
  std::string digits;
  for (int i = 0; i < 4096; ++i) {
    const char digit = static_cast<char>('0' + i % 10);
    paste += digit;
    digits += digit;
    if (i % 16 == 15) paste += static_cast<char>(0x80 + i % 64);
  }
  EXPECT_EQ(decodeBytes(decoder, paste), digits);
}

// A character cut between two reads waits for its rest, as an escape sequence does.
TEST(KeyDecoder, ACharacterCutBetweenReadsWaitsForItsRest) {
  KeyDecoder decoder;
  decoder.feedByte('a');
  decoder.feedByte(0xE2);
  decoder.feedByte(0x82);
  EXPECT_TRUE(decoder.inSequence());
  decoder.feedByte(0xAC);
  decoder.feedByte('b');
  EXPECT_FALSE(decoder.inSequence());
  decoder.endOfInput();
  EXPECT_EQ(decoder.next(), 'a');
  EXPECT_EQ(decoder.next(), 'b');
  EXPECT_EQ(decoder.next(), std::nullopt);
}

// Mouse reports that a terminal left in mouse mode sends on a click are no keys, whatever they
// carry; the keys after them arrive.
TEST(KeyDecoder, MouseReportsAreNoKeys) {
  KeyDecoder decoder;
  checkBytes(decoder, {
                          {"\x1b[M \"&9A", "9A"},  // X10
                          {"\x1b[M#\x7f\x7f"
                           "9A",
                           "9A"},  // X10 at column and row 95
                          {"\x1b[M \xe0\xff"
                           "9A",
                           "9A"},  // X10 beyond column 95
                          {"\x1b[M \xc3\xa9\xc2\xa0"
                           "9A",
                           "9A"},                                    // UTF-8 extended
                          {"\x1b[M`[[9A", "9A"},                     // a wheel at column and row 59
                          {"\x1b[32;10;20M9A", "9A"},                // urxvt
                          {"\x1b[<0;10;20M\x1b[<0;10;20m9A", "9A"},  // SGR
                          {"\x1b[M \"", ""},                         // cut off: nothing
                          {"\x1bOM", "\r"},                          // keypad Enter still
                      });
  decoder.feedByte(0x1B);
  decoder.feedByte('[');
  decoder.feedByte('M');
  decoder.feedByte(' ');
  EXPECT_TRUE(decoder.inSequence()) << "the rest of the report is awaited";
  decoder.feedByte('"');
  decoder.feedByte('&');
  EXPECT_FALSE(decoder.inSequence());
  EXPECT_TRUE(decoder.empty());
}

TEST(KeyDecoder, SequenceHeldUntilItsRestArrives) {
  KeyDecoder decoder;
  decoder.feedChar(0x1b);
  EXPECT_FALSE(decoder.inSequence());  // a lone ESC may well be the Esc key
  decoder.feedChar('[');
  decoder.feedChar('1');
  EXPECT_TRUE(decoder.inSequence());
  EXPECT_TRUE(decoder.empty());
  // The rest arrives in the next read.
  decoder.feedChar(';');
  decoder.feedChar('5');
  decoder.feedChar('D');
  EXPECT_FALSE(decoder.inSequence());
  EXPECT_EQ(decoder.next(), 0x00);
  EXPECT_EQ(decoder.next(), 0x73);
  EXPECT_EQ(decoder.next(), std::nullopt);
}

TEST(KeyDecoder, ClearForgetsSecondByteAndPartialSequence) {
  KeyDecoder decoder;
  decoder.feedKey(KEY_UP);
  EXPECT_EQ(decoder.next(), 0x00);
  decoder.feedChar(0x1b);
  decoder.feedChar('[');
  decoder.clear();
  EXPECT_TRUE(decoder.empty());
  EXPECT_FALSE(decoder.inSequence());
  decoder.feedChar('B');  // no longer the end of "ESC [ B"
  EXPECT_EQ(decoder.next(), 'B');
}

}  // namespace
}  // namespace kv
