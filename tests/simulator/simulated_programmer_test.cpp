// The simulated programmer seen from the PC's side of the line: whole exchanges of both modes,
// the chips' behaviour, the faults, the frame, the kept state and the pacing.
#include "simulator/simulated_programmer.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <random>

#include "simulator/pc_side.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using namespace std::chrono_literals;
using test::PcExchange;
using test::PcResult;
using test::PcSide;
using test::TempDir;

// Operation codes, one bit each. The device takes one operation per request: 0x03, READ and WRITE
// together, is answered FF in RequestsTheDeviceCannotServeFail.
constexpr std::uint8_t kRead = 0x01, kWrite = 0x02, kVerify = 0x04, kFuse = 0x08, kBlank = 0x10,
                       kCopy = 0x20, kErase = 0x40;
// Type numbers as they go into a request. EPROM and PAL types are numbered apart, so a number has
// a meaning only together with the mode it is sent in.
constexpr std::uint8_t k27128 = 8, k2716 = 2, k27512 = 12, k2864 = 17;
constexpr std::uint8_t k16L8 = 7, k20L10 = 30;

// Byte i is i * seed + i / 256, cut to 8 bits. The second term makes 256-byte pages differ: with
// seed 7 byte 0 is 00 and byte 0x100 is 01, so data that land a page off do not compare equal.
std::vector<std::uint8_t> pattern(std::size_t n, unsigned seed = 7) {
  std::vector<std::uint8_t> v(n);
  for (std::size_t i = 0; i < n; ++i) v[i] = static_cast<std::uint8_t>(i * seed + i / 256);
  return v;
}

// The checksum the device reports: the bytes added up in unsigned int and cut to 16 bits at the
// end. 0x4000 bytes of FF add up to 0x3FC000, which gives C000.
std::uint16_t sum16(const std::vector<std::uint8_t>& v) {
  return static_cast<std::uint16_t>(std::accumulate(v.begin(), v.end(), 0u));
}

// Binary mode matters here: in text mode some platforms would turn a 0A in the contents into two
// bytes and shift the rest.
void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened comes back as an empty vector, so the size checks of the callers
// also catch a missing file.
std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Each test drives a simulated device through a simulated PC on one virtual clock. start() may be
// called again within a test: device and PC are then new, while the directory, the clock and the
// collected messages carry over. ChipsAreKeptBetweenRuns relies on that to find its kept files
// again.
class Simulator : public ::testing::Test {
 protected:
  // Must run before anything uses device or pc. The scenario is parsed against the test's
  // directory, so a name such as master.bin in it means a file there. The function returns void
  // because ASSERT_TRUE leaves it with a plain return.
  void start(std::string_view scenario = "", SimulatorPace pace = SimulatorPace::Fast,
             std::optional<std::filesystem::path> state = std::nullopt) {
    const ScenarioParse parsed = ParseScenario(scenario, dir.path());
    ASSERT_TRUE(parsed.scenario) << parsed.error;
    device = std::make_unique<SimulatedProgrammer>(
        clock, SimulatorOptions{*parsed.scenario, std::move(state), pace,
                                [this](const std::string& e) { told.push_back(e); }});
    pc = std::make_unique<PcSide>(*device, clock);
    pc->init();
  }

  // Looks at the chip itself and not through the line, so a wrong WRITE can be told from a wrong
  // READ. The socket must hold a chip, and from + n must stay within its size.
  std::vector<std::uint8_t> cells(int socket, std::size_t from, std::size_t n) const {
    const auto c = device->eprom(socket)->cells();
    return {c.begin() + static_cast<std::ptrdiff_t>(from),
            c.begin() + static_cast<std::ptrdiff_t>(from + n)};
  }

  TempDir dir;
  VirtualClock clock;
  std::vector<std::string> told;  // what the device reported about its kept chips
  // Members are destroyed in reverse order, so the PC side goes first, then the device, and only
  // then the message list its callback writes to and the clock it was given.
  std::unique_ptr<SimulatedProgrammer> device;
  std::unique_ptr<PcSide> pc;
};

// ---- EPROM mode ----------------------------------------------------------------------------

TEST_F(Simulator, ReadOfABlankChipOnTheWire) {
  start();
  const PcExchange ex = pc->eprom(k27128, kRead, 0x0000, 0x0010);
  ASSERT_EQ(ex.link, PcResult::Ok);
  // Reply, data, end record. The reply 04 0000 00 carries 00 (result), 00 (failed sockets) and F0
  // 0F, the checksum low byte first: 16 * FF = 0FF0. Its own last byte makes the record add up to
  // 0 modulo 256: 04 + F0 + 0F = 103, hence FD. The data record adds up to 1000, hence 00.
  EXPECT_EQ(ex.wire,
            ":040000000000F00FFD"
            ":10000000FFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF00"
            ":00000001FF");
  EXPECT_EQ(ex.checksum(), 0x0FF0);
}

