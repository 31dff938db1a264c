// Whatever the programmer sends, through the real driver and record layer: damaged replies
// and data records, noise, hostile streams and a handshake that goes wrong. Every exchange
// ends, with a known status and a known report, writes nothing outside the window of its data
// area, and, where the stream is clean enough to predict, ends exactly as a reference reading
// of the records says.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "robustness/mutator.hpp"
#include "testkit/robust_checks.hpp"

namespace kv::robust {
namespace {

using namespace std::chrono_literals;

std::string Reply(bool pal, std::uint8_t result, Mutator& mu) {
  if (pal) {
    const std::vector<std::uint8_t> data = {result, mu.byte(), mu.byte(), mu.byte(), mu.byte()};
    return LinkRecordText(0x00, 0x0000, data);
  }
  const std::vector<std::uint8_t> data = {result, mu.byte(), mu.byte(), mu.byte()};
  return LinkRecordText(0x00, 0x0000, data);
}

std::uint8_t SomeResult(Mutator& mu) {
  constexpr std::array<std::uint8_t, 8> kResults = {0x00, 0x00, 0x00, 0xFF, 0xFE, 0xFB, 0x42, 0x00};
  return kResults[mu.pick(0, kResults.size() - 1)];
}

// Characters the programmer may send between records.
std::string Noise(Mutator& mu) {
  switch (mu.pick(0, 5)) {
    case 0:
      return "\r\n";
    case 1: {
      std::string junk(mu.pick(1, 20), ' ');
      for (char& c : junk) c = static_cast<char>(mu.pick(0x20, 0x39));  // no colon
      return junk;
    }
    default:
      return "";
  }
}

// A READ as the programmer answers it: the reply and, after a success, `total` bytes in data
// records of up to 128 bytes (now and then an empty or a short one) and the end record.
std::string ReadStream(bool pal, std::uint32_t total, Mutator& mu) {
  const std::uint8_t result = SomeResult(mu);
  std::string stream = Noise(mu) + Reply(pal, result, mu);
  if (result != 0x00) return stream;
  std::uint16_t address = 0;
  while (total > 0) {
    std::uint32_t n = std::min<std::uint32_t>(total, 128);
    if (mu.chance(10)) n = mu.pick(0, n);
    std::vector<std::uint8_t> data(n);
    for (auto& b : data) b = mu.byte();
    stream += Noise(mu) + LinkRecordText(0x00, address, data);
    address = static_cast<std::uint16_t>(address + n);
    total -= n;
  }
  return stream + Noise(mu) + ":00000001FF";
}

// Makes the checksum of every complete record right again.
void FixRecordChecksums(Bytes& text) {
  auto isDigit = [](std::uint8_t c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'); };
  auto digit = [](std::uint8_t c) { return c <= '9' ? c - '0' : c - 'A' + 10; };
  constexpr std::string_view kDigits = "0123456789ABCDEF";
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != ':') continue;
    std::size_t end = i + 1;
    while (end < text.size() && isDigit(text[end])) ++end;
    const std::size_t pairs = (end - i - 1) / 2;
    if (pairs < 5) continue;
    unsigned sum = 0;
    for (std::size_t p = 0; p + 1 < pairs; ++p)
      sum += digit(text[i + 1 + 2 * p]) * 16 + digit(text[i + 2 + 2 * p]);
    const unsigned checksum = (0x100 - (sum & 0xFF)) & 0xFF;
    text[i + 2 * pairs - 1] = static_cast<std::uint8_t>(kDigits[checksum >> 4]);
    text[i + 2 * pairs] = static_cast<std::uint8_t>(kDigits[checksum & 15]);
  }
}

// Every character of a hunt redraws the status row, so long lines cost more here than in a
// file; a few hundred characters show the same.
std::string Damaged(const std::string& stream, Mutator& mu) {
  mu.longestLine = 600;
  if (mu.chance(15)) return stream;
  const Bytes damaged = mu.mutate(ToBytes(stream), 3, FixRecordChecksums);
  return std::string(damaged.begin(), damaged.end());
}

LineEnd SomeEnd(Mutator& mu) {
  constexpr std::array<LineEnd, 3> kEnds = {LineEnd::Unplugged, LineEnd::Silent,
                                            LineEnd::NeverReady};
  return kEnds[mu.pick(0, 2)];
}

// Mostly a clean line, so that the reference applies; sometimes a line that goes wrong, or a
// user who presses Esc.
void SomeTrouble(LinkCase& c, Mutator& mu) {
  if (mu.chance(25))
    c.faults = {static_cast<std::uint32_t>(mu.pick(1, 1u << 30)),
                static_cast<std::uint8_t>(mu.chance(30) ? 255 : mu.pick(1, 40))};
  if (mu.chance(10)) c.escAfter = Duration{mu.pick(0, 3'000'000)};
}

TEST(LinkInputRobustness, DamagedReplies) {
  Mutator mu(0x2E9);
  for (int i = 0; i < 700; ++i) {
    LinkCase c;
    c.settings.WorkMode = mu.chance(45) ? 1 : mu.chance(90) ? 0 : mu.byte();
    // A reply of the other mode's form now and then.
    const bool palForm = mu.chance(85) ? c.settings.WorkMode == 1 : c.settings.WorkMode != 1;
    c.toPc = Damaged(Noise(mu) + Reply(palForm, SomeResult(mu), mu) + Noise(mu), mu);
    c.end = SomeEnd(mu);
    SomeTrouble(c, mu);
    const std::string failure = CheckReceiveReply(c);
    ASSERT_EQ(failure, "") << "iteration " << i;
  }
}

TEST(LinkInputRobustness, DamagedReadsInBothModes) {
  Mutator mu(0x4EAD);
  for (int i = 0; i < 200; ++i) {
    LinkCase c;
    SettingsBlock& s = c.settings;
    s.WorkMode = i % 2;
    s.EpromType = mu.chance(90) ? static_cast<std::uint8_t>(mu.pick(1, 19)) : mu.byte();
    s.PalType = mu.chance(90) ? static_cast<std::uint8_t>(mu.pick(1, 41)) : mu.byte();
    s.DeviceAddress = static_cast<std::uint16_t>(mu.pick(0, 0xFFFF));
    s.DeviceLength =
        static_cast<std::uint16_t>(mu.chance(80) ? mu.pick(1, 300) : mu.pick(0, 0xFFFF));
    s.BufferAddress =
        static_cast<std::uint16_t>(mu.chance(30) ? mu.pick(0xFF00, 0xFFFF) : mu.pick(0, 0xFFFF));
    const std::uint32_t wanted = s.WorkMode == 1 ? (s.PalType <= 23 ? 256 : 400)
                                                 : std::min<std::uint32_t>(s.DeviceLength, 300);
    // Now and then a byte or two more or fewer than asked for.
    const std::uint32_t sent =
        mu.chance(20) ? wanted + mu.pick(0, 4) - std::min(wanted, 2u) : wanted;
    c.toPc = Damaged(ReadStream(s.WorkMode == 1, sent, mu), mu);
    c.end = SomeEnd(mu);
    SomeTrouble(c, mu);
    const std::string failure = CheckDeviceRead(c);
    ASSERT_EQ(failure, "") << "iteration " << i;
  }
}

// A READ of the whole 64 KiB (length 0) that the programmer breaks off somewhere.
TEST(LinkInputRobustness, FullLengthReadBrokenOff) {
  Mutator mu(0xF011);
  for (int i = 0; i < 12; ++i) {
    LinkCase c;
    c.settings.DeviceLength = 0x0000;
    c.settings.BufferAddress = static_cast<std::uint16_t>(mu.pick(0, 0xFFFF));
    std::string stream = ReadStream(false, mu.pick(0, 1500), mu);
    if (mu.chance(50)) stream += ":00000001FF";  // an end record long before the end
    c.toPc = stream;
    c.end = SomeEnd(mu);
    EXPECT_EQ(CheckDeviceRead(c), "") << "iteration " << i;
  }
}

// Streams that a careless receiver trips over, in both modes and with every way the
// programmer can fall silent.
TEST(LinkInputRobustness, HostileStreams) {
  const std::string eight(8, '0');
  const std::vector<std::pair<const char*, std::string>> streams = {
      {"nothing", ""},
      {"FF bytes", std::string(300, '\xFF')},
      {"zero bytes", std::string(300, '\0')},
      {"colons only", std::string(300, ':')},
      {"line ends only", std::string(300, '\n')},
      {"a colon and nothing", ":"},
      {"a record that declares 255 data bytes", ":FF000000" + std::string(600, 'A')},
      {"a record that declares 129 data bytes", ":81000000" + std::string(300, '0')},
      {"a record of 128 data bytes", LinkRecordText(0, 0, std::vector<std::uint8_t>(128, 0xAB))},
      {"type 02", ":0000000200"},
      {"type FF", ":000000FF01"},
      {"an end record as the reply", ":00000001FF"},
      {"an end record with a non-zero address", ":00123401B9"},
      {"an EPROM reply", ":0400000000003412B6"},
      {"a PAL reply", LinkRecordText(0, 0, std::vector<std::uint8_t>{0xFF, 3, 7, 0, 0})},
      {"a reply with a wrong checksum", ":0400000000003412B7"},
      {"lower-case digits", ":0400000000003412b6"},
      {"a reply cut short", ":04000000000034"},
      {"digits without a colon", "0400000000003412B6"},
      {"a reply, then FF bytes", ":0400000000003412B6" + std::string(300, '\xFF')},
      {"a reply, then a record of 255", ":0400000000003412B6:FF000000" + std::string(600, 'F')},
      {"a reply, then the end record at once", ":0400000000003412B6:00000001FF"},
      {"a reply, then empty records",
       ":0400000000003412B6" + std::string(":0000000000") + ":0000000000:0000000000"},
  };
  for (const auto& [name, stream] : streams) {
    for (std::uint8_t mode : {0, 1}) {
      for (LineEnd end : {LineEnd::Unplugged, LineEnd::Silent, LineEnd::NeverReady}) {
        LinkCase c;
        c.settings.WorkMode = mode;
        c.settings.DeviceLength = 0x0010;
        c.toPc = stream;
        c.end = end;
        const std::string where = std::string(name) + ", mode " + std::to_string(mode) + ", end " +
                                  std::to_string(static_cast<int>(end));
        EXPECT_EQ(CheckReceiveReply(c), "") << where;
        EXPECT_EQ(CheckDeviceRead(c), "") << where;
      }
    }
  }
}

// Every kind of handshake fault, on every character.
TEST(LinkInputRobustness, HandshakeThatAlwaysGoesWrong) {
  Mutator mu(0xBAD);
  for (int i = 0; i < 120; ++i) {
    LinkCase c;
    c.settings.WorkMode = i % 2;
    c.settings.DeviceLength = 0x0020;
    c.toPc = ReadStream(c.settings.WorkMode == 1, c.settings.WorkMode == 1 ? 256 : 32, mu);
    c.end = SomeEnd(mu);
    c.faults = {static_cast<std::uint32_t>(i + 1), 255};
    const std::string failure = CheckDeviceRead(c);
    ASSERT_EQ(failure, "") << "iteration " << i;
  }
}

// A programmer that never answers keeps the READ waiting until the user gives up (Esc) or,
// in a test, until the terminal's idle limit ends the run.
TEST(LinkInputRobustness, ProgrammerThatNeverAnswers) {
  for (bool pal : {false, true}) {
    LinkCase c;
    c.settings.WorkMode = pal ? 1 : 0;
    c.end = LineEnd::NeverReady;
    c.toPc = "\r\n";
    c.untilIdleLimit = true;
    EXPECT_EQ(CheckReceiveReply(c), "");
    c.escAfter = 30s;
    EXPECT_EQ(CheckDeviceRead(c), "");
  }
}

}  // namespace
}  // namespace kv::robust
