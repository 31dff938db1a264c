// The serial device backend, on a pseudo-terminal pair: the slave is the device, the master the
// programmer's end of the cable. A pseudo-terminal has no modem lines, no parity and no error
// counters (and recent kernels keep it at 8 data bits without parity), so those paths are
// checked for graceful behaviour only; the frame is checked on the termios2 settings before
// they go to the device, and the error marks of the byte stream on the receive queue itself.
#include "platform/serial/posix_serial.hpp"

#include <grp.h>
#include <gtest/gtest.h>
#include <poll.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <vector>

#include "link/device_operations.hpp"
#include "link/serial_driver.hpp"
#include "platform/pty_pair.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using namespace uart;
using Bytes = std::vector<std::uint8_t>;
using test::PtyPair;
using test::termiosOf;

class PosixSerialLineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!pty_.ok()) GTEST_SKIP() << "no pseudo-terminals on this machine";
    std::string error;
    line_ = PosixSerialLine::open(pty_.path(), error);
    ASSERT_NE(line_, nullptr) << error;
  }

  termios2 settings() {
    auto t = termiosOf(line_->waitDescriptor());
    EXPECT_TRUE(t.has_value());
    return t.value_or(termios2{});
  }

  // Takes n characters from the line the way the driver does: line status first, then the
  // receive register; waits in poll(2) on the line's descriptor while nothing is there.
  Bytes receive(std::size_t n, std::vector<std::uint8_t>* statuses = nullptr) {
    Bytes got;
    const auto deadline = std::chrono::steady_clock::now() + test::kDeliveryCeiling;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      const std::uint8_t lsr = line_->lineStatus();
      if (lsr & LSR_DR) {
        if (statuses) statuses->push_back(lsr);
        got.push_back(line_->receive());
        continue;
      }
      pollfd p{line_->waitDescriptor(), POLLIN, 0};
      poll(&p, 1, 100);
    }
    return got;
  }

  PtyPair pty_;
  std::unique_ptr<PosixSerialLine> line_;
};

TEST_F(PosixSerialLineTest, OpensInRawModeAtTheLinkFrame) {
  const termios2 t = settings();
  EXPECT_EQ(t.c_cflag & CBAUD, static_cast<unsigned>(BOTHER));
  EXPECT_EQ(t.c_ospeed, 9600u);
  EXPECT_EQ(t.c_cflag & (CREAD | CLOCAL), static_cast<unsigned>(CREAD | CLOCAL));
  EXPECT_EQ(t.c_cflag & CRTSCTS, 0u) << "no automatic flow control";
  // Errors marked in the stream; nothing ignored, stripped, mapped or taken for XON/XOFF.
  EXPECT_EQ(t.c_iflag, static_cast<unsigned>(INPCK | PARMRK));
  EXPECT_EQ(t.c_oflag & OPOST, 0u);
  EXPECT_EQ(t.c_lflag & (ICANON | ECHO | ISIG | IEXTEN), 0u);
  EXPECT_EQ(t.c_cc[VMIN], 1);
  EXPECT_EQ(t.c_cc[VTIME], 0);
}

TEST_F(PosixSerialLineTest, ConfigureSetsTheRateOfEveryDivisor) {
  struct Case {
    std::uint16_t divisor;
    unsigned baud;
  };
  // The divisor table, then divisors off the table, which take the nearest whole rate.
  constexpr std::array<Case, 14> kCases = {{{0x0600, 75},
                                            {0x0300, 150},
                                            {0x0180, 300},
                                            {0x00C0, 600},
                                            {0x0060, 1200},
                                            {0x0040, 1800},
                                            {0x0030, 2400},
                                            {0x0020, 3600},
                                            {0x0018, 4800},
                                            {0x0010, 7200},
                                            {0x000C, 9600},
                                            {0x0001, 115200},
                                            {0x0007, 16457},
                                            {0x0000, 2}}};
  for (const Case& c : kCases) {
    line_->configure(LineFormat{c.divisor, 0x0A});
    const termios2 t = settings();
    EXPECT_EQ(t.c_ospeed, c.baud) << "divisor " << c.divisor;
    EXPECT_EQ(t.c_cflag & CBAUD, static_cast<unsigned>(BOTHER)) << "divisor " << c.divisor;
  }
  EXPECT_EQ(line_->format(), (LineFormat{0x0000, 0x0A}));
  EXPECT_FALSE(line_->lineFailed());
}

