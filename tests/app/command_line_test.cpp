// The platform options.
#include "app/command_line.hpp"

#include <gtest/gtest.h>

#include <array>
#include <map>
#include <string>
#include <vector>

namespace kv {
namespace {

// Ports are stored from index 0, so COM1 is ports[0] and COM4 is ports[3]. The arguments mix both
// spellings on purpose: "--com1 sim" takes its value from the next argument, "--com2=/dev/ttyUSB0"
// carries it after the equals sign.
TEST(CommandLine, PortsAreBoundExactlyAsNamed) {
  const auto parsed = ParseCommandLine({"--com1", "sim", "--com2=/dev/ttyUSB0", "--com4", "none"});
  // ASSERT rather than EXPECT: a refused command line holds no value, and the dereference on the
  // next line needs one.
  ASSERT_TRUE(parsed.line) << parsed.error;
  const CommandLine& line = *parsed.line;
  EXPECT_TRUE(line.portsGiven);
  EXPECT_EQ(line.ports[0].kind, PortOption::Kind::Simulator);
  EXPECT_EQ(line.ports[1].kind, PortOption::Kind::Device);
  EXPECT_EQ(line.ports[1].device, "/dev/ttyUSB0");
  // COM3 was not named at all and COM4 was named "none", yet both read Absent. The kind alone
  // therefore cannot tell an omitted port from one switched off.
  EXPECT_EQ(line.ports[2].kind, PortOption::Kind::Absent);
  EXPECT_EQ(line.ports[3].kind, PortOption::Kind::Absent);
}

TEST(CommandLine, NoPortOptionLeavesTheTableToTheProbe) {
  const auto parsed = ParseCommandLine({});
  ASSERT_TRUE(parsed.line);
  // portsGiven is what separates "nothing was named" from "ports were named, some of them none".
  EXPECT_FALSE(parsed.line->portsGiven);
}

// KV5136_COM1 ... KV5136_COM4 name the ports the options leave alone; an option wins over its
// port's variable, and an empty variable names nothing.
TEST(CommandLine, PortVariablesNameThePortsNoOptionNames) {
  const std::map<std::string, std::string> environment = {{"KV5136_COM1", "/dev/ttyUSB0"},
                                                          {"KV5136_COM2", "sim"},
                                                          {"KV5136_COM3", ""},
                                                          {"KV5136_COM4", "none"}};
  // Stands in for the process environment with the same contract as getenv: null for an unset
  // name, otherwise a C string. The pointer refers to text inside the map, so the map must outlive
  // the binding and stay unchanged during it. COM3 yields an empty string, not null, which tests
  // the second way of naming nothing.
  const auto variable = [&environment](const char* name) -> const char* {
    const auto it = environment.find(name);
    return it == environment.end() ? nullptr : it->second.c_str();
  };
  struct Case {
    std::vector<std::string> args;
    std::array<PortOption::Kind, kPortCount> kinds;
    std::string com1;  // the device of COM1
  };
  using K = PortOption::Kind;
  // In the first row the variables decide all four ports. In the third, "--com2 none" beats
  // KV5136_COM2=sim, so switching a port off counts as naming it and the variable does not bring
  // it back. That row also shows a device name without a slash kept as typed. In the last, options
  // fill COM3 and COM4 while COM1 and COM2 still come from their variables.
  const Case kCases[] = {
      {{}, {K::Device, K::Simulator, K::Absent, K::Absent}, "/dev/ttyUSB0"},
      {{"--com1", "sim"}, {K::Simulator, K::Simulator, K::Absent, K::Absent}, ""},
      {{"--com1", "ttyACM0", "--com2", "none"},
       {K::Device, K::Absent, K::Absent, K::Absent},
       "ttyACM0"},
      {{"--com3", "sim", "--com4=/dev/ttyS1"},
       {K::Device, K::Simulator, K::Simulator, K::Device},
       "/dev/ttyUSB0"},
  };
  for (const Case& c : kCases) {
    auto parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.line) << parsed.error;
    // Binding comes after parsing, because it has to know which ports the options named. It
    // changes the line in place, so each case starts from a fresh parse.
    BindPortsFromEnvironment(*parsed.line, variable);
    // Holds for the first case too, where no option was given: the variables alone are enough to
    // set it.
    EXPECT_TRUE(parsed.line->portsGiven);
    for (std::size_t p = 0; p < kPortCount; ++p)
      EXPECT_EQ(parsed.line->ports[p].kind, c.kinds[p])
          << "COM" << p + 1 << " of " << c.args.size();
    EXPECT_EQ(parsed.line->ports[0].device, c.com1);
  }