TEST_F(Simulator, ReadSendsRecordsOf128FromTheDeviceAddress) {
  struct Case {
    std::uint8_t type;
    std::uint16_t address, length;
    std::size_t bytes, records;
    std::uint16_t checksum;
  };
  // 0x181 is 385 = 3 * 128 + 1, so the fourth record carries a single byte. The checksums are the
  // length times FF, cut to 16 bits: for 65,536 bytes that is FF0000, which leaves 0000.
  const Case cases[] = {
      {k27128, 0x0000, 0x4000, 0x4000, 128, 0xC000},
      {k27128, 0x1000, 0x0181, 0x0181, 4, static_cast<std::uint16_t>(0x181 * 0xFF)},
      {k27512, 0x0000, 0x0000, 65536, 512, 0x0000},  // length 0 is 65,536 bytes
  };
  for (const Case& c : cases) {
    start();
    const PcExchange ex = pc->eprom(c.type, kRead, c.address, c.length);
    ASSERT_EQ(ex.link, PcResult::Ok) << c.length;
    EXPECT_EQ(ex.resultCode(), 0x00);
    EXPECT_EQ(ex.data.size(), c.bytes);
    ASSERT_EQ(ex.addresses.size(), c.records);
    // The record address goes on from the requested device address and does not start at 0: for
    // 0x1000 it runs 1000, 1080, 1100, 1180.
    for (std::size_t i = 0; i < c.records; ++i)
      EXPECT_EQ(ex.addresses[i], static_cast<std::uint16_t>(c.address + 128 * i));
    EXPECT_EQ(ex.checksum(), c.checksum);
  }
}

// The steps build on one another: VERIFY and BLANK judge the chip that the WRITE left behind, so
// there is no start() in between.
TEST_F(Simulator, WriteReadVerifyAndBlankCheck) {
  start();
  const auto data = pattern(0x181);
  PcExchange ex = pc->eprom(k27128, kWrite, 0x1000, 0x0181, data);
  ASSERT_EQ(ex.link, PcResult::Ok);
  EXPECT_EQ(ex.resultCode(), 0x00);
  EXPECT_EQ(cells(1, 0x1000, 0x181), data);

  ex = pc->eprom(k27128, kRead, 0x1000, 0x0181);
  EXPECT_EQ(ex.data, data);
  EXPECT_EQ(ex.checksum(), sum16(data));

  ex = pc->eprom(k27128, kVerify, 0x1000, 0x0181, data);
  EXPECT_EQ(ex.resultCode(), 0x00);
  auto changed = data;
  // One flipped bit in one byte, at chip address 0x1100, must be enough for VERIFY to fail.
  changed[0x100] ^= 0x01;
  ex = pc->eprom(k27128, kVerify, 0x1000, 0x0181, changed);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.failedDevices(), 0x01);

  // The written range begins at 0x1000, so the 0x1000 bytes below it are still blank, while a
  // check of the whole chip must find the data.
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0x0000, 0x1000).resultCode(), 0x00);
  ex = pc->eprom(k27128, kBlank, 0x0000, 0x4000);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.failedDevices(), 0x01);
}

TEST_F(Simulator, ACellProgramsOnlyFromOneToZero) {
  start();
  ASSERT_EQ(pc->eprom(k27128, kWrite, 0, 2, {0x0F, 0xF0}).resultCode(), 0x00);
  // 0F -> 07 programs, F0 -> F1 needs a 0 to become 1.
  const PcExchange ex = pc->eprom(k27128, kWrite, 0, 2, {0x07, 0xF1});
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.failedDevices(), 0x01);
  // The cells end up as old AND new: 0F & 07 = 07 and F0 & F1 = F0. The byte that fails does not
  // undo the one that succeeded.
  EXPECT_EQ(cells(1, 0, 2), (std::vector<std::uint8_t>{0x07, 0xF0}));
}

TEST_F(Simulator, GangWriteReportsTheSocketsThatFailed) {
  start(
      "socket 1 27128\n"
      "socket 2 27128 fill 00\n"  // programmed all over: nothing but 00 can be written
      "socket 3 27128\n"
      "socket 8 27128 stuck 0002\n");
  const auto data = pattern(0x100);
  const PcExchange ex = pc->eprom(k27128, kWrite, 0, 0x100, data);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  // Bit n - 1 stands for socket n: 0x82 is bit 7 and bit 1, sockets 8 and 2. A failing socket does
  // not keep the others from being programmed, as the next two checks show.
  EXPECT_EQ(ex.failedDevices(), 0x82);
  EXPECT_EQ(cells(1, 0, 0x100), data);
  EXPECT_EQ(cells(3, 0, 0x100), data);
  // The pattern wants 0E at address 2 (2 * 7), so the stuck cell differs from it and makes socket
  // 8 fail.
  EXPECT_EQ(device->eprom(8)->cells()[2], 0xFF);  // the stuck cell
}

TEST_F(Simulator, CopyTakesTheMasterInSocketOne) {
  // The file has to exist before start(), whose scenario names it. Seed 13 gives contents unlike
  // those the other tests write.
  const auto master = pattern(0x4000, 13);
  writeBytes(dir.path() / "master.bin", master);
  start(
      "socket 1 27128 file master.bin\n"
      "socket 2 27128\n"
      "socket 4 27128 fill 00\n");
  const PcExchange ex = pc->eprom(k27128, kCopy, 0, 0x4000);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.failedDevices(), 0x08);  // socket 4 holds a programmed chip
  EXPECT_EQ(cells(2, 0, 0x4000), master);
}

TEST_F(Simulator, EraseClearsAnEepromButNotAUvEprom) {
  start("socket 1 2864 fill 00");
  // An EEPROM writes any byte.
  EXPECT_EQ(pc->eprom(k2864, kWrite, 0, 1, {0xA5}).resultCode(), 0x00) << "0 -> 1 on an EEPROM";
  start(
      "socket 1 2864 fill 00\n"
      "socket 2 27128 fill 00\n");
  // The request names a 2864 for all sockets, but what can be erased depends on the chip in each:
  // the 27128 in socket 2 fails and sets bit 1, and socket 1 is still erased over its full 0x2000
  // bytes.
  const PcExchange ex = pc->eprom(k2864, kErase, 0, 0x2000);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.failedDevices(), 0x02);
  EXPECT_EQ(cells(1, 0, 0x2000), std::vector<std::uint8_t>(0x2000, 0xFF));
}

