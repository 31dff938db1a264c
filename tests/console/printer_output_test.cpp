// The printer operations: the ready test and its message, Ctrl-C and other keys during a
// print, a failing printer, and strings with their terminators.
#include "console/printer_output.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <string>
#include <vector>

#include "console/console.hpp"
#include "platform/terminal/terminal_signals.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TestMachine;

// SIGTERM or SIGHUP during a print ends the program at the next character, as it does at a
// wait, whatever the terminal's key reading does.
TEST(PrinterSendChar, ATerminationSignalEndsTheProgramAtTheNextCharacter) {
  auto signals = TerminalSignals::install();
  ASSERT_TRUE(signals);
  TestMachine t;
  t.terminal.watchEndSignals(signals.get());
  t.printer.afterChar(100, [] { ::raise(SIGTERM); });
  const std::string text(5000, 'x');
  EXPECT_EQ(t.run([&](Machine& m) { (void)PrinterSendString(m, text, '$'); }), 128 + SIGTERM);
  EXPECT_EQ(t.printer.printed().size(), 100u);
}

TEST(PrinterReady, NotReadySaysSoWithABeepAndPrintsNothing) {
  TestMachine t;
  t.printer.setReady(false);
  bool ready = true;
  ASSERT_FALSE(t.run([&](Machine& m) { ready = PrinterReady(m); }));
  EXPECT_FALSE(ready);
  EXPECT_EQ(t.trimmedRow(23), std::string(20, ' ') + "Printer not ready !!");
  EXPECT_EQ(t.m().screen.bells(), 1u);
  EXPECT_EQ(t.cursor(), (CursorPos{23, 40}));  // no line end behind the message
  EXPECT_EQ(t.printer.printed(), "");
}

TEST(PrinterReady, ReadyLeavesTheScreenAlone) {
  TestMachine t;
  bool ready = false;
  ASSERT_FALSE(t.run([&](Machine& m) { ready = PrinterReady(m); }));
  EXPECT_TRUE(ready);
  EXPECT_EQ(t.trimmedRow(23), "");
  EXPECT_EQ(t.m().screen.bells(), 0u);
}

// What a character send gives while keys wait on the keyboard, and which keys it leaves.
TEST(PrinterSendChar, CtrlCStopsOtherKeysAreSwallowed) {
  struct Case {
    std::string_view waiting;  // type-ahead when the character goes out
    bool result;
    std::size_t left;  // keys still waiting afterwards
  };
  constexpr Case kCases[] = {
      {"", true, 0},
      {"a", true, 0},
      {"\x1b", true, 0},
      {"\x03", false, 0},
      {"ab", true, 1},           // one key per character
      {"\x03x", false, 1},       // the stop takes the Ctrl-C only
      {{"\0\x50", 2}, true, 1},  // an extended key is two characters
  };
  for (const Case& c : kCases) {
    TestMachine t;
    t.terminal.typeAhead(c.waiting);
    bool result = !c.result;
    ASSERT_FALSE(t.run([&](Machine& m) { result = PrinterSendChar(m, 'Z'); }));
    EXPECT_EQ(result, c.result) << "waiting: " << testing::PrintToString(std::string(c.waiting));
    EXPECT_EQ(t.printer.printed(), "Z");
    std::size_t left = 0;
    while (t.m().terminal.pollKey()) ++left;
    EXPECT_EQ(left, c.left) << "waiting: " << testing::PrintToString(std::string(c.waiting));
    EXPECT_EQ(t.trimmedRow(23), "");  // a stop shows no message
  }
}

TEST(PrinterSendChar, APrinterFailureStopsWithoutTakingKeys) {
  TestMachine t;
  t.printer.failAt(1);
  t.terminal.typeAhead("k");
  bool result = true;
  ASSERT_FALSE(t.run([&](Machine& m) { result = PrinterSendChar(m, 'Z'); }));
  EXPECT_FALSE(result);
  EXPECT_EQ(t.printer.printed(), "");
  EXPECT_EQ(t.m().terminal.pollKey(), std::optional<std::uint8_t>('k'));
  EXPECT_EQ(t.trimmedRow(23), "");
}

TEST(PrinterSendString, StopsAtTheTerminatorOrTheFirstFailure) {
  struct Case {
    std::string_view text;
    char terminator;
    unsigned failAt;  // 0: the printer never fails
    bool result;
    std::string_view printed;
  };
  constexpr Case kCases[] = {
      {"AB$CD", '$', 0, true, "AB"},
      {"AB\r\n", '$', 0, true, "AB\r\n"},  // no terminator: the whole text
      {{"A$B\0C", 5}, '\0', 0, true, "A$B"},
      {"$", '$', 0, true, ""},
      {"ABCDE$", '$', 3, false, "AB"},
  };
  for (const Case& c : kCases) {
    TestMachine t;
    if (c.failAt != 0) t.printer.failAt(c.failAt);
    bool result = !c.result;
    ASSERT_FALSE(t.run([&](Machine& m) { result = PrinterSendString(m, c.text, c.terminator); }));
    EXPECT_EQ(result, c.result) << testing::PrintToString(std::string(c.text));
    EXPECT_EQ(t.printer.printed(), c.printed) << testing::PrintToString(std::string(c.text));
  }
}

// A print ends with finish(), which names it; a refusal is kept for standard error at exit and
// shows nothing. A session that the program's end unwinds drops its print without waiting.
TEST(PrintSession, FinishEndsThePrintAndTheProgramsEndDropsIt) {
  TestMachine t;
  {
    PrintSession session(t.m());
    EXPECT_EQ(t.printer.printsEnded(), 0u);
    session.finish("kv5136 device buffer 0000-00FF");
  }
  EXPECT_EQ(t.printer.printsEnded(), 1u);
  EXPECT_EQ(t.printer.printsDropped(), 0u);
  EXPECT_EQ(t.printer.titles(), std::vector<std::string>{"kv5136 device buffer 0000-00FF"});
  EXPECT_TRUE(t.m().exitNotes.empty());

  t.printer.refuse("lp refused the print \"kv5136 fuse map PAL16L8\": no such queue");
  {
    PrintSession session(t.m());
    session.finish("kv5136 fuse map PAL16L8");
  }
  EXPECT_EQ(
      t.m().exitNotes,
      std::vector<std::string>{"lp refused the print \"kv5136 fuse map PAL16L8\": no such queue"});
  EXPECT_EQ(t.trimmedRow(23), "");

  t.type("x");
  EXPECT_EQ(t.run([](Machine& m) {
    PrintSession session(m);
    ReadKey(m);
    ReadKey(m);  // the script runs out here
    session.finish("never");
  }),
            kScriptEndStatus);
  EXPECT_EQ(t.printer.printsEnded(), 2u);
  EXPECT_EQ(t.printer.printsDropped(), 1u);
}

}  // namespace
}  // namespace kv