TEST_F(PosixSerialLineTest, TheLinkFrameReachesTheDevice) {
  line_->configure(LineFormat{0x0030, 0x0A});
  const termios2 t = settings();
  if ((t.c_cflag & CSIZE) == CS8 && (t.c_cflag & PARENB) == 0)
    GTEST_SKIP() << "this kernel's pseudo-terminals keep 8 data bits and no parity";
  EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR),
            static_cast<unsigned>(CS7 | PARENB | PARODD));
}

TEST(LineSettings, TheFrameComesFromTheLineControlByte) {
  struct Case {
    std::uint8_t lcr;
    unsigned cflag;  // of CSIZE, CSTOPB, PARENB, PARODD, CMSPAR
  };
  constexpr std::array<Case, 9> kCases = {{
      {0x0A, CS7 | PARENB | PARODD},           // the link's frame: 7 bits, odd, 1 stop
      {0x1A, CS7 | PARENB},                    // even parity
      {0x03, CS8},                             // 8 bits, no parity
      {0x07, CS8 | CSTOPB},                    // two stop bits
      {0x00, CS5},                             // 5 bits
      {0x05, CS6 | CSTOPB},                    // 6 bits, two stop bits
      {0x2A, CS7 | PARENB | PARODD | CMSPAR},  // stick parity, mark
      {0x3A, CS7 | PARENB | CMSPAR},           // stick parity, space
      {0x4A, CS7 | PARENB | PARODD},           // the break bit does not reach the line
  }};
  for (const Case& c : kCases) {
    termios2 t{};
    t.c_cflag = CRTSCTS | CSIZE | CBAUD;  // left over from an earlier user of the device
    t.c_iflag = IXON | IXOFF | ICRNL | ISTRIP | IGNPAR | IGNBRK | BRKINT;
    makeRawLine(t, lineSettingsFor(LineFormat{0x000C, c.lcr}));
    EXPECT_EQ(t.c_cflag & (CSIZE | CSTOPB | PARENB | PARODD | CMSPAR), c.cflag)
        << "line control " << std::hex << int{c.lcr};
    EXPECT_EQ(t.c_cflag & (CRTSCTS | CBAUD | CREAD | CLOCAL),
              static_cast<unsigned>(BOTHER | CREAD | CLOCAL))
        << "line control " << std::hex << int{c.lcr};
    EXPECT_EQ(t.c_iflag, static_cast<unsigned>(INPCK | PARMRK));
    EXPECT_EQ(t.c_ospeed, 9600u);
  }
}

TEST_F(PosixSerialLineTest, TransmittedBytesReachTheFarEndUnchanged) {
  // Line ends, XON/XOFF, the top bit and NUL pass as they are.
  const Bytes bytes = {'A', 0x0A, 0x0D, 0x11, 0x13, 0x80, 0xFF, 0x00};
  for (const std::uint8_t b : bytes) line_->transmit(b);
  EXPECT_EQ(pty_.take(bytes.size()), bytes);
  EXPECT_TRUE(line_->lineStatus() & LSR_THRE);
}