// The chip adapts anew with each request: the same chip, without a start() in between, is driven
// first as a 2716 and then as a 2864.
TEST_F(Simulator, DefaultChipAdaptsToTheRequestedType) {
  start();
  EXPECT_EQ(pc->eprom(k2716, kRead, 0, 0x0800).data.size(), 0x800u);
  // Driven as a 2716, addresses wrap at 2 KiB.
  ASSERT_EQ(pc->eprom(k2716, kWrite, 0x0810, 1, {0x42}).resultCode(), 0x00);
  // 0x0810 modulo 0x0800 is 0x0010, so the byte written above the 2 KiB has to be found there.
  EXPECT_EQ(pc->eprom(k2716, kRead, 0x0010, 1).data, (std::vector<std::uint8_t>{0x42}));
  // Driven as a 28xx it is an EEPROM and erases.
  EXPECT_EQ(pc->eprom(k2864, kErase, 0, 0x2000).resultCode(), 0x00);
}

TEST_F(Simulator, ASmallerChipShowsItsContentsWrapped) {
  const auto contents = pattern(0x800, 3);
  writeBytes(dir.path() / "small.bin", contents);
  start("socket 1 2716 file small.bin");
  // Reading 0x1000 bytes from 0x0800 passes twice over the 2 KiB chip. 0x0800 is a multiple of its
  // size, so both halves begin with its byte 0.
  const PcExchange ex = pc->eprom(k27128, kRead, 0x0800, 0x1000);
  ASSERT_EQ(ex.data.size(), 0x1000u);
  EXPECT_EQ(std::vector<std::uint8_t>(ex.data.begin(), ex.data.begin() + 0x800), contents);
  EXPECT_EQ(std::vector<std::uint8_t>(ex.data.begin() + 0x800, ex.data.end()), contents);
}

TEST_F(Simulator, SocketProblemsAnswerWithTheirCodes) {
  struct Case {
    const char* scenario;
    std::uint8_t operation;
    std::uint8_t result;
  };
  // FE: no chip where the operation needs one. FD: a chip is in the wrong way round, in whichever
  // socket. FC: COPY has no master in socket 1. FB: COPY has a master but no chip to copy to. With
  // an empty scenario only socket 1 is filled, which is why a plain COPY ends in FB. WRITE is
  // content with a chip in another socket, READ is not.
  const Case cases[] = {
      {"socket 1 empty", kRead, 0xFE},
      {"socket 1 empty", kWrite, 0xFE},
      {"socket 1 empty", kBlank, 0xFE},
      {"socket 1 empty\nsocket 2 any", kRead, 0xFE},  // a READ reads socket 1
      {"socket 1 empty\nsocket 2 any", kWrite, 0x00},
      {"socket 1 27128 reversed", kRead, 0xFD},
      {"socket 5 2764 reversed", kVerify, 0xFD},
      {"socket 1 empty\nsocket 2 any", kCopy, 0xFC},
      {"", kCopy, 0xFB},
      {"socket 3 any reversed", kCopy, 0xFD},
  };
  for (const Case& c : cases) {
    start(c.scenario);
    const PcExchange ex = pc->eprom(k27128, c.operation, 0, 0x10, pattern(0x10));
    ASSERT_EQ(ex.link, PcResult::Ok) << c.scenario;
    EXPECT_EQ(ex.resultCode(), c.result) << c.scenario << " / operation " << int(c.operation);
    // A refused READ ends with the reply; no data records follow it.
    EXPECT_TRUE(ex.data.empty());
  }
}

TEST_F(Simulator, RequestsTheDeviceCannotServeFail) {
  struct Case {
    std::uint8_t type, operation, algorithm;
  };
  // Types out of range, an operation EPROM mode does not have, two operations at once, and
  // algorithm numbers that are not served. The algorithm is checked for a READ too, although
  // nothing is programmed.
  const Case cases[] = {{0, kRead, 3},     {20, kRead, 3},     {k27128, kFuse, 3},
                        {k27128, 0x03, 3}, {k27128, kRead, 6}, {k27128, kWrite, 0}};
  for (const Case& c : cases) {
    start();
    const PcExchange ex = pc->eprom(c.type, c.operation, 0, 0x10, pattern(0x10), c.algorithm);
    ASSERT_EQ(ex.link, PcResult::Ok);
    EXPECT_EQ(ex.resultCode(), 0xFF) << int(c.type) << " " << int(c.operation);
    // No socket is blamed: FF with an empty socket mask is a refused request, FF with bits set is
    // a chip that failed.
    EXPECT_EQ(ex.failedDevices(), 0x00);
  }
  start();
  EXPECT_EQ(pc->pal(42, kRead).resultCode(), 0xFF);
  EXPECT_EQ(pc->pal(k16L8, kCopy).resultCode(), 0xFF);
}

