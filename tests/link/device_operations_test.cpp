// The device operations against a recording fake programmer: the records each operation sends
// or takes, the progress address, the data in the DeviceBuffer and PatternMemory, and the
// result report on rows 23-24.
#include "link/device_operations.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "link/link_fixture.hpp"
#include "link/link_records.hpp"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

// Each operation is one bit of a byte, so the code and its bit number can be turned into each
// other; BitOf does it for the presets.
constexpr std::uint8_t kRead = 0x01, kWrite = 0x02, kVerify = 0x04, kFuse = 0x08, kBlank = 0x10,
                       kCopy = 0x20, kErase = 0x40;

// Counts the zero bits below the lowest set bit: kBlank, 0x10, gives 4. The code must have a bit
// set, since the loop looks for one.
std::uint8_t BitOf(std::uint8_t code) {
  std::uint8_t bit = 0;
  while (((code >> bit) & 1) == 0) ++bit;
  return bit;
}

// The menu's presets for an EPROM operation over a programming window.
void PresetEprom(Machine& m, std::uint8_t operation, std::uint16_t deviceAddress,
                 std::uint16_t length, std::uint16_t bufferAddress) {
  // WorkMode 0 selects the EPROM forms of request, reply and report; PresetPal sets 1.
  m.settings.WorkMode = 0;
  m.settings.DeviceAddress = deviceAddress;
  m.settings.DeviceLength = length;
  m.settings.BufferAddress = bufferAddress;
  m.menu.CurrentOperation = operation;
  m.menu.OperationBit = BitOf(operation);
  // The transfer's addresses and count start as copies of the settings, so a test that wants
  // another start has to change them after the preset.
  m.transfer.RunningDeviceAddress = deviceAddress;
  m.transfer.TargetAddress = bufferAddress;
  m.transfer.RemainingCount = length;
  // Stays false for a length of 0 as well; the tests with that length still expect all 65,536
  // bytes to be moved.
  m.transfer.FullLength = false;
}

// ... and for a PAL operation over the whole map.
void PresetPal(Machine& m, std::uint8_t operation, std::uint16_t patternBytes) {
  m.settings.WorkMode = 1;
  // The size of the fuse map bounds the transfer here, in place of the device window, and both
  // addresses start at 0.
  m.geometry.patternBytes = patternBytes;
  m.menu.CurrentOperation = operation;
  m.menu.OperationBit = BitOf(operation);
  m.transfer.RunningDeviceAddress = 0;
  m.transfer.TargetAddress = 0;
  m.transfer.RemainingCount = patternBytes;
  m.transfer.FullLength = false;
}

// The high byte of the index is mixed in so that a slip of one page shows: 0x0000 holds 5A and
// 0x0100 holds 5B, where the low byte alone would give the same value.
void FillDistinct(DeviceBuffer& buffer) {
  for (std::size_t i = 0; i < buffer.size(); ++i)
    buffer[i] = static_cast<std::uint8_t>(i ^ (i >> 8) ^ 0x5A);
}

// Steps of 7 do not repeat within 256 bytes, so the bytes of one record all differ, and two
// records with different seeds differ at each position.
std::vector<std::uint8_t> Bytes(std::size_t count, std::uint8_t seed) {
  std::vector<std::uint8_t> bytes(count);
  for (std::size_t i = 0; i < count; ++i) bytes[i] = static_cast<std::uint8_t>(seed + i * 7);
  return bytes;
}

// Row 23 each time a record's colon passes, in the given direction.
struct Snapshots {
  // One entry for each colon, in the order the records pass.
  std::vector<std::string> rows;
};

// Must be called before the operation, which runs to its end in one call. The hook holds
// references to the bench and the snapshots, so both have to outlive the transfer.
void SnapshotAtColons(LinkBench& bench, Snapshots& shots, bool sending) {
  auto hook = [&bench, &shots](std::uint8_t ch) {
    // The records are hexadecimal text, so a colon can only be the start of one. The row is
    // therefore caught before the record itself has been handled.
    if (ch == ':') shots.rows.push_back(bench.row(23));
  };
  if (sending)
    bench.line().onTransmit = hook;
  else
    bench.line().onReceive = hook;
}

