// The device operations through the real driver against the simulated programmer: whole
// exchanges of both modes, the chips they change, the faults of the line and the records, the
// baud rate on the wire, and Esc while the programmer works.
#include <gtest/gtest.h>

#include <chrono>
#include <numeric>
#include <string>
#include <vector>

#include "link/device_operations.hpp"
#include "link/serial_driver.hpp"
#include "simulator/simulated_programmer.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint8_t kRead = 0x01, kWrite = 0x02, kVerify = 0x04, kFuse = 0x08, kBlank = 0x10;
constexpr std::uint8_t k27128 = 8;
constexpr std::uint8_t k16L8 = 7, k20L10 = 30;  // 256 and 400 pattern bytes

std::uint8_t BitOf(std::uint8_t code) {
  std::uint8_t bit = 0;
  while (((code >> bit) & 1) == 0) ++bit;
  return bit;
}

class SimulatedExchange : public ::testing::Test {
 protected:
  void start(Scenario scenario = {}, SimulatorPace pace = SimulatorPace::Fast) {
    auto device = std::make_unique<SimulatedProgrammer>(
        tm.clock, SimulatorOptions{std::move(scenario), std::nullopt, pace, {}});
    programmer = device.get();
    tm.ports.set(0, std::make_unique<Uart8250>(std::move(device)));
    ASSERT_TRUE(FindSerialPort(m()));
    SerialCall(m(), SerialFunction::SerialInit);
    ASSERT_EQ(m().link.LinkStatus, LinkOk);
  }

  Machine& m() { return tm.m(); }

  // The menu's presets of an EPROM command.
  void eprom(std::uint8_t operation, std::uint16_t deviceAddress, std::uint16_t length,
             std::uint16_t bufferAddress, std::uint8_t type = k27128) {
    Machine& mm = m();
    mm.settings.WorkMode = 0;
    mm.settings.EpromType = type;
    mm.settings.DeviceAddress = deviceAddress;
    mm.settings.DeviceLength = length;
    mm.settings.BufferAddress = bufferAddress;
    mm.menu.CurrentOperation = operation;
    mm.menu.OperationBit = BitOf(operation);
    mm.transfer.RunningDeviceAddress = deviceAddress;
    mm.transfer.TargetAddress = bufferAddress;
    mm.transfer.RemainingCount = length;
  }

  // ... and of a PAL command over the whole map.
  void pal(std::uint8_t operation, std::uint8_t type, std::uint16_t patternBytes) {
    Machine& mm = m();
    mm.settings.WorkMode = 1;
    mm.settings.PalType = type;
    mm.settings.PalBrand = 1;
    mm.geometry.patternBytes = patternBytes;
    mm.menu.CurrentOperation = operation;
    mm.menu.OperationBit = BitOf(operation);
    mm.transfer.RunningDeviceAddress = 0;
    mm.transfer.TargetAddress = 0;
    mm.transfer.RemainingCount = patternBytes;
  }

  // Rows 23 and 24 with trailing blanks removed.
  std::string report() const { return tm.trimmedRow(23) + "|" + tm.trimmedRow(24); }
  static std::string at20(const std::string& text) { return std::string(20, ' ') + text; }

  std::vector<std::uint8_t> cells(int socket, std::size_t from, std::size_t n) const {
    const auto c = programmer->eprom(socket)->cells();
    return {c.begin() + static_cast<std::ptrdiff_t>(from),
            c.begin() + static_cast<std::ptrdiff_t>(from + n)};
  }

  TestMachine tm{false};
  SimulatedProgrammer* programmer = nullptr;
};

void Fill(DeviceBuffer& buffer, std::size_t from, std::size_t n, unsigned seed) {
  for (std::size_t i = 0; i < n; ++i)
    buffer[(from + i) & 0xFFFF] = static_cast<std::uint8_t>(i * seed + (i >> 8));
}

