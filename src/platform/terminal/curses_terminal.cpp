// The program's screen and keyboard on a real terminal, through ncursesw.
#include "platform/terminal/curses_terminal.hpp"

#include <langinfo.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <climits>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <deque>
#include <optional>

#include "platform/terminal/cp437.hpp"
#include "platform/terminal/key_decoder.hpp"
#include "platform/terminal/keys.hpp"
#include "platform/terminal/terminal_look.hpp"
#include "platform/terminal/terminal_signals.hpp"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS
#include <curses.h>

namespace kv {

namespace {

constexpr int kInputFd = STDIN_FILENO;
constexpr int kOutputFd = STDOUT_FILENO;

// How long a lone ESC waits for the rest of a key's sequence before it counts as the Esc key,
// and how long a sequence broken off after "ESC [" waits for its rest.
constexpr int kEscDelayMs = 25;
constexpr Duration kSequenceRest = std::chrono::milliseconds(kEscDelayMs);
// How long start-up waits for a terminal asked to grow to 80 x 25.
constexpr Duration kResizeWait = std::chrono::milliseconds(200);
// The xterm window operation "resize the text area to 25 rows and 80 columns".
constexpr std::string_view kResizeRequest = "\x1b[8;25;80t";
// Mouse reporting off, in every mode and encoding that terminals know (X10, normal, highlight,
// button and any-motion tracking; UTF-8, SGR, urxvt and SGR-pixel reports): a program that
// ended without turning it off leaves the terminal reporting every click as input.
constexpr std::string_view kMouseOff =
    "\x1b[?9l\x1b[?1000l\x1b[?1001l\x1b[?1002l\x1b[?1003l"
    "\x1b[?1005l\x1b[?1006l\x1b[?1015l\x1b[?1016l";
// How late the kernel may end this thread's timed waits.
constexpr unsigned long kTimerSlackNs = 1000;
// A poll(2) that returns sooner than this found its input already there.
constexpr Duration kImmediate = std::chrono::milliseconds(1);
// Input items read in one go before the program gets a look at the keys.
constexpr int kMaxItemsPerPump = 1024;

// Whether tigetstr's answer is a string: it gives nullptr for a capability the terminal lacks
// and (char*)-1 for a name that is no string capability.
bool isStringCapability(const char* value) {
  // NOLINTNEXTLINE(performance-no-int-to-ptr): the address is curses' mark, never followed.
  return value != nullptr && value != reinterpret_cast<const char*>(-1);
}

// A terminal capability as text, its padding ("$<5>") left out, or "" when the terminal has
// none.
std::string capability(const char* name) {
  std::string out;
  const char* value = tigetstr(name);
  if (!isStringCapability(value)) return out;
  for (const char* p = value; *p != '\0'; ++p) {
    if (p[0] == '$' && p[1] == '<') {
      const char* close = std::strchr(p, '>');
      if (close != nullptr) {
        p = close;
        continue;
      }
    }
    out.push_back(*p);
  }
  return out;
}

TimePoint Now() {
  return std::chrono::time_point_cast<Duration>(std::chrono::steady_clock::now());
}

// poll(2) with a timeout in microseconds; a negative timeout waits without end.
int pollFor(pollfd* fds, nfds_t count, Duration timeout) {
  if (timeout < Duration::zero()) return ppoll(fds, count, nullptr, nullptr);
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(timeout);
  const auto micros = timeout - seconds;
  const timespec limit{static_cast<time_t>(seconds.count()),
                       static_cast<long>(micros.count()) * 1000};
  return ppoll(fds, count, &limit, nullptr);
}

}  // namespace

struct CursesTerminal::Impl {
  std::unique_ptr<TerminalSignals> signals;
  SCREEN* curses = nullptr;
  termios savedModes{};

  KeyDecoder decoder;
  // When each decoded key byte was read from the terminal, front first: a byte found waiting
  // carries the last moment the terminal was seen without input, the earliest it can have
  // come.
  std::deque<TimePoint> stamps;
  TimePoint quietSince{};
  bool secondByteDue = false;  // the last byte taken was the first byte of an extended key