// ---- WRITE and VERIFY ----------------------------------------------------------------------

TEST(SendToDevice, RecordsOfAWindow) {
  struct Case {
    std::uint16_t deviceAddress;
    std::uint16_t length;
    std::uint16_t bufferAddress;
    // Data records only; the request before them and the end record after them are added in the
    // check.
    std::size_t records;
    std::size_t lastLength;
  };
  // A window is cut into records of 128 bytes and a shorter last one. 0x0081 is 129 bytes, so 128
  // and 1; 0x7FFF is 255 times 128 plus 127, so 256 records. A length of 0 stands for 65,536
  // bytes, which makes 512 full records.
  const std::vector<Case> cases = {
      {0x0000, 0x0100, 0x0000, 2, 128},   {0x0000, 0x0081, 0x0000, 2, 1},
      {0x0000, 0x0080, 0x0000, 1, 128},   {0x0000, 0x0001, 0x0000, 1, 1},
      {0x1000, 0x0100, 0xFFC0, 2, 128},  // the data wrap round the end of the buffer
      {0x0000, 0x0000, 0x0000, 512, 128}, {0x0000, 0x0000, 0x8001, 512, 128},
      {0x8000, 0x7FFF, 0x0000, 256, 127},
  };
  for (const Case& c : cases) {
    const std::string name = "device " + std::to_string(c.deviceAddress) + " length " +
                             std::to_string(c.length) + " buffer " +
                             std::to_string(c.bufferAddress);
    LinkBench bench;
    Machine& m = bench.m();
    bench.line().logEvents = false;
    bench.uart().logging = false;
    FillDistinct(m.deviceBuffer);
    PresetEprom(m, kWrite, c.deviceAddress, c.length, c.bufferAddress);
    // The reply is queued before the operation starts, as nothing else runs during the call. Its
    // checksum ABCD must not reach the screen: row 24 is expected empty after a WRITE.
    bench.line().toPc = EpromReply(0x00, 0x00, 0xABCD);
    SendToDevice(m);
    ASSERT_EQ(m.link.LinkStatus, LinkOk) << name;

    const auto records = ParseRecords(bench.line().fromPc);
    ASSERT_EQ(records.size(), c.records + 2) << name;  // request, data, end record
    // An EPROM request holds the operation code in its third data byte; in a PAL request it is the
    // fourth.
    EXPECT_EQ(records.front().data[2], kWrite) << name;
    // Sixteen bits wide so that it wraps with the buffer. From 0xFFC0 the first record takes 64
    // bytes up to 0xFFFF and the other 64 from 0x0000.
    std::uint16_t buffer = c.bufferAddress;
    for (std::size_t i = 0; i < c.records; ++i) {
      const SentRecord& r = records[1 + i];
      ASSERT_TRUE(r.checksumOk) << name << " record " << i;
      EXPECT_EQ(r.type, kDataRecord) << name << " record " << i;
      EXPECT_EQ(r.length, i + 1 == c.records ? c.lastLength : 128) << name << " record " << i;
      // The record address follows the device window and not the buffer: the second record of the
      // window at 0x1000 carries 0x1080, although its data start at buffer address 0x0040.
      EXPECT_EQ(r.address, static_cast<std::uint16_t>(c.deviceAddress + 128 * i))
          << name << " record " << i;
      // The buffer index runs on from one record to the next, so a byte left out or sent twice at
      // a record boundary shifts everything after it and fails.
      for (std::size_t k = 0; k < r.data.size(); ++k, ++buffer)
        ASSERT_EQ(r.data[k], m.deviceBuffer[buffer]) << name << " record " << i << " byte " << k;
    }
    // The end record must be the very last text sent, with nothing after it.
    EXPECT_TRUE(bench.line().fromPc.ends_with(kEndRecordText)) << name;
    EXPECT_EQ(bench.m().screen.rowText(23), LinkBench::fullRow(20, "...  WRITE OK  ...  ")) << name;
    EXPECT_EQ(bench.row(24), "") << name;
  }
}

