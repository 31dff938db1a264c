// The printer sinks on this machine: a file appended to byte for byte, a device that does not
// take characters, and the spooler against stand-in lp and lpstat programs that record their
// arguments and input, placed first on PATH: its ready test, the job and its title, and what
// becomes of a job that lp refuses or does not take in time.
#include "platform/printer/printer_sinks.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>

#include "platform/terminal/terminal_signals.hpp"
#include "support/test_machine.hpp"

namespace kv {
namespace {

using test::TempDir;

std::string readAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

bool sendAll(Printer& printer, std::string_view text) {
  for (char c : text)
    if (!printer.send(static_cast<std::uint8_t>(c))) return false;
  return true;
}

// A FIFO for a printer that is there but slow or stuck: a reader holds it open and reads
// nothing unless asked; fill() leaves the pipe with no room, so that the next write waits.
class PrinterFifo {
 public:
  PrinterFifo() {
    if (mkfifo(path_.c_str(), 0600) == 0) reader_ = ::open(path_.c_str(), O_RDONLY | O_NONBLOCK);
  }
  ~PrinterFifo() {
    if (filler_ >= 0) ::close(filler_);
    closeReader();
  }
  PrinterFifo(const PrinterFifo&) = delete;
  PrinterFifo& operator=(const PrinterFifo&) = delete;

  bool ok() const { return reader_ >= 0; }
  const std::filesystem::path& path() const { return path_; }
  std::string read() const {
    char got[256];
    const ssize_t n = ::read(reader_, got, sizeof got);
    return n > 0 ? std::string(got, static_cast<std::size_t>(n)) : "";
  }
  bool fill() {
    if (filler_ < 0) filler_ = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
    const std::string block(4096, 'f');
    while (::write(filler_, block.data(), block.size()) > 0) {
    }
    while (::write(filler_, block.data(), 1) > 0) {
    }
    return filler_ >= 0;
  }
  void closeReader() {
    if (reader_ >= 0) ::close(reader_);
    reader_ = -1;
  }

 private:
  TempDir dir_;
  std::filesystem::path path_ = dir_.path() / "fifo";
  int reader_ = -1;
  int filler_ = -1;
};

TEST(FilePrinter, AppendsEveryCharacterAsSent) {
  TempDir dir;
  const auto path = dir.path() / "out.prn";
  writeText(path, "old\n");
  FilePrinter printer(path);
  ASSERT_TRUE(printer.ready());
  const std::string sent("\r\n\r\nA\x0c\0\xff", 8);
  ASSERT_TRUE(sendAll(printer, sent));
  printer.endPrint("print");
  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, "B"));
  printer.endPrint("print");
  EXPECT_EQ(readAll(path), "old\n" + sent + "B");
}

TEST(FilePrinter, APathThatCannotBeOpenedIsNotReady) {
  TempDir dir;
  const auto fifo = dir.path() / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  for (const auto& path : {dir.path(), dir.path() / "no" / "such", fifo}) {
    FilePrinter printer(path);
    EXPECT_FALSE(printer.ready()) << path;  // a FIFO without a reader is a printer that is off
    EXPECT_FALSE(printer.send('A')) << path;
  }
}

// A path in the device directory names a printer that is there or not: a missing one is not
// ready and leaves nothing behind, where a file anywhere else is created by the first print.
TEST(FilePrinter, APathInTheDeviceDirectoryIsNeverCreated) {
  TempDir dir;
  const auto devices = dir.path() / "dev";
  std::filesystem::create_directories(devices / "usb");
  writeText(devices / "lp0", "");  // stands in for a device node that exists
  struct Case {
    std::filesystem::path path;
    bool ready;
  };
  const Case kCases[] = {
      {devices / "lp0", true},
      {devices / "lp1", false},
      {devices / "usb" / "lp0", false},
      {devices / "." / "lp2", false},
      {dir.path() / "dev.prn", true},
      {devices / ".." / "out.prn", true},  // in the directory above, an ordinary file
      {dir.path() / "dev2", true},
  };
  for (const Case& c : kCases) {
    const bool existed = std::filesystem::exists(c.path);
    FilePrinter printer(c.path, kPrinterTimeout, devices);
    EXPECT_EQ(printer.ready(), c.ready) << c.path;
    EXPECT_EQ(printer.send('A'), c.ready) << c.path;
    printer.endPrint("print");
    EXPECT_EQ(std::filesystem::exists(c.path), existed || c.ready) << c.path;
    if (c.ready) {
      EXPECT_EQ(readAll(c.path), "A") << c.path;
    }
  }

  // And the system's own /dev, with a name no device has.
  const std::filesystem::path missing = "/dev/kv5136-no-such-printer-" + std::to_string(getpid());
  FilePrinter printer(missing);
  EXPECT_FALSE(printer.ready());
  EXPECT_FALSE(printer.send('A'));
  printer.endPrint("print");
  std::error_code ec;
  EXPECT_FALSE(std::filesystem::remove(missing, ec)) << missing << " was created";
}