  ColourDepth depth = ColourDepth::None;
  bool unicode = false;
  std::array<wchar_t, 256> glyphs{};           // per code page 437 code, when `unicode`
  std::array<FallbackGlyph, 256> fallbacks{};  // per code, when not
  // The colour pair of each foreground/background pair (index foreground * 16 + background),
  // made when first needed; 0 while not yet made, -1 when the terminal ran out of pairs.
  std::array<short, 256> pairs{};
  int nextPair = 1;

  Screen latest;  // the program's screen as last presented
  // What stdscr holds; nothing for a cell not known (a row that a scroll has just blanked).
  std::array<std::optional<Cell>, kScreenCells> shown{};
  bool shownValid = false;
  std::uint64_t scrollsSeen = 0;        // the screen's scroll count when it was last presented
  std::optional<Cell> scrolledInBlank;  // what a row scrolled in holds, when known
  unsigned bellsSeen = 0;

  int rows = 0;
  int columns = 0;
  bool tooSmall = false;

  ~Impl();

  // The terminal made ready for the program: its modes, colours, keys, glyphs and blank, the
  // reset a crash writes, and a window of at least 80 x 25 asked for.
  void setUp();
  void setModes();
  void setUpColours();
  void bindNamedKeys();
  // The glyph of each code page 437 code: its Unicode character, or a fallback.
  void chooseGlyphs();
  void setBlank();
  void askToGrow();

  void drawCell(int row, int col, Cell cell);
  attr_t videoAttributes(const CellLook& look) const;
  short pairFor(const CellLook& look);
  bool replayScrolls(const Screen& screen);
  void draw(bool everything);
  void relayout(bool repaint);
  void applyResize();

