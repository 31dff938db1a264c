// The scenario file: one statement per line, words separated by blanks, "#" to the end of the
// line a comment, texts in double quotes with C-style escapes. Byte values, addresses and fuse
// bytes are hexadecimal (as the program shows them), counts are decimal.
#include "simulator/scenario.hpp"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <utility>

#include "catalogue/baud_rates.hpp"
#include "catalogue/eprom_catalogue.hpp"
#include "catalogue/hex_digits.hpp"
#include "catalogue/pal_catalogue.hpp"
#include "simulator/simulated_chips.hpp"

namespace kv {

namespace {

// Each name is in lower case because faultOfKind compares it with the word already lower-cased; a
// capital letter here would never match.
struct FaultName {
  std::string_view name;
  FaultKind kind;
};
// "never-ready" and "no-reply" are lost characters at a fixed place; see FaultAliases.
constexpr std::array<FaultName, 10> FaultNames = {{
    {"lost", FaultKind::Lost},
    {"bad-checksum", FaultKind::BadChecksum},
    {"wrong-type", FaultKind::WrongType},
    {"reply-length", FaultKind::ReplyLength},
    {"noise", FaultKind::Noise},
    {"parity", FaultKind::Parity},
    {"framing", FaultKind::Framing},
    {"dsr-stuck", FaultKind::DsrStuck},
    {"extra-byte", FaultKind::ExtraByte},
    {"missing-byte", FaultKind::MissingByte},
}};

// The text of a noise fault whose statement has no "text" option. It holds no colon, the same rule
// that faultOption sets for a text from the file.
constexpr std::string_view kDefaultNoise = "\r\n?*\r\n";
// Counts characters after their escapes are resolved, so \x41 counts as one. The message in
// readQuoted spells the number out and must change with it.
constexpr std::size_t kMaxText = 256;
constexpr int kMaxCount = 1'000'000;

// `quoted` keeps a text apart from a keyword of the same spelling: the word reply can name a
// place, the text "reply" cannot. A quoted text may be empty, while an unquoted word holds at
// least one character.
struct Token {
  std::string text;
  bool quoted = false;
};

// The cast to unsigned char is needed because std::tolower is undefined for negative values, which
// a plain char above 7Fh can have.
std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// A word as it may appear in a message: printable, and not too long.
std::string shown(std::string_view word) {
  // The cut at 40 counts characters of the word, not of the result: each unprintable one grows to
  // four, so the shown text can be longer than 40.
  std::string out;
  for (char c : word.substr(0, 40)) {
    const auto u = static_cast<unsigned char>(c);
    if (u >= 0x20 && u < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += HexDigit(u >> 4u);
      out += HexDigit(u);
    }
  }
  if (word.size() > 40) out += "...";
  return "\"" + out + "\"";
}

// The carriage return counts as a blank because Parser::run splits at "\n" only; this lets files
// with "\r\n" line ends parse the same way.
bool isBlank(char c) {
  return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f';
}

// The escapes that a text may hold besides \xHH, and the characters they stand for.
constexpr std::array<std::pair<char, char>, 6> kEscapes = {{
    {'r', '\r'},
    {'n', '\n'},
    {'t', '\t'},
    {'0', '\0'},
    {'\\', '\\'},
    {'"', '"'},
}};

// The character that the escape after the backslash before `i` stands for, `i` moved past it;
// nothing, with `error` set, for an escape that is none.
std::optional<char> readEscape(std::string_view line, std::size_t& i, std::string& error) {
  // The caller must have checked that a character follows the backslash, since this read has no
  // bounds check.
  const char e = line[i++];
  for (const auto& [name, character] : kEscapes)
    if (e == name) return character;
  if (e != 'x') {
    // `i` is already past the letter, so i - 2 is the backslash and the two characters shown are
    // the whole escape.
    error = "unknown escape " + shown(std::string_view(&line[i - 2], 2));
    return std::nullopt;
  }
  // A digit beyond the end of the line becomes -1, like a character that is no hexadecimal digit,
  // so "\x4" at the end of a line fails without a read past the view.
  const int h = i < line.size() ? HexValue(static_cast<std::uint8_t>(line[i])) : -1;
  const int l = i + 1 < line.size() ? HexValue(static_cast<std::uint8_t>(line[i + 1])) : -1;
  if (h < 0 || l < 0) {
    error = "\\x needs two hexadecimal digits";
    return std::nullopt;
  }
  // Moves past the two digits only once both are good. For \x41 the result is 4 * 16 + 1 = 65, the
  // letter A.
  i += 2;
  return static_cast<char>(h * 16 + l);
}

// The text in quotes that begins at `i`, `i` moved past its closing quote; nothing, with
// `error` set, when it is broken.
std::optional<Token> readQuoted(std::string_view line, std::size_t& i, std::string& error) {
  Token t{{}, true};
  ++i;
  while (i < line.size()) {
    char d = line[i++];
    if (d == '"') return t;
    if (d == '\\') {
      // A backslash as the last character of the line leaves the loop and is reported as a missing
      // closing quote.
      if (i >= line.size()) break;
      const std::optional<char> escaped = readEscape(line, i, error);
      if (!escaped) return std::nullopt;
      d = *escaped;
    }
    t.text += d;
    // Tested after the append, so a text of exactly 256 characters passes and the 257th fails.
    if (t.text.size() > kMaxText) {
      error = "text longer than 256 characters";
      return std::nullopt;
    }
  }
  error = "text without its closing quote";
  return std::nullopt;
}

// Splits a line into words and quoted texts; false with `error` set on a broken quote.
bool tokenize(std::string_view line, std::vector<Token>& out, std::string& error) {
  // Quotes and "#" have their special meaning only where a token would begin: a#b and a"b are
  // single words. A closing quote ends its token at once, so the next one may follow without a
  // blank.
  std::size_t i = 0;
  while (i < line.size()) {
    const char c = line[i];
    if (isBlank(c)) {
      ++i;
    } else if (c == '#') {
      break;
    } else if (c == '"') {
      std::optional<Token> quoted = readQuoted(line, i, error);
      if (!quoted) return false;
      out.push_back(std::move(*quoted));
    } else {
      Token t;
      while (i < line.size() && !isBlank(line[i])) t.text += line[i++];
      out.push_back(std::move(t));
    }
  }
  return true;
}

// A hexadecimal number, with an optional 0x prefix or h suffix.
std::optional<std::uint32_t> parseHex(std::string_view s, std::uint32_t max) {
  // Prefix and suffix exclude each other: 0x1F and 1Fh both give 31, but 0x1Fh fails at the h. The
  // length tests leave a bare "0x" or "h" whole, and the digit loop then rejects it.
  if (s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X'))
    s.remove_prefix(2);
  else if (s.size() > 1 && (s.back() == 'h' || s.back() == 'H'))
    s.remove_suffix(1);
  // Eight digits fill 32 bits, so the 64-bit sum cannot overflow before it is compared with `max`.
  // Leading zeros count towards the eight.
  if (s.empty() || s.size() > 8) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : s) {
    const int d = HexValue(static_cast<std::uint8_t>(c));
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
  }
  if (v > max) return std::nullopt;
  return static_cast<std::uint32_t>(v);
}

std::optional<int> parseCount(std::string_view s, int min, int max) {
  // Nine digits reach at most 999,999,999, which fits an int, so the sum below needs no overflow
  // check. A sign is not a digit and is rejected.
  if (s.empty() || s.size() > 9) return std::nullopt;
  int v = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
  }
  if (v < min || v > max) return std::nullopt;
  return v;
}

std::optional<std::uint8_t> findEpromTypeByName(std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& t : EpromCatalogue)
    if (lower(t.name) == wanted) return t.typeNumber;
  return std::nullopt;
}

