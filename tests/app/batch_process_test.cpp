// The built program in batch mode, as a script runs it: standard input from /dev/null, standard
// output and error into pipes, no TERM, the simulated programmer keeping its chips in a
// directory. Burns, verifies, reads, the PAL cycle, the exit statuses, the end by a signal in
// the middle of a write, the progress line on a terminal, and --list-types.
#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Ran {
  // The exit status (128 + the signal that the program ended on), 1000 + the signal that killed
  // it, or -1.
  int status = -1;
  std::string out;
  std::string err;
};

struct RunOptions {
  bool stderrOnTerminal = false;
  // Standard output: the pipe, or /dev/full, or a pipe whose reader has gone before the run.
  enum class Output { Pipe, Full, Closed } output = Output::Pipe;
  std::vector<std::pair<std::string, std::string>> environment;  // set for the program
  // Sent once `when` holds for what the program has written to standard output and error so
  // far.
  int signal = 0;
  std::function<bool(const std::string& out, const std::string& err)> when;
};

// Runs the program in `dir` with `args`; a program still running after a minute is killed.
Ran RunProgram(const fs::path& dir, const std::vector<std::string>& args,
               const RunOptions& options = {}) {
  int out[2];
  int err[2];
  if (::pipe(out) != 0) return {};
  if (options.stderrOnTerminal) {
    if (::openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0) return {};
  } else if (::pipe(err) != 0) {
    return {};
  }
  if (options.output == RunOptions::Output::Closed) {
    // Nobody reads standard output: the loop below reads an empty file in its place.
    ::close(out[0]);
    out[0] = ::open("/dev/null", O_RDONLY);
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    if (options.output == RunOptions::Output::Full) {
      ::close(out[1]);
      out[1] = ::open("/dev/full", O_WRONLY);
    }
    for (const auto& [name, value] : options.environment) ::setenv(name.c_str(), value.c_str(), 1);
    ::dup2(out[1], STDOUT_FILENO);
    ::dup2(err[1], STDERR_FILENO);
    const int null = ::open("/dev/null", O_RDONLY);
    ::dup2(null, STDIN_FILENO);
    ::close(out[0]);
    ::close(err[0]);
    ::unsetenv("TERM");
    if (::chdir(dir.c_str()) != 0) ::_exit(97);
    std::vector<char*> argv{const_cast<char*>(KV_BINARY_PATH)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(KV_BINARY_PATH, argv.data());
    ::_exit(98);
  }
  ::close(out[1]);
  ::close(err[1]);
  Ran ran;
  bool signalled = false;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  std::array<pollfd, 2> fds{{{out[0], POLLIN, 0}, {err[0], POLLIN, 0}}};
  int open = 2;
  while (open > 0) {
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(pid, SIGKILL);
      break;
    }
    if (::poll(fds.data(), fds.size(), 20) < 0) break;
    for (std::size_t i = 0; i < fds.size(); ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      char buffer[4096];
      const ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        (i == 0 ? ran.out : ran.err).append(buffer, static_cast<std::size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
    if (options.signal != 0 && !signalled && options.when(ran.out, ran.err)) {
      ::kill(pid, options.signal);
      signalled = true;
    }
  }
  for (const pollfd& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (WIFEXITED(status)) ran.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ran.status = 1000 + WTERMSIG(status);  // no status the program gives
  return ran;
}

std::vector<std::uint8_t> Bytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::uint8_t> RandomImage(std::size_t size, unsigned seed) {
  std::vector<std::uint8_t> image(size);
  std::mt19937 random(seed);
  for (auto& b : image) b = static_cast<std::uint8_t>(random());
  return image;
}

// Intel HEX of `image` from 0000, 32 bytes a line, written here independently of the program.
std::string IntelHex(const std::vector<std::uint8_t>& image) {
  std::string text;
  char field[16];
  for (std::size_t at = 0; at < image.size(); at += 32) {
    unsigned sum = 32 + (at >> 8) + (at & 0xFF);
    std::snprintf(field, sizeof field, ":20%04X00", static_cast<unsigned>(at));
    text += field;
    for (std::size_t i = at; i < at + 32; ++i) {
      std::snprintf(field, sizeof field, "%02X", image[i]);
      text += field;
      sum += image[i];
    }
    std::snprintf(field, sizeof field, "%02X\r\n", (0x100 - (sum & 0xFF)) & 0xFF);
    text += field;
  }
  return text + ":00000001FF\r\n";
}

void WriteFile(const fs::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  WriteFile(path, std::string(bytes.begin(), bytes.end()));
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// A run against the simulated programmer, which keeps its chips in the directory's "chips".
struct BatchDir {
  BatchDir() { fs::create_directory(chips()); }
  fs::path chips() const { return dir.path() / "chips"; }
  // The chip in socket 1 as far as a 27256 reaches: the blank chip adapts to every type and
  // keeps 64 KiB.
  std::vector<std::uint8_t> chip27256() const {
    auto cells = Bytes(chips() / "socket1.bin");
    if (cells.size() > 0x8000) cells.resize(0x8000);
    return cells;
  }
  Ran run(const std::vector<std::string>& steps, std::vector<std::string> options = {},
          const RunOptions& run = {}) const {
    std::vector<std::string> args = {"--com1", "sim", "--sim-state", chips().string()};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back("--batch");
    args.insert(args.end(), steps.begin(), steps.end());
    return RunProgram(dir.path(), args, run);
  }
  TempDir dir;
};

TEST(BatchProcess, ABurnAndVerifyExitsZeroAndLeavesTheChipBurned) {
  BatchDir d;
  const auto image = RandomImage(0x8000, 27256);
  WriteFile(d.dir.path() / "FIRMWARE.HEX", IntelHex(image));
  const Ran ran = d.run({"T A11", "L I 0 FIRMWARE.HEX", "B", "W", "V"}, {"--quiet"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"T A11:", "L I 0 FIRMWARE.HEX:", "B: ...  BLANK OK  ...",
                                      "W: ...  WRITE OK  ...", "V: ...  VERIFY OK  ..."}));
  // No progress (--quiet), and nothing went wrong.
  EXPECT_EQ(ran.err, "");
  EXPECT_EQ(d.chip27256(), image);
  EXPECT_FALSE(fs::exists(d.dir.path() / "DEFAULT.SYS"));
}

TEST(BatchProcess, AReadSavedAsBinaryEqualsTheChip) {
  BatchDir d;
  const auto image = RandomImage(0x8000, 5136);
  WriteFile(d.dir.path() / "FW.BIN", image);
  ASSERT_EQ(d.run({"T A11", "L B 0 FW.BIN", "W"}).status, 0);
  // A new run starts with a buffer of FF: what it saves came from the chip.
  const Ran ran = d.run({"T A11", "R", "S B 0 8000 COPY.BIN"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  unsigned sum = 0;
  for (std::uint8_t b : image) sum += b;
  char checksum[48];
  std::snprintf(checksum, sizeof checksum, "R: ...  READ OK  ...  ROM check-sum :%04X",
                sum & 0xFFFF);
  EXPECT_EQ(Lines(ran.out), (std::vector<std::string>{"T A11:", checksum, "S B 0 8000 COPY.BIN:"}));
  EXPECT_EQ(Bytes(d.dir.path() / "COPY.BIN"), d.chip27256());
  EXPECT_EQ(Bytes(d.dir.path() / "COPY.BIN"), image);
}

TEST(BatchProcess, AVerifyAgainstOtherDataExitsOneWithItsLine) {
  BatchDir d;
  WriteFile(d.dir.path() / "FW.BIN", RandomImage(0x4000, 1));
  WriteFile(d.dir.path() / "OTHER.BIN", RandomImage(0x4000, 2));
  const Ran ran = d.run({"L B 0 FW.BIN", "W", "L B 0 OTHER.BIN", "V", "R"}, {"--quiet"});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"L B 0 FW.BIN:", "W: ...  WRITE OK  ...", "L B 0 OTHER.BIN:",
                                      "V: ...  VERIFY ERROR  ...  Error device : 1"}));
  EXPECT_EQ(ran.err, "");
}

TEST(BatchProcess, AStepThatCannotBeUnderstoodExitsTwoWithNothingSent) {
  const std::vector<std::vector<std::string>> cases = {
      {"T A11", "W", "Q"},
      {"W", "M", "A 0 100 0"},
      {"W", "E"},
      {"W", "W 1"},
      // Answers are checked before the first byte, under the type the steps before set.
      {"W", "T A20"},
      {"T A11", "W", "A 8000 100 0"},
      {"W", "L I 0 NOFILE.HEX"},
      {"W", "M PAL", "T B15"},
  };
  for (const auto& steps : cases) {
    SCOPED_TRACE(steps.back());
    BatchDir d;
    const fs::path trace = d.dir.path() / "trace.log";
    const Ran ran = d.run(steps, {"--trace", trace.string()});
    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind(
                  "kv5136: step " + std::to_string(steps.size()) + " '" + steps.back() + "': ", 0),
              0u)
        << ran.err;
    // No operation began: the trace holds nothing, and no chip was touched.
    EXPECT_TRUE(fs::exists(trace));
    EXPECT_EQ(fs::file_size(trace), 0u);
    EXPECT_TRUE(fs::is_empty(d.chips()));
  }
}

TEST(BatchProcess, APalCycleFromAJedecFile) {
  BatchDir d;
  // 16L8: product line 0 with input line 0 blown, product line 9 with input lines 30 and 31.
  const std::string fuses0 = "1" + std::string(31, '0');
  const std::string fuses9 = std::string(30, '0') + "11";
  WriteFile(d.dir.path() / "FUSES.JED", "\x02PAL16L8*\r\nG0*F0*\r\nL0000 " + fuses0 +
                                            "*\r\nL0288 " + fuses9 +
                                            "*\r\n\x03"
                                            "0000\r\n");
  const Ran ran = d.run({"M", "T A7", "L J FUSES.JED", "B", "W", "V", "R", "S J BACK.JED", "Z Y"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  // The PAL keeps its 400 fuse bytes (a 16L8 uses 256), then 01 once it is secured.
  const auto pal = Bytes(d.chips() / "pal.bin");
  ASSERT_EQ(pal.size(), 401u);
  EXPECT_EQ(pal.back(), 1);
  unsigned sum = 0;
  for (std::size_t i = 0; i < 256; ++i) sum += pal[i];
  char read[48];
  std::snprintf(read, sizeof read, "R: ...  READ OK  ...  ROM check-sum :%04X", sum & 0xFFFF);
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"M:", "T A7: Pattern memory has been cleared",
                                      "L J FUSES.JED:", "B: ...  BLANK OK  ...",
                                      "W: ...  WRITE OK  ...", "V: ...  VERIFY OK  ...", read,
                                      "S J BACK.JED:", "Z Y: ...  BURN SECURITY FUSE OK  ..."}));
  // What was read back from the PAL holds the file's fuses, and the PAL is secured.
  std::ifstream in(d.dir.path() / "BACK.JED", std::ios::binary);
  const std::string back{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  EXPECT_NE(back.find("L0000 " + fuses0 + "*\r\n"), std::string::npos) << back;
  EXPECT_NE(back.find("L0288 " + fuses9 + "*\r\n"), std::string::npos) << back;
  EXPECT_NE(sum, 0u);
}

// Ctrl-C (SIGINT) and SIGTERM in the middle of a write on a line paced as the real one: the
// program ends as at the keyboard, the write gets no line, the kept chip is whole, and the
// write's trace ends in a line that says it was cut off.
TEST(BatchProcess, ASignalInTheMiddleOfAWriteEndsTheRunAsAtTheKeyboard) {
  for (const auto& [signo, status] : {std::pair{SIGINT, 130}, std::pair{SIGTERM, 143}}) {
    SCOPED_TRACE(signo);
    BatchDir d;
    const auto first = RandomImage(0x8000, 1);
    WriteFile(d.dir.path() / "FIRST.BIN", first);
    WriteFile(d.dir.path() / "SECOND.BIN", RandomImage(0x8000, 2));
    ASSERT_EQ(d.run({"T A11", "L B 0 FIRST.BIN", "W"}).status, 0);

    const fs::path trace = d.dir.path() / "trace.log";
    // The progress line shows the data moving; at 9600 baud the write takes over a minute.
    RunOptions mid;
    mid.stderrOnTerminal = true;
    mid.signal = signo;
    mid.when = [](const std::string&, const std::string& err) {
      return err.find(" device bytes/s ") != std::string::npos;
    };
    const Ran ran = d.run({"T A11", "L B 0 SECOND.BIN", "W", "V"},
                          {"--sim-pace", "wire", "--trace", trace.string()}, mid);
    EXPECT_EQ(ran.status, status) << ran.out << ran.err;
    EXPECT_EQ(Lines(ran.out), (std::vector<std::string>{"T A11:", "L B 0 SECOND.BIN:"}));
    std::ifstream in(trace);
    const std::string log{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // The trace of the write cut short is kept, and its last line says so and by what.
    EXPECT_NE(log.find("== WRITE"), std::string::npos) << log;
    const std::string last = log.substr(log.rfind('\n', log.size() - 2) + 1);
    EXPECT_EQ(last.substr(std::min<std::size_t>(last.size(), 15)),
              std::string("the operation was cut off: the program was ended by ") +
                  (signo == SIGINT ? "SIGINT\n" : "SIGTERM\n"))
        << last;
    EXPECT_EQ(d.chip27256(), first);
  }
}

// A signal in the middle of a long load (4 GiB of zero bytes, which the HEX reader passes over
// between records) ends the run at once, not after the file.
TEST(BatchProcess, ASignalInTheMiddleOfALongLoadEndsTheRunAtOnce) {
  BatchDir d;
  const fs::path huge = d.dir.path() / "HUGE.HEX";
  std::ofstream{huge}.close();
  fs::resize_file(huge, std::uintmax_t{4} << 30);
  const auto started = std::chrono::steady_clock::now();
  RunOptions soon;
  soon.signal = SIGTERM;
  soon.when = [started](const std::string&, const std::string&) {
    return std::chrono::steady_clock::now() - started > std::chrono::milliseconds(300);
  };
  const Ran ran = d.run({"L I 0 HUGE.HEX", "W"}, {}, soon);
  EXPECT_EQ(ran.status, 128 + SIGTERM) << ran.out << ran.err;
  EXPECT_EQ(ran.out, "");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(3));
  EXPECT_FALSE(fs::exists(d.chips() / "socket1.bin"));
}

TEST(BatchProcess, OnATerminalStandardErrorShowsTheProgressOfEachTransfer) {
  BatchDir d;
  RunOptions terminal;
  terminal.stderrOnTerminal = true;
  const Ran ran = d.run({"A 0 200 0", "W", "R"}, {"--sim-pace", "wire"}, terminal);
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"A 0 200 0:", "W: ...  WRITE OK  ...",
                                      "R: ...  READ OK  ...  ROM check-sum :FE00"}));
  // One line that rewrites itself: carriage returns, never a line feed.
  EXPECT_EQ(ran.err.find('\n'), std::string::npos) << ran.err;
  for (const std::string part :
       {"\rWRITE ", "\rREAD ", "% ", "/512 bytes", " device bytes/s ", " left"})
    EXPECT_NE(ran.err.find(part), std::string::npos) << part << " in " << ran.err;
  // Taken away at the end of each transfer.
  EXPECT_EQ(ran.err.back(), '\r');
}

