// The serial driver against a recording fake programmer: the port scan, the UART programming,
// the handshake of one character in each direction, every way a call can fail, and the
// announced waits with their status row and Esc.
#include "link/serial_driver.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "link/link_fixture.hpp"
#include "platform/terminal/headless_terminal.hpp"

namespace kv::test {
namespace {

using namespace std::chrono_literals;
using Events = std::vector<std::string>;

// ---- FindSerialPort ------------------------------------------------------------------------

TEST(FindSerialPort, FirstPresentPortBecomesCurrentAndTableKeepsAllBases) {
  LinkBench bench;
  TestPorts& ports = bench.ports;
  ports.setBase(0, 0);
  // A base of zero marks an absent port, so the scan passes index 0 and settles on index 1,
  // although index 3 has a base too.
  ports.setBase(1, 0x2F8);
  ports.setBase(2, 0);
  ports.setBase(3, 0x2E8);
  ASSERT_TRUE(FindSerialPort(bench.m()));
  EXPECT_EQ(bench.m().settings.ComPort, 1);
  // The zero entries stay in their places, which keeps a port's number equal to its index in the
  // table: 0x2E8 is still found at 3, not moved up to 2.
  EXPECT_EQ(bench.m().link.PortTable, (std::array<std::uint16_t, 4>{0, 0x2F8, 0, 0x2E8}));
}

TEST(FindSerialPort, NoPortPrintsMessageAndLeavesNoPortCurrent) {
  LinkBench bench;
  bench.ports.setBase(0, 0);
  // The message goes to wherever the cursor stands, so the row is fixed first; the expected cursor
  // at row 6, column 0 shows that a line break follows the text.
  SetCursor(bench.m(), 5, 0);
  const unsigned bells = bench.m().screen.bells();
  EXPECT_FALSE(FindSerialPort(bench.m()));
  EXPECT_EQ(bench.row(5), "RS232 not available");
  EXPECT_EQ(bench.m().screen.cursor(), (CursorPos{6, 0}));
  EXPECT_EQ(bench.m().screen.bells(), bells + 1);
  // No port chosen: a call touches nothing.
  bench.ports.uartCalls = {};
  // The counts were cleared just above, so a request for a UART seen below can come from this call
  // alone and not from the scan.
  SerialCall(bench.m(), SerialFunction::SerialInit);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkNoPort);
  EXPECT_EQ(bench.ports.uartCalls[0], 0);
}

// ---- SerialInit ----------------------------------------------------------------------------

TEST(SerialInit, ProgramsDivisorAndFrameThenFlushesAndDropsLines) {
  LinkBench bench;
  SerialCall(bench.m(), SerialFunction::SerialInit);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  // Each log entry is a write (W) or read (R) of a register, with its hex value. W3=80 opens the
  // divisor latch, so registers 0 and 1 take the divisor's low and high bytes. W3=0A closes it and
  // sets 7 data bits, odd parity and one stop bit. The two reads drop a stale byte and stale error
  // bits, and W4=00 lowers DTR and RTS. Without the latch, the divisor bytes would go to the
  // transmitter and the interrupt enable register.
  EXPECT_EQ(bench.uart().log,
            (Events{"W3=80", "W0=0C", "W1=00", "W3=0A", "R0=00", "R5=20", "W4=00"}));
  // The divisor is written in two halves, yet the line must see one complete format and not a
  // half-programmed one.
  ASSERT_EQ(bench.line().formats.size(), 1u);
  EXPECT_EQ(bench.line().formats[0], (LineFormat{0x000C, 0x0A}));
}

// The divisor is 115200 divided by the baud rate: index 4 gives 0x60, or 96, for 1200 baud, and
// index 10 gives 0x0C, or 12, for 9600. Index 11 is the first past the table, and 255 is the
// largest value the setting can hold.
TEST(SerialInit, DivisorForEveryBaudIndex) {
  struct Case {
    unsigned index;
    std::uint16_t divisor;
  };
  // Indexes past the table run at 9600 baud.
  const std::vector<Case> cases = {
      {0, 0x0600},  {1, 0x0300},  {2, 0x0180},   {3, 0x00C0},   {4, 0x0060},
      {5, 0x0040},  {6, 0x0030},  {7, 0x0020},   {8, 0x0018},   {9, 0x0010},
      {10, 0x000C}, {11, 0x000C}, {200, 0x000C}, {255, 0x000C},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    bench.m().settings.BaudIndex = static_cast<std::uint8_t>(c.index);
    SerialCall(bench.m(), SerialFunction::SerialInit);
    ASSERT_EQ(bench.line().formats.size(), 1u) << "index " << c.index;
    EXPECT_EQ(bench.line().formats[0], (LineFormat{c.divisor, 0x0A})) << "index " << c.index;
    // The expected bytes are derived from the divisor: index 2 with 0x0180 gives W0=80 and W1=01.
    // A swap of the two halves would show here.
    const std::string low = "W0=" + Hex2(static_cast<std::uint8_t>(c.divisor & 0xFF));
    const std::string high = "W1=" + Hex2(static_cast<std::uint8_t>(c.divisor >> 8));
    EXPECT_EQ(bench.uart().log, (Events{"W3=80", low, high, "W3=0A", "R0=00", "R5=20", "W4=00"}))
        << "index " << c.index;
  }
}

// Ports 1 and 3 lie within the table but have no base on this bench; 4 is the first index past its
// four entries and 0xFF the furthest. Both kinds must be refused before the table's value is used.
TEST(SerialCall, PortWithoutBaseOrPastTheTableTouchesNoRegister) {
  for (const std::uint8_t port :
       {std::uint8_t{1}, std::uint8_t{3}, std::uint8_t{4}, std::uint8_t{0xFF}}) {
    LinkBench bench;
    bench.m().settings.ComPort = port;
    for (auto function :
         {SerialFunction::SerialInit, SerialFunction::SerialSend, SerialFunction::SerialReceive,
          SerialFunction::SerialSendAnnounced, SerialFunction::SerialReceiveAnnounced}) {
      SerialCall(bench.m(), function, 'A');
      EXPECT_EQ(bench.m().link.LinkStatus, LinkNoPort) << "port " << int{port};
    }
    SerialFlush(bench.m());
    EXPECT_EQ(bench.uart().accesses, 0u) << "port " << int{port};
    EXPECT_EQ(bench.ports.uartCalls, (std::array<int, 4>{})) << "port " << int{port};
    // The announced calls normally write on this row, so the port has to be checked before their
    // text is shown.
    EXPECT_EQ(bench.row(23), "");
  }
}

TEST(SerialFlush, ReadsDataThenLineStatusOnce) {
  LinkBench bench;
  // The status is preset to something other than LinkOk, so a flush that reported success would be
  // noticed.
  bench.m().link.LinkStatus = LinkTimeOut;
  SerialFlush(bench.m());
  EXPECT_EQ(bench.uart().log, (Events{"R0=00", "R5=20"}));
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);  // sets no status
}