  // Without variables nothing is named, and the probe decides.
  auto parsed = ParseCommandLine({});
  BindPortsFromEnvironment(*parsed.line, [](const char*) -> const char* { return nullptr; });
  EXPECT_FALSE(parsed.line->portsGiven);
}

TEST(CommandLine, DrivesMapLettersInEitherCase) {
  // The directories have to exist, since a missing one is refused, so the test uses /tmp and the
  // root. In "--drive=B=/" the first equals sign ends the option name and the second parts the
  // letter from its directory.
  const auto parsed = ParseCommandLine({"--drive", "a=/tmp", "--drive=B=/"});
  ASSERT_TRUE(parsed.line) << parsed.error;
  // The lower-case "a" is filed under 'A', so lookups use capitals. A missing key makes at()
  // throw, which fails the test.
  EXPECT_EQ(parsed.line->drives.at('A'), "/tmp");
  EXPECT_EQ(parsed.line->drives.at('B'), "/");
}

TEST(CommandLine, WrongArgumentsAreRefusedWithAReason) {
  // The timeout rows end in a valid "--batch W", because a timeout without a batch is refused
  // anyway and the bad value would go untested. "inf" and "1e3" are forms a general floating-point
  // parser would accept, but they are refused here. The queue rows cover an empty name, one
  // starting with a dash and one with a space.
  const std::vector<std::vector<std::string>> cases = {
      {"--com5", "sim"},
      {"--com1"},
      {"--drive", "A"},
      {"--drive", "1=/tmp"},
      {"--bogus"},
      {"stray"},
      {"--sim-pace", "x"},
      {"--drive", "C=/no/such/dir"},
      {"--trace"},
      {"--trace="},
      {"--printer"},
      {"--printer="},
      {"--printer", "lp:"},
      {"--printer", "lp:-o"},
      {"--printer", "lp:a b"},
      {"--batch"},
      {"--com1", "sim", "--batch"},
      {"--timeout", "0", "--batch", "W"},
      {"--timeout", "-1", "--batch", "W"},
      {"--timeout", "2s", "--batch", "W"},
      {"--timeout", "inf", "--batch", "W"},
      {"--timeout", "1e3", "--batch", "W"},
      {"--timeout", "", "--batch", "W"},
      {"--batch-log=", "--batch", "W"},
  };
  for (const auto& args : cases) {
    const auto parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.line) << args[0];
    EXPECT_FALSE(parsed.error.empty()) << args[0];
  }
}

TEST(CommandLine, ThePrinterIsTheSpoolerAFileOrNone) {
  // The queue is optional so that "lp" alone, with no queue named, differs from "lp:Office_2". The
  // path is filled for the File kind and stays empty for the others.
  struct Case {
    std::vector<std::string> args;
    PrinterOption::Kind kind;
    std::optional<std::string> queue;
    std::filesystem::path path;
  };
  // The bare word "lp" selects the spooler, so a file of that name has to be written with a path,
  // as "./lp".
  const Case kCases[] = {
      {{}, PrinterOption::Kind::Spooler, std::nullopt, {}},
      {{"--printer", "lp"}, PrinterOption::Kind::Spooler, std::nullopt, {}},
      {{"--printer=lp:Office_2"}, PrinterOption::Kind::Spooler, "Office_2", {}},
      {{"--printer", "/dev/usb/lp0"}, PrinterOption::Kind::File, std::nullopt, "/dev/usb/lp0"},
      {{"--printer", "./lp"}, PrinterOption::Kind::File, std::nullopt, "./lp"},
      {{"--printer", "none"}, PrinterOption::Kind::None, std::nullopt, {}},
  };
  for (const Case& c : kCases) {
    const auto parsed = ParseCommandLine(c.args);
    ASSERT_TRUE(parsed.line) << parsed.error;
    const PrinterOption& printer = parsed.line->printer;
    // The first case has no arguments, and back() on an empty vector is undefined, so it gets a
    // label of its own.
    const std::string shown = c.args.empty() ? "(none)" : c.args.back();
    EXPECT_EQ(printer.kind, c.kind) << shown;
    EXPECT_EQ(printer.queue, c.queue) << shown;
    EXPECT_EQ(printer.path, c.path) << shown;
  }
}

TEST(CommandLine, SimulatorOptions) {
  const auto parsed =
      ParseCommandLine({"--sim-scenario", "s.txt", "--sim-state", "st", "--sim-pace", "wire"});
  ASSERT_TRUE(parsed.line) << parsed.error;
  EXPECT_EQ(parsed.line->simScenario, "s.txt");
  EXPECT_EQ(parsed.line->simState, "st");
  EXPECT_EQ(parsed.line->simPace, SimulatorPace::Wire);
  EXPECT_FALSE(parsed.line->trace);
}

TEST(CommandLine, TraceNamesItsFile) {
  const auto parsed = ParseCommandLine({"--trace=line.log", "--com1", "sim"});
  ASSERT_TRUE(parsed.line) << parsed.error;
  EXPECT_EQ(parsed.line->trace, "line.log");
}

TEST(CommandLine, VersionTextNamesTheVersionTwice) {
  // KV_VERSION must be a string literal macro, since it is joined to its neighbours at compile
  // time. The comparison is exact, down to the final newline.
  EXPECT_EQ(VersionText(), "kv5136 " KV_VERSION
                           "\nKV5136 PAL/EPROM programmer, PC software version " KV_VERSION ".\n");
}