  void checkEnd();
  void pump();
  void stampNewKeys();
  std::optional<std::uint8_t> takeKey();
  struct Wake {
    bool input = false;       // the terminal has input
    bool signal = false;      // a signal came
    bool descriptor = false;  // one of the caller's descriptors is readable
  };
  Wake waitInput(Duration timeout, std::span<const int> descriptors);
};

CursesTerminal::Impl::~Impl() {
  if (curses != nullptr) {
    endwin();
    delscreen(curses);
    tcsetattr(kInputFd, TCSANOW, &savedModes);
  }
  // `signals` goes last, so that the end signals stay caught until the terminal is restored.
}

void CursesTerminal::Impl::setUp() {
  [[maybe_unused]] auto sent = write(kOutputFd, kMouseOff.data(), kMouseOff.size());
  setModes();
  // The link's pauses last about a character time, a millisecond at 9600 baud; the kernel's
  // default slack of 50 us on every timed wake would stretch each character by 5 %.
  prctl(PR_SET_TIMERSLACK, kTimerSlackNs);
  setUpColours();
  bindNamedKeys();

  // Leaving the alternate screen, normal video, the cursor shown, the keypad in normal mode:
  // what a crash writes before the process dies.
  const std::string reset =
      capability("rmcup") + capability("sgr0") + capability("cnorm") + capability("rmkx");
  signals->armCrashReset(kInputFd, kOutputFd, savedModes, reset);

  chooseGlyphs();
  setBlank();
  rows = LINES;
  columns = COLS;
  if (rows < kScreenRows || columns < kScreenColumns) askToGrow();
  relayout(false);
}

void CursesTerminal::Impl::setModes() {
  raw();
  noecho();
  nonl();
  intrflush(stdscr, FALSE);
  keypad(stdscr, TRUE);
  // A mouse report is read by the key decoder, which drops it whole; the library would take
  // only its first three characters for KEY_MOUSE and leave the rest as keys.
  keyok(KEY_MOUSE, FALSE);
  nodelay(stdscr, TRUE);
  leaveok(stdscr, FALSE);
  // Lets ncurses scroll rows with the terminal's scrolling region or insert and delete line,
  // where the terminal has them, instead of sending the moved rows again.
  idlok(stdscr, TRUE);
  set_escdelay(kEscDelayMs);
  curs_set(1);
}

void CursesTerminal::Impl::setUpColours() {
  if (!has_colors() || start_color() != OK) return;
  // Pair 0 becomes the terminal's own colours, which a reset of the attributes (at the end of
  // every update) restores without a further colour change; every cell of the program has a
  // pair of its own colours.
  use_default_colors();
  if (COLORS >= 16)
    depth = ColourDepth::Sixteen;
  else if (COLORS >= 8)
    depth = ColourDepth::Eight;
}

// The key codes that the terminal's own sequences for the named keys decode to.
void CursesTerminal::Impl::bindNamedKeys() {
  for (std::string_view name : KeyDecoder::namedKeys()) {
    const std::string capName(name);
    const char* sequence = tigetstr(capName.c_str());
    if (!isStringCapability(sequence)) continue;
    const int code = key_defined(sequence);
    if (code > 0) decoder.bindNamedKey(name, code);
  }
}

void CursesTerminal::Impl::chooseGlyphs() {
  const char* codeset = nl_langinfo(CODESET);
  unicode = codeset != nullptr && std::strcmp(codeset, "UTF-8") == 0;
  for (int ch = 0; ch < 256; ++ch) {
    const auto code = static_cast<std::uint8_t>(ch);
    const auto wide = static_cast<wchar_t>(Cp437ToUnicode(code));
    // A glyph the terminal would draw other than one cell wide would shift the row.
    glyphs[code] = wcwidth(wide) == 1 ? wide : L'?';
    fallbacks[code] = Cp437Fallback(code);
  }
}

// The blanks that ncurses makes itself (a row scrolled in, an erase) are the program's blank
// cell, so that a row scrolled in needs only its non-blank cells drawn.
void CursesTerminal::Impl::setBlank() {
  const CellLook blankLook = LookOfAttribute(kAttrNormal, depth);
  const short blankPair = pairFor(blankLook);
  cchar_t blank{};
  const std::array<wchar_t, 2> space{L' ', L'\0'};
  if (blankPair >= 0 &&
      setcchar(&blank, space.data(), videoAttributes(blankLook), blankPair, nullptr) == OK) {
    wbkgrndset(stdscr, &blank);
    scrolledInBlank = Cell{};
  }
}

void CursesTerminal::Impl::askToGrow() {
  refresh();  // the alternate screen first, then the request
  [[maybe_unused]] auto n = write(kOutputFd, kResizeRequest.data(), kResizeRequest.size());
  const auto deadline = std::chrono::steady_clock::now() + kResizeWait;
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= Duration::zero()) return;
    pollfd wake{signals->wakeDescriptor(), POLLIN, 0};
    pollFor(&wake, 1, std::chrono::duration_cast<Duration>(left));
    signals->drainWake();
    if (signals->takeResize()) {
      applyResize();
      if (LINES >= kScreenRows && COLS >= kScreenColumns) return;
    }
  }
}

attr_t CursesTerminal::Impl::videoAttributes(const CellLook& look) const {
  attr_t attrs = A_NORMAL;
  if (look.bold) attrs |= A_BOLD;
  if (look.reverse) attrs |= A_REVERSE;
  return attrs;
}

short CursesTerminal::Impl::pairFor(const CellLook& look) {
  if (look.foreground < 0 || look.background < 0) return 0;
  short& pair = pairs[(look.foreground & 15) * 16 + (look.background & 15)];
  if (pair == 0) {
    if (nextPair < COLOR_PAIRS && nextPair <= SHRT_MAX &&
        init_pair(static_cast<short>(nextPair), static_cast<short>(look.foreground),
                  static_cast<short>(look.background)) == OK) {
      pair = static_cast<short>(nextPair++);
    } else {
      pair = -1;
    }
  }
  return pair;
}