TEST_F(Simulator, ARequestWithABadChecksumIsAnsweredWithFailure) {
  start();
  // Sent as bare characters so that the wrong checksum goes out as it stands. The request is a
  // READ of 0x4000 bytes, with the length low byte first (00 40). Its bytes add up to 08 + 08 + 01
  // + 02 + 40 = 53, and 100 - 53 = AD.
  for (char c : std::string_view(":080000000008010200000040AE"))  // AD would be right
    ASSERT_EQ(pc->send(static_cast<std::uint8_t>(c)), PcResult::Ok);
  test::PcRecord reply;
  ASSERT_EQ(pc->receiveRecord(reply, true), PcResult::Ok);
  EXPECT_EQ(reply.data, (std::vector<std::uint8_t>{0xFF, 0x00, 0x00, 0x00}));
  // The device is in step again.
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x10).resultCode(), 0x00);
}

// The device cannot tell whether data follow; it lets them pass and answers when asked.
TEST_F(Simulator, ARequestOfTheWrongLengthIsAnsweredAfterItsData) {
  struct Case {
    std::vector<std::uint8_t> request;
    std::vector<std::uint8_t> reply;
  };
  // The first byte chooses the form: 00 is an EPROM request of eight bytes, answered with four; 01
  // is a PAL request of four bytes, answered with five. The reply keeps the length of its form
  // even when the request is refused.
  const Case cases[] = {
      {{0x00, k27128, kWrite, 3, 0, 0, 0x10}, {0xFF, 0, 0, 0}},  // EPROM form, one byte short
      {{0x01, 1, k16L8, kWrite, 0}, {0xFF, 0, 0, 0, 0}},         // PAL form, one byte long
  };
  for (const Case& c : cases) {
    start();
    ASSERT_EQ(pc->sendRecord({0x00, 0, c.request}, true), PcResult::Ok);
    ASSERT_EQ(pc->sendRecord({0x00, 0, pattern(0x10)}), PcResult::Ok);
    // The end record, type 01 without data, closes the data that the device let pass. Only then is
    // the reply asked for.
    ASSERT_EQ(pc->sendRecord({0x01, 0, {}}), PcResult::Ok);
    test::PcRecord reply;
    ASSERT_EQ(pc->receiveRecord(reply, true), PcResult::Ok);
    EXPECT_EQ(reply.data, c.reply);
    // The chip is still blank, so the data of the refused WRITE were not stored, and the device
    // takes a normal request again.
    EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x10).data, std::vector<std::uint8_t>(0x10, 0xFF));
  }
}

// ---- PAL mode ------------------------------------------------------------------------------

TEST_F(Simulator, PalReadSendsThePatternOfTheType) {
  start();
  PcExchange ex = pc->pal(k16L8, kRead);
  ASSERT_EQ(ex.link, PcResult::Ok);
  // An intact fuse reads as 0, so a new PAL is all 00, the opposite of a blank EPROM. The 16L8 has
  // 64 product lines of 32 inputs, 2048 fuses or 256 bytes.
  EXPECT_EQ(ex.data, std::vector<std::uint8_t>(256, 0x00));
  EXPECT_EQ(ex.addresses, (std::vector<std::uint16_t>{0x0000, 0x0080}));
  ex = pc->pal(k20L10, kRead);
  EXPECT_EQ(ex.data.size(), 400u);  // 3 records of 128, 1 of 16
  EXPECT_EQ(ex.addresses, (std::vector<std::uint16_t>{0x0000, 0x0080, 0x0100, 0x0180}));
}

TEST_F(Simulator, PalWriteReadVerifyBlank) {
  start();
  EXPECT_EQ(pc->pal(k20L10, kBlank).resultCode(), 0x00);
  // 400 bytes are the whole pattern of a 20L10: 80 product lines of 40 inputs, eight fuses to a
  // byte.
  const auto fuses = pattern(400, 11);
  PcExchange ex = pc->pal(k20L10, kWrite, fuses);
  ASSERT_EQ(ex.link, PcResult::Ok);
  EXPECT_EQ(ex.resultCode(), 0x00);
  ex = pc->pal(k20L10, kRead);
  EXPECT_EQ(ex.data, fuses);
  EXPECT_EQ(ex.checksum(), sum16(fuses));
  EXPECT_EQ(pc->pal(k20L10, kVerify, fuses).resultCode(), 0x00);
  ex = pc->pal(k20L10, kBlank);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.productLine(), 0);
  EXPECT_EQ(ex.inputLine(), 8);  // pattern byte 0 is 00, byte 1 is 0B: input line 8 + 0
}

TEST_F(Simulator, PalFailuresNameInputAndProductLine) {
  struct Case {
    std::uint8_t type;
    std::size_t byte;
    int bit;
    std::uint8_t input, product;
  };
  // The fuse number is 8 * byte + bit; divided by the inputs per line (32 for the 16L8, 40 for the
  // 20L10) it gives the product line, and the remainder is the input line. Byte 5 bit 2 is fuse 42
  // = 1 * 32 + 10; on the 20L10 byte 7 bit 1 is fuse 57 = 1 * 40 + 17.
  const Case cases[] = {
      {k16L8, 0, 0, 0, 0},   {k16L8, 5, 2, 10, 1},     {k16L8, 255, 7, 31, 63},
      {k20L10, 7, 1, 17, 1}, {k20L10, 399, 7, 39, 79},
  };
  for (const Case& c : cases) {
    start();
    std::vector<std::uint8_t> fuses(c.type == k16L8 ? 256 : 400, 0x00);
    // One fuse is expected blown while the new PAL has all of them intact, so there is exactly one
    // difference for VERIFY to name.
    fuses[c.byte] = static_cast<std::uint8_t>(1 << c.bit);
    const PcExchange ex = pc->pal(c.type, kVerify, fuses);
    ASSERT_EQ(ex.resultCode(), 0xFF) << c.byte;
    EXPECT_EQ(ex.inputLine(), c.input) << c.byte << "." << c.bit;
    EXPECT_EQ(ex.productLine(), c.product) << c.byte << "." << c.bit;
  }
}