// ---- One character -------------------------------------------------------------------------

TEST(SerialSend, HandshakeOrderOnTheLineAndInTheRegisters) {
  LinkBench bench;
  bench.line().readyAfter = 3ms;  // the PC must wait for DSR before it writes
  SerialCall(bench.m(), SerialFunction::SerialSend, 'A');
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  // RTS asks the programmer for attention, DSR is its answer, and the byte goes out after that.
  // The call then lowers its lines and waits for DSR to drop, so the next character cannot mistake
  // the old DSR for a new answer.
  EXPECT_EQ(bench.line().events, (Events{"RTS", "DSR on", "tx 41", "off", "DSR off"}));
  // In register 6, bit 5 (20) is DSR: R6=00 is the wait and R6=20 its end. In register 5 the same
  // bit says that the transmitter is empty, which must be seen before W4=00 lowers the lines.
  EXPECT_EQ(bench.uart().log,
            (Events{"W4=02", "R6=00", "R6=20", "W0=41", "R5=20", "W4=00", "R6=00"}));
  EXPECT_EQ(bench.line().fromPc, "A");
}

TEST(SerialReceive, HandshakeOrderOnTheLineAndInTheRegisters) {
  LinkBench bench;
  bench.line().toPc = 'Z';
  const std::uint8_t byte = SerialCall(bench.m(), SerialFunction::SerialReceive);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
  EXPECT_EQ(byte, 'Z');
  // Receiving has one step more than sending: once DSR is on, W4=01 replaces RTS with DTR, and
  // that change tells the programmer to send. R5=21 then shows the data-ready bit beside the
  // transmitter's, and the byte is read before the lines go off.
  EXPECT_EQ(bench.line().events, (Events{"RTS", "DSR on", "DTR", "rx 5A", "off", "DSR off"}));
  EXPECT_EQ(bench.uart().log,
            (Events{"W4=02", "R6=20", "W4=01", "R5=21", "R0=5A", "W4=00", "R6=00"}));
}