// Away from a terminal each transfer writes a plain line at every tenth of it that it passes
// while the program waits, and the whole of it once it ended well: a CI log shows life through
// a long WRITE. --quiet leaves them out.
TEST(BatchProcess, AwayFromATerminalTheProgressIsPlainLines) {
  BatchDir d;
  const Ran ran = d.run({"A 0 400 0", "W"}, {"--sim-pace", "wire"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(ran.err.find('\r'), std::string::npos) << ran.err;
  const std::vector<std::string> lines = Lines(ran.err);
  ASSERT_GE(lines.size(), 5u) << ran.err;
  unsigned last = 0;
  for (const std::string& line : lines) {
    SCOPED_TRACE(line);
    unsigned percent = 0;
    unsigned done = 0;
    unsigned total = 0;
    unsigned rate = 0;
    char left[8] = "";
    ASSERT_EQ(std::sscanf(line.c_str(), "kv5136: WRITE %u%% %u/%u bytes %u device bytes/s %7s left",
                          &percent, &done, &total, &rate, left),
              5);
    EXPECT_EQ(total, 0x400u);
    EXPECT_GT(percent / 10, last / 10);  // each line a tenth further on
    EXPECT_EQ(done * 100 / total, percent);
    last = percent;
  }
  EXPECT_EQ(last, 100u);  // a WRITE that ended well ends its log at the whole transfer
  EXPECT_EQ(d.run({"A 0 400 0", "W"}, {"--sim-pace", "wire", "--quiet"}).err, "");
}

// A step line that cannot be written ends the run with status 1, never by a signal, and nothing
// is sent to the programmer after it.
TEST(BatchProcess, AStepLineThatCannotBeWrittenEndsTheRun) {
  for (const auto output : {RunOptions::Output::Full, RunOptions::Output::Closed}) {
    SCOPED_TRACE(static_cast<int>(output));
    BatchDir d;
    WriteFile(d.dir.path() / "FW.BIN", RandomImage(0x100, 3));
    RunOptions run;
    run.output = output;
    const Ran ran = d.run({"L B 0 FW.BIN", "W", "V"}, {}, run);
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_NE(ran.err.find("cannot write the step's line to standard output"), std::string::npos)
        << ran.err;
    EXPECT_TRUE(fs::is_empty(d.chips()));
  }
}

// A text asked for on the command line that does not reach standard output is no success.
TEST(BatchProcess, ATextThatCannotBeWrittenIsAFailure) {
  for (const auto output : {RunOptions::Output::Full, RunOptions::Output::Closed}) {
    for (const char* option : {"--help", "--version", "--list-types"}) {
      SCOPED_TRACE(std::string(option) + " " + std::to_string(static_cast<int>(output)));
      TempDir dir;
      RunOptions run;
      run.output = output;
      const Ran ran = RunProgram(dir.path(), {option}, run);
      EXPECT_EQ(ran.status, 1);
      EXPECT_NE(ran.err.find("kv5136: cannot write to standard output: "), std::string::npos)
          << ran.err;
    }
  }
}

// A print that does not reach the printer fails its step with the reason on its line: a device
// that takes nothing more, a job that the spooler refuses.
TEST(BatchProcess, APrintThatFailsFailsItsStep) {
  BatchDir d;
  const Ran full = d.run({"P 0 FF", "W"}, {"--printer", "/dev/full"});
  EXPECT_EQ(full.status, 1) << full.out << full.err;
  EXPECT_EQ(full.out, "P 0 FF: -- cannot write to /dev/full: No space left on device\n");
  EXPECT_TRUE(fs::is_empty(d.chips()));

  // A spooler whose queue accepts jobs and whose lp refuses them.
  const fs::path bin = d.dir.path() / "bin";
  fs::create_directory(bin);
  WriteFile(bin / "lpstat", "#!/bin/sh\necho 'office accepting requests since now'\n");
  WriteFile(bin / "lp",
            "#!/bin/sh\ncat >/dev/null\necho 'lp: Error - the printer is on fire' >&2\nexit 1\n");
  fs::permissions(bin / "lpstat", fs::perms::owner_all);
  fs::permissions(bin / "lp", fs::perms::owner_all);
  RunOptions spooler;
  spooler.environment = {{"PATH", bin.string() + ":/usr/bin:/bin"}};
  const Ran refused = d.run({"M PAL", "P", "W"}, {"--printer", "lp:office"}, spooler);
  EXPECT_EQ(refused.status, 1) << refused.out << refused.err;
  EXPECT_EQ(Lines(refused.out),
            (std::vector<std::string>{"M PAL:",
                                      "P: -- lp refused the print \"kv5136 fuse map "
                                      "PAL10H8\": lp: Error - the printer is on fire"}));
  // Told once, on the step's line.
  EXPECT_EQ(refused.err, "") << refused.err;
  EXPECT_FALSE(fs::exists(d.chips() / "pal.bin"));
}

// A JEDEC file whose type the program does not know fails its step, unless --keep-pal-type
// takes it into the current type.
TEST(BatchProcess, AJedecTypeThatIsNotKnownFailsUnlessKept) {
  BatchDir d;
  WriteFile(d.dir.path() / "ODD.JED",
            "\x02PAL22V10*\r\nL0000 1*\r\n\x03"
            "0000\r\n");
  const std::vector<std::string> steps = {"M PAL", "T A7", "L J ODD.JED", "W"};
  const Ran failed = d.run(steps, {"--quiet"});
  EXPECT_EQ(failed.status, 1) << failed.out << failed.err;
  EXPECT_EQ(Lines(failed.out).back(),
            "L J ODD.JED: Type number is unrecognized, remains unchanged. -- ODD.JED line 1: the "
            "header names PAL22V10, no type the program knows; the fuses are read into the current "
            "type PAL16L8, whose geometry may not be the file's (--keep-pal-type takes it)");
  EXPECT_FALSE(fs::exists(d.chips() / "pal.bin"));
  const Ran kept = d.run(steps, {"--quiet", "--keep-pal-type"});
  EXPECT_EQ(kept.status, 0) << kept.out << kept.err;
  EXPECT_EQ(Lines(kept.out).back(), "W: ...  WRITE OK  ...");
}

// The refused answers' lines say which answer and why; an option after the steps is refused.
TEST(BatchProcess, RefusedAnswersAndLateOptionsSayWhy) {
  BatchDir d;
  struct Case {
    std::vector<std::string> steps;
    std::vector<std::string> options;
    std::string err;
  };
  const std::vector<Case> cases = {
      {{"M PAL", "O NS", "T A16"},
       {},
       "kv5136: step 3 'T A16': 'A16': PAL type A16 is not offered by brand NS\n"},
      {{"L I 0 roms/FW.HEX"},
       {},
       "kv5136: step 1 'L I 0 roms/FW.HEX': 'roms/FW.HEX': a file name is 1-8 letters or digits, "
       "a dot and 0-3 more, with an optional drive letter (A:FW.HEX); map a directory with "
       "--drive A=roms\n"},
      {{"W", "--printer", "out.txt"},
       {},
       "kv5136: '--printer': options go before --batch\n"
       "Try 'kv5136 --help' for more information.\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.steps.back());
    const Ran ran = d.run(c.steps, c.options);
    EXPECT_EQ(ran.status, 2);
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err, c.err);
  }
  EXPECT_TRUE(fs::is_empty(d.chips()));
}

// M PAL and M EPROM enter the mode they name, whichever mode DEFAULT.SYS stored.
TEST(BatchProcess, MNamesTheModeFromEitherMode) {
  BatchDir d;
  ASSERT_EQ(d.run({"M PAL", "I"}, {"--quiet"}).status, 0);  // DEFAULT.SYS now says PAL mode
  const Ran fromPal = d.run({"M PAL", "T A7", "W", "M EPROM", "T A1", "W"}, {"--quiet"});
  EXPECT_EQ(fromPal.status, 0) << fromPal.out << fromPal.err;
  EXPECT_EQ(Lines(fromPal.out),
            (std::vector<std::string>{"M PAL:", "T A7: Pattern memory has been cleared",
                                      "W: ...  WRITE OK  ...",
                                      "M EPROM:", "T A1:", "W: ...  WRITE OK  ..."}));
  EXPECT_TRUE(fs::exists(d.chips() / "pal.bin"));
  fs::remove(d.dir.path() / "DEFAULT.SYS");
  const Ran fromEprom = d.run({"M EPROM", "M PAL", "T A7"}, {"--quiet"});
  EXPECT_EQ(fromEprom.status, 0) << fromEprom.err;
  EXPECT_EQ(
      Lines(fromEprom.out),
      (std::vector<std::string>{"M EPROM:", "M PAL:", "T A7: Pattern memory has been cleared"}));
}

// --timeout bounds a wait for a programmer that never raises DSR: the step fails with status 1
// in time, and the trace shows the lines left idle.
TEST(BatchProcess, ATimeoutEndsAWaitForAProgrammerThatNeverAnswers) {
  BatchDir d;
  WriteFile(d.dir.path() / "never.txt", "fault never-ready\n");
  const fs::path trace = d.dir.path() / "trace.log";
  const auto started = std::chrono::steady_clock::now();
  const Ran ran = d.run(
      {"W", "V"}, {"--sim-scenario", "never.txt", "--timeout", "2", "--trace", trace.string()});
  const auto took = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_GE(took, std::chrono::seconds(2));
  EXPECT_LT(took, std::chrono::seconds(3));
  EXPECT_EQ(ran.out,
            "W: Communication time out !! -- no answer from the programmer for 2 s (DSR never came "
            "on COM1 (simulated programmer))\n");
  std::ifstream in(trace);
  std::vector<std::string> modem;
  for (std::string line; std::getline(in, line);)
    if (line.find("PC->  DTR") != std::string::npos) modem.push_back(line);
  ASSERT_FALSE(modem.empty());
  EXPECT_NE(modem.back().find("DTR off, RTS off"), std::string::npos) << modem.back();
}

// Without --timeout a wait that goes on past 5 seconds is told once, so that a log shows why
// the run stands still.
TEST(BatchProcess, AWaitThatGoesOnIsToldOnce) {
  BatchDir d;
  WriteFile(d.dir.path() / "never.txt", "fault never-ready\n");
  const std::string note =
      "kv5136: waiting for the programmer on COM1 (simulated programmer): no DSR yet\n";
  RunOptions stop;
  stop.signal = SIGTERM;
  const auto started = std::chrono::steady_clock::now();
  stop.when = [&](const std::string&, const std::string& err) {
    return err.find(note) != std::string::npos &&
           std::chrono::steady_clock::now() - started > std::chrono::milliseconds(5500);
  };
  const Ran ran = d.run({"W"}, {"--sim-scenario", "never.txt"}, stop);
  EXPECT_EQ(ran.status, 128 + SIGTERM);
  EXPECT_EQ(ran.err, note);
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
}

// The log of a run, read with a JSON parser: one object per step, with what a production log
// keeps, and the refused step of a run that cannot start.
TEST(BatchProcess, TheBatchLogIsOneJsonObjectPerStep) {
  BatchDir d;
  const auto image = RandomImage(0x8000, 22);
  WriteFile(d.dir.path() / "FW.BIN", image);
  WriteFile(d.dir.path() / "OTHER.BIN", RandomImage(0x8000, 23));
  const fs::path log = d.dir.path() / "run.jsonl";
  const Ran ran = d.run(
      {"T A11", "L B 0 FW.BIN", "W", "R", "M PAL", "T A7", "V", "M EPROM", "L B 0 OTHER.BIN", "V"},
      {"--quiet", "--batch-log", log.string()});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;  // the chip holds FW.BIN
  // A second run appends to the log: the step it refuses.
  ASSERT_EQ(d.run({"W", "T A20"}, {"--batch-log", log.string()}).status, 2);
  std::ifstream in(log);
  std::vector<nlohmann::json> entries;
  for (std::string line; std::getline(in, line);) entries.push_back(nlohmann::json::parse(line));
  ASSERT_EQ(entries.size(), 11u);
  unsigned sum = 0;
  for (std::uint8_t b : image) sum += b;
  const nlohmann::json& read = entries[3];
  EXPECT_EQ(read["number"], 4);
  EXPECT_EQ(read["step"], "R");
  EXPECT_EQ(read["status"], 0);
  EXPECT_EQ(read["mode"], "EPROM");
  EXPECT_EQ(read["type"], "27256");
  EXPECT_EQ(read["window"],
            (nlohmann::json{{"device", "0000"}, {"length", "8000"}, {"buffer", "0000"}}));
  char checksum[8];
  std::snprintf(checksum, sizeof checksum, "%04X", sum & 0xFFFF);
  EXPECT_EQ(read["rom_checksum"], checksum);
  EXPECT_EQ(read["rows"][1], std::string("ROM check-sum :") + checksum);
  // A READ of 32 KiB moves its data as two characters a byte, and some more.
  EXPECT_GT(read["characters"].get<unsigned>(), 2u * 0x8000);
  EXPECT_GE(read["seconds"].get<double>(), 0.0);
  EXPECT_EQ(entries[1]["characters"], 0);
  const nlohmann::json& verify = entries[6];
  EXPECT_EQ(verify["status"], 0);
  EXPECT_EQ(verify["rows"][0], "...  VERIFY OK  ...");
  EXPECT_EQ(verify["mode"], "PAL");
  EXPECT_EQ(verify["type"], "PAL16L8");
  EXPECT_EQ(verify["brand"], "MMI");
  EXPECT_EQ(verify["jedec_checksum"], "0000");
  EXPECT_FALSE(verify.contains("window"));
  EXPECT_EQ(entries[9]["status"], 1);
  EXPECT_EQ(entries[9]["rows"][0], "...  VERIFY ERROR  ...");
  EXPECT_EQ(entries[10], (nlohmann::json{{"number", 2},
                                         {"step", "T A20"},
                                         {"status", 2},
                                         {"reason",
                                          "step 2 'T A20': 'A20': no EPROM type has the code A20 "
                                          "(A1-A15, B1-B4: see --list-types)"}}));
}

// Runs a command through the shell in `dir`; its exit status.
int Shell(const fs::path& dir, const std::string& command) {
  return std::system(("cd '" + dir.string() + "' && " + command + " >/dev/null 2>&1").c_str());
}

bool HaveSrecCat() {
  return std::system("command -v srec_cat >/dev/null 2>&1") == 0;
}

// The files srec_cat writes by default, and one without an end record, are refused with the
// line the reader stopped at and why in words.
TEST(BatchProcess, ARefusedFileSaysWhereAndWhy) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  BatchDir d;
  WriteFile(d.dir.path() / "firmware.bin", RandomImage(0x100, 5));
  ASSERT_EQ(Shell(d.dir.path(), "srec_cat firmware.bin -binary -o DEFAULT.HEX -intel"), 0);
  ASSERT_EQ(Shell(d.dir.path(), "srec_cat firmware.bin -binary -o DEFAULT.S19 -motorola"), 0);
  ASSERT_EQ(Shell(d.dir.path(),
                  "srec_cat firmware.bin -binary -o NOEND.S19 -motorola "
                  "-disable=header -disable=data-count"),
            0);
  WriteFile(d.dir.path() / "BADSUM.HEX", ":0100000041BE\r\n:0100010042FF\r\n:00000001FF\r\n");
  struct Case {
    std::string step;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"L I 0 DEFAULT.HEX",
       "Data error or format mismatch -- DEFAULT.HEX line 1: record type 04 (extended linear "
       "address) is not taken"},
      {"L M 0 DEFAULT.S19",
       "Data error or format mismatch -- DEFAULT.S19 line 1: S0 header record is not taken"},
      {"L M 0 NOEND.S19",
       "Data error or format mismatch -- NOEND.S19: the file ends without an S9 (or S8) end "
       "record"},
      {"L I 0 BADSUM.HEX",
       "Data error or format mismatch -- BADSUM.HEX line 2: checksum FF does not match the "
       "record's bytes (BC)"},
      {"L I 100 BADSUM.HEX",
       "Load address underflow -- BADSUM.HEX line 1: record address 0000 is below the base "
       "address 0100"},
  };
  for (const Case& c : cases) {
    const Ran ran = d.run({c.step, "W"}, {"--quiet"});
    EXPECT_EQ(ran.status, 1) << ran.err;
    EXPECT_EQ(ran.out, c.step + ": " + c.line + "\n");
  }
  EXPECT_TRUE(fs::is_empty(d.chips()));
}