TEST_F(Simulator, ABlownFuseNeverComesBack) {
  start();
  std::vector<std::uint8_t> fuses(256, 0x00);
  fuses[0x10] = 0xFF;
  ASSERT_EQ(pc->pal(k16L8, kWrite, fuses).resultCode(), 0x00);
  fuses[0x10] = 0xF7;
  const PcExchange ex = pc->pal(k16L8, kWrite, fuses);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.productLine(), 4);
  EXPECT_EQ(ex.inputLine(), 3);
}

TEST_F(Simulator, AStuckFuseWillNotBlow) {
  // The position is byte and bit, the byte in hexadecimal: 10.3 is bit 3 of byte 0x10.
  start("pal 16L8 stuck 10.3");
  std::vector<std::uint8_t> fuses(256, 0x00);
  fuses[0x10] = 0x0C;
  const PcExchange ex = pc->pal(k16L8, kWrite, fuses);
  EXPECT_EQ(ex.resultCode(), 0xFF);
  EXPECT_EQ(ex.productLine(), 4);
  EXPECT_EQ(ex.inputLine(), 3);
  // 0C asks for bits 2 and 3. Bit 2 has blown, bit 3 has not, which leaves 04: a failing fuse does
  // not undo its neighbour.
  EXPECT_EQ(device->pal()->read(0x10), 0x04);
}

TEST_F(Simulator, ASecuredPalReadsAsAllBlown) {
  start();
  const auto fuses = pattern(256, 5);
  ASSERT_EQ(pc->pal(k16L8, kWrite, fuses).resultCode(), 0x00);
  // In PAL mode this operation secures the chip. It comes after the WRITE, and from then on the
  // fuses cannot be seen through the line.
  EXPECT_EQ(pc->pal(k16L8, kFuse).resultCode(), 0x00);
  const PcExchange ex = pc->pal(k16L8, kRead);
  EXPECT_EQ(ex.data, std::vector<std::uint8_t>(256, 0xFF));
  EXPECT_EQ(ex.checksum(), 0xFF00);
  // Even the very pattern that was programmed fails, since VERIFY sees the secured chip as all
  // blown.
  EXPECT_EQ(pc->pal(k16L8, kVerify, fuses).resultCode(), 0xFF);
}

TEST_F(Simulator, PalSocketProblems) {
  start("pal empty");
  EXPECT_EQ(pc->pal(k16L8, kRead).resultCode(), 0xFE);
  // A pattern of zeros has no fuse to blow, yet the answer is FE: the empty socket counts even
  // when there is nothing to program.
  EXPECT_EQ(pc->pal(k16L8, kWrite, std::vector<std::uint8_t>(256)).resultCode(), 0xFE);
  start("pal 16L8 reversed");
  EXPECT_EQ(pc->pal(k16L8, kBlank).resultCode(), 0xFD);
}

// ---- Faults --------------------------------------------------------------------------------

TEST_F(Simulator, EachFaultShowsOnThePcSide) {
  struct Case {
    const char* scenario;
    char exchange;  // R: EPROM READ of 200h bytes, W: EPROM WRITE of 200h, P: PAL READ
    PcResult expected;
    bool recovers;  // the same exchange succeeds right afterwards
  };
  // Records count from 1, characters from 0. A READ of 0x200 bytes sends four data records, so
  // record 4 is the last before the end record; in a WRITE the numbered records are the ones the
  // PC sends. Missing characters show as TimeOut, a device that never gets ready or never replies
  // as NoAnswer, and damaged contents as IllegalData.
  const Case cases[] = {
      {"fault lost", 'R', PcResult::TimeOut, true},
      {"fault lost at record 2 char 40", 'R', PcResult::TimeOut, true},
      {"fault lost at end", 'R', PcResult::TimeOut, true},
      {"fault lost at request char 9", 'R', PcResult::TimeOut, true},
      {"fault lost at record 3 char 0", 'W', PcResult::TimeOut, true},
      {"fault no-reply", 'W', PcResult::NoAnswer, true},
      {"fault never-ready", 'R', PcResult::NoAnswer, true},
      {"fault never-ready every", 'R', PcResult::NoAnswer, false},
      {"fault bad-checksum", 'R', PcResult::IllegalData, true},
      {"fault bad-checksum at record 4", 'R', PcResult::IllegalData, true},
      {"fault bad-checksum at end", 'R', PcResult::IllegalData, true},
      {"fault wrong-type at reply", 'P', PcResult::IllegalData, true},
      {"fault wrong-type at record 1", 'R', PcResult::IllegalData, true},
      {"fault reply-length", 'R', PcResult::IllegalData, true},
      {"fault reply-length", 'P', PcResult::IllegalData, true},
      {"fault parity at record 1 char 12", 'R', PcResult::IllegalData, true},
      {"fault framing at reply char 3", 'R', PcResult::LineError, true},
      {"fault framing at record 2", 'W', PcResult::Ok, true},  // WRITE gets no data records
      {"fault dsr-stuck", 'R', PcResult::TimeOut, false},
      {"fault dsr-stuck at reply char 2", 'R', PcResult::TimeOut, false},
      {"fault dsr-stuck at record 2 char 5", 'W', PcResult::TimeOut, false},
  };
  for (const Case& c : cases) {
    start(c.scenario);
    const auto data = pattern(0x200);
    auto run = [&] {
      switch (c.exchange) {
        case 'R':
          return pc->eprom(k27128, kRead, 0, 0x200);
        case 'W':
          return pc->eprom(k27128, kWrite, 0, 0x200, data);
        default:
          return pc->pal(k16L8, kRead);
      }
    };
    // Compared as text so that a failure prints the names of the results.
    EXPECT_EQ(ToString(run().link), ToString(c.expected)) << c.scenario << " / " << c.exchange;
    // The same device again, without start(), shows whether the fault is spent. Repeating a WRITE
    // is harmless here: the same data over itself need no 0 to become 1.
    const PcExchange again = run();
    if (c.recovers) {
      EXPECT_EQ(ToString(again.link), ToString(PcResult::Ok)) << c.scenario << " again";
      EXPECT_EQ(again.resultCode(), 0x00) << c.scenario << " again";
    } else {
      EXPECT_NE(again.link, PcResult::Ok) << c.scenario << " again";
    }
  }
}