TEST(SendToDevice, PatternMemoryInPalMode) {
  struct Case {
    std::uint16_t patternBytes;
    std::vector<std::size_t> lengths;
  };
  // 400 bytes are three records of 128 and one of 16. With 256 the count comes from the geometry,
  // and the rest of the pattern memory stays unsent.
  for (const Case& c : {Case{256, {128, 128}}, Case{400, {128, 128, 128, 16}}}) {
    LinkBench bench;
    Machine& m = bench.m();
    for (std::size_t i = 0; i < m.patternMemory.size(); ++i)
      m.patternMemory[i] = static_cast<std::uint8_t>(i * 13);
    PresetPal(m, kVerify, c.patternBytes);
    bench.line().toPc = PalReply(0x00);
    SendToDevice(m);
    ASSERT_EQ(m.link.LinkStatus, LinkOk);
    const auto records = ParseRecords(bench.line().fromPc);
    ASSERT_EQ(records.size(), c.lengths.size() + 2);
    // The PAL request has 19 characters: the colon, 8 digits of length, address and type, 8 for
    // its four data bytes and 2 for the checksum.
    EXPECT_EQ(bench.line().fromPc.substr(0, 19), IntelRecord(0, 0, {0x01, 1, 1, kVerify}));
    std::size_t offset = 0;
    for (std::size_t i = 0; i < c.lengths.size(); ++i) {
      const SentRecord& r = records[1 + i];
      EXPECT_EQ(r.length, c.lengths[i]);
      EXPECT_EQ(r.address, 128 * i);
      // The data must come from the pattern memory; the device buffer is left unfilled here, so
      // sending from it would not match.
      EXPECT_EQ(r.data, std::vector<std::uint8_t>(m.patternMemory.begin() + offset,
                                                  m.patternMemory.begin() + offset + r.length));
      offset += r.length;
    }
    EXPECT_EQ(bench.m().screen.rowText(23), LinkBench::fullRow(20, "...  VERIFY OK  ...  "));
  }
}

// The four colons belong to the request, two data records and the end record. The address is
// already on the row when its record starts, is absent during the request, and stays at 2080 for
// the end record.
TEST(SendToDevice, ProgressShowsTheDeviceAddressOfEachRecord) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kWrite, 0x2000, 0x0100, 0x0000);
  bench.line().toPc = EpromReply(0x00);
  Snapshots shots;
  SnapshotAtColons(bench, shots, true);
  SendToDevice(m);
  const std::string moving = LinkBench::at(20, "-- Transmitting data --");
  EXPECT_EQ(shots.rows, (std::vector<std::string>{moving, moving + "  2000", moving + "  2080",
                                                  moving + "  2080"}));
}

// No reply is queued, so the operation reaches the wait for the result and has only the key to end
// it. The wait has no time limit of its own here: it is still going after five minutes.
TEST(SendToDevice, EscWhileWaitingForTheReplyAfterAllData) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kWrite, 0x0000, 0x0100, 0x0000);
  // The programmer takes everything and then works until the user gives up.
  bench.line().onTransmit = [&bench](std::uint8_t) {
    // acceptLimit counts all characters taken since the start, so setting it to the present size
    // makes the line take nothing more once the end record is through.
    if (bench.line().fromPc.ends_with(kEndRecordText))
      bench.line().acceptLimit = bench.line().fromPc.size();
  };
  bench.terminal().typeAfter(5min, "\x1b");
  SendToDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkAborted);
  // The request, two data records and the end record: the abort came after all of them had gone
  // out.
  EXPECT_EQ(ParseRecords(bench.line().fromPc).size(), 4u);
  EXPECT_EQ(bench.row(23), "");
  EXPECT_EQ(bench.row(24), "");
  EXPECT_GE(bench.elapsed(), 5min);
}

TEST(SendToDevice, FailedVerifyReportsTheDevices) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kVerify, 0x0000, 0x0010, 0x0000);
  // Result FF reports a failure and the next byte names the devices, one per bit from the lowest:
  // 05 has bits 0 and 2 set, hence devices 1 and 3.
  bench.line().toPc = EpromReply(0xFF, 0x05);
  // Bells are compared with the count before the call, so only those of this report matter.
  const unsigned bells = m.screen.bells();
  SendToDevice(m);
  EXPECT_EQ(m.screen.rowText(23), LinkBench::fullRow(20, "...  VERIFY ERROR  ...  "));
  EXPECT_EQ(bench.row(24), LinkBench::at(20, "Error device : 1 3"));
  EXPECT_EQ(m.screen.bells(), bells + 1);
}