TEST(SerialCall, NoTextOnTheStatusRowForBoundedCalls) {
  LinkBench bench;
  bench.line().toPc = 'Z';
  SerialCall(bench.m(), SerialFunction::SerialSend, 'A');
  SerialCall(bench.m(), SerialFunction::SerialReceive);
  EXPECT_EQ(bench.row(23), "");
}

// Every outcome of a bounded call; the lines are off afterwards in every case.
TEST(SerialCall, OutcomesOfBoundedCalls) {
  struct Case {
    const char* name;
    SerialFunction function;
    // Applied to a fresh line after its byte to send has been set, so each case changes just what
    // it names.
    std::function<void(FakeLine&)> spoil;
    std::uint8_t status;
    int byte;          // the byte returned, -1 to ignore
    bool timed;        // ends after the bounded wait of about a second
    std::string sent;  // what reached the programmer
  };
  const auto send = SerialFunction::SerialSend;
  const auto receive = SerialFunction::SerialReceive;
  const std::vector<Case> cases = {
      {"send ok", send, [](FakeLine&) {}, LinkOk, -1, false, "A"},
      {"send, programmer never ready", send, [](FakeLine& l) { l.neverReady = true; }, LinkTimeOut,
       -1, true, ""},
      {"send, transmitter never empties", send, [](FakeLine& l) { l.transmitterEmpties = false; },
       LinkTimeOut, -1, true, "A"},
      {"send, DSR never drops", send, [](FakeLine& l) { l.dropsDsr = false; }, LinkTimeOut, -1,
       true, "A"},
      {"send, programmer ready just in time", send, [](FakeLine& l) { l.readyAfter = 900ms; },
       LinkOk, -1, false, "A"},
      {"send, programmer late", send, [](FakeLine& l) { l.readyAfter = 1100ms; }, LinkTimeOut, -1,
       true, ""},
      {"receive ok", receive, [](FakeLine&) {}, LinkOk, 'Z', false, ""},
      {"receive, never ready", receive, [](FakeLine& l) { l.neverReady = true; }, LinkTimeOut, -1,
       true, ""},
      {"receive, no byte after DTR", receive, [](FakeLine& l) { l.sendsOnDtr = false; },
       LinkTimeOut, -1, true, ""},
      {"receive, DSR never drops (byte lost)", receive, [](FakeLine& l) { l.dropsDsr = false; },
       LinkTimeOut, 0, true, ""},
      {"receive, data ready with parity error", receive,
       [](FakeLine& l) { l.errorsWithNextByte = uart::LSR_PE; }, LinkOk, 'Z', false, ""},
      {"receive, data ready with overrun", receive,
       [](FakeLine& l) { l.errorsWithNextByte = uart::LSR_OE; }, LinkOk, 'Z', false, ""},
      {"receive, framing error without data", receive,
       [](FakeLine& l) {
         // With no byte sent, the error bit stands without data ready. This is what separates
         // these cases from the two above, where a byte arrived together with an error bit and was
         // accepted.
         l.sendsOnDtr = false;
         l.errorsWithNextByte = uart::LSR_FE;
       },
       LinkLineError, -1, false, ""},
      {"receive, overrun without data", receive,
       [](FakeLine& l) {
         l.sendsOnDtr = false;
         l.errorsWithNextByte = uart::LSR_OE;
       },
       LinkLineError, -1, false, ""},
      {"receive, parity error without data", receive,
       [](FakeLine& l) {
         l.sendsOnDtr = false;
         l.errorsWithNextByte = uart::LSR_PE;
       },
       LinkLineError, -1, false, ""},
      {"receive, break", receive,
       [](FakeLine& l) {
         l.sendsOnDtr = false;
         l.errorsWithNextByte = uart::LSR_BI;
       },
       LinkLineError, -1, false, ""},
  };
  for (const Case& c : cases) {
    LinkBench bench;
    bench.line().toPc = 'Z';
    c.spoil(bench.line());
    const std::uint8_t byte = SerialCall(bench.m(), c.function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, c.status) << c.name;
    // Where DSR stays on after a received byte, the expected value is 0: the byte was read, but
    // the failed end of the handshake discards it.
    if (c.byte >= 0) {
      EXPECT_EQ(byte, c.byte) << c.name;
    }
    EXPECT_FALSE(bench.line().dtr() || bench.line().rts()) << c.name;
    // A success ends on the read that sees DSR gone; a failure ends on a write that lowers the
    // lines. That holds even when the wait for DSR to drop runs out, where the lines had already
    // been lowered once.
    EXPECT_EQ(bench.uart().log.back(), c.status == LinkOk ? "R6=00" : "W4=00") << c.name;
    EXPECT_EQ(bench.line().fromPc, c.sent) << c.name;
    if (c.timed) {
      EXPECT_GE(bench.elapsed(), 1s) << c.name;
      // The upper limit shows that one wait ran out and the call gave up; going on to a second
      // wait would take about two seconds.
      EXPECT_LT(bench.elapsed(), 1100ms) << c.name;
    } else {
      EXPECT_LT(bench.elapsed(), 1s) << c.name;
    }
    // A timeout or a line error leaves the port open, unlike a device that has gone away, which is
    // released.
    EXPECT_EQ(bench.ports.releases[0], 0) << c.name;
  }
}