TEST_F(Simulator, DsrStaysOnOnceStuck) {
  start("fault dsr-stuck at reply char 0");
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::TimeOut);
  pc->init();
  // Neither a fresh init() nor an hour of virtual time releases DSR, unlike an abandoned exchange,
  // which the device drops after a while.
  clock.sleepFor(1h);
  EXPECT_EQ(device->modemStatus() & uart::MSR_DSR, uart::MSR_DSR);
}

TEST_F(Simulator, FaultsStrikeOnceInTheirOperationOrEveryTime) {
  start("fault bad-checksum operation 2");
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::Ok);
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::IllegalData);
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::Ok);
  // Operations count from 1, and one spoiled by a fault counts as well. Otherwise the fault would
  // strike the third exchange again.
  EXPECT_EQ(device->operations(), 3);

  start("fault never-ready operation 2");  // counted before the request arrives
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::Ok);
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::NoAnswer);
  EXPECT_EQ(pc->eprom(k27128, kBlank, 0, 0x10).link, PcResult::Ok);

  start("fault bad-checksum at record 2 every");
  for (int i = 0; i < 3; ++i) {
    // 0x100 bytes make two data records, 0x80 only one. With "every" the fault strikes whenever
    // there is a record 2, and an exchange without one goes through in between.
    EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x100).link, PcResult::IllegalData) << i;
    EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x80).link, PcResult::Ok) << i;  // no record 2
  }
}

TEST_F(Simulator, CharactersBetweenRecordsAreSkipped) {
  // The separator goes in front of each record the device sends. The noise comes after the
  // separator of record 2 and directly before its colon, which the order of the skipped characters
  // shows.
  start(
      "between-records \"\\r\\n\"\n"
      "fault noise at record 2 text \"#!\"\n");
  const PcExchange ex = pc->eprom(k27128, kRead, 0, 0x100);
  ASSERT_EQ(ex.link, PcResult::Ok);
  EXPECT_EQ(ex.data.size(), 0x100u);
  EXPECT_EQ(ex.skipped, "\r\n\r\n\r\n#!\r\n");  // reply, record 1, record 2, end record
}

TEST_F(Simulator, AParityErrorArrivesWithTheCharacter) {
  start("fault parity at reply char 3");
  const PcExchange ex = pc->eprom(k27128, kBlank, 0, 0x10);
  EXPECT_EQ(ex.link, PcResult::IllegalData);
  EXPECT_EQ(pc->parityErrorsTaken(), 1);
  // Character 3 counts from the colon as 0: ':', '0', '4', then the first address digit. '0' (30)
  // with its lowest bit flipped is '1' (31), so the PC gets both the parity error and a wrong but
  // readable digit.
  EXPECT_EQ(ex.wire.substr(0, 4), ":041");  // address 0000 with a bit flipped
}

TEST_F(Simulator, AReadCanDeliverTooMuchOrTooLittle) {
  start("fault extra-byte");
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x100).data.size(), 0x101u);
  // The fault is used up by the first READ, so the second one has the right length.
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x100).data.size(), 0x100u);
  start("fault missing-byte");
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x100).data.size(), 0xFFu);
}

TEST_F(Simulator, AnAbandonedExchangeIsDroppedAfterTheGiveUpTime) {
  start();
  // A WRITE request whose data never come.
  ASSERT_EQ(pc->sendRecord({0x00, 0, {0x00, k27128, kWrite, 3, 0, 0, 0x10, 0}}, true),
            PcResult::Ok);
  // Longer than the device waits for the data. The clock is virtual, so the test itself does not
  // wait.
  clock.sleepFor(3s);
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x10).resultCode(), 0x00);
}

