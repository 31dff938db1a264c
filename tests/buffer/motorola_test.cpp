// Motorola S-records for the buffer, through the L command: S1 and S2 records land by their
// 16-bit address less the base, S8 and S9 end the load, every other type is refused, and a
// load stops with the messages the Intel HEX reader shares.
#include "buffer/motorola.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "buffer/hex_fixture.hpp"
#include "console/console.hpp"

namespace kv {
namespace {

using test::BufferDifference;
using test::BufferWith;
using test::Bytes;
using test::LoadText;
using test::MessageAt23;
using test::TestMachine;

const std::string kDataError = "Data error or format mismatch";
const std::string kUnderflow = "Load address underflow";

using test::SRecord;

// Consecutive values show how far a cut record got: of 16 bytes from 40 on, the eight stored at
// FFF8 to FFFF must be 40 to 47.
Bytes Ascending(std::uint8_t first, std::size_t n) {
  Bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

using test::TextLoadCase;

// An S1 count takes in two address bytes, the data and the checksum, so 13h (19) leaves 16 data
// bytes and 3 is the least it can be; S2 has three address bytes and needs at least 4. The records
// with smaller counts have correct checksums, so the count alone gets them refused. Addresses use
// their low 16 bits: 01C000 less base C000 is 0000, and 020FFF lies below base 1000 because 0FFF
// does.
TEST(SRecordReader, RecordsLandByAddressLessBaseAndTheLoadStopsAsTheRecordsSay) {
  // The checksum is the complement of the sum of count and address: 03+00+00 gives FC. One case
  // ends with FF in its place and still loads without a message, because reading stops at the
  // type.
  const std::string s9 = "S9030000FC\r\n";
  // Each case gives its name, the base, the file text, the blocks expected in the buffer and the
  // message, where an empty one means a quiet end. Blocks next to an error message are what was
  // stored before the stop. The bytes of a record go to the buffer before its checksum is
  // compared: 06+00+40+01+02+03 is 4C and calls for B3, so the 00 in the file stops the load with
  // 1, 2, 3 already at 0040.
  const TextLoadCase cases[] = {
      {"S1 with count 13h carries 16 bytes",
       0,
       "S1130000000102030405060708090A0B0C0D0E0F74\r\n" + s9,
       {{0x0000, Ascending(0, 16)}},
       ""},
      {"S2 at 01C000 with base C000 lands at 0000: the top address byte is not used",
       0xC000,
       SRecord('2', 0x01C000, {0xDE, 0xAD}) + "\r\n" + SRecord('2', 0xFFC010, {0xBE}) + "\r\n" +
           SRecord('8', 0, {}) + "\r\n",
       {{0x0000, {0xDE, 0xAD}}, {0x0010, {0xBE}}},
       ""},
      {"LF line ends, text between records, records on one line",
       0x0100,
       "; image\n" + SRecord('1', 0x0110, {1, 2}) + " more\n\n" + SRecord('1', 0x0112, {3}) +
           SRecord('1', 0x0113, {4}) + "\n" + s9,
       {{0x0010, {1, 2, 3, 4}}},
       ""},
      {"S9 ends the load: records behind it are not read, its checksum is not examined",
       0,
       SRecord('1', 0x20, {5}) + "\r\nS9030000FF\r\n" + SRecord('1', 0x21, {6}) + "\r\nS0",
       {{0x20, {5}}},
       ""},
      {"S9 at the very end of the file, with nothing behind its type",
       0,
       SRecord('1', 0x20, {5}) + "\r\nS9",
       {{0x20, {5}}},
       ""},
      {"S8 ends the load too", 0, SRecord('1', 0x20, {5}) + "\nS804000000FB\n", {{0x20, {5}}}, ""},
      {"an S0 header is refused before anything is stored",
       0,
       "S00600004844521B\r\n" + SRecord('1', 0x20, {5}) + "\r\n" + s9,
       {},
       kDataError},
      {"S3 data is refused, with what came before kept",
       0,
       SRecord('1', 0x20, {5}) + "\r\n" + SRecord('3', 0x30, {6}) + "\r\n" + s9,
       {{0x20, {5}}},
       kDataError},
      {"an S5 count record is refused",
       0,
       SRecord('1', 0x20, {5}) + "\r\nS5030001FB\r\n" + s9,
       {{0x20, {5}}},
       kDataError},
      {"an S7 end record is refused", 0, SRecord('7', 0, {}) + "\r\n", {}, kDataError},
      {"S4 and S6 are refused", 0, "S4030000FC\r\n" + s9, {}, kDataError},
      {"a letter behind the S is no type", 0, "; Start\r\n" + s9, {}, kDataError},
      {"no S8 or S9",
       0,
       SRecord('1', 0x20, {5, 6}) + "\r\n" + SRecord('2', 0x30, {7}) + "\r\n",
       {{0x20, {5, 6}}, {0x30, {7}}},
       kDataError},
      {"the file ends right after an S", 0, "S", {}, kDataError},
      {"an address below the base is refused even without data",
       0x1000,
       SRecord('1', 0x1000, {1}) + "\r\n" + SRecord('1', 0x0FFF, {}) + "\r\n" + s9,
       {{0x0000, {1}}},
       kUnderflow},
      {"an S2 address below the base by its low 16 bits alone",
       0x1000,
       SRecord('2', 0x020FFF, {1}) + "\r\n" + s9,
       {},
       kUnderflow},
      {"a record with data at the base is not below it",
       0x1000,
       SRecord('1', 0x1000, {}) + SRecord('1', 0x1000, {9}) + "\r\n" + s9,
       {{0x0000, {9}}},
       ""},
      {"a record reaching past FFFF stores up to FFFF and ends quietly",
       0,
       SRecord('1', 0xFFF8, Ascending(0x40, 16)) + "\r\n" + SRecord('1', 0, {1}) + "\r\n",
       {{0xFFF8, Ascending(0x40, 8)}},
       ""},
      {"a wrong checksum stops after the record's bytes are stored",
       0,
       "S106004001020300\r\n" + SRecord('1', 0x50, {9}) + "\r\n" + s9,
       {{0x40, {1, 2, 3}}},
       kDataError},
      {"S1 with count 03 holds no data and is taken",
       0,
       "S1030100FB\r\n" + SRecord('1', 0x101, {4}) + "\r\n" + s9,
       {{0x101, {4}}},
       ""},
      {"S1 with count 02 cannot hold its address and checksum",
       0,
       "S1020100FC\r\n" + s9,
       {},
       kDataError},
      {"S1 with count 01", 0, "S10101FD\r\n" + s9, {}, kDataError},
      {"S1 with count 00", 0, "S100FF\r\n" + s9, {}, kDataError},
      {"S2 with count 03", 0, "S2030100FB\r\n" + s9, {}, kDataError},
  };
  test::ExpectTextLoads('M', cases);
}

TEST(SRecordReader, ManyRecordsAcrossTheFileRecordsLoadWhole) {
  std::string text;
  DeviceBuffer expected = BufferWith({});
  // The data lengths run from 1 to 30 bytes, so the text lines differ in length and the file
  // layer's record ends fall at changing places within them.
  for (unsigned r = 0; r < 200; ++r) {
    const Bytes data = test::Noise(1 + r % 30, r + 11);
    // Each record has a slot of 32 bytes and fills at most 30, so none overlaps the next and the
    // gaps must stay untouched. The last one starts at 38E0, well inside the buffer.
    const auto address = static_cast<std::uint16_t>(0x2000 + r * 32);
    // Odd records are S1 and even ones S2. The S2 addresses carry 05 in the top byte, as in 052000
    // for the first, which must still land at 2000.
    text += SRecord(r % 2 ? '1' : '2', address + (r % 2 ? 0 : 0x050000u), data) + "\r\n";
    std::copy(data.begin(), data.end(), expected.begin() + address);
  }
  // Without an end record the load would store the same bytes but finish with the data error
  // message.
  text += "S9030000FC\r\n";
  TestMachine t;
  ASSERT_TRUE(LoadText(t, 'M', 0, text));
  EXPECT_EQ(BufferDifference(t.m().deviceBuffer, expected), "");
  EXPECT_EQ(MessageAt23(t), "");
}

}  // namespace
}  // namespace kv
