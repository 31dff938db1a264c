// Parsing of the platform options, GNU style: "--opt VALUE" or "--opt=VALUE".
#include "app/command_line.hpp"

#include <cctype>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <set>
#include <string_view>
#include <utility>

namespace kv {

namespace {

// Gives an option its value from one of two places: the text after "=" when there was one, else
// the next argument, which is then used up by moving `i` onto it. For "--trace out.txt" with `i`
// at 0, the value is "out.txt" and `i` becomes 1, so the parse loop's own step goes on at 2.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
               const std::string& inlineValue, bool hasInline, std::string& value,
               std::string& error) {
  // `hasInline` is asked rather than whether `inlineValue` is empty: "--trace=" gives an empty
  // value and must not swallow the argument after it. Refusing an empty value is left to the
  // callers.
  if (hasInline) {
    value = inlineValue;
    return true;
  }
  // Written as `i + 1 >= size` so that the last argument is caught before `args[++i]` reads past
  // the end.
  if (i + 1 >= args.size()) {
    error = "option '" + name + "' requires an argument";
    return false;
  }
  // The next argument is taken as it stands, even one that begins with a dash: "--trace --quiet"
  // names a file "--quiet".
  value = args[++i];
  return true;
}

// A CUPS destination name as lp takes it: printable, no blanks, no leading "-".
bool plausibleQueue(const std::string& queue) {
  // lp would read a name with a leading dash as an option of its own; "lp:" with nothing after it
  // arrives here as an empty name.
  if (queue.empty() || queue[0] == '-') return false;
  for (char c : queue) {
    // Compared as unsigned so that the bytes of a UTF-8 name, 0x80 and above, pass. As a signed
    // char they would be negative and fall under the test for blanks and control characters.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '#') return false;
  }
  return true;
}

// One argument and the value it takes, as the options below read them.
struct Argument {
  // `args` and `i` are references to the parse loop's own list and index, so an Argument must not
  // outlive the loop pass that made it.
  const std::vector<std::string>& args;
  std::size_t& i;
  std::string name;
  std::string inlineValue;
  bool hasInline = false;