// The first type of the name: "16P8" is type 16, never 22.
std::optional<std::uint8_t> findPalTypeByName(std::string_view name) {
  const std::string wanted = lower(name);
  for (const auto& t : PalCatalogue)
    if (lower(t.name) == wanted) return t.typeNumber;
  return std::nullopt;
}

// Parses one scenario text, then is spent: run moves the scenario out, and the marks for sockets
// already given are not reset. The statement methods return false with `error` set and know
// nothing of line numbers; run puts the number in front and stops at the first error.
class Parser {
 public:
  explicit Parser(const std::filesystem::path& baseDir) : baseDir_(baseDir) {}

  ScenarioParse run(std::string_view text) {
    int lineNo = 0;
    std::size_t pos = 0;
    // The comparison is <= so that an empty text, or the empty rest after a final newline, is
    // still read as one empty line. The break below ends the loop once a line reaches the end of
    // the text.
    while (pos <= text.size()) {
      const std::size_t end = std::min(text.find('\n', pos), text.size());
      ++lineNo;
      std::vector<Token> tokens;
      std::string error;
      // A line of blanks or only a comment yields no tokens and is skipped here; statement relies
      // on this, since it reads t[0] unchecked.
      if (!tokenize(text.substr(pos, end - pos), tokens, error) ||
          (!tokens.empty() && !statement(tokens, error)))
        return {std::nullopt, "line " + std::to_string(lineNo) + ": " + error};
      if (end == text.size()) break;
      pos = end + 1;
    }
    return {std::move(scenario_), {}};
  }