// The srec_cat commands of the manual's sections on Intel HEX and S-record files, each run on
// a file that srec_cat makes by default, make files that the loader takes, holding the image.
TEST(BatchProcess, TheManualsSrecCatCommandsMakeFilesTheLoaderTakes) {
  if (!HaveSrecCat()) GTEST_SKIP() << "srec_cat (Debian package srecord) is not installed";
  std::ifstream manual(std::string(KV_SOURCE_DIR) + "/docs/kv5136.1");
  std::vector<std::string> commands;
  bool inSection = false;
  bool inExample = false;
  std::string command;
  for (std::string line; std::getline(manual, line);) {
    if (line.rfind(".SS ", 0) == 0 || line.rfind(".SH ", 0) == 0)
      inSection = line == ".SS Intel HEX files" || line == ".SS Motorola S\\-record files";
    if (line == ".EX" || line == ".EE") inExample = line == ".EX";
    if (!inSection || !inExample || (command.empty() && line.rfind("srec_cat ", 0) != 0)) continue;
    line = std::regex_replace(line, std::regex("\\\\-"), "-");
    const bool continued = line.size() >= 2 && line.compare(line.size() - 2, 2, "\\e") == 0;
    command += continued ? line.substr(0, line.size() - 2) : line;
    if (!continued) commands.push_back(std::exchange(command, {}));
  }
  ASSERT_EQ(commands.size(), 5u);
  for (const std::string& c : commands) {
    SCOPED_TRACE(c);
    BatchDir d;
    const auto image = RandomImage(0x8000, 64);
    WriteFile(d.dir.path() / "firmware.bin", image);
    // What srec_cat writes by default, at 10000 for the command that moves data down from there.
    const std::string at = c.find("-offset") != std::string::npos ? " -offset 0x10000" : "";
    ASSERT_EQ(Shell(d.dir.path(), "srec_cat firmware.bin -binary" + at + " -o other.hex -intel"),
              0);
    ASSERT_EQ(Shell(d.dir.path(), "srec_cat firmware.bin -binary -o other.s19 -motorola"), 0);
    ASSERT_EQ(Shell(d.dir.path(), c), 0);
    const std::string load =
        c.find("FIRMWARE.S19") != std::string::npos ? "L M 0 FIRMWARE.S19" : "L I 0 FIRMWARE.HEX";
    const Ran ran = d.run({load, "S B 0 8000 OUT.BIN"}, {"--quiet"});
    EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
    EXPECT_EQ(Bytes(d.dir.path() / "OUT.BIN"), image);
  }
}

TEST(BatchProcess, ListTypesPrintsBothCataloguesWithTheirCodes) {
  TempDir dir;
  const Ran ran = RunProgram(dir.path(), {"--list-types"});
  EXPECT_EQ(ran.status, 0) << ran.err;
  const std::vector<std::string> lines = Lines(ran.out);
  auto has = [&lines](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
  };
  for (const std::string line : {
           "A1    2716B    2 KiB",
           "A11   27256    32 KiB",
           "A13   27513    64 KiB",
           "A14   2532     4 KiB",
           "B2    2817     2 KiB",
           "A1    10H8     20    MMI, NS standard",
           "A16   16P8     20    MMI",
           "-     16LD8    20    MMI, NS standard",
           "B1    12L10    24    MMI, NS standard",
           "B15   20RS4    24    none",
       })
    EXPECT_TRUE(has(line)) << line << " in\n" << ran.out;
  // 19 EPROM types and 41 PAL types, each a line, with two headings each and a blank line.
  EXPECT_EQ(lines.size(), 2u + 19u + 1u + 2u + 41u) << ran.out;
}

}  // namespace
}  // namespace kv::test