// What can never take a print is known at start-up; a device that is not there yet may come.
TEST(FilePrinter, AFileWhoseDirectoryIsMissingOrADirectoryIsUnusable) {
  TempDir dir;
  const auto devices = dir.path() / "dev";
  std::filesystem::create_directories(devices);
  writeText(dir.path() / "plain", "");
  struct Case {
    std::filesystem::path path;
    const char* reason;  // the system's words for it; nullptr when the path is usable
  };
  const Case kCases[] = {
      {dir.path() / "new.prn", nullptr},
      {dir.path() / "plain", nullptr},
      {dir.path() / "missing" / "p.prn", "No such file or directory"},
      {dir.path() / "plain" / "p.prn", "Not a directory"},
      {dir.path(), "Is a directory"},
      {devices / "usb" / "lp0", nullptr},
  };
  for (const Case& c : kCases) {
    const auto reason = FilePrinter::unusable(c.path, devices);
    if (c.reason == nullptr) {
      EXPECT_EQ(reason, std::nullopt) << c.path;
    } else {
      EXPECT_EQ(reason, "cannot open the printer file '" + c.path.string() + "': " + c.reason)
          << c.path;
    }
  }
}

TEST(FilePrinter, APrinterThatStopsTakingCharactersTimesOut) {
  PrinterFifo fifo;  // reads nothing
  ASSERT_TRUE(fifo.ok());
  FilePrinter printer(fifo.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(printer.ready());
  std::size_t sent = 0;
  while (sent < (1u << 20) && printer.send('x')) ++sent;
  EXPECT_GT(sent, 0u);
  EXPECT_LT(sent, 1u << 20);  // the pipe filled up and the send gave up
  printer.endPrint("print");
}

// The characters of a print that has not filled a block go out when it ends; a device that
// takes none of them within the time-out is said to have failed the print's end.
TEST(FilePrinter, TheEndOfAPrintIsWrittenWhenItEndsOrNamedWhenItIsNotTaken) {
  PrinterFifo fifo;
  ASSERT_TRUE(fifo.ok());
  FilePrinter printer(fifo.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, "tail"));
  EXPECT_EQ(printer.endPrint("print"), "");
  EXPECT_EQ(fifo.read(), "tail");

  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(fifo.fill());
  ASSERT_TRUE(sendAll(printer, "lost"));
  EXPECT_EQ(printer.endPrint("kv5136 device buffer 0000-000F"),
            "the printer " + fifo.path().string() +
                " did not take the end of the print \"kv5136 device buffer 0000-000F\"");
}