void CursesTerminal::Impl::drawCell(int row, int col, Cell cell) {
  CellLook look = LookOfAttribute(cell.attr, depth);
  short pair = pairFor(look);
  if (pair < 0) {  // out of colour pairs: this combination in black and white
    look = LookOfAttribute(cell.attr, ColourDepth::None);
    pair = 0;
  }
  const attr_t attrs = videoAttributes(look);
  if (unicode) {
    const std::array<wchar_t, 2> text{glyphs[cell.ch], L'\0'};
    cchar_t wide{};
    setcchar(&wide, text.data(), attrs, pair, nullptr);
    mvadd_wch(row, col, &wide);
  } else {
    const FallbackGlyph glyph = fallbacks[cell.ch];
    const chtype base = glyph.acs ? NCURSES_ACS(glyph.ch) : static_cast<unsigned char>(glyph.ch);
    mvaddch(row, col, base | attrs | COLOR_PAIR(pair));
  }
}

// Scrolls the terminal's copy of the bands of rows that the program's screen scrolled since
// it was last presented, and tells whether there were any; the rows scrolled in are drawn
// afterwards with everything else that changed. The scrolls are sent on their own, before any
// other change: ncurses has the terminal scroll (its scrolling region, or insert and delete
// line) for rows that it finds moved unchanged, and would redraw them if they had changed too.
bool CursesTerminal::Impl::replayScrolls(const Screen& screen) {
  const auto scrolls = screen.scrollsSince(scrollsSeen);
  scrollsSeen = screen.scrollCount();
  if (!scrolls || scrolls->empty() || !shownValid || tooSmall) return false;
  for (const RowScroll& s : *scrolls) {
    scrollok(stdscr, TRUE);
    wsetscrreg(stdscr, s.top, s.bottom);
    wscrl(stdscr, s.up ? 1 : -1);
    wsetscrreg(stdscr, 0, LINES - 1);
    // Off again, so that a character drawn in the bottom right corner never scrolls.
    scrollok(stdscr, FALSE);
    auto rowAt = [this](int row) { return shown.begin() + std::ptrdiff_t{row} * kScreenColumns; };
    if (s.up) {
      std::copy(rowAt(s.top + 1), rowAt(s.bottom + 1), rowAt(s.top));
      std::fill(rowAt(s.bottom), rowAt(s.bottom + 1), scrolledInBlank);
    } else {
      std::copy_backward(rowAt(s.top), rowAt(s.bottom), rowAt(s.bottom + 1));
      std::fill(rowAt(s.top), rowAt(s.top + 1), scrolledInBlank);
    }
  }
  return true;
}

void CursesTerminal::Impl::draw(bool everything) {
  for (int row = 0; row < kScreenRows; ++row) {
    for (int col = 0; col < kScreenColumns; ++col) {
      const Cell cell = latest.at(row, col);
      std::optional<Cell>& was = shown[row * kScreenColumns + col];
      if (!everything && was == cell) continue;
      drawCell(row, col, cell);
      was = cell;
    }
  }
  shownValid = true;
  const CursorPos cursor = latest.cursor();
  move(cursor.row, cursor.col);
}

// Lays the terminal out anew for its present size: the program's screen in full, or the
// notice while the terminal is too small. `repaint` also clears the terminal itself, whose
// contents a resize may have scrambled.
void CursesTerminal::Impl::relayout(bool repaint) {
  rows = LINES;
  columns = COLS;
  tooSmall = rows < kScreenRows || columns < kScreenColumns;
  erase();
  if (repaint) clearok(curscr, TRUE);
  shownValid = false;
  if (tooSmall) {
    curs_set(0);
    const auto lines = SizeNoticeLines(columns, rows);
    for (std::size_t i = 0; i < lines.size(); ++i)
      mvaddnstr(static_cast<int>(i), 0, lines[i].c_str(), columns);
    move(0, 0);
  } else {
    curs_set(1);
    draw(true);
  }
  refresh();
}