// Whatever the PC does on the line, the device never breaks and, once the PC behaves and the
// give-up time has passed, answers again.
TEST_F(Simulator, SurvivesAnyBehaviourOfThePc) {
  // A fixed seed, so that a failing round can be run again.
  std::mt19937 random(5136);
  const char* const scenarios[] = {"", "between-records \"\\r\\n\"", "fault bad-checksum every",
                                   "socket 2 any reversed"};
  constexpr std::string_view kRecordCharacters = ":0123456789ABCDEF";
  for (int round = 0; round < 40; ++round) {
    start(scenarios[round % 4]);
    for (int i = 0; i < 3000; ++i) {
      switch (random() % 7) {
        case 0:
          device->setModemControl(random() % 2, random() % 2);
          break;
        case 1:
          // Three characters in four come from the alphabet of the records, so the device often
          // gets past the colon and into a record; the rest are arbitrary bytes.
          device->transmit(random() % 4 != 0
                               ? kRecordCharacters[random() % kRecordCharacters.size()]
                               : static_cast<std::uint8_t>(random()));
          break;
        case 2:
          device->receive();
          break;
        case 3:
          device->lineStatus();
          break;
        case 4:
          device->modemStatus();
          break;
        case 5:
          clock.sleepFor(Duration(random() % 3000));
          break;
        case 6:
          // Rare on purpose, about nine times a round, so that long stretches run on one setting.
          // 12 and 0x60 are the divisors for 9600 and 1200 baud.
          if (random() % 50 == 0) pc->init(random() % 2 ? 12 : 0x60);
          break;
      }
    }
    // Puts rate, frame and control lines in order after the random calls; the sleep then lets a
    // half-finished exchange lapse.
    pc->init();
    clock.sleepFor(3s);
    const PcExchange ex = pc->eprom(k27128, kBlank, 0, 0x10);
    // IllegalData is allowed, because one scenario spoils a checksum in every exchange. The result
    // code is left open too: with the reversed chip in socket 2 it need not be 00. What counts is
    // that an answer comes.
    EXPECT_NE(ex.link, PcResult::TimeOut) << round;
    EXPECT_NE(ex.link, PcResult::NoAnswer) << round;
    EXPECT_NE(ex.link, PcResult::LineError) << round;
  }
}

// ---- The frame -----------------------------------------------------------------------------

TEST_F(Simulator, AFrameOrRateMismatchGivesLineErrors) {
  struct Case {
    const char* scenario;
    std::uint16_t divisor;
    std::uint8_t lineControl;
    PcResult expected;
  };
  // The rate is 115200 / divisor: 0x000C gives 9600, 0x0060 1200 and 0x0600 75 baud. Line control
  // 0x0A is 7 data bits, odd parity and 1 stop bit, the frame the device expects. The device may
  // follow another rate but not another frame, so even "baud auto" fails with 0x0E.
  const Case cases[] = {
      {"", 0x000C, 0x0A, PcResult::Ok},
      {"", 0x0060, 0x0A, PcResult::Ok},         // by default the device follows the PC's rate
      {"", 0x000C, 0x03, PcResult::LineError},  // 8 data bits, no parity
      {"", 0x000C, 0x1A, PcResult::LineError},  // even parity
      {"baud 9600", 0x0060, 0x0A, PcResult::LineError},  // the PC at 1200, the device at 9600
      {"baud 1200", 0x0060, 0x0A, PcResult::Ok},
      {"baud 1200", 0x000C, 0x0A, PcResult::LineError},
      {"baud auto", 0x0600, 0x0A, PcResult::Ok},
      {"baud auto", 0x0600, 0x0E, PcResult::LineError},  // 2 stop bits
  };
  for (const Case& c : cases) {
    start(c.scenario);
    pc->init(c.divisor, c.lineControl);
    EXPECT_EQ(ToString(pc->eprom(k27128, kWrite, 0, 0x10, pattern(0x10)).link),
              ToString(c.expected))
        << c.scenario << " / " << c.divisor << " / " << int(c.lineControl);
    // The recovery check below is for the frame mismatches with the default device. With a fixed
    // rate in the scenario, a plain init() need not match the device.
    if (*c.scenario != '\0' || c.expected == PcResult::Ok) continue;
    // The PC put right: the device answers again, and the garbled WRITE changed nothing.
    pc->init();
    const PcExchange ex = pc->eprom(k27128, kRead, 0, 0x10);
    EXPECT_EQ(ex.link, PcResult::Ok) << c.divisor << " / " << int(c.lineControl);
    // The pattern begins 00, 07, 0E, so a byte of the garbled WRITE that got through would show
    // against FF.
    EXPECT_EQ(ex.data, std::vector<std::uint8_t>(0x10, 0xFF));
  }
}

// ---- Kept state ----------------------------------------------------------------------------

TEST_F(Simulator, ChipsAreKeptBetweenRuns) {
  const auto state = dir.path() / "state";
  const auto data = pattern(0x80);
  const auto fuses = pattern(256, 3);
  start("socket 2 2716", SimulatorPace::Fast, state);
  // A gang WRITE: it programs the adapting chip in socket 1 and the 2716 in socket 2, so both get
  // a file.
  ASSERT_EQ(pc->eprom(k2716, kWrite, 0x0100, 0x80, data).resultCode(), 0x00);
  ASSERT_EQ(pc->pal(k16L8, kWrite, fuses).resultCode(), 0x00);
  ASSERT_EQ(pc->pal(k16L8, kFuse).resultCode(), 0x00);
  EXPECT_EQ(device->stateError(), "");
  EXPECT_EQ(readBytes(state / "socket1.bin").size(), 65536u);  // the adapting chip
  EXPECT_EQ(readBytes(state / "socket2.bin").size(), 2048u);
  const auto pal = readBytes(state / "pal.bin");
  // Room for the largest pattern, 400 bytes, whatever the type, and one byte that tells whether
  // the chip is secured. A 16L8 uses only 256 of them.
  ASSERT_EQ(pal.size(), 401u);
  EXPECT_EQ(pal[400], 1);  // secured

  start("socket 2 2716", SimulatorPace::Fast, state);
  // The READ shows what socket 1 got back from its file, the next line what socket 2 did.
  EXPECT_EQ(pc->eprom(k2716, kRead, 0x0100, 0x80).data, data);
  EXPECT_EQ(cells(2, 0x100, 0x80), data);
  EXPECT_TRUE(device->pal()->secured());
  EXPECT_EQ(pc->pal(k16L8, kRead).data, std::vector<std::uint8_t>(256, 0xFF));

  // A chip of another size in the socket now: the kept file does not fit and is left alone.
  start("socket 2 27128", SimulatorPace::Fast, state);
  // A 27128 has 16384 cells and the kept file 2048 bytes. The mismatch is reported, and the chip
  // starts blank instead of partly filled.
  EXPECT_NE(device->stateError().find("socket2.bin holds 2048 bytes"), std::string::npos);
  EXPECT_EQ(cells(2, 0x100, 0x80), std::vector<std::uint8_t>(0x80, 0xFF));
}