TEST(CommandLine, EveryArgumentAfterBatchIsAStep) {
  const auto parsed =
      ParseCommandLine({"--com1", "sim", "--batch", "T A11", "W", "", "L I 0 FW.HEX"});
  ASSERT_TRUE(parsed.line) << parsed.error;
  ASSERT_TRUE(parsed.line->batch);
  // Steps keep their inner spaces, and the empty one keeps its place in the list instead of being
  // dropped.
  EXPECT_EQ(*parsed.line->batch, (std::vector<std::string>{"T A11", "W", "", "L I 0 FW.HEX"}));

  // With the equals form the attached value becomes the first step, and the arguments after it
  // follow in order.
  const auto joined = ParseCommandLine({"--batch=W", "V"});
  ASSERT_TRUE(joined.line) << joined.error;
  EXPECT_EQ(*joined.line->batch, (std::vector<std::string>{"W", "V"}));

  const auto none = ParseCommandLine({"--list-types"});
  ASSERT_TRUE(none.line) << none.error;
  EXPECT_FALSE(none.line->batch);
  EXPECT_TRUE(none.line->listTypes);
}

// A step begins with a command letter: an argument after --batch that begins with a dash is an
// option written too late, and it is refused rather than run as a step or silently dropped.
TEST(CommandLine, AnOptionAfterTheStepsIsRefused) {
  // The second row puts the option directly after --batch, where it could be mistaken for the
  // first step; the third does the same with a single dash after the equals form.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--com1", "sim", "--batch", "W", "--printer", "out.txt"},
           {"--batch", "--com1", "sim", "W"},
           {"--batch=W", "-h"},
       }) {
    const auto parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.line) << args.back();
    EXPECT_NE(parsed.error.find("options go before --batch"), std::string::npos) << parsed.error;
  }
}

TEST(CommandLine, TheBatchRunsOwnOptions) {
  const auto parsed = ParseCommandLine(
      {"--timeout", "2.5", "--quiet", "--batch-log=run.jsonl", "--keep-pal-type", "--batch", "W"});
  ASSERT_TRUE(parsed.line) << parsed.error;
  // The timeout is given in seconds, with fractions allowed, and held in milliseconds: "2.5"
  // becomes 2500.
  EXPECT_EQ(parsed.line->timeout, std::chrono::milliseconds(2500));
  EXPECT_TRUE(parsed.line->quiet);
  EXPECT_EQ(parsed.line->batchLog, std::filesystem::path("run.jsonl"));
  EXPECT_TRUE(parsed.line->keepPalType);
  // Without --batch they would change nothing: refused, so that a typo is not taken silently.
  for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
           {"--timeout", "2"}, {"--quiet"}, {"--batch-log", "x"}, {"--keep-pal-type"}}) {
    const auto alone = ParseCommandLine(args);
    EXPECT_FALSE(alone.line) << args[0];
    EXPECT_NE(alone.error.find("is for batch runs"), std::string::npos) << alone.error;
  }
}

// An option given twice is refused, whichever spelling each time, rather than one of the two
// silently kept; --drive repeats with different letters only.
TEST(CommandLine, AnOptionGivenTwiceIsRefused) {
  // Repeats are matched by meaning, not by text: "a=" and "A=" are the same drive, and "--help"
  // and "-h" the same option. Repeating an identical value is refused as well, as the two "a.log"
  // show. The timeout and quiet rows carry a batch so that the repeat is the reason for refusal.
  const std::vector<std::vector<std::string>> cases = {
      {"--com1", "sim", "--com1", "none"},
      {"--com2=sim", "--com1", "sim", "--com2", "/dev/ttyUSB0"},
      {"--drive", "a=/tmp", "--drive=A=/"},
      {"--printer", "none", "--printer=lp"},
      {"--trace", "a.log", "--trace", "a.log"},
      {"--sim-scenario", "s.txt", "--sim-scenario=t.txt"},
      {"--sim-state", "st", "--sim-state", "st"},
      {"--sim-pace", "wire", "--sim-pace", "fast"},
      {"--help", "-h"},
      {"--version", "--version"},
      {"--list-types", "--list-types"},
      {"--timeout", "1", "--timeout=2", "--batch", "W"},
      {"--quiet", "--quiet", "--batch", "W"},
  };
  for (const auto& args : cases) {
    const auto parsed = ParseCommandLine(args);
    std::string shown;
    for (const std::string& a : args) shown += a + " ";
    EXPECT_FALSE(parsed.line) << shown;
    EXPECT_NE(parsed.error.find("twice"), std::string::npos) << shown << ": " << parsed.error;
  }
  // The counterpart that must pass: two letters may share one directory, and the four port options
  // count as separate options.
  const auto drives = ParseCommandLine({"--drive", "A=/tmp", "--drive", "B=/tmp", "--com1", "sim",
                                        "--com2", "sim", "--com3", "none", "--com4", "none"});
  EXPECT_TRUE(drives.line) << drives.error;
}

}  // namespace
}  // namespace kv