  // Const, and yet it can move the parse loop's index, because `i` is a reference. Calling it
  // twice for an option without an inline value would use up two arguments.
  bool value(std::string& out, std::string& error) const {
    return takeValue(args, i, name, inlineValue, hasInline, out, error);
  }
};

// The options of a batch run. Empty when `arg` is none of them; otherwise "" or the error.
std::optional<std::string> BatchOption(const Argument& arg, CommandLine& line) {
  std::string value;
  std::string error;
  if (arg.name == "--quiet") {
    line.quiet = true;
  } else if (arg.name == "--keep-pal-type") {
    line.keepPalType = true;
  } else if (arg.name == "--timeout") {
    if (!arg.value(value, error)) return error;
    char* end = nullptr;
    // strtod skips leading blanks and accepts signs and exponents, so its end pointer alone is too
    // lenient. The end check refuses "1.2.3", where it stops early; the character check refuses "
    // 5", "+5" and "1e3". `!(seconds > 0.0)` is also true for a NaN, which `seconds <= 0.0` would
    // let through.
    const double seconds = std::strtod(value.c_str(), &end);
    // Whole seconds or a fraction, up to a day; "inf", "nan" and hex floats are no number here.
    if (value.empty() || end != value.c_str() + value.size() || !(seconds > 0.0) ||
        seconds > 86400.0 || value.find_first_not_of("0123456789.") != std::string::npos)
      return std::string("option '--timeout' expects a number of seconds above 0, e.g. 30");
    // Rounded to the nearest millisecond: "1.5" gives 1500 ms.
    line.timeout = std::chrono::milliseconds(std::llround(seconds * 1000.0));
    // A tiny but valid value must not turn into a wait of zero: "0.0001" is 0.1 ms, rounds to 0
    // and is raised to 1 ms.
    if (line.timeout->count() == 0) line.timeout = std::chrono::milliseconds(1);
  } else if (arg.name == "--batch-log") {
    if (!arg.value(value, error)) return error;
    if (value.empty()) return std::string("option '--batch-log' needs a file name");
    line.batchLog = value;
  } else {
    // Nothing, as opposed to "", tells ParseCommandLine to offer the argument to PlatformOption
    // next.
    return std::nullopt;
  }
  return std::string();
}

// --batch and the steps after it; "" or the error.
std::string BatchSteps(const Argument& arg, CommandLine& line) {
  // With "--batch=STEP" the inline text is the first step and the remaining arguments follow it.
  // When --batch is the last argument, the range starts at the end and adds nothing.
  std::vector<std::string> steps;
  if (arg.hasInline) steps.push_back(arg.inlineValue);
  steps.insert(steps.end(), arg.args.begin() + static_cast<std::ptrdiff_t>(arg.i) + 1,
               arg.args.end());
  if (steps.empty()) return "option '--batch' needs at least one step";
  // A step begins with a command letter: what begins with a dash is an option put too late.
  for (const std::string& step : steps)
    if (step.rfind('-', 0) == 0) return "'" + step + "': options go before --batch";
  line.batch = std::move(steps);
  // Every argument left is a step now, so the index is put past the last one and the parse loop
  // ends after this pass.
  arg.i = arg.args.size();
  return {};
}

// What the options leave to check once all are read: the batch run's own options need one.
std::string CheckCombination(const CommandLine& line) {
  // `line.batch` is set by BatchSteps and holds at least one step when it is. Without it, the
  // first option in the order of the list below is the one reported, whatever the order on the
  // command line.
  if (line.batch) return {};
  for (const auto& [given, name] :
       {std::pair{line.timeout.has_value(), "--timeout"}, std::pair{line.quiet, "--quiet"},
        std::pair{line.batchLog.has_value(), "--batch-log"},
        std::pair{line.keepPalType, "--keep-pal-type"}})
    if (given) return "option '" + std::string(name) + "' is for batch runs (--batch)";
  return {};
}

// --com1 to --com4 and --drive, with the result read as for BatchOption: nothing when the argument
// is neither, "" when it was taken, else the error. A name such as "--com5" fails the range test
// and ends up reported as unrecognized.
std::optional<std::string> PortOrDriveOption(const Argument& arg, CommandLine& line) {
  const std::string& name = arg.name;
  std::string value;
  std::string error;
  if (name.size() == 6 && name.rfind("--com", 0) == 0 && name[5] >= '1' && name[5] <= '4') {
    if (!arg.value(value, error)) return error;
    if (value.empty()) return "option '" + name + "' needs a device, 'sim' or 'none'";
    // The digit becomes a zero-based index: "--com3" sets `ports[2]`.
    line.ports[static_cast<std::size_t>(name[5] - '1')] = PortOptionFor(value);
    // Set for 'none' as well: "--com1 none" turns off the search for serial devices in main, and
    // the ports that nothing names stay absent.
    line.portsGiven = true;
    return std::string();
  }
  if (name != "--drive") return std::nullopt;
  if (!arg.value(value, error)) return error;
  // At least three characters, so "A=" without a directory is refused and the indexes 0 and 1
  // below are valid.
  if (value.size() < 3 || value[1] != '=' || !std::isalpha(static_cast<unsigned char>(value[0])))
    return std::string("option '--drive' expects LETTER=DIRECTORY, e.g. A=/home/me/roms");
  // Folded to upper case before the lookup, so that "a=/x" and "A=/y" count as the same drive and
  // the second is refused.
  const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
  if (line.drives.count(letter) != 0)
    return "option '--drive' names drive " + std::string(1, letter) + ": twice";
  std::filesystem::path dir = value.substr(2);
  std::error_code ec;
  // The overload with an error code does not throw; a path that cannot be examined counts as no
  // directory.
  if (!std::filesystem::is_directory(dir, ec))
    return "drive " + std::string(1, letter) + ": '" + dir.string() + "' is not a directory";
  line.drives[letter] = dir;
  return std::string();
}

// Reads the value of --printer; "" or the error. The fixed words are tried before the file name,
// so a file called "lp" or "none" has to be written with a path, as "./lp". A value like "lpt"
// matches none of them and is a file.
std::string PrinterValue(const std::string& value, CommandLine& line) {
  if (value == "lp") {
    line.printer = {PrinterOption::Kind::Spooler, std::nullopt, {}};
  } else if (value.rfind("lp:", 0) == 0) {
    const std::string queue = value.substr(3);
    if (!plausibleQueue(queue)) return "option '--printer lp:QUEUE' needs a printer queue name";
    line.printer = {PrinterOption::Kind::Spooler, queue, {}};
  } else if (value == "none") {
    line.printer = {PrinterOption::Kind::None, std::nullopt, {}};
  } else if (value.empty()) {
    return "option '--printer' needs a file, 'lp', 'lp:QUEUE' or 'none'";
  } else {
    line.printer = {PrinterOption::Kind::File, std::nullopt, value};
  }
  return {};
}

// The options of the simulated programmer, answering as PortOrDriveOption does. The names are
// checked before the value is fetched, since fetching it may move the index and a foreign option
// must be passed on untouched.
std::optional<std::string> SimulatorOption(const Argument& arg, CommandLine& line) {
  const std::string& name = arg.name;
  if (name != "--sim-scenario" && name != "--sim-state" && name != "--sim-pace")
    return std::nullopt;
  std::string value;
  std::string error;
  if (!arg.value(value, error)) return error;
  if (name == "--sim-scenario") {
    line.simScenario = value;
  } else if (name == "--sim-state") {
    if (value.empty()) return std::string("option '--sim-state' needs a directory");
    std::error_code ec;
    const auto status = std::filesystem::status(value, ec);
    // A path that does not exist yet is accepted; what is refused here is something that exists
    // and is no directory. Whether the kept chips can be used is found out later, when main sets
    // up the simulator.
    if (std::filesystem::exists(status) && !std::filesystem::is_directory(status))
      return "option '--sim-state': '" + value + "' is not a directory";
    line.simState = value;
  } else if (value == "wire") {
    line.simPace = SimulatorPace::Wire;
  } else if (value == "fast") {
    line.simPace = SimulatorPace::Fast;
  } else {
    return std::string("option '--sim-pace' expects 'fast' or 'wire'");
  }
  return std::string();
}

// The options that bind the ports, drives, printer, trace and the simulated programmer.
// Empty when `arg` is none of them; otherwise "" or the error.
std::optional<std::string> PlatformOption(const Argument& arg, CommandLine& line) {
  // Each helper answers with nothing for an option that is not its own. A returned "" is still an
  // optional with a value, so it counts as done and ends the search.
  if (auto done = PortOrDriveOption(arg, line)) return done;
  if (auto done = SimulatorOption(arg, line)) return done;
  if (arg.name != "--printer" && arg.name != "--trace") return std::nullopt;
  std::string value;
  std::string error;
  if (!arg.value(value, error)) return error;
  if (arg.name == "--printer") return PrinterValue(value, line);
  if (value.empty()) return std::string("option '--trace' needs a file name");
  line.trace = value;
  return std::string();
}

}  // namespace