// A chip that cannot be kept (a full disk, a state path that is a file) is reported, not
// dropped in silence; the old kept file stays.
TEST_F(Simulator, AChipThatCannotBeKeptIsReported) {
  writeBytes(dir.path() / "file", {1, 2, 3});
  // The state path names an existing plain file, so no chip file can be made below it.
  start("", SimulatorPace::Fast, dir.path() / "file");
  // The chip was programmed, so the PC gets 00; that it could not be kept is reported on the
  // device's side alone.
  EXPECT_EQ(pc->eprom(k27128, kWrite, 0, 0x10, std::vector<std::uint8_t>(0x10, 0)).resultCode(),
            0x00);
  // One message, because socket 1 is the one chip that changed.
  ASSERT_EQ(told.size(), 1u);
  EXPECT_NE(told[0].find("cannot write"), std::string::npos) << told[0];
  EXPECT_EQ(readBytes(dir.path() / "file"), (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST_F(Simulator, OnlyChangedChipsAreWritten) {
  const auto state = dir.path() / "state";
  start("", SimulatorPace::Fast, state);
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x10).resultCode(), 0x00);
  EXPECT_EQ(pc->pal(k16L8, kBlank).resultCode(), 0x00);
  // Not even the directory is made as long as no chip has changed.
  EXPECT_FALSE(std::filesystem::exists(state));
}

// ---- Pacing and working time ---------------------------------------------------------------

TEST_F(Simulator, WithoutPacingNoTimePasses) {
  start();
  const TimePoint t0 = clock.now();
  EXPECT_EQ(pc->eprom(k27128, kWrite, 0, 0x200, pattern(0x200)).resultCode(), 0x00);
  EXPECT_EQ(pc->eprom(k27128, kRead, 0, 0x200).data.size(), 0x200u);
  // Exact equality is possible because the virtual clock moves only when something sleeps on it.
  EXPECT_EQ(clock.now(), t0);
}

TEST_F(Simulator, WirePacingTakesTenBitTimesPerCharacter) {
  struct Case {
    std::uint16_t divisor;
    Duration character;
  };
  // Ten bit times are start bit, 7 data bits, parity and stop bit: 10 / 9600 s is 1041.7 us and 10
  // / 75 s is 133333.3 us. Rounding up keeps the simulated line from being faster than a real one.
  const Case cases[] = {{0x000C, 1042us}, {0x0600, 133334us}};  // 9600 and 75 baud, rounded up
  for (const Case& c : cases) {
    EXPECT_EQ(CharacterTime(LineFormat{c.divisor}), c.character);
    start("baud auto", SimulatorPace::Wire);
    pc->init(c.divisor);
    TimePoint t0 = clock.now();
    ASSERT_EQ(pc->send(':'), PcResult::Ok);
    Duration took = clock.now() - t0;
    EXPECT_GE(took, c.character) << c.divisor;
    // The margin covers the small steps in which the waiting sides move the clock.
    EXPECT_LE(took, c.character + 20us) << c.divisor;

    // A READ of 16 bytes: request 27, reply 19, data 43 and end record 11 characters.
    start("baud auto", SimulatorPace::Wire);
    pc->init(c.divisor);
    t0 = clock.now();
    // A record with n data bytes takes 11 + 2n characters: the colon, then two digits each for the
    // length, the two address bytes, the type, the data and the checksum. For 8, 4, 16 and 0 bytes
    // that is 27 + 19 + 43 + 11 = 100.
    ASSERT_EQ(pc->eprom(k27128, kRead, 0, 0x10).link, PcResult::Ok);
    took = clock.now() - t0;
    EXPECT_GE(took, 100 * c.character) << c.divisor;
    EXPECT_LE(took, 100 * (c.character + 30us)) << c.divisor;
  }
}

TEST_F(Simulator, ProgrammingTakesItsTimeBeforeTheReply) {
  start("delays on");
  const TimePoint t0 = clock.now();
  // FAST: 1 ms per byte that needs a pulse.
  ASSERT_EQ(
      pc->eprom(k27128, kWrite, 0, 0x100, std::vector<std::uint8_t>(0x100, 0x00), 3).resultCode(),
      0x00);
  // 0x100 blank bytes all need their pulse to become 00, which makes 256 ms. The pace is still
  // Fast, so the characters add nothing, and the upper bound would catch even two pulses too many.
  const Duration took = clock.now() - t0;
  EXPECT_GE(took, 256ms);
  EXPECT_LE(took, 257ms);
}

}  // namespace
}  // namespace kv