TEST_F(PosixSerialLineTest, BytesFromTheFarEndAreReceivedUnchanged) {
  EXPECT_EQ(line_->lineStatus() & (LSR_DR | LSR_ERRORS), 0);
  EXPECT_EQ(line_->receive(), 0) << "nothing waiting";

  // No CR/NL mapping, no signal on ^C, no XON/XOFF taken, FF (which the kernel doubles) and
  // NUL arrive as themselves.
  const Bytes bytes = {'Z', 0x0D, 0x0A, 0x03, 0x11, 0x13, 0xFF, 0x7F, 0x00, ':'};
  ASSERT_TRUE(pty_.send(bytes));
  std::vector<std::uint8_t> statuses;
  EXPECT_EQ(receive(bytes.size(), &statuses), bytes);
  for (const std::uint8_t lsr : statuses) EXPECT_EQ(lsr & LSR_ERRORS, 0) << std::hex << int{lsr};

  const std::uint8_t after = line_->lineStatus();
  EXPECT_EQ(after & (LSR_DR | LSR_ERRORS), 0);
  EXPECT_TRUE(after & LSR_THRE);
}

TEST_F(PosixSerialLineTest, ConfigureDiscardsWhatArrivedBefore) {
  ASSERT_TRUE(pty_.send({'x', 'y'}));
  ASSERT_EQ(receive(1), Bytes{'x'});
  line_->configure(LineFormat{0x0030, 0x0A});
  ASSERT_TRUE(pty_.send({'z'}));
  EXPECT_EQ(receive(1), Bytes{'z'});
}

TEST_F(PosixSerialLineTest, ModemLinesOnADeviceWithoutThem) {
  // A pseudo-terminal has no DTR, RTS or DSR: the asked-for state is kept, DSR reads off, and
  // the line does not count it as a failure.
  line_->setModemControl(true, false);
  EXPECT_TRUE(line_->dtr());
  EXPECT_FALSE(line_->rts());
  line_->setModemControl(false, true);
  EXPECT_FALSE(line_->dtr());
  EXPECT_TRUE(line_->rts());
  EXPECT_EQ(line_->modemStatus() & MSR_DSR, 0);
  EXPECT_FALSE(line_->lineFailed());
  EXPECT_EQ(line_->lineStatus() & LSR_ERRORS, 0);
}

TEST_F(PosixSerialLineTest, ASecondOpenOfTheSamePortIsRefused) {
  std::string error;
  EXPECT_EQ(PosixSerialLine::open(pty_.path(), error), nullptr);
  EXPECT_EQ(error, pty_.path() + " is in use by another program");

  line_.reset();
  error.clear();
  EXPECT_NE(PosixSerialLine::open(pty_.path(), error), nullptr) << error;
}

TEST_F(PosixSerialLineTest, AFarEndThatGoesAwayFailsTheLine) {
  ASSERT_TRUE(pty_.send({'a'}));
  ASSERT_EQ(receive(1), Bytes{'a'});
  pty_.closeMaster();

  const std::uint8_t lsr = line_->lineStatus();
  EXPECT_TRUE(line_->lineFailed());
  EXPECT_EQ(lsr & (LSR_BI | LSR_FE), LSR_BI | LSR_FE);
  EXPECT_EQ(lsr & LSR_DR, 0);
  EXPECT_EQ(line_->waitDescriptor(), -1)
      << "a hung-up descriptor would wake the idle point forever";

  // Everything else goes on quietly; the failure stays.
  line_->transmit('b');
  line_->setModemControl(true, true);
  line_->configure(LineFormat{0x0018, 0x0A});
  EXPECT_EQ(line_->modemStatus() & MSR_DSR, 0);
  EXPECT_EQ(line_->receive(), 0);
  EXPECT_EQ(line_->lineStatus() & (LSR_BI | LSR_FE), LSR_BI | LSR_FE);
  EXPECT_EQ(line_->format(), (LineFormat{0x0018, 0x0A}));
}

// The waits for DSR read only the modem status. A character that comes unasked meanwhile is
// taken in all the same and kept for the driver: left in the device it would keep the idle
// point's poll(2) awake, a busy loop until the user gives up.
TEST_F(PosixSerialLineTest, WhatComesUnaskedIsTakenInAndTheDescriptorGoesQuiet) {
  ASSERT_TRUE(pty_.send({'x', 'y'}));
  pollfd arrived{line_->waitDescriptor(), POLLIN, 0};
  ASSERT_EQ(poll(&arrived, 1, 2000), 1);
  line_->modemStatus();
  pollfd after{line_->waitDescriptor(), POLLIN, 0};
  EXPECT_EQ(poll(&after, 1, 0), 0) << "the descriptor still wakes the idle point";
  EXPECT_EQ(receive(2), (Bytes{'x', 'y'}));
}