TEST(SendToDevice, DataRecordNotTakenEndsWithTimeOut) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kWrite, 0x0000, 0x0100, 0x0000);
  // The EPROM request is 27 characters long, so the line stops 100 characters into the first data
  // record.
  bench.line().acceptLimit = 27 + 100;  // the request and part of the first record
  SendToDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkTimeOut);
  // Not one character more than the limit went out, so the operation gave up in the middle of the
  // record.
  EXPECT_EQ(bench.line().fromPc.size(), 127u);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "Communication time out !!"));
}

// ---- READ ----------------------------------------------------------------------------------

struct ReadCase {
  std::string name;
  std::uint16_t length;              // DeviceLength; 0 for 65,536
  std::vector<std::string> records;  // what follows the reply
  // The expected LinkStatus; it also chooses which message the test looks for.
  std::uint8_t status;
  // Covers the records accepted before a failure too, since these stay in the buffer.
  std::vector<std::uint8_t> stored;  // expected at BufferAddress on
};

std::string Data(std::uint16_t address, const std::vector<std::uint8_t>& bytes) {
  return IntelRecord(kDataRecord, address, bytes);
}

std::vector<std::uint8_t> Join(std::initializer_list<std::vector<std::uint8_t>> parts) {
  std::vector<std::uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Data go to the buffer one record after another, whatever address a record carries: in the case
// "out of order" the record for 0080 comes first and is stored first.
TEST(ReadFromDevice, DataRecordsFillTheBufferInArrivalOrder) {
  const auto a = Bytes(128, 1), b = Bytes(128, 2), c = Bytes(1, 3), d = Bytes(16, 4);
  // The bytes received must match the length asked for exactly. Too few at the end record, or a
  // record larger than what is left, is illegal data, and such a record is refused whole: with 1
  // byte left of 0x0081, none of the next 128 are stored. A length of 0 means 65,536, so an end
  // record straight after the reply is too early there as well.
  const std::vector<ReadCase> cases = {
      {"two records",
       0x0100,
       {Data(0x0000, a), Data(0x0080, b), kEndRecordText},
       LinkOk,
       Join({a, b})},
      {"record of 1 byte last",
       0x0081,
       {Data(0x0000, a), Data(0x0080, c), kEndRecordText},
       LinkOk,
       Join({a, c})},
      {"short records",
       0x0011,
       {Data(0x0000, d), Data(0x0010, c), kEndRecordText},
       LinkOk,
       Join({d, c})},
      {"length 0 records skipped",
       0x0100,
       {Data(0x0000, {}), Data(0x0000, a), Data(0x1234, {}), Data(0x0080, b), kEndRecordText},
       LinkOk,
       Join({a, b})},
      {"out of order",
       0x0100,
       {Data(0x0080, a), Data(0x0000, b), kEndRecordText},
       LinkOk,
       Join({a, b})},
      {"all at 0000",
       0x0100,
       {Data(0x0000, a), Data(0x0000, b), kEndRecordText},
       LinkOk,
       Join({a, b})},
      {"noise between records",
       0x0100,
       {Data(0x0000, a), "\r\n", Data(0x0080, b), "\r\n", kEndRecordText},
       LinkOk,
       Join({a, b})},
      {"one record too many",
       0x0100,
       {Data(0x0000, a), Data(0x0080, b), Data(0x0100, c), kEndRecordText},
       LinkIllegalData,
       Join({a, b})},
      {"record longer than the rest",
       0x0081,
       {Data(0x0000, a), Data(0x0080, b), kEndRecordText},
       LinkIllegalData,
       a},
      {"nothing, then the end record", 0x4000, {kEndRecordText}, LinkIllegalData, {}},
      {"ends early", 0x0100, {Data(0x0000, a), kEndRecordText}, LinkIllegalData, a},
      {"65,536 asked, end record first", 0x0000, {kEndRecordText}, LinkIllegalData, {}},
      {"65,536 asked, one record", 0x0000, {Data(0x0000, a), kEndRecordText}, LinkIllegalData, a},
      {"bad checksum",
       0x0100,
       {Data(0x0000, a), ":0100000000FE", kEndRecordText},
       LinkIllegalData,
       a},
      {"stops in a record", 0x0100, {Data(0x0000, a), ":80008000"}, LinkTimeOut, a},
      {"nothing after the reply", 0x0100, {}, LinkTimeOut, {}},
  };
  for (const ReadCase& rc : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    // A fill value that shows which bytes were written; the bytes just before and just after the
    // expected data must still hold it.
    m.deviceBuffer.fill(0xEE);
    // The buffer address 0x3000 differs from the record addresses, so data stored by record
    // address would be missing here.
    PresetEprom(m, kRead, 0x0000, rc.length, 0x3000);
    bench.line().toPc = EpromReply(0x00, 0x00, 0x1234);
    for (const std::string& r : rc.records) bench.line().toPc += r;
    ReadFromDevice(m);
    EXPECT_EQ(m.link.LinkStatus, rc.status) << rc.name;
    const auto stored = std::vector<std::uint8_t>(
        m.deviceBuffer.begin() + 0x3000,
        m.deviceBuffer.begin() + 0x3000 + static_cast<long>(rc.stored.size()));
    EXPECT_EQ(stored, rc.stored) << rc.name;
    // Catches a refused record that was stored in part: its first byte would have landed exactly
    // here.
    EXPECT_EQ(m.deviceBuffer[0x3000 + rc.stored.size()], 0xEE) << rc.name;
    EXPECT_EQ(m.deviceBuffer[0x2FFF], 0xEE) << rc.name;
    if (rc.status == LinkOk) {
      EXPECT_EQ(m.screen.rowText(23), LinkBench::fullRow(20, "...  READ OK  ...  ")) << rc.name;
      // The checksum shown is the one from the programmer's reply, not a sum over the received
      // bytes.
      EXPECT_EQ(bench.row(24), LinkBench::at(20, "ROM check-sum :1234")) << rc.name;
    } else {
      const std::string message =
          rc.status == LinkTimeOut ? "Communication time out !!" : "Illegal data to be received !!";
      EXPECT_EQ(bench.row(23), LinkBench::at(20, message)) << rc.name;
      EXPECT_EQ(bench.row(24), "") << rc.name;
    }
  }
}

// From 0x8000 the first 256 records fill the upper half of the buffer, and record 256 starts again
// at address 0x0000.
TEST(ReadFromDevice, FullLengthOf65536BytesWrapsTheBuffer) {
  LinkBench bench;
  Machine& m = bench.m();
  bench.line().logEvents = false;
  bench.uart().logging = false;
  PresetEprom(m, kRead, 0x0000, 0x0000, 0x8000);
  std::string line = EpromReply(0x00, 0x00, 0xFFFF);
  DeviceBuffer expected{};
  for (std::size_t r = 0; r < 512; ++r) {
    const auto data = Bytes(128, static_cast<std::uint8_t>(r));
    line += Data(static_cast<std::uint16_t>(r * 128), data);
    // The mask does the wrap the operation is expected to do: 0x8000 plus 256 times 128 is
    // 0x10000, which becomes 0.
    for (std::size_t i = 0; i < 128; ++i) expected[(0x8000 + r * 128 + i) & 0xFFFF] = data[i];
  }
  line += kEndRecordText;
  bench.line().toPc = line;
  ReadFromDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkOk);
  EXPECT_TRUE(m.deviceBuffer == expected);
  EXPECT_EQ(bench.row(24), LinkBench::at(20, "ROM check-sum :FFFF"));
}