 private:
  using Tokens = std::vector<Token>;

  // Repetition differs by keyword: a second socket statement of the same number or a second pal is
  // an error, a later baud, delays, between-records or give-up replaces the earlier one, and fault
  // statements add up in file order.
  bool statement(const Tokens& t, std::string& error) {
    if (t[0].quoted) return fail(error, "a line must start with a keyword, not a text");
    const std::string key = lower(t[0].text);
    if (key == "socket") return socket(t, error);
    if (key == "pal") return pal(t, error);
    if (key == "baud") return baud(t, error);
    if (key == "delays") return delays(t, error);
    if (key == "between-records") return betweenRecords(t, error);
    if (key == "give-up") return giveUp(t, error);
    if (key == "fault") return fault(t, error);
    return fail(error, "unknown keyword " + shown(t[0].text));
  }

  // Sets the message and returns false in one expression, so that a caller can write "return
  // fail(...)".
  static bool fail(std::string& error, std::string message) {
    error = std::move(message);
    return false;
  }

  bool socket(const Tokens& t, std::string& error) {
    if (t.size() < 3) return fail(error, "socket needs a number 1-8 and a chip type, any or empty");
    const auto n = parseCount(t[1].text, 1, kSimEpromSockets);
    if (!n || t[1].quoted) return fail(error, "socket number must be 1-8, not " + shown(t[1].text));
    // Sockets count from 1 in the file and from 0 in the arrays: socket 8 is index 7.
    const auto index = static_cast<std::size_t>(*n - 1);
    if (socketSeen_[index]) return fail(error, "socket " + std::to_string(*n) + " given twice");
    socketSeen_[index] = true;
    ChipSpec setup;
    if (!chip(t, 2, false, setup, error)) return false;
    // Stored only after the whole line has parsed. A socket that no line names keeps what a
    // default Scenario gives it.
    scenario_.sockets[index] = std::move(setup);
    return true;
  }

  bool pal(const Tokens& t, std::string& error) {
    if (t.size() < 2) return fail(error, "pal needs a PAL type, any or empty");
    if (palSeen_) return fail(error, "pal socket given twice");
    palSeen_ = true;
    ChipSpec setup;
    if (!chip(t, 1, true, setup, error)) return false;
    scenario_.pal = std::move(setup);
    return true;
  }