// A device unplugged while the program waits for DSR: the wait learns it from the modem
// status read, at once.
TEST_F(PosixSerialLineTest, AHangUpIsNoticedByTheWaitForDsr) {
  pty_.closeMaster();
  EXPECT_EQ(line_->modemStatus() & MSR_DSR, 0);
  EXPECT_TRUE(line_->lineFailed());
  EXPECT_EQ(line_->waitDescriptor(), -1);
}

// The whole road: a device operation on a device that hangs up while "-- Wait to transmit
// data --" stands ends at once with the line failure's message, not with a wait for Esc.
TEST_F(PosixSerialLineTest, ADeviceThatHangsUpEndsTheOperationWithCommunicationError) {
  test::TestMachine t(false);
  t.ports.set(0, std::make_unique<Uart8250>(std::move(line_)));
  ASSERT_TRUE(FindSerialPort(t.m()));
  SerialCall(t.m(), SerialFunction::SerialInit);
  pty_.closeMaster();
  t.m().menu.CurrentOperation = 0x10;  // BLANK CHECK
  t.m().menu.OperationBit = 4;
  const TimePoint before = t.clock.now();
  const auto ended = t.run([](Machine& m) { RunDeviceCommand(m); });
  EXPECT_FALSE(ended) << "the program ended while waiting: " << t.picture(23, 24);
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "Communication error !!");
  EXPECT_LT(t.clock.now() - before, std::chrono::seconds(1));
}

TEST(PosixSerialOpen, ReportsWhyADeviceCannotBeOpened) {
  std::string error;
  const std::string missing = "/nonexistent-kv5136/ttyUSB9";
  EXPECT_EQ(PosixSerialLine::open(missing, error), nullptr);
  EXPECT_EQ(error.rfind("Cannot open " + missing + ": " + std::strerror(ENOENT) + "; ", 0), 0u)
      << error;

  const auto plain =
      std::filesystem::temp_directory_path() / ("kv5136-not-a-tty-" + std::to_string(getpid()));
  std::ofstream(plain) << "x";
  EXPECT_EQ(PosixSerialLine::open(plain.string(), error), nullptr);
  EXPECT_EQ(error, plain.string() + " is not a serial device");
  std::filesystem::remove(plain);
}

// Permission denied names what would let the user in, from the device's own mode and group:
// the group to join (whichever it is), or its owner alone.
TEST(PosixSerialOpen, PermissionDeniedNamesTheDevicesOwnGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "the devices' groups are given by root";
  test::TempDir dir;
  struct Case {
    const char* group;
    mode_t mode;
    std::string advice;
  };
  const Case kCases[] = {
      {"dialout", 0660,
       "the user must be in the dialout group: sudo usermod -aG dialout $USER, then log in again"},
      {"uucp", 0660,
       "the user must be in the uucp group: sudo usermod -aG uucp $USER, then log in again"},
      {"dialout", 0600, "only its owner, root, may open it: its mode is 0600"},
  };
  for (const Case& c : kCases) {
    const group* g = ::getgrnam(c.group);
    if (g == nullptr) continue;
    const auto device = dir.path() / (std::string(c.group) + std::to_string(c.mode));
    std::ofstream(device) << "";
    ASSERT_EQ(::chown(device.c_str(), 0, g->gr_gid), 0);
    ASSERT_EQ(::chmod(device.c_str(), c.mode), 0);
    EXPECT_EQ(
        openFailureMessage(device.string(), EACCES),
        "Cannot open " + device.string() + ": " + std::strerror(EACCES) + " (" + c.advice + ")");
  }
  EXPECT_EQ(openFailureMessage("/dev/ttyUSB0", EBUSY), "/dev/ttyUSB0 is in use by another program");
  EXPECT_EQ(openFailureMessage("/dev/ttyUSB0", EIO),
            "Cannot open /dev/ttyUSB0: " + std::string(std::strerror(EIO)));
}