// What a FIFO's reader leaves unread was not printed: the end of the print waits for the reader
// while it reads, and says why the print did not get through when it stops reading or goes.
// So does a printer that cannot take the print at all.
TEST(FilePrinter, TroubleSaysWhyAPrintDidNotGetThrough) {
  {
    PrinterFifo fifo;  // reads nothing
    ASSERT_TRUE(fifo.ok());
    FilePrinter printer(fifo.path(), std::chrono::milliseconds(50));
    ASSERT_TRUE(printer.ready());
    ASSERT_TRUE(sendAll(printer, "never read"));
    printer.endPrint("print");
    EXPECT_EQ(printer.trouble(), "the reader of " + fifo.path().string() +
                                     " took no character for 50 ms; 10 characters of the print "
                                     "were not read");
    // Read now, the next print gets through.
    EXPECT_EQ(fifo.read(), "never read");
    ASSERT_TRUE(printer.ready());
    EXPECT_EQ(printer.trouble(), "");
    std::thread reader([&fifo] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fifo.read();
    });
    ASSERT_TRUE(sendAll(printer, "read"));
    printer.endPrint("print");
    reader.join();
    EXPECT_EQ(printer.trouble(), "");
  }
  {
    PrinterFifo fifo;
    ASSERT_TRUE(fifo.ok());
    FilePrinter printer(fifo.path(), std::chrono::milliseconds(5000));
    ASSERT_TRUE(printer.ready());
    ASSERT_TRUE(sendAll(printer, "gone"));
    std::thread reader([&fifo] {
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      fifo.closeReader();
    });
    printer.endPrint("print");
    reader.join();
    EXPECT_EQ(printer.trouble(), "nobody reads " + fifo.path().string() +
                                     " any more; 4 characters of the print were not read");
  }
  FilePrinter full("/dev/full");
  ASSERT_TRUE(full.ready());
  ASSERT_TRUE(sendAll(full, "x"));
  full.endPrint("print");
  EXPECT_EQ(full.trouble(), "cannot write to /dev/full: No space left on device");
  TempDir dir;
  FilePrinter missing(dir.path() / "no" / "such");
  EXPECT_FALSE(missing.ready());
  EXPECT_EQ(missing.trouble(),
            "cannot open " + (dir.path() / "no" / "such").string() + ": No such file or directory");
}

// A printer that takes nothing holds a send for its whole time-out, but a signal that ends the
// program ends that wait at once, and stays noted for the program to end on.
TEST(FilePrinter, AnEndSignalEndsTheWaitForAPrinterThatTakesNothing) {
  auto signals = TerminalSignals::install();
  ASSERT_TRUE(signals);
  PrinterFifo fifo;  // reads nothing
  ASSERT_TRUE(fifo.ok());
  FilePrinter printer(fifo.path(), std::chrono::seconds(20));
  ASSERT_TRUE(printer.ready());
  // Fill the pipe from a descriptor of our own, so that the printer's next block waits.
  ASSERT_TRUE(fifo.fill());
  const pthread_t self = pthread_self();
  std::thread sender([self] {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    pthread_kill(self, SIGTERM);
  });
  const auto start = std::chrono::steady_clock::now();
  const bool sent = sendAll(printer, std::string(kPrinterBlock, 'x'));  // one block to write
  const auto waited = std::chrono::steady_clock::now() - start;
  sender.join();
  EXPECT_FALSE(sent);
  EXPECT_LT(waited, std::chrono::seconds(5));
  EXPECT_EQ(signals->takeEndSignal(), SIGTERM);
  printer.dropPrint();
}

// A FIFO whose reader closes in the middle of a print (a print filter that died) is a printer
// that failed: the send gives false, and no SIGPIPE ends the program or stays pending.
TEST(FilePrinter, AReaderThatGoesAwayFailsTheSendAndTheProgramGoesOn) {
  PrinterFifo fifo;
  ASSERT_TRUE(fifo.ok());
  FilePrinter printer(fifo.path(), std::chrono::milliseconds(50));
  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, std::string(kPrinterBlock, 'A')));
  fifo.closeReader();
  EXPECT_EXIT(
      {
        const bool sent = sendAll(printer, std::string(kPrinterBlock, 'B'));
        sigset_t pending;
        sigpending(&pending);
        std::_Exit(sent ? 1 : sigismember(&pending, SIGPIPE) ? 2 : 0);
      },
      testing::ExitedWithCode(0), "");
  printer.endPrint("print");
}

// A directory of stand-in spooler programs first on PATH for the life of the object.
class StandInSpooler {
 public:
  StandInSpooler() {
    const char* old = std::getenv("PATH");
    if (old != nullptr) oldPath_ = old;
    std::filesystem::create_directories(dir_.path() / "rec");
    // Only the stand-ins: a real lp or lpstat on this machine must not be found.
    setenv("PATH", dir_.path().c_str(), 1);
  }
  ~StandInSpooler() { setenv("PATH", oldPath_.c_str(), 1); }
  StandInSpooler(const StandInSpooler&) = delete;
  StandInSpooler& operator=(const StandInSpooler&) = delete;