// Each row is caught as a record begins, so it shows the address of the last record before it that
// held data. The empty record with address 1234 leaves 0000 standing, and 0080 is first seen at
// the colon of the end record.
TEST(ReadFromDevice, ProgressShowsRecordAddressesAndSkipsEmptyRecords) {
  const std::string moving = LinkBench::at(20, "-- Receiving data --");
  struct Case {
    std::uint16_t length;
    std::vector<std::string> records;
    std::vector<std::string> rows;  // row 23 as each record's colon arrives
  };
  // The first colon is that of the reply, so each case has one row more than it has records after
  // the reply. An end record without data leaves the row with no address at all.
  const std::vector<Case> cases = {
      {0x0100,
       {Data(0x0000, Bytes(128, 0)), Data(0x1234, {}), Data(0x0080, Bytes(128, 0)), kEndRecordText},
       {moving, moving, moving + "  0000", moving + "  0000", moving + "  0080"}},
      {0x4000, {kEndRecordText}, {moving, moving}},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    PresetEprom(m, kRead, 0x0000, c.length, 0x0000);
    bench.line().toPc = EpromReply(0x00);
    for (const std::string& r : c.records) bench.line().toPc += r;
    Snapshots shots;
    SnapshotAtColons(bench, shots, false);
    ReadFromDevice(m);
    EXPECT_EQ(shots.rows, c.rows);
  }
}