TEST_F(SimulatedExchange, EpromWriteThenReadBack) {
  start();
  Fill(m().deviceBuffer, 0x1000, 0x0181, 3);
  eprom(kWrite, 0x0200, 0x0181, 0x1000);
  SendToDevice(m());
  EXPECT_EQ(report(), at20("...  WRITE OK  ...") + "|");
  EXPECT_EQ(cells(1, 0x0200, 0x0181), std::vector<std::uint8_t>(m().deviceBuffer.begin() + 0x1000,
                                                                m().deviceBuffer.begin() + 0x1181));

  const std::vector<std::uint8_t> written(m().deviceBuffer.begin() + 0x1000,
                                          m().deviceBuffer.begin() + 0x1181);
  m().deviceBuffer.fill(0xFF);
  eprom(kRead, 0x0200, 0x0181, 0x4000);
  ReadFromDevice(m());
  EXPECT_EQ(std::vector<std::uint8_t>(m().deviceBuffer.begin() + 0x4000,
                                      m().deviceBuffer.begin() + 0x4181),
            written);
  char checksum[5];
  std::snprintf(checksum, sizeof checksum, "%04X",
                std::accumulate(written.begin(), written.end(), 0u) & 0xFFFF);
  EXPECT_EQ(report(), at20("...  READ OK  ...") + "|" + at20("ROM check-sum :") + checksum);

  eprom(kVerify, 0x0200, 0x0181, 0x4000);
  SendToDevice(m());
  EXPECT_EQ(report(), at20("...  VERIFY OK  ...") + "|");
}

TEST_F(SimulatedExchange, EpromFailuresAreReported) {
  Scenario scenario;
  scenario.sockets[2] = AdaptingChip();  // socket 3
  start(scenario);
  Fill(m().deviceBuffer, 0, 0x100, 5);
  eprom(kWrite, 0x0000, 0x0100, 0x0000);
  SendToDevice(m());
  ASSERT_EQ(report(), at20("...  WRITE OK  ...") + "|");

  // Both chips now differ from a buffer of FFh.
  m().deviceBuffer.fill(0xFF);
  eprom(kVerify, 0x0000, 0x0100, 0x0000);
  SendToDevice(m());
  EXPECT_EQ(report(), at20("...  VERIFY ERROR  ...") + "|" + at20("Error device : 1 3"));

  eprom(kBlank, 0x0000, 0x0100, 0x0000);
  RunDeviceCommand(m());
  EXPECT_EQ(report(), at20("...  BLANK ERROR  ...") + "|" + at20("Error device : 1 3"));
}

TEST_F(SimulatedExchange, EmptySocketAndReversedChip) {
  Scenario empty;
  empty.sockets[0].present = false;
  start(empty);
  eprom(kRead, 0x0000, 0x0100, 0x0000);
  m().deviceBuffer.fill(0x11);
  ReadFromDevice(m());
  EXPECT_EQ(report(), at20("Device not found !!") + "|");
  EXPECT_EQ(m().deviceBuffer[0], 0x11);  // no data follow a failure

  Scenario reversed;
  reversed.sockets[0].reversed = true;
  start(reversed);
  eprom(kBlank, 0x0000, 0x0100, 0x0000);
  RunDeviceCommand(m());
  EXPECT_EQ(report(), at20("Reverse insert on socket !!") + "|");
}

