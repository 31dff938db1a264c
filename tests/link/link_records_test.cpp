// Link records on the line: the request of each mode, records sent and received, the hunt for
// the colon, malformed records, and the reply with its reply variables.
#include "link/link_records.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "link/link_fixture.hpp"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

void LoadRecord(Machine& m, const std::vector<std::uint8_t>& bytes) {
  std::copy(bytes.begin(), bytes.end(), m.link.RecordBuffer.begin());
}

TEST(RecordChecksum, BuildStoresTwosComplementAfterTheDataAndCheckCompares) {
  LinkBench bench;
  Machine& m = bench.m();
  LoadRecord(m, {0x02, 0x12, 0x34, 0x00, 0xAA, 0x55});
  EXPECT_TRUE(RecordChecksum(m, ChecksumMode::Build));
  EXPECT_EQ(m.link.RecordBuffer[6], 0xB9);
  EXPECT_TRUE(RecordChecksum(m, ChecksumMode::Check));
  m.link.RecordBuffer[6] = 0xB8;
  EXPECT_FALSE(RecordChecksum(m, ChecksumMode::Check));
  // A full record: the checksum goes into the last byte of the buffer.
  m.link.RecordBuffer.fill(0x01);
  m.link.RecordBuffer[0] = 0x80;
  RecordChecksum(m, ChecksumMode::Build);
  EXPECT_EQ(m.link.RecordBuffer[132], static_cast<std::uint8_t>(-(0x80 + 131)));
}

TEST(SendRecord, ColonAndDigitPairsWithoutLineEnd) {
  LinkBench bench;
  LoadRecord(bench.m(), {0x02, 0x12, 0x34, 0x00, 0xAA, 0x55, 0xB9});
  SendRecord(bench.m(), false);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  EXPECT_EQ(bench.line().fromPc, ":02123400AA55B9");
  EXPECT_EQ(bench.row(23), "");  // nothing announced
}

// With the announced flag only the colon waits without limit: a programmer that is slow to
// take every character lets the colon through and times out the first digit.
TEST(SendRecord, OnlyTheColonIsAnnounced) {
  LinkBench bench;
  bench.line().readyAfter = 2s;
  LoadRecord(bench.m(), {0x00, 0x00, 0x00, 0x01, 0xFF});
  SendRecord(bench.m(), true);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);
  EXPECT_EQ(bench.line().fromPc, ":");
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Transmitting data --"));
}

TEST(SendRecord, StopsAtTheFirstFailure) {
  LinkBench bench;
  bench.line().acceptLimit = 4;
  LoadRecord(bench.m(), {0x00, 0x00, 0x00, 0x01, 0xFF});
  SendRecord(bench.m(), false);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);
  EXPECT_EQ(bench.line().fromPc, ":000");
}

TEST(SendRequest, EpromAndPalForms) {
  struct Case {
    std::uint8_t workMode;
    std::uint8_t operation;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {0, 0x01, ":080000000008010200000040AD"},  // type 8, READ, algorithm 2, 0000, 4000h
      {1, 0x04, ":0400000001021804DD"},          // NS standard, type 24, VERIFY
      {2, 0x01, ":080000000008010200000040AD"},  // any mode byte but 1 is EPROM mode
  };
  for (const Case& c : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    m.settings.WorkMode = c.workMode;
    m.settings.EpromType = 8;
    m.settings.Algorithm = 2;
    m.settings.DeviceAddress = 0x0000;
    m.settings.DeviceLength = 0x4000;
    m.settings.PalBrand = 2;
    m.settings.PalType = 24;
    m.settings.BufferAddress = 0x1234;  // stays on the PC
    m.menu.CurrentOperation = c.operation;
    SendRequest(m);
    EXPECT_EQ(m.link.LinkStatus, LinkOk) << c.expected;
    EXPECT_EQ(bench.line().fromPc, c.expected);
    // A stale byte is flushed first, then the colon waits for the programmer.
    const std::vector<std::string> start(bench.uart().log.begin(), bench.uart().log.begin() + 3);
    EXPECT_EQ(start, (std::vector<std::string>{"R0=00", "R5=20", "W4=02"})) << c.expected;
    EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Transmitting data --"));
  }
}