// The link and the device are judged apart: the exchange went well, so LinkStatus is LinkOk, while
// result FE says that no device was found.
TEST(ReadFromDevice, FailureReplyReceivesNoData) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kRead, 0x0000, 0x0100, 0x0000);
  m.deviceBuffer.fill(0xEE);
  const std::string data = Data(0x0000, Bytes(128, 9));
  bench.line().toPc = EpromReply(0xFE) + data;
  ReadFromDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkOk);
  // The record that follows the refusal is left unread on the line, which shows that the operation
  // did not begin to receive.
  EXPECT_EQ(bench.line().pending(), data);
  EXPECT_EQ(m.deviceBuffer[0], 0xEE);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "Device not found !!"));
  EXPECT_EQ(bench.row(24), "");
}

TEST(ReadFromDevice, PatternMemoryInPalMode) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetPal(m, kRead, 400);
  // Together 400 bytes, the whole pattern memory, so the comparison below covers every byte of it.
  const auto a = Bytes(128, 1), b = Bytes(128, 2), c = Bytes(128, 3), d = Bytes(16, 4);
  bench.line().toPc = PalReply(0x00, 0, 0, 0x0400) + Data(0x0000, a) + Data(0x0080, b) +
                      Data(0x0100, c) + Data(0x0180, d) + kEndRecordText;
  ReadFromDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkOk);
  EXPECT_EQ(std::vector<std::uint8_t>(m.patternMemory.begin(), m.patternMemory.end()),
            Join({a, b, c, d}));
  EXPECT_EQ(m.screen.rowText(23), LinkBench::fullRow(20, "...  READ OK  ...  "));
  EXPECT_EQ(bench.row(24), LinkBench::at(20, "ROM check-sum :0400"));
}

// A PAL read whose count has no limit (a count of 0) still writes nothing past the map.
TEST(ReadFromDevice, NothingPastThePatternMemory) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetPal(m, kRead, 400);
  // Set after the preset, which would overwrite it. The count now allows 65,536 bytes, so only the
  // size of the map can stop the storing.
  m.transfer.RemainingCount = 0;
  // Leaves room for 10 bytes, 390 to 399, out of the 512 that the four records bring.
  m.transfer.TargetAddress = 390;
  std::string line = PalReply(0x00);
  for (int r = 0; r < 4; ++r) line += Data(0, Bytes(128, 1));
  bench.line().toPc = line + kEndRecordText;
  ReadFromDevice(m);
  EXPECT_EQ(m.link.LinkStatus, LinkIllegalData);  // ended early
  // The last byte of the map is the tenth of the first record: 1 plus 9 times 7 is 64.
  EXPECT_EQ(m.patternMemory[399], Bytes(128, 1)[9]);
  // Unlike the device buffer, the pattern memory must not wrap: the eleventh byte would have ended
  // up here.
  EXPECT_EQ(m.patternMemory[0], 0);
}

// ---- Commands without data -----------------------------------------------------------------