TEST_F(SimulatedExchange, PalWriteReadAndSecurityFuse) {
  struct Case {
    std::uint8_t type;
    std::uint16_t bytes;
  };
  for (const Case& c : {Case{k16L8, 256}, Case{k20L10, 400}}) {
    start();
    for (std::size_t i = 0; i < c.bytes; ++i)
      m().patternMemory[i] = static_cast<std::uint8_t>(i * 11);
    pal(kWrite, c.type, c.bytes);
    SendToDevice(m());
    EXPECT_EQ(report(), at20("...  WRITE OK  ...") + "|") << int{c.type};
    const PatternMemory written = m().patternMemory;

    m().patternMemory.fill(0);
    pal(kRead, c.type, c.bytes);
    ReadFromDevice(m());
    EXPECT_EQ(tm.trimmedRow(23), at20("...  READ OK  ...")) << int{c.type};
    EXPECT_TRUE(std::equal(written.begin(), written.begin() + c.bytes, m().patternMemory.begin()))
        << int{c.type};

    pal(kFuse, c.type, c.bytes);
    RunDeviceCommand(m());
    EXPECT_EQ(report(), at20("...  BURN SECURITY FUSE OK  ...") + "|") << int{c.type};
    EXPECT_TRUE(programmer->pal()->secured()) << int{c.type};
  }
}

FaultSpec Fault(FaultKind kind, FaultPlace place = FaultPlace::Reply, int record = 0,
                int character = 0, std::string text = {}) {
  FaultSpec f;
  f.kind = kind;
  f.place = place;
  f.record = record;
  f.character = character;
  f.text = std::move(text);
  return f;
}

// Faults the programmer or the line can make, and the report each one ends in.
TEST_F(SimulatedExchange, FaultsEndInTheirReports) {
  struct Case {
    std::string name;
    FaultSpec fault;
    std::uint8_t operation;
    std::uint8_t status;
    std::string row23;
  };
  const std::vector<Case> cases = {
      {"lost character in a data record", Fault(FaultKind::Lost, FaultPlace::DataRecord, 2, 7),
       kRead, LinkTimeOut, "Communication time out !!"},
      {"bad reply checksum", Fault(FaultKind::BadChecksum, FaultPlace::Reply), kRead,
       LinkIllegalData, "Illegal data to be received !!"},
      {"wrong record type", Fault(FaultKind::WrongType, FaultPlace::DataRecord, 1), kRead,
       LinkIllegalData, "Illegal data to be received !!"},
      {"reply of the other mode", Fault(FaultKind::ReplyLength, FaultPlace::Reply), kBlank,
       LinkIllegalData, "Illegal data to be received !!"},
      {"parity error in a data record", Fault(FaultKind::Parity, FaultPlace::DataRecord, 1, 9),
       kRead, LinkIllegalData, "Illegal data to be received !!"},
      {"framing error", Fault(FaultKind::Framing, FaultPlace::DataRecord, 1, 3), kRead,
       LinkLineError, "Communication error !!"},
      {"DSR stuck", Fault(FaultKind::DsrStuck, FaultPlace::DataRecord, 1, 4), kRead, LinkTimeOut,
       "Communication time out !!"},
      {"one byte too many", Fault(FaultKind::ExtraByte), kRead, LinkIllegalData,
       "Illegal data to be received !!"},
      {"one byte too few", Fault(FaultKind::MissingByte), kRead, LinkIllegalData,
       "Illegal data to be received !!"},
      {"noise before the reply", Fault(FaultKind::Noise, FaultPlace::Reply, 0, 0, "\r\nok\r\n"),
       kRead, LinkOk, "...  READ OK  ..."},
  };
  for (const Case& c : cases) {
    Scenario scenario;
    scenario.faults = {c.fault};
    start(scenario);
    eprom(c.operation, 0x0000, 0x0100, 0x0000);
    if (c.operation == kRead)
      ReadFromDevice(m());
    else
      RunDeviceCommand(m());
    EXPECT_EQ(m().link.LinkStatus, c.status) << c.name;
    EXPECT_EQ(tm.trimmedRow(23), at20(c.row23)) << c.name;
  }
}

TEST_F(SimulatedExchange, NoiseBetweenRecordsIsSkipped) {
  Scenario scenario;
  scenario.betweenRecords = "\r\n";
  start(scenario);
  eprom(kRead, 0x0000, 0x0300, 0x0000);
  ReadFromDevice(m());
  EXPECT_EQ(m().link.LinkStatus, LinkOk);
  EXPECT_EQ(tm.trimmedRow(23), at20("...  READ OK  ..."));
}

