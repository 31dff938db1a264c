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

#include <algorithm>
#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/test_machine.hpp"

namespace kv::test {
namespace {

namespace fs = std::filesystem;

struct Ran {
  int status = -1;  // the exit status, 128 + the signal that ended it, or -1 when killed late
  std::string out;
  std::string err;
};

struct RunOptions {
  bool stderrOnTerminal = false;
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
  const pid_t pid = ::fork();
  if (pid == 0) {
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
  const Ran ran = d.run({"T A11", "L I 0 FIRMWARE.HEX", "B", "W", "V"});
  EXPECT_EQ(ran.status, 0) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"T A11:", "L I 0 FIRMWARE.HEX:", "B: ...  BLANK OK  ...",
                                      "W: ...  WRITE OK  ...", "V: ...  VERIFY OK  ..."}));
  // Standard error is no terminal: no progress line, and nothing went wrong.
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
  const Ran ran = d.run({"L B 0 FW.BIN", "W", "L B 0 OTHER.BIN", "V", "R"});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"L B 0 FW.BIN:", "W: ...  WRITE OK  ...", "L B 0 OTHER.BIN:",
                                      "V: ...  VERIFY ERROR  ...  Error device : 1"}));
  EXPECT_EQ(ran.err, "");
}

TEST(BatchProcess, AMissingFileExitsOneAndRunsNoLaterStep) {
  BatchDir d;
  const Ran ran = d.run({"T A11", "L I 0 NOFILE.HEX", "W"});
  EXPECT_EQ(ran.status, 1) << ran.out << ran.err;
  EXPECT_EQ(Lines(ran.out),
            (std::vector<std::string>{"T A11:", "L I 0 NOFILE.HEX: File not found !!"}));
  EXPECT_EQ(ran.err,
            "kv5136: L I 0 NOFILE.HEX: an answer was refused and the command asks again\n");
  EXPECT_FALSE(fs::exists(d.chips() / "socket1.bin"));
}

TEST(BatchProcess, AStepThatCannotBeUnderstoodExitsTwoWithNothingSent) {
  const std::vector<std::vector<std::string>> cases = {
      {"T A11", "W", "Q"},
      {"W", "M", "A 0 100 0"},
      {"W", "E"},
      {"W", "W 1"},
  };
  for (const auto& steps : cases) {
    SCOPED_TRACE(steps.back());
    BatchDir d;
    const fs::path trace = d.dir.path() / "trace.log";
    const Ran ran = d.run(steps, {"--trace", trace.string()});
    EXPECT_EQ(ran.status, 2) << ran.out << ran.err;
    EXPECT_EQ(ran.out, "");
    EXPECT_EQ(ran.err.rfind("kv5136: step " + std::to_string(steps.size()) + " '", 0), 0u)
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
      return err.find(" chars/s ") != std::string::npos;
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
  for (const std::string part : {"\rWRITE ", "\rREAD ", "% ", " chars/s ", " left"})
    EXPECT_NE(ran.err.find(part), std::string::npos) << part << " in " << ran.err;
  // Taken away at the end of each transfer.
  EXPECT_EQ(ran.err.back(), '\r');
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