TEST(RunDeviceCommand, RequestAndReplyOnly) {
  struct Case {
    std::uint8_t workMode;
    std::uint8_t operation;
    std::string reply;
    std::string row23;
  };
  // The reply FC still leaves the link status at LinkOk; only the report on row 23 differs.
  const std::vector<Case> cases = {
      {0, kBlank, EpromReply(0x00), "...  BLANK OK  ...  "},
      {0, kCopy, EpromReply(0x00), "...  COPY OK  ...  "},
      {0, kCopy, EpromReply(0xFC), "Master device not found !!"},
      {0, kErase, EpromReply(0x00), "...  ERASE OK  ...  "},
      {1, kBlank, PalReply(0x00), "...  BLANK OK  ...  "},
      {1, kFuse, PalReply(0x00), "...  BURN SECURITY FUSE OK  ...  "},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    if (c.workMode == 1)
      PresetPal(m, c.operation, 256);
    else
      PresetEprom(m, c.operation, 0, 0x4000, 0);
    bench.line().toPc = c.reply;
    RunDeviceCommand(m);
    EXPECT_EQ(m.link.LinkStatus, LinkOk) << c.row23;
    const auto records = ParseRecords(bench.line().fromPc);
    // One record in all: with no data to send, the request is not followed by an end record.
    ASSERT_EQ(records.size(), 1u) << c.row23;
    EXPECT_EQ(records[0].data[c.workMode == 1 ? 3 : 2], c.operation);
    EXPECT_EQ(m.screen.rowText(23), LinkBench::fullRow(20, c.row23)) << c.row23;
    EXPECT_EQ(bench.row(24), "") << c.row23;
  }
}

TEST(RunDeviceCommand, PortProblemsAreReported) {
  LinkBench bench;
  Machine& m = bench.m();
  PresetEprom(m, kBlank, 0, 0x4000, 0);
  // Index 0 is COM1, the port in use. It exists but cannot be opened, which gives another message
  // than a port that is not there.
  bench.ports.setUnopenable(0, true);
  RunDeviceCommand(m);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "Communication error !!"));
  m.settings.ComPort = 1;  // no COM2 here
  RunDeviceCommand(m);
  EXPECT_EQ(bench.row(23), LinkBench::at(20, "RS232 not available"));
}

// ---- The result report ---------------------------------------------------------------------

