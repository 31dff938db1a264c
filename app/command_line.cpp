// Parsing of the platform options, GNU style: "--opt VALUE" or "--opt=VALUE".
#include "app/command_line.hpp"

#include <cctype>
#include <set>

namespace kv {

namespace {

// Gets an option's value from the text after "=" when there was one, otherwise from the next
// argument. In the second case it moves `i` onto that argument, so the caller's loop steps past it
// and never reads it as an option. The next argument is taken whatever it looks like: "--trace
// --version" makes "--version" the file name. An empty inline value counts as given, so callers
// that need text test for empty themselves.
bool takeValue(const std::vector<std::string>& args, std::size_t& i, const std::string& name,
               const std::string& inlineValue, bool hasInline, std::string& value,
               std::string& error) {
  if (hasInline) {
    value = inlineValue;
    return true;
  }
  // Written as i + 1 rather than size() - 1, which would wrap round for an empty list because the
  // type is unsigned.
  if (i + 1 >= args.size()) {
    error = "option '" + name + "' requires an argument";
    return false;
  }
  value = args[++i];
  return true;
}

// A CUPS destination name as lp takes it: printable, no blanks, no leading "-".
bool plausibleQueue(const std::string& queue) {
  if (queue.empty() || queue[0] == '-') return false;
  for (char c : queue) {
    // Where char is signed, bytes from 0x80 up are negative and would pass for control characters;
    // as unsigned values they stay above 0x20, so a queue name in UTF-8 is accepted.
    const auto u = static_cast<unsigned char>(c);
    if (u <= 0x20 || u == 0x7F || c == '/' || c == '#') return false;
  }
  return true;
}

}  // namespace

// One pass from left to right that stops at the first wrong argument and returns an empty `line`
// with the message; on success the message is empty. Help and version only set flags here, so a
// bad option after --help is still an error. Apart from the directory checks of --drive and
// --sim-state, values are stored without looking at what they name.
ParsedCommandLine ParseCommandLine(const std::vector<std::string>& args) {
  CommandLine line;
  std::string error;
  // An option given twice is refused rather than one of the two silently kept; --drive repeats,
  // once per letter.
  std::set<std::string> given;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string inlineValue;
    bool hasInline = false;
    // Splits at the first "=" only, so "--drive=A=/roms" gives the name "--drive" and the value
    // "A=/roms". Arguments without the leading "--" stay whole.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      inlineValue = name.substr(eq + 1);
      name = name.substr(0, eq);
      hasInline = true;
    }
    // Runs after the split, so "--com1=sim --com1 none" is caught as a repeat, and "-h" counts as
    // "--help". The insert comes last in the condition because it records the name as it tests it;
    // --drive is kept out and has its own check per letter.
    if (const std::string option = name == "-h" ? "--help" : name;
        option.rfind("-", 0) == 0 && option != "--drive" && !given.insert(option).second)
      return {{}, "option '" + option + "' given twice"};
    std::string value;
    if (name == "--help" || name == "-h") {
      line.help = true;
    } else if (name == "--version") {
      line.version = true;
    } else if (name == "--list-types") {
      line.listTypes = true;
    } else if (name == "--batch") {
      // Every argument after it is a step.
      std::vector<std::string> steps;
      // With "--batch=V M" the inline text "V M" becomes the first step, ahead of the arguments
      // that follow.
      if (hasInline) steps.push_back(inlineValue);
      // Copies from the argument after --batch to the end, even those that look like options, so
      // platform options have to come before --batch.
      steps.insert(steps.end(), args.begin() + static_cast<std::ptrdiff_t>(i) + 1, args.end());
      if (steps.empty()) return {{}, "option '--batch' needs at least one step"};
      line.batch = std::move(steps);
      // The remaining arguments now belong to the steps; going on with the loop would parse them
      // as options.
      break;
    } else if (name.size() == 6 && name.rfind("--com", 0) == 0 && name[5] >= '1' &&
               name[5] <= '4') {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      if (value.empty()) return {{}, "option '" + name + "' needs a device, 'sim' or 'none'"};
      // '1' to '4' become index 0 to 3; the test of name[5] in the branch condition keeps the
      // index inside the table.
      PortOption& port = line.ports[static_cast<std::size_t>(name[5] - '1')];
      // The two words match exactly, so a device file called "sim" can still be named as "./sim".
      if (value == "none") {
        port = {PortOption::Kind::Absent, {}};
      } else if (value == "sim") {
        port = {PortOption::Kind::Simulator, {}};
      } else {
        port = {PortOption::Kind::Device, value};
      }
      // Set for 'none' as well: "--com1 none" alone leaves all four ports absent, since the table
      // starts that way and the flag turns probing off.
      line.portsGiven = true;
    } else if (name == "--drive") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      // The length is tested first, which makes value[0] and value[1] valid to read and also
      // refuses "A=" with no directory.
      if (value.size() < 3 || value[1] != '=' ||
          !std::isalpha(static_cast<unsigned char>(value[0])))
        return {{}, "option '--drive' expects LETTER=DIRECTORY, e.g. A=/home/me/roms"};
      // Folding to upper case comes before the lookup, so "a=/x" and "A=/y" collide as the same
      // drive.
      const char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(value[0])));
      if (line.drives.count(letter) != 0)
        return {{}, "option '--drive' names drive " + std::string(1, letter) + ": twice"};
      std::filesystem::path dir = value.substr(2);
      std::error_code ec;
      // The error_code form returns false instead of throwing, so a missing path gets the same
      // message as a plain file.
      if (!std::filesystem::is_directory(dir, ec))
        return {{},
                "drive " + std::string(1, letter) + ": '" + dir.string() + "' is not a directory"};
      line.drives[letter] = dir;
    } else if (name == "--printer") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      // The order matters: the reserved words and the "lp:" prefix are tried before the file
      // branch, which takes whatever is left. "lpt.txt" has no colon after "lp" and is therefore a
      // file.
      if (value == "lp") {
        line.printer = {PrinterOption::Kind::Spooler, std::nullopt, {}};
      } else if (value.rfind("lp:", 0) == 0) {
        // "lp:" alone leaves an empty name here, which plausibleQueue refuses.
        const std::string queue = value.substr(3);
        if (!plausibleQueue(queue))
          return {{}, "option '--printer lp:QUEUE' needs a printer queue name"};
        line.printer = {PrinterOption::Kind::Spooler, queue, {}};
      } else if (value == "none") {
        line.printer = {PrinterOption::Kind::None, std::nullopt, {}};
      } else if (value.empty()) {
        return {{}, "option '--printer' needs a file, 'lp', 'lp:QUEUE' or 'none'"};
      } else {
        line.printer = {PrinterOption::Kind::File, std::nullopt, value};
      }
    } else if (name == "--sim-scenario") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      line.simScenario = value;
    } else if (name == "--sim-state") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      if (value.empty()) return {{}, "option '--sim-state' needs a directory"};
      std::error_code ec;
      const auto status = std::filesystem::status(value, ec);
      // A path that does not exist yet is accepted; the refusal is for something that exists and
      // is not a directory.
      if (std::filesystem::exists(status) && !std::filesystem::is_directory(status)) {
        std::string message = "option '--sim-state': '";
        message += value;
        message += "' is not a directory";
        return {{}, message};
      }
      line.simState = value;
    } else if (name == "--sim-pace") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      if (value == "wire")
        line.simPace = SimulatorPace::Wire;
      else if (value == "fast")
        line.simPace = SimulatorPace::Fast;
      else
        return {{}, "option '--sim-pace' expects 'fast' or 'wire'"};
    } else if (name == "--trace") {
      if (!takeValue(args, i, name, inlineValue, hasInline, value, error)) return {{}, error};
      if (value.empty()) return {{}, "option '--trace' needs a file name"};
      line.trace = value;
    } else if (name.rfind("-", 0) == 0) {
      // Reports args[i] rather than `name`, so the user sees the argument as typed, including a
      // part after "=". This test has to follow the known options, which start with "-" too.
      return {{}, "unrecognized option '" + args[i] + "'"};
    } else {
      return {{}, "the program takes no arguments ('" + args[i] + "')"};
    }
  }
  return {line, {}};
}