TEST(SendRequest, LowByteFirstInsideTheData) {
  LinkBench bench;
  Machine& m = bench.m();
  m.settings.EpromType = 19;
  m.settings.Algorithm = 5;
  m.settings.DeviceAddress = 0x1234;
  m.settings.DeviceLength = 0x0000;
  m.menu.CurrentOperation = 0x02;
  SendRequest(m);
  EXPECT_EQ(bench.line().fromPc, IntelRecord(0, 0, {0x00, 19, 0x02, 5, 0x34, 0x12, 0x00, 0x00}));
}

TEST(SendRequest, EscWhileTheProgrammerIsNotReady) {
  LinkBench bench;
  bench.line().neverReady = true;
  bench.terminal().typeAfter(30s, "\x1b");
  SendRequest(bench.m());
  EXPECT_EQ(bench.m().link.LinkStatus, LinkAborted);
  EXPECT_EQ(bench.line().fromPc, "");
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Wait to transmit data --"));
}

// ---- ReceiveRecord -------------------------------------------------------------------------

TEST(ReceiveRecord, WellFormedAndMalformedRecords) {
  struct Case {
    std::string line;
    std::uint8_t status;
    std::vector<std::uint8_t> buffer;  // the start of the RecordBuffer afterwards
    std::string left;                  // characters the PC did not take
  };
  const std::vector<Case> cases = {
      {":00000001FF", LinkOk, {0x00, 0x00, 0x00, 0x01, 0xFF}, ""},
      // An end record's checksum must be FF whatever its address.
      {":00123401B9", LinkIllegalData, {0x00, 0x12, 0x34, 0x01, 0xB9}, ""},
      // An end record's length is not examined and no data are read.
      {":05000001FF77", LinkOk, {0x05, 0x00, 0x00, 0x01, 0xFF}, "77"},
      {":0000000000", LinkOk, {0x00, 0x00, 0x00, 0x00, 0x00}, ""},
      {":02123400AA55B9", LinkOk, {0x02, 0x12, 0x34, 0x00, 0xAA, 0x55, 0xB9}, ""},
      {":02123400AA55B8", LinkIllegalData, {0x02, 0x12, 0x34, 0x00, 0xAA, 0x55, 0xB8}, ""},
      {"\r\nxyz\r\n:02123400AA55B9", LinkOk, {0x02, 0x12, 0x34, 0x00, 0xAA, 0x55}, ""},
      // Another type is refused at once: nothing more is read.
      {":00000002FE", LinkIllegalData, {0x00, 0x00, 0x00, 0x02}, "FE"},
      // More data than the buffer holds: refused after the header.
      {":81000000" + std::string(260, '0'),
       LinkIllegalData,
       {0x81, 0x00, 0x00, 0x00},
       std::string(260, '0')},
      {":FF000000" + std::string(520, '1'),
       LinkIllegalData,
       {0xFF, 0x00, 0x00, 0x00},
       std::string(520, '1')},
      // A record that stops half-way.
      {":0212", LinkTimeOut, {}, ""},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    bench.line().toPc = c.line;
    bench.m().link.RecordBuffer.fill(0xEE);
    ReceiveRecord(bench.m(), false);
    EXPECT_EQ(bench.m().link.LinkStatus, c.status) << c.line;
    const auto& buffer = bench.m().link.RecordBuffer;
    EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + c.buffer.size()), c.buffer)
        << c.line;
    EXPECT_EQ(bench.line().pending(), c.left) << c.line;
    EXPECT_FALSE(bench.line().dtr() || bench.line().rts()) << c.line;
  }
}

TEST(ReceiveRecord, FullRecordOf128Bytes) {
  LinkBench bench;
  std::vector<std::uint8_t> data(128);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i * 3);
  bench.line().toPc = IntelRecord(0, 0xFF80, data);
  ReceiveRecord(bench.m(), false);
  ASSERT_EQ(bench.m().link.LinkStatus, LinkOk);
  const auto& buffer = bench.m().link.RecordBuffer;
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin() + 4, buffer.begin() + 132), data);
}

TEST(ReceiveRecord, EscBetweenSkippedCharactersAborts) {
  LinkBench bench;
  bench.line().toPc = "\r\n:00000001FF";
  bench.terminal().typeAhead("x\x1b");
  ReceiveRecord(bench.m(), false);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkAborted);
  EXPECT_EQ(bench.line().pending(), ":00000001FF");  // the x went with the CR, the Esc with the LF
}

TEST(ReceiveRecord, KeysOtherThanEscAreSkippedWithTheNoise) {
  LinkBench bench;
  bench.line().toPc = "\r\n:00000001FF";
  bench.terminal().typeAhead("ab");
  ReceiveRecord(bench.m(), false);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  EXPECT_FALSE(PollKey(bench.m()));
}