  // The chip type and its options from token `first` on.
  bool chip(const Tokens& t, std::size_t first, bool isPal, ChipSpec& setup, std::string& error) {
    const std::string what = lower(t[first].text);
    if (what == "empty") {
      if (t.size() > first + 1) return fail(error, "an empty socket takes no options");
      setup.present = false;
      return true;
    }
    // With "any" the type stays at the default of ChipSpec, and the cell count below is then taken
    // for that default.
    setup.present = true;
    if (what != "any") {
      const auto type = isPal ? findPalTypeByName(what) : findEpromTypeByName(what);
      if (!type)
        return fail(error, std::string(isPal ? "unknown PAL type " : "unknown EPROM type ") +
                               shown(t[first].text));
      setup.type = *type;
    }
    // Needed before the options, because the stuck ranges and the file length are checked against
    // it. For a PAL it counts bytes of eight fuses each, as fuseRange expects.
    const std::size_t cells =
        isPal ? PalChip::CellCount(setup.type) : EpromChip::CellCount(setup.type);
    // The file is read only after the last option, so a mistake elsewhere on the line is reported
    // first, and of several file options only the last is opened.
    std::optional<std::filesystem::path> file;
    for (std::size_t i = first + 1; i < t.size(); ++i) {
      const std::string option = t[i].quoted ? std::string() : lower(t[i].text);
      const bool hasValue = i + 1 < t.size();
      if (option == "fill") {
        if (!hasValue) return fail(error, "fill needs a hexadecimal byte");
        // Moving `i` onto the value keeps the loop from taking it for the next option, and lets
        // the message below show the value itself.
        const auto v = parseHex(t[++i].text, 0xFF);
        if (!v) return fail(error, "fill needs a hexadecimal byte, not " + shown(t[i].text));
        setup.fill = static_cast<std::uint8_t>(*v);
      } else if (option == "file") {
        if (!hasValue) return fail(error, "file needs a file name");
        file = t[++i].text;
      } else if (option == "reversed") {
        setup.reversed = true;
      } else if (option == "secured" && isPal) {
        // On an EPROM line the same word fails the isPal test and ends in the unknown-option
        // error.
        setup.secured = true;
      } else if (option == "stuck") {
        if (!hasValue) return fail(error, "stuck needs a cell or a range of cells");
        const auto range = isPal ? fuseRange(t[++i].text, cells) : cellRange(t[++i].text, cells);
        if (!range)
          return fail(error, "stuck needs " +
                                 std::string(isPal ? "fuses such as 1A, 1A.3 or 10-1F.7"
                                                   : "addresses such as 0100 or 0100-01FF") +
                                 " inside the chip, not " + shown(t[i].text));
        // Each stuck option adds a range, so one chip can have several. The unit depends on the
        // chip: addresses for an EPROM, single fuses for a PAL.
        setup.stuck.push_back(*range);
      } else {
        return fail(error, "unknown chip option " + shown(t[i].text));
      }
    }
    if (file) return readContents(*file, cells, setup, error);
    return true;
  }

  // Both ends are inclusive: 0100-01FF covers 256 cells, and a lone 0100 is a range of one.
  // `cells` must be at least 1, or the highest address would wrap round.
  static std::optional<CellRange> cellRange(std::string_view s, std::size_t cells) {
    const std::size_t dash = s.find('-');
    const auto max = static_cast<std::uint32_t>(cells - 1);
    const auto a = parseHex(s.substr(0, dash), max);
    if (!a) return std::nullopt;
    if (dash == std::string_view::npos) return CellRange{*a, *a};
    // An open range such as "0100-" fails here because parseHex refuses an empty string; a range
    // that runs backwards fails on the comparison.
    const auto b = parseHex(s.substr(dash + 1), max);
    if (!b || *b < *a) return std::nullopt;
    return CellRange{*a, *b};
  }

  // "BYTE" (its eight fuses), "BYTE.BIT", or a range of either.
  static std::optional<CellRange> fuseRange(std::string_view s, std::size_t bytes) {
    // Turns one end into a fuse number, byte * 8 + bit. `upper` matters only when no bit is given:
    // the lower end then means bit 0 and the upper end bit 7. So 1A is fuses 208 to 215, 1A.3 is
    // fuse 211 alone, and 10-1F.7 runs from 128 to 255.
    auto fuse = [bytes](std::string_view f, bool upper) -> std::optional<std::uint32_t> {
      const std::size_t dot = f.find('.');
      const auto byte = parseHex(f.substr(0, dot), static_cast<std::uint32_t>(bytes - 1));
      if (!byte) return std::nullopt;
      if (dot == std::string_view::npos) return *byte * 8 + (upper ? 7 : 0);
      const auto bit = parseCount(f.substr(dot + 1), 0, 7);
      if (!bit) return std::nullopt;
      return *byte * 8 + static_cast<std::uint32_t>(*bit);
    };
    const std::size_t dash = s.find('-');
    const auto a = fuse(s.substr(0, dash), false);
    if (!a) return std::nullopt;
    // Without a dash the same string is read a second time as the upper end, which is what widens
    // a bare byte to its eight fuses.
    const auto b = fuse(dash == std::string_view::npos ? s : s.substr(dash + 1), true);
    if (!b || *b < *a) return std::nullopt;
    return CellRange{*a, *b};
  }