  // lpstat that records its arguments (a line each, a blank line after each run), writes
  // `output` and ends with `status`.
  void lpstat(const std::string& output, int status = 0) {
    writeText(out("lpstat.out"), output);
    script("lpstat", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done >> '" +
                         out("lpstat.args").string() + "'\necho >> '" +
                         out("lpstat.args").string() + "'\n/bin/cat '" +
                         out("lpstat.out").string() + "'\nexit " + std::to_string(status) + "\n");
  }
  // lp that records each argument on a line of its own, its standard input, and the
  // descriptors it has open.
  void lp() {
    script("lp", "for a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + out("lp.args").string() +
                     "'\n/bin/cat > '" + out("lp.input").string() + "'\n" +
                     "/bin/ls /proc/$$/fd > '" + out("lp.fds").string() + "'\n" +
                     "while read -r k v; do [ \"$k\" = SigIgn: ] && echo \"$v\"; done" +
                     " < /proc/$$/status > '" + out("lp.sigign").string() + "'\nexit 0\n");
  }
  // lp, or lpstat, as a script of the test's own.
  void program(const std::string& name, const std::string& body) { script(name, body); }
  std::string lpstatArguments() const { return readAll(out("lpstat.args")); }
  std::string lpArguments() const { return readAll(out("lp.args")); }
  std::string lpInput() const { return readAll(out("lp.input")); }
  std::string lpDescriptors() const { return readAll(out("lp.fds")); }
  // The signals lp started with ignored, from /proc (hexadecimal, bit n - 1 for signal n).
  unsigned long long lpIgnoredSignals() const {
    return std::stoull(readAll(out("lp.sigign")), nullptr, 16);
  }
  bool lpRan() const { return std::filesystem::exists(out("lp.args")); }
  std::filesystem::path out(const std::string& name) const { return dir_.path() / "rec" / name; }
  const std::filesystem::path& dir() const { return dir_.path(); }

 private:
  void script(const std::string& name, const std::string& body) {
    const auto path = dir_.path() / name;
    writeText(path, "#!/bin/sh\n" + body);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  }
  TempDir dir_;
  std::string oldPath_;
};

// What lpstat says of a queue that exists and takes jobs.
std::string Accepting(const std::string& queue) {
  return queue + " accepting requests since Mon 01 Jan 2024 09:00:00 AM CET\n";
}

TEST(SpoolerPrinter, APrintBecomesOneRawJobOnTheDefaultDestination) {
  StandInSpooler spooler;
  spooler.lpstat("system default destination: Office\n" + Accepting("Office"));
  spooler.lp();
  SpoolerPrinter printer(std::nullopt);
  ASSERT_TRUE(printer.ready());
  EXPECT_EQ(spooler.lpstatArguments(), "-d\n\n-a\nOffice\n\n");
  const std::string sent("\r\n\r\n  Addr\r\n\x0c\0\xff", 14);
  ASSERT_TRUE(sendAll(printer, sent));
  EXPECT_FALSE(spooler.lpRan());  // nothing goes to the spooler before the print ends
  EXPECT_EQ(printer.endPrint("kv5136 device buffer 0000-00FF"), "");
  EXPECT_EQ(spooler.lpArguments(), "-o\nraw\n-t\nkv5136 device buffer 0000-00FF\n");
  EXPECT_EQ(spooler.lpInput(), sent);
}