// Sets `named` for all three kinds, 'none' included, so that a port switched off by an option is
// not bound again from the environment. An empty value would become a device without a name; both
// callers deal with that case first.
PortOption PortOptionFor(const std::string& value) {
  if (value == "none") return {PortOption::Kind::Absent, {}, true};
  if (value == "sim") return {PortOption::Kind::Simulator, {}, true};
  return {PortOption::Kind::Device, value, true};
}

// To be called after ParseCommandLine, since it fills in the ports that no option named: with
// "--com1 sim" given, KV5136_COM1 is not looked at. One variable with a value is enough to set
// `portsGiven`, and the ports left unnamed are then absent rather than searched for.
void BindPortsFromEnvironment(CommandLine& line,
                              const std::function<const char*(const char*)>& variable) {
  for (std::size_t p = 0; p < line.ports.size(); ++p) {
    if (line.ports[p].named) continue;
    const std::string name = "KV5136_COM" + std::to_string(p + 1);
    const char* value = variable(name.c_str());
    if (value == nullptr || *value == '\0') continue;
    line.ports[p] = PortOptionFor(value);
    line.portsGiven = true;
  }
}

// Goes through the arguments once and stops at the first error, returning no CommandLine with it.
// Each argument is split at "=", checked for repetition, then offered to the plain switches,
// --batch, BatchOption and PlatformOption in turn.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  // An option given twice is refused rather than one of the two silently kept; --drive repeats,
  // once per letter.
  std::set<std::string> given;
  // `i` is also moved inside the pass, by an option that takes the next argument as its value and
  // by --batch, which takes all the rest.
  for (std::size_t i = 0; i < args.size(); ++i) {
    Argument arg{args, i, args[i], {}, false};
    // Split at the first "=" only, so "--drive=A=/roms" gives the name "--drive" and the value
    // "A=/roms". An argument that does not begin with "--" is left whole.
    if (const auto eq = arg.name.find('=');
        arg.name.rfind("--", 0) == 0 && eq != std::string::npos) {
      // The value is copied out before the name is cut, as both come from the same string.
      arg.inlineValue = arg.name.substr(eq + 1);
      arg.name = arg.name.substr(0, eq);
      arg.hasInline = true;
    }
    const std::string& name = arg.name;
    // "-h" is recorded as "--help", so the two together count as a repetition. --drive is exempt
    // here and refuses a repeated letter itself.
    if (const std::string option = name == "-h" ? "--help" : name;
        option.rfind('-', 0) == 0 && option != "--drive" && !given.insert(option).second)
      return {{}, "option '" + option + "' given twice"};
    std::optional<std::string> error;
    if (name == "--help" || name == "-h") {
      line.help = true;
    } else if (name == "--version") {
      line.version = true;
    } else if (name == "--list-types") {
      line.listTypes = true;
    } else if (name == "--list-ports") {
      line.listPorts = true;
    } else if (name == "--batch") {
      error = BatchSteps(arg, line);
    } else if (!(error = BatchOption(arg, line)) && !(error = PlatformOption(arg, line))) {
      // No helper took the argument, so `i` has not moved and `args[i]` is still the text as
      // typed, with any "=VALUE".
      if (name.rfind('-', 0) == 0) return {{}, "unrecognized option '" + args[i] + "'"};
      return {{}, "the program takes no arguments ('" + args[i] + "')"};
    }
    // An empty text is success, and the plain switches above leave `error` without a value.
    if (error && !error->empty()) return {{}, *error};
  }
  // Has to wait for the end of the loop: options stand before --batch, so while --timeout or
  // --quiet is being read it is not yet known whether a batch follows.
  if (std::string error = CheckCombination(line); !error.empty()) return {{}, error};
  return {line, {}};
}

