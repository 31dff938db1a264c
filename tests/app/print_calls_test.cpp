// What a print costs the machine: the built program prints the whole buffer (a listing of
// about 330 KB) to a file under strace, and the system calls it makes for that stay below one
// per 100 characters. A small print in the same way gives the calls of everything else.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "support/process.hpp"
#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Counted {
  long calls = -1;  // every system call of the run, its children's included
  std::uintmax_t printed = 0;
  std::string output;
};

// Runs a batch print of START..END under `strace -c` in a directory of its own.
Counted CountPrint(const std::string& start, const std::string& end) {
  TempDir dir;
  const fs::path summary = dir.path() / "calls.txt";
  // The leak check at the end of a sanitized build cannot run under a tracer.
  const CommandResult ran = RunShell(
      "cd " + ShellQuote(dir.path().string()) + " && ASAN_OPTIONS=detect_leaks=0 strace -f -c -o " +
      ShellQuote(summary.string()) + " " + ShellQuote(KV_BINARY_PATH) +
      " --com1 sim --printer print.prn --batch " + ShellQuote("P " + start + " " + end));
  Counted counted;
  counted.output = ran.output;
  if (ran.status != 0) return counted;
  std::ifstream in(summary);
  std::ostringstream text;
  text << in.rdbuf();
  counted.output += text.str();
  // The last line: "100.00 0.001234 1 5678 12 total", the errors column where there were any.
  std::istringstream lines(text.str());
  for (std::string line; std::getline(lines, line);) {
    std::istringstream words(line);
    std::string time, seconds, perCall, calls, rest;
    if ((words >> time >> seconds >> perCall >> calls >> rest) &&
        line.find(" total") != std::string::npos)
      counted.calls = std::stol(calls);
  }
  std::error_code ec;
  counted.printed = fs::file_size(dir.path() / "print.prn", ec);
  return counted;
}

TEST(PrintCalls, AWholeBufferPrintMakesLessThanOneSystemCallPer100Characters) {
  if (!HaveProgram("strace")) GTEST_SKIP() << "strace is not installed";
  if (RunShell("strace -o /dev/null true").status != 0) GTEST_SKIP() << "strace cannot trace here";
  const Counted small = CountPrint("0", "F");
  const Counted whole = CountPrint("0", "FFFF");
  ASSERT_GT(small.calls, 0) << small.output;
  ASSERT_GT(whole.calls, 0) << whole.output;
  ASSERT_GT(whole.printed, 300000u) << whole.output;
  const long calls = whole.calls - small.calls;
  const auto characters = static_cast<long>(whole.printed - small.printed);
  EXPECT_LT(calls * 100, characters)
      << calls << " system calls for " << characters << " characters\n"
      << whole.output;
}

}  // namespace
}  // namespace kv::test