TEST(SpoolerPrinter, AQueueIsPassedAsOneArgumentWithoutAShell) {
  StandInSpooler spooler;
  spooler.lp();
  const std::string queue = "Lab;touch${IFS}pwned";
  spooler.lpstat(Accepting(queue));
  SpoolerPrinter printer(queue);
  // A descriptor of the program's that is not closed on exec, as a serial device might be.
  const int devnull = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(devnull, 0);
  ASSERT_EQ(::dup2(devnull, 57), 57);
  ::close(devnull);
  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, "X"));
  const std::string title = "kv5136 fuse map PAL16L8 $(touch pwned)";
  printer.endPrint(title);
  ::close(57);
  EXPECT_EQ(spooler.lpDescriptors().find("57"), std::string::npos) << spooler.lpDescriptors();
  EXPECT_EQ(spooler.lpstatArguments(), "-a\n" + queue + "\n\n");
  EXPECT_EQ(spooler.lpArguments(), "-d\n" + queue + "\n-o\nraw\n-t\n" + title + "\n");
  EXPECT_EQ(spooler.lpInput(), "X");
  EXPECT_FALSE(std::filesystem::exists("pwned"));
  EXPECT_FALSE(std::filesystem::exists(spooler.dir() / "pwned"));
}

// The program ignores SIGPIPE; lp must not inherit that, or a pipeline of its own would run on
// after its reader has gone.
TEST(SpoolerPrinter, LpStartsWithSigpipeAtItsDefault) {
  StandInSpooler spooler;
  spooler.lp();
  spooler.lpstat(Accepting("Office"));
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  struct sigaction previous {};
  ASSERT_EQ(sigaction(SIGPIPE, &ignore, &previous), 0);
  SpoolerPrinter printer("Office");
  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, "X"));
  printer.endPrint("print");
  sigaction(SIGPIPE, &previous, nullptr);
  ASSERT_TRUE(spooler.lpRan());
  EXPECT_EQ(spooler.lpIgnoredSignals() & (1ull << (SIGPIPE - 1)), 0u);
}

// Ready only while lpstat says that the queue exists and accepts jobs: a queue that does not
// exist, one that rejects jobs, a scheduler that is down and an lpstat that does not answer
// are all "Printer not ready !!".
TEST(SpoolerPrinter, NotReadyWithoutADestinationOrWithoutLp) {
  struct Case {
    const char* what;
    std::optional<std::string> queue;
    bool withLp;
    std::optional<std::string> lpstatOutput;  // nothing: no lpstat
    int lpstatStatus;
    bool ready;
  };
  const std::string office = "system default destination: Office\n";
  const Case kCases[] = {
      {"no default", std::nullopt, true, "no system default destination\n", 0, false},
      {"lpstat fails", std::nullopt, true, office + Accepting("Office"), 1, false},
      {"no lpstat", std::nullopt, true, std::nullopt, 0, false},
      {"no lp", std::nullopt, false, office + Accepting("Office"), 0, false},
      {"the default accepts", std::nullopt, true, office + Accepting("Office"), 0, true},
      {"an instance of the default", std::nullopt, true,
       "system default destination: Office/duplex\n" + Accepting("Office"), 0, true},
      {"the default rejects", std::nullopt, true,
       office + "Office not accepting requests since Mon 01 Jan 2024 -\n\tRejecting Jobs\n", 0,
       false},
      {"a queue that accepts", "Lab", true, Accepting("Lab"), 0, true},
      {"another queue accepts", "Lab", true, Accepting("Lab2") + Accepting("Office"), 0, false},
      {"a queue that does not exist", "NOSUCHQ", true,
       "lpstat: Invalid destination name in list \"NOSUCHQ\".\n", 1, false},
      {"a queue that rejects", "Lab", true,
       "Lab not accepting requests since Mon 01 Jan 2024 -\n\tRejecting Jobs\n", 0, false},
      {"the scheduler is down", "Lab", true, "lpstat: Scheduler is not running.\n", 1, false},
      {"a named queue without lpstat", "Lab", true, std::nullopt, 0, false},
  };
  for (const Case& c : kCases) {
    StandInSpooler spooler;
    if (c.withLp) spooler.lp();
    if (c.lpstatOutput) spooler.lpstat(*c.lpstatOutput, c.lpstatStatus);
    SpoolerPrinter printer(c.queue);
    EXPECT_EQ(printer.ready(), c.ready) << c.what;
  }
}