// What --help prints after its first line, the usage: the options by what they bind, then the
// exit statuses.
constexpr std::string_view kUsageBody =
    "The PC control program of the KV5136 PAL/EPROM programmer, a full-screen program\n"
    "for an 80 x 25 terminal. Each option may be given once (--drive once per\n"
    "letter).\n"
    "\n"
    "Serial ports (COM1-COM4):\n"
    "  --com1 DEVICE ... --com4 DEVICE\n"
    "                      bind a port to a serial device (/dev/ttyUSB0, ttyUSB0 for\n"
    "                      short, /dev/serial/by-id/...), to 'sim', the built-in\n"
    "                      simulated programmer, or to 'none'. KV5136_COM1 ...\n"
    "                      KV5136_COM4 in the environment do the same for the ports\n"
    "                      no option names. With any port named the ports are\n"
    "                      exactly what is named; with none COM1-COM4 are the real\n"
    "                      UARTs /dev/ttyS0-/dev/ttyS3 that exist and are not the\n"
    "                      system's console.\n"
    "  --list-ports        list the serial devices: by-id names, driver, USB adapter,\n"
    "                      latency timer, whether this user may open them\n"
    "Files:\n"
    "  --drive L=DIR       the directory that drive letter L (A-Z) names in file\n"
    "                      names such as A:ROM.HEX (repeatable); a drive not mapped\n"
    "                      has no files. Names without a drive are in the current\n"
    "                      directory.\n"
    "Line trace:\n"
    "  --trace FILE        append a readable log of every device operation to FILE:\n"
    "                      the records on the line, modem-line changes, line errors\n"
    "                      and the result, for a programmer that misbehaves\n"
    "Printer (the first parallel printer, LPT1):\n"
    "  --printer lp        hand each print to the system spooler (CUPS lp) as one raw\n"
    "                      job on its default destination; the default when lpstat -d\n"
    "                      names one, otherwise there is no printer\n"
    "  --printer lp:QUEUE  the same on the spooler queue QUEUE\n"
    "  --printer FILE      append the printed characters to a file or a printer\n"
    "                      device node (/dev/usb/lp0), byte for byte; ./lp names a\n"
    "                      file lp\n"
    "  --printer none      no printer (\"Printer not ready !!\")\n"
    "Simulated programmer:\n"
    "  --sim-scenario FILE  what sits in the sockets and which link faults to inject\n"
    "  --sim-state DIR     keep the simulated chips' contents in DIR between runs\n"
    "  --sim-pace fast|wire  'wire' paces each character at the configured baud rate\n"
    "Runs without the screens (no terminal needed):\n"
    "  --batch STEP...     run the steps in order, then end; every argument after\n"
    "                      --batch is a step, so the options go before it. A step\n"
    "                      is a command letter of the current mode's menu and the\n"
    "                      answers to its prompts, separated by blanks, as typed\n"
    "                      with Enter after each ('T A11', 'L I 0 FW.HEX', W, V,\n"
    "                      'M PAL', 'Z Y'); the option screen takes the names of\n"
    "                      its choices ('O FAST 9600 COM1'). Every answer is checked\n"
    "                      before anything is sent. Each step prints a line: the\n"
    "                      step, then the message rows 23-24 after it, and why it\n"
    "                      failed after ' -- '.\n"
    "  --timeout SECONDS   in a batch run, the longest wait for the programmer; the\n"
    "                      step then fails with the lines idle (RTS and DTR off)\n"
    "  --quiet             in a batch run, no progress and no notes on standard\n"
    "                      error; errors are still told\n"
    "  --batch-log FILE    append one JSON object per step of a batch run to FILE\n"
    "                      (JSON Lines): step, status, message rows, type, window,\n"
    "                      check-sum, characters on the line, seconds\n"
    "  --keep-pal-type     in a batch run, a JEDEC file whose type the program does\n"
    "                      not know is read into the current PAL type instead of\n"
    "                      failing the step\n"
    "  --list-types        print the EPROM/EEPROM and PAL types and their codes\n"
    "\n"
    "  -h, --help          show this help and exit\n"
    "  --version           show the version and exit\n"
    "\n"
    "Settings are kept in DEFAULT.SYS in the current directory (command I).\n"
    "\n"
    "Exit status:\n"
    "  0    a confirmed exit (X, Y, Enter); a batch run whose every step ended\n"
    "       without an error message; --help, --version, --list-types, --list-ports\n"
    "  1    a batch step failed (a device result that is not OK, a link failure,\n"
    "       a wait past --timeout, a file message or a refused file, a print that\n"
    "       did not reach the printer, a JEDEC type the program does not know): its\n"
    "       line is printed and no later step runs; a step line or note, or the\n"
    "       text of --help, --version or a list, that could not be written; or an\n"
    "       unexpected internal error\n"
    "  2    a wrong or repeated option, an option after --batch's steps, a file,\n"
    "       directory or device named by an option that cannot be used, no usable\n"
    "       terminal or current directory, or a batch step or answer that is\n"
    "       refused before the run (then nothing is sent to the programmer)\n"
    "  129  ended by SIGHUP, also when the terminal goes away\n"
    "  130  Ctrl-C or SIGINT\n"
    "  131  ended by SIGQUIT\n"
    "  143  ended by SIGTERM\n"
    "  255  no serial port exists (\"RS232 not available\")\n"
    "The terminal is restored before the program ends.\n";

// Joins the usage line, with the caller's program name, to the fixed text above. Nothing ties that
// text to the parser, so an option added or changed there has to be changed here by hand.
std::string UsageText(const std::string& program) {
  return "Usage: " + program + " [OPTION]...\n" + std::string(kUsageBody);
}

// KV_VERSION has to be a macro that expands to a string literal, because the compiler joins it
// with the literals next to it.
std::string VersionText() {
  return "kv5136 " KV_VERSION
         "\n"
         "KV5136 PAL/EPROM programmer, PC software version " KV_VERSION ".\n";
}

}  // namespace kv