  bool readContents(const std::filesystem::path& name, std::size_t cells, ChipSpec& setup,
                    std::string& error) {
    // A relative name is resolved against the base directory, which LoadScenario sets to the
    // directory of the scenario file.
    const std::filesystem::path path = name.is_absolute() ? name : baseDir_ / name;
    std::error_code ec;
    // The overload with an error code does not throw. `ec` needs no test of its own, since a
    // failed query gives a status for which exists() is false.
    const auto status = std::filesystem::status(path, ec);
    if (!std::filesystem::exists(status))
      return fail(error, "cannot read the file " + shown(name.string()));
    if (!std::filesystem::is_regular_file(status))  // a FIFO or a device would never end
      return fail(error, "the file " + shown(name.string()) + " is not a regular file");
    std::ifstream in(path, std::ios::binary);
    if (!in) return fail(error, "cannot read the file " + shown(name.string()));
    std::vector<std::uint8_t> bytes;
    char buffer[4096];
    // The last block is usually short: read() then reports failure although gcount() bytes have
    // arrived, so the second condition keeps them. The next pass delivers none and ends the loop.
    while (in.read(buffer, sizeof buffer) || in.gcount() > 0) {
      bytes.insert(bytes.end(), buffer, buffer + in.gcount());
      // Checked after each block, so a huge file is given up at most one buffer past the size of
      // the chip. A file shorter than the chip is accepted.
      if (bytes.size() > cells)
        return fail(error, "the file " + shown(name.string()) + " is larger than the chip (" +
                               std::to_string(cells) + " bytes)");
    }
    setup.contents = std::move(bytes);
    return true;
  }

  bool baud(const Tokens& t, std::string& error) {
    if (t.size() != 2) return fail(error, "baud needs one rate (75 to 9600) or auto");
    if (lower(t[1].text) == "auto") {
      // Divisor 0 stands for auto.
      scenario_.divisor = 0;
      return true;
    }
    // The device can be set to the rates the PC offers.
    const auto rate = parseCount(t[1].text, 1, static_cast<int>(BaudOf(BaudTable.back())));
    // When the word is no number, `rate` is empty and no entry matches, so a malformed rate and an
    // unlisted one get the same message.
    const auto it = std::find_if(BaudTable.begin(), BaudTable.end(), [&](const BaudRate& b) {
      return rate && BaudOf(b) == unsigned(*rate);
    });
    if (it == BaudTable.end()) {
      std::string rates;
      for (const BaudRate& b : BaudTable) rates += std::string(b.name) + ", ";
      // Cuts the ", " after the last rate.
      rates.resize(rates.size() - 2);
      return fail(error, "baud must be " + rates + " or auto, not " + shown(t[1].text));
    }
    scenario_.divisor = it->divisor;
    return true;
  }

  bool delays(const Tokens& t, std::string& error) {
    // A wrong number of words becomes an empty string, which fails the same test as a word other
    // than on or off.
    const std::string v = t.size() == 2 ? lower(t[1].text) : std::string();
    if (v != "on" && v != "off") return fail(error, "delays needs on or off");
    scenario_.programmingDelays = v == "on";
    return true;
  }

  bool betweenRecords(const Tokens& t, std::string& error) {
    // The text must be quoted even when it is a single word.
    if (t.size() != 2 || !t[1].quoted) return fail(error, "between-records needs one quoted text");
    if (t[1].text.find(':') != std::string::npos)
      return fail(error, "between-records text must not hold a colon");
    scenario_.betweenRecords = t[1].text;
    return true;
  }

  bool giveUp(const Tokens& t, std::string& error) {
    // The upper limit of 3,600,000 milliseconds is one hour.
    const auto ms = t.size() == 2 ? parseCount(t[1].text, 1, 3'600'000) : std::nullopt;
    if (!ms) return fail(error, "give-up needs a time in milliseconds (1 to 3600000)");
    scenario_.giveUp = std::chrono::milliseconds(*ms);
    return true;
  }

  // A fault as its statement is read: what it is so far, and whether its place and its
  // character are settled, given or fixed by its kind.
  struct FaultDraft {
    // A flag set before the options are read makes faultOption refuse that option; set by an
    // option, it refuses a second one.
    FaultSpec f;
    bool placeGiven = false;
    bool characterGiven = false;
  };