// The receive queue, fed as the kernel marks the stream; each character is read as the driver
// does: the line status (errors), then the receive register.
TEST(MarkedReceiveQueue, DecodesTheErrorMarks) {
  struct Taken {
    std::uint8_t errors;
    std::uint8_t value;
    bool operator==(const Taken&) const = default;
  };
  struct Case {
    const char* name;
    std::vector<Bytes> reads;
    std::vector<Taken> expected;
  };
  const std::vector<Case> kCases = {
      {"plain bytes", {{'A', 0x00, 0x7F}}, {{0, 'A'}, {0, 0x00}, {0, 0x7F}}},
      {"a received FF", {{0xFF, 0xFF}}, {{0, 0xFF}}},
      {"parity or framing error", {{0xFF, 0x00, 'A'}}, {{LSR_PE, 'A'}}},
      {"error on an FF", {{0xFF, 0x00, 0xFF}}, {{LSR_PE, 0xFF}}},
      {"break", {{0xFF, 0x00, 0x00}}, {{LSR_BI, 0x00}}},
      {"marks among bytes",
       {{'1', 0xFF, 0x00, '2', '3', 0xFF, 0xFF, '4'}},
       {{0, '1'}, {LSR_PE, '2'}, {0, '3'}, {0, 0xFF}, {0, '4'}}},
      {"a mark split over three reads",
       {{'1', 0xFF}, {0x00}, {'2', '3'}},
       {{0, '1'}, {LSR_PE, '2'}, {0, '3'}}},
      {"FF FF split over two reads", {{0xFF}, {0xFF}}, {{0, 0xFF}}},
      {"half a mark waits for the rest", {{'1', 0xFF, 0x00}}, {{0, '1'}}},
      {"FF before another byte is taken as it is", {{0xFF, 'A'}}, {{0, 0xFF}, {0, 'A'}}},
  };
  for (const Case& c : kCases) {
    MarkedReceiveQueue queue;
    for (const Bytes& read : c.reads) queue.feed(read);
    std::vector<Taken> taken;
    while (!queue.empty()) {
      const std::uint8_t errors = queue.takeErrors();
      taken.push_back({errors, queue.pop()});
    }
    EXPECT_EQ(taken, c.expected) << c.name;
  }
}

TEST(MarkedReceiveQueue, ErrorsAreReportedOnceAsOnTheChip) {
  MarkedReceiveQueue queue;
  queue.feed(Bytes{0xFF, 0x00, 'A', 'B'});
  EXPECT_EQ(queue.takeErrors(), LSR_PE);
  EXPECT_EQ(queue.takeErrors(), 0) << "reading the line status clears the flag";
  EXPECT_EQ(queue.pop(), 'A');

  // A character taken before the line status was read leaves its flag standing.
  queue.feed(Bytes{0xFF, 0x00, 0x00});
  EXPECT_EQ(queue.pop(), 'B');
  EXPECT_EQ(queue.pop(), 0x00);
  EXPECT_TRUE(queue.empty());
  EXPECT_EQ(queue.takeErrors(), LSR_BI);
  EXPECT_EQ(queue.takeErrors(), 0);
  EXPECT_EQ(queue.pop(), 0) << "nothing waiting";
}

TEST(MarkedReceiveQueue, ClearForgetsAHalfMark) {
  MarkedReceiveQueue queue;
  queue.feed(Bytes{'A', 0xFF, 0x00});
  queue.clear();
  queue.feed(Bytes{'B'});
  EXPECT_EQ(queue.takeErrors(), 0);
  EXPECT_EQ(queue.pop(), 'B');
  EXPECT_TRUE(queue.empty());
}

}  // namespace
}  // namespace kv