TEST(ShowOperationResult, RowsOfEveryReport) {
  // The inputs are what an operation leaves in the link state; the rest is what the report must
  // make of them. Fields left out at the end of a case are empty or 0, so no bell is expected
  // unless one is given.
  struct Case {
    std::string name;
    std::uint8_t workMode;
    std::uint8_t operation;
    std::uint8_t status;
    std::uint8_t result;
    std::uint8_t failed = 0, input = 0, product = 0;
    std::string row23;
    std::string row24;
    unsigned bells = 0;
  };
  // A link status other than LinkOk decides the report alone: "no port" also has result FF, yet no
  // error line appears. With a good link, FF names devices in EPROM mode and an input and product
  // line in PAL mode. The bell rings for FF, for unknown codes and for link failures except an
  // abort by Esc, but not for FE to FB. FA lies just below the known codes and is reported as
  // unknown.
  const std::vector<Case> cases = {
      {"read ok", 0, kRead, LinkOk, 0x00, 0, 0, 0, "...  READ OK  ...  ", "ROM check-sum :1234"},
      {"PAL read ok", 1, kRead, LinkOk, 0x00, 0, 0, 0, "...  READ OK  ...  ",
       "ROM check-sum :1234"},
      {"write ok", 0, kWrite, LinkOk, 0x00, 0, 0, 0, "...  WRITE OK  ...  ", ""},
      {"verify ok", 1, kVerify, LinkOk, 0x00, 0, 0, 0, "...  VERIFY OK  ...  ", ""},
      {"verify error 05", 0, kVerify, LinkOk, 0xFF, 0x05, 0, 0, "...  VERIFY ERROR  ...  ",
       "Error device : 1 3", 1},
      {"error, all devices", 0, kWrite, LinkOk, 0xFF, 0xFF, 0, 0, "...  WRITE ERROR  ...  ",
       "Error device : 1 2 3 4 5 6 7 8", 1},
      {"error, no device named", 0, kBlank, LinkOk, 0xFF, 0x00, 0, 0, "...  BLANK ERROR  ...  ",
       "Error device :", 1},
      {"PAL verify error", 1, kVerify, LinkOk, 0xFF, 0, 7, 12, "...  VERIFY ERROR  ...  ",
       "Input line :7    product line :12", 1},
      {"PAL error at 0 and 255", 1, kWrite, LinkOk, 0xFF, 0, 0, 255, "...  WRITE ERROR  ...  ",
       "Input line :0    product line :255", 1},
      {"no device", 0, kRead, LinkOk, 0xFE, 0, 0, 0, "Device not found !!", ""},
      {"reverse", 0, kWrite, LinkOk, 0xFD, 0, 0, 0, "Reverse insert on socket !!", ""},
      {"no master", 0, kCopy, LinkOk, 0xFC, 0, 0, 0, "Master device not found !!", ""},
      {"no copy", 0, kCopy, LinkOk, 0xFB, 0, 0, 0, "Copyed device not found !!", ""},
      {"unknown code", 0, kBlank, LinkOk, 0x42, 0, 0, 0, "Unknown result code 42 !!", "", 1},
      {"unknown code FA", 1, kBlank, LinkOk, 0xFA, 0, 0, 0, "Unknown result code FA !!", "", 1},
      {"time-out", 0, kRead, LinkTimeOut, 0x00, 0, 0, 0, "Communication time out !!", "", 1},
      {"aborted", 0, kRead, LinkAborted, 0x00, 0, 0, 0, "", "", 0},
      {"illegal data", 0, kRead, LinkIllegalData, 0x00, 0, 0, 0, "Illegal data to be received !!",
       "", 1},
      {"line error", 1, kWrite, LinkLineError, 0x00, 0, 0, 0, "Communication error !!", "", 1},
      {"no port", 0, kBlank, LinkNoPort, 0xFF, 0, 0, 0, "RS232 not available", "", 1},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    Machine& m = bench.m();
    // 160 characters from column 0 fill rows 23 and 24, so a report that left part of either row
    // uncleared would show a '#'.
    PutText(m, std::string(160, '#'), 23, 0, kAttrNormal);  // a stale report
    m.settings.WorkMode = c.workMode;
    m.menu.CurrentOperation = c.operation;
    m.menu.OperationBit = BitOf(c.operation);
    m.link.LinkStatus = c.status;
    m.link.ResultCode = c.result;
    m.link.FailedDevices = c.failed;
    m.link.InputLine = c.input;
    m.link.ProductLine = c.product;
    // Set in every case, so the rows also show that the checksum appears only after a READ that
    // went well.
    m.link.DeviceChecksum = 0x1234;
    const unsigned bells = m.screen.bells();
    ShowOperationResult(m);
    // The full 80 columns are compared, so leftovers to the right of the text count as well.
    EXPECT_EQ(m.screen.rowText(23),
              c.row23.empty() ? std::string(80, ' ') : LinkBench::fullRow(20, c.row23))
        << c.name;
    EXPECT_EQ(m.screen.rowText(24),
              c.row24.empty() ? std::string(80, ' ') : LinkBench::fullRow(20, c.row24))
        << c.name;
    EXPECT_EQ(m.screen.bells() - bells, c.bells) << c.name;
  }
}

// Messages that end in CR LF leave the cursor at the start of row 24; the others stop after
// their text.
TEST(ShowOperationResult, CursorAfterTheReport) {
  LinkBench bench;
  Machine& m = bench.m();
  m.link.LinkStatus = LinkTimeOut;
  ShowOperationResult(m);
  EXPECT_EQ(m.screen.cursor(), (CursorPos{24, 0}));
  m.link.LinkStatus = LinkOk;
  m.link.ResultCode = 0;
  m.menu.CurrentOperation = kRead;
  // Goes with kRead, whose set bit is bit 0; this test sets the pair by hand because it uses no
  // preset.
  m.menu.OperationBit = 0;
  ShowOperationResult(m);
  // The report starts at column 20; "ROM check-sum :" has 15 characters and the sum 4 digits, so
  // the cursor stops at 39.
  EXPECT_EQ(m.screen.cursor(), (CursorPos{24, 39}));
}

}  // namespace
}  // namespace kv::test