  bool fault(const Tokens& t, std::string& error) {
    if (t.size() < 2) return fail(error, "fault needs a kind");
    const std::string kind = lower(t[1].text);
    std::optional<FaultDraft> draft = faultOfKind(kind, t[1].quoted);
    if (!draft) return fail(error, "unknown fault " + shown(t[1].text));
    // `i` goes by reference, because an option with a value moves it onto that value.
    for (std::size_t i = 2; i < t.size(); ++i)
      if (!faultOption(t, i, *draft, error)) return false;
    // Tested after all options, since the place may come anywhere among them.
    if (!placeFits(draft->f)) return fail(error, "fault " + kind + " cannot strike there");
    scenario_.faults.push_back(std::move(draft->f));
    return true;
  }

  // A fault of the kind named, where and on which character it strikes unless its options say
  // otherwise; nothing for a name that is none.
  static std::optional<FaultDraft> faultOfKind(const std::string& kind, bool quoted) {
    FaultDraft draft;
    FaultSpec& f = draft.f;
    // These two names are not in FaultNames, so they must be caught before the search. Both become
    // a lost character and differ only in the direction.
    if (kind == "never-ready" || kind == "no-reply") {
      f.kind = FaultKind::Lost;
      f.place = kind == "never-ready" ? FaultPlace::Request : FaultPlace::Reply;
      draft.placeGiven = draft.characterGiven = true;  // fixed: before the first character
    } else {
      const auto it = std::find_if(FaultNames.begin(), FaultNames.end(),
                                   [&](const FaultName& n) { return n.name == kind; });
      if (it == FaultNames.end() || quoted) return std::nullopt;
      f.kind = it->kind;
      // A stuck DSR strikes the request unless told otherwise; the other kinds start with the
      // reply.
      f.place = f.kind == FaultKind::DsrStuck ? FaultPlace::Request : FaultPlace::Reply;
      f.character = DefaultCharacter(f.kind);
      if (f.kind == FaultKind::Noise) f.text = kDefaultNoise;
      // These change a whole record, not one character of it.
      draft.characterGiven = f.kind != FaultKind::Lost && f.kind != FaultKind::Parity &&
                             f.kind != FaultKind::Framing && f.kind != FaultKind::DsrStuck;
      // These change the amount of data a READ delivers; they have no place.
      draft.placeGiven = f.kind == FaultKind::ExtraByte || f.kind == FaultKind::MissingByte;
    }
    return draft;
  }

  // The fault's option at token `i`, `i` moved to its value when it takes one.
  bool faultOption(const Tokens& t, std::size_t& i, FaultDraft& draft, std::string& error) {
    FaultSpec& f = draft.f;
    const std::string w = t[i].quoted ? std::string() : lower(t[i].text);
    const bool hasValue = i + 1 < t.size();
    // Filler words, accepted and ignored: "fault lost at reply" means the same as "fault lost
    // reply".
    if (w == "at" || w == "on") return true;
    if (w == "request" || w == "reply" || w == "end" || w == "record") {
      // The four places share one flag, so a second place is refused even if it repeats the first.
      if (draft.placeGiven) return fail(error, "this fault takes no place, or has one already");
      draft.placeGiven = true;
      if (w == "request") f.place = FaultPlace::Request;
      if (w == "reply") f.place = FaultPlace::Reply;
      if (w == "end") f.place = FaultPlace::EndRecord;
      if (w == "record") {
        // The value is read only if a token follows; otherwise `n` stays empty and `i` does not
        // move past the end.
        const auto n = hasValue ? parseCount(t[++i].text, 1, kMaxCount) : std::nullopt;
        if (!n) return fail(error, "record needs a number from 1");
        f.place = FaultPlace::DataRecord;
        f.record = *n;
      }
    } else if (w == "char") {
      if (draft.characterGiven) return fail(error, "this fault takes no char, or has one already");
      // Unlike records and operations, characters count from 0, so char 1 is the one after the
      // colon.
      const auto n = hasValue ? parseCount(t[++i].text, 0, 300) : std::nullopt;
      if (!n) return fail(error, "char needs a character number 0-300 (the colon is 0)");
      f.character = *n;
      draft.characterGiven = true;
    } else if (w == "operation") {
      const auto n = hasValue ? parseCount(t[++i].text, 1, kMaxCount) : std::nullopt;
      if (!n) return fail(error, "operation needs a number from 1");
      f.operation = *n;
    } else if (w == "every") {
      f.every = true;
    } else if (w == "text") {
      if (f.kind != FaultKind::Noise) return fail(error, "only a noise fault takes a text");
      // Looks at the next token before moving `i`, since an unquoted word must not be taken as the
      // text.
      if (!hasValue || !t[i + 1].quoted) return fail(error, "text needs a quoted text");
      f.text = t[++i].text;
      if (f.text.find(':') != std::string::npos)
        return fail(error, "noise text must not hold a colon");
    } else {
      // Shows the token as written, because `w` is lower-cased and is empty for a quoted text.
      return fail(error, "unknown fault option " + shown(t[i].text));
    }
    return true;
  }