// A bounded wait polls a silent line a limited number of times: it pauses between reads.
TEST(SerialCall, BoundedWaitPausesBetweenPolls) {
  LinkBench bench;
  bench.line().neverReady = true;
  SerialCall(bench.m(), SerialFunction::SerialSend, 'A');
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);
  // Over the one second of the wait, these limits allow an average of 0.5 to 10 ms between reads:
  // a busy loop exceeds the upper one, and a wait that hardly looks misses the lower one.
  EXPECT_GT(bench.line().modemStatusReads, 100u);
  EXPECT_LT(bench.line().modemStatusReads, 2000u);
}

// ---- A device that cannot be reached ---------------------------------------------------------

TEST(SerialCall, DeviceThatCannotBeOpenedGivesLineError) {
  LinkBench bench;
  bench.ports.setUnopenable(0, true);
  for (auto function : {SerialFunction::SerialInit, SerialFunction::SerialSend,
                        SerialFunction::SerialReceiveAnnounced}) {
    SerialCall(bench.m(), function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, LinkLineError);
  }
  // A flush must also cope with a device that does not open; having no status to set, it shows
  // this by leaving the registers alone.
  SerialFlush(bench.m());
  EXPECT_EQ(bench.uart().accesses, 0u);
  // Plugged in again: the next call works.
  bench.ports.setUnopenable(0, false);
  // A failed open must not be remembered: each call tries again, without a new port scan.
  SerialCall(bench.m(), SerialFunction::SerialInit);
  EXPECT_EQ(bench.m().link.LinkStatus, LinkOk);
}

TEST(SerialCall, DeviceThatWentAwayIsReleased) {
  for (auto function :
       {SerialFunction::SerialInit, SerialFunction::SerialSend, SerialFunction::SerialReceive,
        SerialFunction::SerialSendAnnounced, SerialFunction::SerialReceiveAnnounced}) {
    LinkBench bench;
    bench.line().broken = true;
    SerialCall(bench.m(), function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, LinkLineError) << int(function);
    // The release is counted, so releasing twice on the way out would fail as well. The last log
    // entry below shows that the attempt to lower the lines is still made on the broken device.
    EXPECT_EQ(bench.ports.releases[0], 1) << int(function);
    EXPECT_EQ(bench.uart().log.back(), "W4=00") << int(function);
    // Even the announced calls, whose wait has no limit, must notice the loss at once instead of
    // waiting for DSR.
    EXPECT_LT(bench.elapsed(), 10ms) << int(function);
  }
}

TEST(SerialCall, DeviceGoingAwayDuringAnnouncedWaitEndsTheWait) {
  LinkBench bench;
  bench.line().neverReady = true;
  // The programmer stays silent, so without the break at five seconds this wait would have nothing
  // to end it. The loss has to be noticed within 100 ms.
  bench.line().breaksAt = bench.clock().now() + 5s;
  SerialCall(bench.m(), SerialFunction::SerialSendAnnounced, ':');
  EXPECT_EQ(bench.m().link.LinkStatus, LinkLineError);
  EXPECT_EQ(bench.ports.releases[0], 1);
  EXPECT_LT(bench.elapsed(), 5100ms);
}

// ---- Announced waits -----------------------------------------------------------------------

struct Announced {
  SerialFunction function;
  std::string waiting;
  std::string moving;  // ends in two blanks
  // Gives the text as it compares with a row read without trailing blanks: "-- Receiving data --
  // " goes from 22 characters to 20. The text must hold at least two characters, or the length
  // would wrap around.
  std::string trimmedMoving() const { return moving.substr(0, moving.size() - 2); }
};
const std::vector<Announced> kAnnounced = {
    {SerialFunction::SerialSendAnnounced, "-- Wait to transmit data --",
     "-- Transmitting data --  "},
    {SerialFunction::SerialReceiveAnnounced, "-- Wait to receive data --",
     "-- Receiving data --  "},
};