// At 9600 baud every character takes its time on the wire: a read of 4000h bytes is the
// request, the reply, 128 records of 267 characters and the end record, at 10 bits a character;
// a write sends the records and the end record and then takes the reply. The program sleeps
// until the line can have changed, a few characters at a time: the transfer takes the wire's
// time and hardly more, and the program is not woken for every character, let alone polled.
TEST_F(SimulatedExchange, TransfersTakeTheTimeOfTheirCharactersOnTheWire) {
  struct Case {
    std::uint8_t operation;
    double characters;
  };
  const Case cases[] = {{kRead, 27 + 19 + 128 * 267 + 11}, {kWrite, 27 + 128 * 267 + 11 + 19}};
  for (const Case& c : cases) {
    start({}, SimulatorPace::Wire);
    eprom(c.operation, 0x0000, 0x4000, 0x0000);
    const TimePoint before = tm.clock.now();
    const unsigned wakesBefore = tm.terminal.idleWaits();
    if (c.operation == kRead)
      ReadFromDevice(m());
    else
      SendToDevice(m());
    const Duration took = tm.clock.now() - before;
    EXPECT_EQ(m().link.LinkStatus, LinkOk) << int{c.operation};
    const auto wire = std::chrono::duration<double>(c.characters * 10 / 9600);
    EXPECT_GE(took, std::chrono::duration_cast<Duration>(wire)) << int{c.operation};
    EXPECT_LT(took, std::chrono::duration_cast<Duration>(wire * 1.01)) << int{c.operation};
    EXPECT_LT(tm.terminal.idleWaits() - wakesBefore, c.characters / 2) << int{c.operation};
  }
}

// A PC at 1200 baud and a programmer at 9600 do not understand each other: the exchange ends
// in a failure report (the user's Esc stands by should nothing come at all).
TEST_F(SimulatedExchange, WrongBaudRateFails) {
  Scenario fixedRate;
  fixedRate.divisor = 0x000C;  // the device set to 9600 baud
  start(fixedRate);
  m().settings.BaudIndex = 4;
  SerialCall(m(), SerialFunction::SerialInit);
  eprom(kBlank, 0x0000, 0x0100, 0x0000);
  tm.terminal.typeAfter(1min, "\x1b");
  RunDeviceCommand(m());
  const std::uint8_t status = m().link.LinkStatus;
  EXPECT_TRUE(status == LinkLineError || status == LinkTimeOut || status == LinkIllegalData)
      << int{status};
  EXPECT_NE(tm.trimmedRow(23), "");
}

TEST_F(SimulatedExchange, EscWhileTheProgrammerWorks) {
  Scenario scenario;
  scenario.programmingDelays = true;
  Fill(m().deviceBuffer, 0, 0x4000, 7);

  // How long the programmer takes for 16 KiB.
  start(scenario);
  eprom(kWrite, 0x0000, 0x4000, 0x0000);
  TimePoint before = tm.clock.now();
  SendToDevice(m());
  ASSERT_EQ(tm.trimmedRow(23), at20("...  WRITE OK  ..."));
  const Duration took = tm.clock.now() - before;
  ASSERT_GT(took, 1s);

  // The same again on a fresh chip, with keys during the wait for the reply.
  start(scenario);
  eprom(kWrite, 0x0000, 0x4000, 0x0000);
  tm.terminal.typeAfter(took / 4, "x");
  tm.terminal.typeAfter(took / 2, "\x1b");
  before = tm.clock.now();
  SendToDevice(m());
  EXPECT_EQ(m().link.LinkStatus, LinkAborted);
  EXPECT_EQ(report(), "|");
  EXPECT_LT(tm.clock.now() - before, took);
}

}  // namespace
}  // namespace kv::test