// The program name goes into the first line alone; the rest is one fixed text. The options,
// defaults and exit statuses it lists are written out by hand, so a change in ParseCommandLine or
// in main's return values has to be repeated here.
std::string UsageText(const std::string& program) {
  return "Usage: " + program +
         " [OPTION]...\n"
         "The PC control program of the KV5136 PAL/EPROM programmer, a full-screen program\n"
         "for an 80 x 25 terminal. Each option may be given once (--drive once per letter).\n"
         "\n"
         "Serial ports (COM1-COM4):\n"
         "  --com1 DEVICE ... --com4 DEVICE\n"
         "                      bind a port to a serial device (/dev/ttyUSB0,\n"
         "                      /dev/serial/by-id/...), to 'sim', the built-in simulated\n"
         "                      programmer, or to 'none'. With any of these options the\n"
         "                      ports are exactly what they name; without them COM1-COM4\n"
         "                      are the real UARTs /dev/ttyS0-/dev/ttyS3 that exist and are\n"
         "                      not the system's console.\n"
         "Files:\n"
         "  --drive L=DIR       the directory that drive letter L (A-Z) names in file names\n"
         "                      such as A:ROM.HEX (repeatable); an unmapped drive has no\n"
         "                      files. Names without a drive are in the current directory.\n"
         "Line trace:\n"
         "  --trace FILE        append a readable log of every device operation to FILE:\n"
         "                      the records on the line, modem-line changes, line errors\n"
         "                      and the result, for a programmer that misbehaves\n"
         "Printer (the first parallel printer, LPT1):\n"
         "  --printer lp        hand each print to the system spooler (CUPS lp) as one raw\n"
         "                      job on its default destination; the default when lpstat -d\n"
         "                      names one, otherwise there is no printer\n"
         "  --printer lp:QUEUE  the same on the spooler queue QUEUE\n"
         "  --printer FILE      append the printed characters to a file or a printer device\n"
         "                      node (/dev/usb/lp0), byte for byte; ./lp names a file lp\n"
         "  --printer none      no printer (\"Printer not ready !!\")\n"
         "Simulated programmer:\n"
         "  --sim-scenario FILE  what sits in the sockets and which link faults to inject\n"
         "  --sim-state DIR     keep the simulated chips' contents in DIR between runs\n"
         "  --sim-pace fast|wire  'wire' paces each character at the configured baud rate\n"
         "Runs without the screens (no terminal needed):\n"
         "  --batch STEP...     run the steps in order, then end; every argument after\n"
         "                      --batch is a step: a command letter of the current mode's\n"
         "                      menu and the answers to its prompts, separated by blanks,\n"
         "                      as typed with Enter after each ('T A11', 'L I 0 FW.HEX',\n"
         "                      W, V, M, 'Z Y'); the option screen takes the names of its\n"
         "                      choices ('O FAST 9600 COM1'). Each step prints a line: the\n"
         "                      step, then the message rows 23-24 after it.\n"
         "  --list-types        print the EPROM/EEPROM and PAL types and their codes\n"
         "\n"
         "  -h, --help          show this help and exit\n"
         "  --version           show the version and exit\n"
         "\n"
         "Settings are kept in DEFAULT.SYS in the current directory (command I).\n"
         "\n"
         "Exit status:\n"
         "  0    a confirmed exit (X, Y, Enter); a batch run whose every step ended\n"
         "       without an error message; --help, --version, --list-types\n"
         "  1    a batch step reported an error (a device result that is not OK, a link\n"
         "       failure, a file message, a refused answer): its line is printed and no\n"
         "       later step runs; or an unexpected internal error\n"
         "  2    a wrong or repeated option, a file, directory or device named by an\n"
         "       option that cannot be used, no usable terminal or current directory, or\n"
         "       a batch step that cannot be understood (then nothing is sent to the\n"
         "       programmer)\n"
         "  129  ended by SIGHUP, also when the terminal goes away\n"
         "  130  Ctrl-C or SIGINT\n"
         "  131  ended by SIGQUIT\n"
         "  143  ended by SIGTERM\n"
         "  255  no serial port exists (\"RS232 not available\")\n"
         "The terminal is restored before the program ends.\n";
}

// KV_VERSION has to be a macro that expands to a string literal, because it is joined to its
// neighbours by literal concatenation; a number or a variable would not compile.
std::string VersionText() {
  return "kv5136 " KV_VERSION
         "\n"
         "KV5136 PAL/EPROM programmer, PC software version " KV_VERSION ".\n";
}

}  // namespace kv