TEST(AnnouncedWait, StatusRowIsClearedAndShowsTheMovingTextAfterDsr) {
  for (const Announced& a : kAnnounced) {
    LinkBench bench;
    bench.line().toPc = 'Z';
    bench.line().readyAfter = 2s;  // far beyond a bounded wait
    // Filling all 80 columns makes any column that the call fails to clear show up as an x.
    PutText(bench.m(), std::string(80, 'x'), 23, 0, kAttrNormal);
    std::string during;
    // One hook serves both directions and copies the row at the moment the byte moves, which
    // proves that the text changed before the transfer and not after it.
    bench.line().onTransmit =
        bench.line().onReceive = [&](std::uint8_t) { during = bench.row(23); };
    SerialCall(bench.m(), a.function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, LinkOk) << a.waiting;
    // Columns 0-19 and the rest of the row were cleared.
    EXPECT_EQ(bench.m().screen.rowText(23), LinkBench::fullRow(20, a.moving)) << a.waiting;
    EXPECT_EQ(during, LinkBench::at(20, a.trimmedMoving())) << a.waiting;
    EXPECT_EQ(bench.m().screen.cursor(), (CursorPos{23, 20 + int(a.moving.size())})) << a.waiting;
    EXPECT_GE(bench.elapsed(), 2s);
  }
}

TEST(AnnouncedWait, EscAbortsWithLinesOffAndTheWaitingTextStanding) {
  for (const Announced& a : kAnnounced) {
    LinkBench bench;
    bench.line().neverReady = true;
    bench.terminal().typeAfter(3min, "\x1b");
    SerialCall(bench.m(), a.function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, LinkAborted) << a.waiting;
    EXPECT_EQ(bench.row(23), LinkBench::at(20, a.waiting)) << a.waiting;
    EXPECT_EQ(bench.uart().log.back(), "W4=00") << a.waiting;
    EXPECT_FALSE(bench.line().dtr() || bench.line().rts()) << a.waiting;
    EXPECT_GE(bench.elapsed(), 3min) << a.waiting;
    EXPECT_LT(bench.elapsed(), 3min + 100ms) << a.waiting;
    // Waiting three minutes cost few polls: the wait backs off to pauses of milliseconds.
    EXPECT_LT(bench.line().modemStatusReads, 180'000u / 5) << a.waiting;
  }
}

TEST(AnnouncedWait, OtherKeysAreIgnoredAndTypeAheadIsDiscarded) {
  for (const Announced& a : kAnnounced) {
    LinkBench bench;
    bench.line().toPc = 'Z';
    bench.line().readyAfter = 5s;
    // Were this Esc not discarded when the wait begins, the call would end with LinkAborted
    // instead of LinkOk.
    bench.terminal().typeAhead("\x1b");  // typed a second before the wait began
    bench.clock().sleepFor(1s);
    bench.terminal().typeAfter(1s, "x");
    // The explicit length keeps the leading zero byte, which would otherwise end the string; the
    // key arrives as two bytes, and neither may end the wait.
    bench.terminal().typeAfter(2s, std::string("\0\x48", 2));
    SerialCall(bench.m(), a.function, 'A');
    EXPECT_EQ(bench.m().link.LinkStatus, LinkOk) << a.waiting;
    EXPECT_EQ(bench.row(23), LinkBench::at(20, a.trimmedMoving())) << a.waiting;
    EXPECT_FALSE(PollKey(bench.m())) << "the keys were consumed";
  }
}

TEST(AnnouncedWait, BoundedStepsAfterTheAnnouncedOne) {
  // Only the wait for DSR is unbounded: a programmer that never drops DSR still times out.
  LinkBench bench;
  bench.line().dropsDsr = false;
  bench.line().readyAfter = 10s;
  SerialCall(bench.m(), SerialFunction::SerialSendAnnounced, 'A');
  EXPECT_EQ(bench.m().link.LinkStatus, LinkTimeOut);
  // The character had already reached the programmer when the call failed, so a timeout does not
  // mean that nothing was sent.
  EXPECT_EQ(bench.line().fromPc, "A");
  // Ten seconds pass in the announced wait for DSR and one more in the bounded wait for it to
  // drop. The second limit starts afresh after the first wait; counted from the start of the call,
  // it would have expired long before.
  EXPECT_GE(bench.elapsed(), 11s);
  EXPECT_LT(bench.elapsed(), 11s + 100ms);
}

}  // namespace
}  // namespace kv::test