TEST(SpoolerPrinter, AnEmptyOrDroppedPrintSubmitsNothing) {
  StandInSpooler spooler;
  spooler.lp();
  spooler.lpstat(Accepting("Office"));
  SpoolerPrinter printer("Office");
  ASSERT_TRUE(printer.ready());
  EXPECT_EQ(printer.endPrint("print"), "");
  EXPECT_FALSE(spooler.lpRan());

  ASSERT_TRUE(printer.ready());
  ASSERT_TRUE(sendAll(printer, "half a print"));
  printer.dropPrint();
  EXPECT_EQ(printer.endPrint("print"), "");
  EXPECT_FALSE(spooler.lpRan());
}

// A job that lp refuses, or does not take in time, is not lost silently: the end of the print
// says why. A hung lp or lpstat holds the program up only for its time-out.
TEST(SpoolerPrinter, ARefusedOrHungJobIsToldAndNothingIsLeftRunning) {
  constexpr SpoolerTimeouts kShort{std::chrono::milliseconds(300), std::chrono::milliseconds(300)};
  struct Case {
    const char* what;
    std::string lp;  // the script's body after #!/bin/sh
    std::string told;
  };
  const std::string title = "kv5136 device buffer 0000-000F";
  const Case kCases[] = {
      {"refused with a message",
       "/bin/cat > /dev/null\necho 'lp: The printer or class does not exist.' >&2\nexit 1\n",
       "lp refused the print \"" + title + "\": lp: The printer or class does not exist."},
      {"refused without one", "exit 2\n", "lp refused the print \"" + title + "\" (exit status 2)"},
      {"hung", "/bin/sleep 60\n",
       "lp did not take the print \"" + title + "\" within 300 ms and was ended"},
  };
  for (const Case& c : kCases) {
    StandInSpooler spooler;
    spooler.lpstat(Accepting("Office"));
    spooler.program("lp", c.lp);
    SpoolerPrinter printer("Office", kShort);
    ASSERT_TRUE(printer.ready()) << c.what;
    ASSERT_TRUE(sendAll(printer, "0000 FF FF\r\n")) << c.what;
    const auto began = std::chrono::steady_clock::now();
    EXPECT_EQ(printer.endPrint(title), c.told) << c.what;
    EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5)) << c.what;
  }

  StandInSpooler spooler;
  spooler.lp();
  spooler.program("lpstat", "exec /bin/sleep 60\n");
  SpoolerPrinter printer("Office", kShort);
  const auto began = std::chrono::steady_clock::now();
  EXPECT_FALSE(printer.ready());
  EXPECT_LT(std::chrono::steady_clock::now() - began, std::chrono::seconds(5));
}

TEST(SpoolerPrinter, TheDefaultDestinationIsReadFromLpstat) {
  struct Case {
    const char* output;
    std::optional<std::string> destination;
  };
  const Case kCases[] = {
      {"system default destination: Office\n", "Office"},
      {"system default destination: HP_LaserJet \r\n", "HP_LaserJet"},
      {"lpstat: noise\nsystem default destination: Lab\n", "Lab"},
      {"no system default destination\n", std::nullopt},
      {"system default destination: \n", std::nullopt},
      {"", std::nullopt},
  };
  for (const Case& c : kCases) EXPECT_EQ(DefaultDestinationOf(c.output), c.destination) << c.output;
}

TEST(SpoolerPrinter, WhetherAQueueAcceptsJobsIsReadFromLpstat) {
  struct Case {
    const char* output;
    const char* queue;
    bool accepts;
  };
  constexpr Case kCases[] = {
      {"Office accepting requests since Mon 01 Jan 2024\n", "Office", true},
      {"Lab accepting requests since Mon\nOffice accepting requests since Mon\n", "Office", true},
      {"Office not accepting requests since Mon 01 Jan 2024 -\n\tRejecting Jobs\n", "Office",
       false},
      {"Office2 accepting requests since Mon\n", "Office", false},
      {"Off accepting requests since Mon\n", "Office", false},
      {"lpstat: Invalid destination name in list \"Office\".\n", "Office", false},
      {"", "Office", false},
  };
  for (const Case& c : kCases)
    EXPECT_EQ(AcceptsJobs(c.output, c.queue), c.accepts) << c.queue << " in " << c.output;
}

}  // namespace
}  // namespace kv