void CursesTerminal::Impl::applyResize() {
  winsize size{};
  if (ioctl(kOutputFd, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
    resizeterm(size.ws_row, size.ws_col);
  relayout(true);
}

void CursesTerminal::Impl::checkEnd() {
  if (const int signo = signals->takeEndSignal(); signo != 0) throw ProgramEnd{128 + signo};
  if (signals->takeResize()) applyResize();
}

// Reads everything that is waiting on the terminal into the decoder: the library's key codes,
// and every other byte as it came, which the decoder puts together into characters.
void CursesTerminal::Impl::pump() {
  checkEnd();
  bool waitedForRest = false;
  for (int items = 0; items < kMaxItemsPerPump; ++items) {
    const int input = wgetch(stdscr);
    if (input == ERR) {
      if (decoder.inSequence() && !waitedForRest) {
        waitedForRest = true;
        pollfd in{kInputFd, POLLIN, 0};
        if (pollFor(&in, 1, kSequenceRest) > 0 && (in.revents & POLLIN)) continue;
      }
      decoder.endOfInput();
      stampNewKeys();
      quietSince = Now();
      return;
    }
    if (input == KEY_RESIZE) {
      if (LINES != rows || COLS != columns) relayout(true);
    } else if (input >= KEY_MIN) {
      decoder.feedKey(input);
    } else {
      decoder.feedByte(static_cast<std::uint8_t>(input));
    }
  }
  stampNewKeys();
}

void CursesTerminal::Impl::stampNewKeys() {
  while (stamps.size() < decoder.waiting()) stamps.push_back(quietSince);
}

std::optional<std::uint8_t> CursesTerminal::Impl::takeKey() {
  const auto byte = decoder.next();
  if (!byte) return byte;
  if (!stamps.empty()) stamps.pop_front();
  secondByteDue = *byte == key::Extended && !secondByteDue;
  return byte;
}

// The caller's descriptors that one wait watches beside the terminal and the signals.
constexpr std::size_t kMostDescriptors = 4;

// Sleeps until the terminal has input, a signal came, one of `descriptors` is readable or
// `timeout` has passed (a negative timeout waits without end). Tells what woke it.
CursesTerminal::Impl::Wake CursesTerminal::Impl::waitInput(Duration timeout,
                                                           std::span<const int> descriptors) {
  std::array<pollfd, 2 + kMostDescriptors> fds{{
      {kInputFd, POLLIN, 0},
      {signals->wakeDescriptor(), POLLIN, 0},
  }};
  nfds_t count = 2;
  for (const int fd : descriptors)
    if (fd >= 0 && count < fds.size()) fds[count++] = {fd, POLLIN, 0};
  Wake wake;
  const TimePoint slept = Now();
  const int ready = pollFor(fds.data(), count, timeout);
  const TimePoint woke = Now();
  // Input that woke a sleep came as it ended; input that was there at once may have waited
  // since the terminal was last seen quiet.
  if (ready <= 0 || (fds[0].revents & POLLIN) == 0 || woke - slept > kImmediate) quietSince = woke;
  if (ready <= 0) return wake;
  if (fds[1].revents != 0) {
    signals->drainWake();
    wake.signal = true;
  }
  if (fds[0].revents & (POLLHUP | POLLERR | POLLNVAL)) throw ProgramEnd{128 + SIGHUP};
  if (fds[0].revents & POLLIN) {
    int waiting = 0;
    if (ioctl(kInputFd, FIONREAD, &waiting) == 0 && waiting == 0)
      throw ProgramEnd{128 + SIGHUP};  // readable with nothing to read: the line is gone
    wake.input = true;
  }
  for (nfds_t i = 2; i < count; ++i) wake.descriptor = wake.descriptor || fds[i].revents != 0;
  return wake;
}

// ---- CursesTerminal ----------------------------------------------------------------------

std::unique_ptr<CursesTerminal> CursesTerminal::open(std::string& error) {
  if (!isatty(kInputFd) || !isatty(kOutputFd)) {
    error = "standard input and output must be a terminal";
    return nullptr;
  }
  const char* term = std::getenv("TERM");
  if (term == nullptr || *term == '\0') {
    error = "TERM is not set";
    return nullptr;
  }
  auto impl = std::make_unique<Impl>();
  impl->signals = TerminalSignals::install();
  if (!impl->signals) {
    error = "cannot take over the terminal's signals (is a terminal already open?)";
    return nullptr;
  }
  if (tcgetattr(kInputFd, &impl->savedModes) != 0) {
    error = "cannot read the terminal's modes";
    return nullptr;
  }
  // The terminal's character set, from the environment; a locale that does not exist leaves
  // the C locale, whose ASCII the look then keeps to. The one other thread, the modem-line
  // watcher, uses no locale.
  // NOLINTNEXTLINE(cert-err33-c,concurrency-mt-unsafe)
  std::setlocale(LC_CTYPE, "");
  impl->curses = newterm(nullptr, stdout, stdin);
  if (impl->curses == nullptr) {
    error = std::string("unknown terminal type \"") + term + "\"";
    return nullptr;
  }
  set_term(impl->curses);
  // A terminal that cannot place the cursor would show the screens as one run of text: it is
  // refused before anything is drawn on it.
  if (capability("cup").empty()) {
    delscreen(impl->curses);
    impl->curses = nullptr;
    tcsetattr(kInputFd, TCSANOW, &impl->savedModes);
    error = std::string("the terminal type \"") + term + "\" cannot place the cursor";
    return nullptr;
  }
  set_term(impl->curses);
  impl->setUp();
  impl->quietSince = Now();
  return std::unique_ptr<CursesTerminal>(new CursesTerminal(std::move(impl)));
}

CursesTerminal::CursesTerminal(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

CursesTerminal::~CursesTerminal() = default;

void CursesTerminal::present(const Screen& screen) {
  Impl& t = *impl_;
  // The link's waits show the screen many times a second; most of the time nothing changed.
  if (t.shownValid && !t.tooSmall && screen == t.latest) return;
  if (t.replayScrolls(screen)) refresh();
  t.latest = screen;
  if (!t.tooSmall) {
    t.draw(!t.shownValid);
    refresh();
  }
  if (screen.bells() < t.bellsSeen) t.bellsSeen = screen.bells();  // another screen
  for (; t.bellsSeen < screen.bells(); ++t.bellsSeen) beep();
}

std::optional<std::uint8_t> CursesTerminal::pollKey() {
  Impl& t = *impl_;
  t.checkEnd();
  if (t.decoder.empty()) t.pump();
  return t.takeKey();
}

void CursesTerminal::flushKeys() {
  Impl& t = *impl_;
  t.pump();
  if (t.secondByteDue) t.takeKey();
  t.secondByteDue = false;
  const TimePoint oldest = Now() - kTypeAheadGrace;
  while (!t.stamps.empty() && t.stamps.front() < oldest) t.takeKey();
  t.secondByteDue = false;
}

void CursesTerminal::endIfSignalled() {
  if (const int signo = impl_->signals->takeEndSignal(); signo != 0) throw ProgramEnd{128 + signo};
}

void CursesTerminal::waitForKey(const Screen& screen) {
  present(screen);
  Impl& t = *impl_;
  for (;;) {
    t.pump();
    if (!t.decoder.empty()) return;
    t.waitInput(Duration{-1}, {});
  }
}

void CursesTerminal::waitFor(const Screen& screen, Duration timeout,
                             std::span<const int> descriptors) {
  present(screen);
  Impl& t = *impl_;
  t.checkEnd();
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // Only a key typed during this wait ends it early: a key already waiting unread (typed
  // during a transfer, taken at the next announced wait) must not turn the link's pauses
  // into a busy loop. The terminal is read only when it has input, so that a pause costs
  // one poll(2) and nothing more.
  const std::size_t waitingBefore = t.decoder.waiting();
  for (;;) {
    const auto left = deadline - std::chrono::steady_clock::now();
    if (left <= decltype(left)::zero()) return;
    const Impl::Wake wake = t.waitInput(std::chrono::duration_cast<Duration>(left), descriptors);
    if (wake.signal) t.checkEnd();
    if (wake.input) {
      t.pump();
      if (t.decoder.waiting() > waitingBefore) return;
    }
    if (wake.descriptor) return;
    if (!wake.input && !wake.signal) return;  // the time is up
  }
}

}  // namespace kv