  // The position struck when no char option is given, with the colon as 0: a lost character
  // defaults to the sixth of its record, a parity or framing error to the fourth.
  static int DefaultCharacter(FaultKind kind) {
    switch (kind) {
      case FaultKind::Lost:
        return 5;
      case FaultKind::Parity:
      case FaultKind::Framing:
        return 3;
      default:
        return 0;
    }
  }

  // Which places each fault can strike: the device only corrupts what it sends, but it can
  // stop (lost) or stick its DSR on in either direction.
  static bool placeFits(const FaultSpec& f) {
    // The default branch covers bad-checksum, wrong-type, noise, parity and framing, so "fault
    // parity at request" is refused. Extra-byte and missing-byte need no test: faultOfKind marks
    // their place as given, so no option can change it.
    switch (f.kind) {
      case FaultKind::Lost:
      case FaultKind::DsrStuck:
        return true;
      case FaultKind::ReplyLength:
        return f.place == FaultPlace::Reply;
      case FaultKind::ExtraByte:
      case FaultKind::MissingByte:
        return true;
      default:
        return f.place != FaultPlace::Request;
    }
  }

  std::filesystem::path baseDir_;
  // Filled statement by statement, and handed out by run only when every line has parsed.
  Scenario scenario_;
  std::array<bool, kSimEpromSockets> socketSeen_{};
  bool palSeen_ = false;
};

}  // namespace

ScenarioParse ParseScenario(std::string_view text, const std::filesystem::path& baseDir) {
  // A new Parser for each call, so nothing carries over from an earlier text.
  return Parser(baseDir).run(text);
}

namespace {
// The largest scenario file read; a real one is a few lines.
constexpr std::size_t kScenarioLimit = std::size_t{1} << 20;
}  // namespace

ScenarioParse LoadScenario(const std::filesystem::path& file) {
  std::error_code ec;
  const auto status = std::filesystem::status(file, ec);
  if (ec || !std::filesystem::exists(status))
    return {std::nullopt, file.string() + ": cannot read the scenario file"};
  // A FIFO would stall the start, a device such as /dev/zero never end.
  if (!std::filesystem::is_regular_file(status))
    return {std::nullopt, file.string() + ": the scenario is not a regular file"};
  std::ifstream in(file, std::ios::binary);
  if (!in) return {std::nullopt, file.string() + ": cannot read the scenario file"};
  // One byte more than the limit is enough to tell a file that is too large without reading the
  // rest: exactly 1,048,576 bytes pass, one more fails.
  std::string text(kScenarioLimit + 1, '\0');
  in.read(text.data(), static_cast<std::streamsize>(text.size()));
  // A shorter file makes read() fail at its end, which is expected here; gcount() gives the length
  // that arrived.
  text.resize(static_cast<std::size_t>(in.gcount()));
  if (text.size() > kScenarioLimit)
    return {std::nullopt, file.string() + ": the scenario file is larger than 1 MiB"};
  // For a bare file name parent_path() is empty, and chip files are then looked up relative to the
  // current directory.
  ScenarioParse result = ParseScenario(text, file.parent_path());
  if (!result.scenario) result.error = file.string() + ": " + result.error;
  return result;
}

}  // namespace kv