TEST(ReceiveRecord, AnnouncedHuntWaitsForEveryCharacterWithoutLimit) {
  LinkBench bench;
  bench.line().toPc = "\r\n:00000001FF";
  bench.line().readyAfter = 3s;  // far beyond a bounded wait
  // The body goes under bounded waits: the programmer is slow only for the hunt.
  bench.line().onReceive = [&](std::uint8_t ch) {
    if (ch == ':') bench.line().readyAfter = 0s;
  };
  ReceiveRecord(bench.m(), true);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  EXPECT_GE(bench.elapsed(), 9s);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Receiving data --"));
}

TEST(ReceiveRecord, AnnouncedBodyIsBounded) {
  LinkBench bench;
  bench.line().toPc = ":00000001FF";
  bench.line().readyAfter = 3s;
  ReceiveRecord(bench.m(), true);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);
  EXPECT_EQ(bench.line().pending(), "00000001FF");
}

// ---- ReceiveReply --------------------------------------------------------------------------

struct ReplyVariables {
  std::uint8_t result, failed, input, product;
  std::uint16_t checksum;
  bool operator==(const ReplyVariables&) const = default;
};

ReplyVariables Variables(const Machine& m) {
  return {m.link.ResultCode, m.link.FailedDevices, m.link.InputLine, m.link.ProductLine,
          m.link.DeviceChecksum};
}

std::ostream& operator<<(std::ostream& out, const ReplyVariables& v) {
  return out << "result " << int{v.result} << " failed " << int{v.failed} << " input "
             << int{v.input} << " product " << int{v.product} << " checksum " << v.checksum;
}

TEST(ReceiveReply, RepliesOfBothModes) {
  const ReplyVariables before{0x11, 0x22, 0x33, 0x44, 0x5566};
  struct Case {
    std::uint8_t workMode;
    std::string line;
    std::uint8_t status;
    ReplyVariables after;
  };
  const std::vector<Case> cases = {
      {0, ":0400000000003412B6", LinkOk, {0x00, 0x00, 0x33, 0x44, 0x1234}},
      {0, EpromReply(0xFF, 0x05, 0xBEEF), LinkOk, {0xFF, 0x05, 0x33, 0x44, 0xBEEF}},
      {1, PalReply(0xFF, 7, 12, 0x0102), LinkOk, {0xFF, 0x22, 7, 12, 0x0102}},
      {1, PalReply(0x00, 0, 0, 0xFFFF), LinkOk, {0x00, 0x22, 0, 0, 0xFFFF}},
      // Nothing is copied when a check fails.
      {0, ":0400000000003412B7", LinkIllegalData, before},    // checksum
      {0, PalReply(0x00, 1, 2, 3), LinkIllegalData, before},  // length 05 in EPROM mode
      {1, EpromReply(0x00, 1, 2), LinkIllegalData, before},   // length 04 in PAL mode
      {0, kEndRecordText, LinkIllegalData, before},           // an end record
      {0, ":0400000200003412B4", LinkIllegalData, before},    // type 02
      {0, "\r\n" + EpromReply(0xFE), LinkOk, {0xFE, 0x00, 0x33, 0x44, 0x0000}},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    m.settings.WorkMode = c.workMode;
    m.link.ResultCode = before.result;
    m.link.FailedDevices = before.failed;
    m.link.InputLine = before.input;
    m.link.ProductLine = before.product;
    m.link.DeviceChecksum = before.checksum;
    bench.line().toPc = c.line;
    ReceiveReply(m);
    EXPECT_EQ(m.link.LinkStatus, c.status) << c.line;
    EXPECT_EQ(Variables(m), c.after) << c.line;
    EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Receiving data --")) << c.line;
  }
}

TEST(ReceiveReply, EscWhileTheProgrammerWorks) {
  LinkBench bench;
  bench.line().acceptLimit = 0;  // nothing to say, ever
  bench.terminal().typeAfter(2min, "\x1b");
  bench.m().link.ResultCode = 0x42;
  ReceiveReply(bench.m());
  EXPECT_EQ(bench.m().link.LinkStatus, LinkAborted);
  EXPECT_EQ(bench.m().link.ResultCode, 0x42);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "-- Wait to receive data --"));
}

}  // namespace
}  // namespace kv::test
