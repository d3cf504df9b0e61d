#include "platform/toolbox/terminal/Screen.h"

#define NCURSES_WIDECHAR 1
#define NCURSES_NOMACROS 1
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <curses.h>
#include <fcntl.h>
#include <mutex>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace platform::toolbox::terminal {

namespace {

// What the signal handlers need, written before they are installed and only read by them while
// a Screen lives. Everything they do is async-signal-safe: atomics of lock-free types, write,
// tcsetattr, sigaction and raise.
struct Restore {
    termios mode{};       // the terminal's mode before ncurses changed it
    char sequence[512]{}; // undoes ncurses' screen settings (terminfo strings)
    std::size_t sequenceLength = 0;
    // Standard error while it is held (heldError, below), and what it was.
    int heldError = -1;
    int savedError = -1;
};
Restore restore;
std::atomic<bool> active{false};
std::atomic<bool> resized{false};
std::atomic<const WakeEvent*> wakeupTarget{nullptr};
static_assert(std::atomic<bool>::is_always_lock_free &&
              std::atomic<const WakeEvent*>::is_always_lock_free);

constexpr int kEndingSignals[] = {SIGQUIT, SIGABRT};
constexpr int kNotedSignals[] = {SIGWINCH};
constexpr std::size_t kSignalCount = std::size(kEndingSignals) + std::size(kNotedSignals);
struct sigaction previous[kSignalCount];
bool installed[kSignalCount];

std::size_t slot(int signal) {
    for (std::size_t i = 0; i < std::size(kEndingSignals); ++i)
        if (kEndingSignals[i] == signal)
            return i;
    for (std::size_t i = 0; i < std::size(kNotedSignals); ++i)
        if (kNotedSignals[i] == signal)
            return std::size(kEndingSignals) + i;
    return kSignalCount;
}

bool sameTerminal(int one, int other) {
    struct stat a {};
    struct stat b {};
    return isatty(one) && isatty(other) && fstat(one, &a) == 0 && fstat(other, &b) == 0 &&
           a.st_rdev == b.st_rdev;
}

// A line written to standard error while the screen owns the terminal would land in the middle
// of the drawn window. When standard error is that terminal, it goes to a scratch file meanwhile
// (releaseStandardError writes it out); elsewhere (a file, a pipe) it is left alone.
void holdStandardError() {
    if (!sameTerminal(STDERR_FILENO, STDOUT_FILENO))
        return;
    const int held = memfd_create("held-stderr", MFD_CLOEXEC);
    const int saved = held == -1 ? -1 : fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    if (saved == -1 || dup2(held, STDERR_FILENO) == -1) {
        if (held != -1)
            close(held);
        if (saved != -1)
            close(saved);
        return;
    }
    restore.heldError = held;
    restore.savedError = saved;
}

// Async-signal-safe: only dup2, lseek, read, write and close.
void releaseStandardError() {
    const int held = restore.heldError;
    if (held == -1)
        return;
    restore.heldError = -1;
    dup2(restore.savedError, STDERR_FILENO);
    close(restore.savedError);
    lseek(held, 0, SEEK_SET);
    char chunk[4096];
    ssize_t got = 0;
    while ((got = read(held, chunk, sizeof chunk)) > 0)
        if (write(STDERR_FILENO, chunk, static_cast<std::size_t>(got)) != got)
            break;
    close(held);
}

// Gives the terminal back without touching ncurses, which another thread may be inside.
void restoreTerminal() {
    if (!active.exchange(false))
        return;
    tcsetattr(STDOUT_FILENO, TCSANOW, &restore.mode);
    std::size_t done = 0;
    while (done < restore.sequenceLength) {
        const ssize_t written =
            write(STDOUT_FILENO, restore.sequence + done, restore.sequenceLength - done);
        if (written <= 0)
            break;
        done += static_cast<std::size_t>(written);
    }
    releaseStandardError();
}

void onEndingSignal(int signal) {
    restoreTerminal();
    // The signal is blocked while this runs: once it returns, the earlier disposition (mostly
    // the default, which ends the process) takes it.
    sigaction(signal, &previous[slot(signal)], nullptr);
    raise(signal);
}

void onNotedSignal(int) {
    const int savedErrno = errno;
    resized = true;
    if (const WakeEvent* wakeup = wakeupTarget.load())
        wakeup->signal();
    errno = savedErrno;
}

void install(int signal, void (*handler)(int)) {
    const std::size_t at = slot(signal);
    struct sigaction action {};
    action.sa_handler = handler;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    sigaction(signal, nullptr, &previous[at]);
    // A signal the process was started to ignore (nohup, a background job) stays ignored.
    installed[at] = previous[at].sa_handler != SIG_IGN || signal == SIGWINCH;
    if (installed[at])
        sigaction(signal, &action, nullptr);
}

void installHandlers() {
    for (int signal : kEndingSignals)
        install(signal, onEndingSignal);
    for (int signal : kNotedSignals)
        install(signal, onNotedSignal);
}

void uninstallHandlers() {
    for (int signal : kEndingSignals)
        if (installed[slot(signal)])
            sigaction(signal, &previous[slot(signal)], nullptr);
    for (int signal : kNotedSignals)
        if (installed[slot(signal)])
            sigaction(signal, &previous[slot(signal)], nullptr);
}

void appendCapability(const char* name) {
    char* value = tigetstr(name);
    if (!value || value == reinterpret_cast<char*>(-1))
        return;
    const std::size_t length = std::strlen(value);
    if (restore.sequenceLength + length > sizeof restore.sequence)
        return;
    std::memcpy(restore.sequence + restore.sequenceLength, value, length);
    restore.sequenceLength += length;
}

void prepareRestore() {
    restore.sequenceLength = 0;
    for (const char* name : {"sgr0", "cnorm", "rmkx", "rmcup"})
        appendCapability(name);
}

attr_t attributes(unsigned style) {
    attr_t result = A_NORMAL;
    if (style & dim)
        result |= A_DIM;
    if (style & reverse)
        result |= A_REVERSE;
    if (style & bold)
        result |= A_BOLD;
    if (style & underline)
        result |= A_UNDERLINE;
    return result;
}

void putCell(int y, int x, const wchar_t* glyph, attr_t attribute) {
    cchar_t cell;
    setcchar(&cell, glyph, attribute, 0, nullptr);
    mvadd_wch(y, x, &cell);
}

} // namespace

std::unique_ptr<Screen> Screen::open(const WakeEvent& wakeup) {
    if (!isatty(STDIN_FILENO) || !isatty(STDOUT_FILENO) || active ||
        tcgetattr(STDOUT_FILENO, &restore.mode) != 0)
        return nullptr;
    static std::once_flag atExit;
    std::call_once(atExit, [] { std::atexit(restoreTerminal); });

    wakeupTarget = &wakeup;
    resized = false;
    // Before newterm, so that ncurses leaves these signals to us rather than installing its own
    // handlers, which would end the process behind the toolbox's back.
    installHandlers();
    ::screen* screen = newterm(nullptr, stdout, stdin);
    if (!screen) {
        uninstallHandlers();
        wakeupTarget = nullptr;
        return nullptr;
    }
    set_term(screen);
    prepareRestore();
    holdStandardError();
    active = true;
    raw();
    noecho();
    keypad(stdscr, TRUE);
    nodelay(stdscr, TRUE);
    leaveok(stdscr, TRUE);
    curs_set(0);
    set_escdelay(25);
    return std::unique_ptr<Screen>(new Screen(screen));
}

Screen::~Screen() {
    endwin();
    active = false;
    releaseStandardError();
    delscreen(screen_);
    uninstallHandlers();
    wakeupTarget = nullptr;
}

int Screen::inputFd() {
    return STDIN_FILENO;
}

bool Screen::takeResize() {
    return resized.exchange(false);
}

void Screen::resize() {
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_row > 0 && size.ws_col > 0)
        resizeterm(size.ws_row, size.ws_col);
}

std::optional<Key> Screen::key() {
    int code = wgetch(stdscr);
    if (code == ERR)
        return std::nullopt;
    Key key;
    if (code == 27) {
        const int next = wgetch(stdscr);
        if (next == ERR) {
            key.kind = Key::Kind::escape;
            return key;
        }
        key.alt = true;
        code = next;
    }
    switch (code) {
    case '\n':
    case '\r':
    case KEY_ENTER:
        key.kind = Key::Kind::enter;
        break;
    case '\t':
        key.kind = Key::Kind::tab;
        break;
    case KEY_BTAB:
        key.kind = Key::Kind::backTab;
        break;
    case KEY_LEFT:
        key.kind = Key::Kind::left;
        break;
    case KEY_RIGHT:
        key.kind = Key::Kind::right;
        break;
    case KEY_UP:
        key.kind = Key::Kind::up;
        break;
    case KEY_DOWN:
        key.kind = Key::Kind::down;
        break;
    case 27:
        key.kind = Key::Kind::escape;
        break;
    case 3:
        key.kind = Key::Kind::interrupt;
        break;
    case 12:
        key.kind = Key::Kind::repaint;
        break;
    default:
        if (code == KEY_F(10)) {
            key.kind = Key::Kind::menu;
        } else if (code >= ' ' && code < 127) {
            key.kind = Key::Kind::character;
            key.character = static_cast<char>(code);
        }
        break;
    }
    return key;
}

int Screen::rows() const {
    return LINES;
}

int Screen::columns() const {
    return COLS;
}

void Screen::clear() {
    erase();
}

void Screen::text(int y, int x, const ScreenText& text, unsigned style, int underlined) {
    if (y < 0 || y >= LINES)
        return;
    const attr_t attribute = attributes(style);
    int index = 0;
    for (const ScreenText::Cell& cell : text.cells()) {
        if (x < 0 || x + cell.width > COLS)
            break;
        // A cell holds a spacing character and at most four combining marks.
        wchar_t glyph[CCHARW_MAX + 1] = {};
        const std::size_t length = std::min<std::size_t>(cell.glyph.size(), CCHARW_MAX);
        std::copy_n(cell.glyph.begin(), length, glyph);
        putCell(y, x, glyph, index == underlined ? attribute | A_UNDERLINE : attribute);
        x += cell.width;
        ++index;
    }
}

void Screen::frame(int top, int left, int bottom, int right) {
    if (bottom <= top || right <= left)
        return;
    mvhline_set(top, left + 1, WACS_HLINE, right - left - 1);
    mvhline_set(bottom, left + 1, WACS_HLINE, right - left - 1);
    mvvline_set(top + 1, left, WACS_VLINE, bottom - top - 1);
    mvvline_set(top + 1, right, WACS_VLINE, bottom - top - 1);
    mvadd_wch(top, left, WACS_ULCORNER);
    mvadd_wch(top, right, WACS_URCORNER);
    mvadd_wch(bottom, left, WACS_LLCORNER);
    mvadd_wch(bottom, right, WACS_LRCORNER);
}

void Screen::bar(int y, int x, int length, int filled) {
    for (int i = 0; i < length; ++i)
        putCell(y, x + i, i < filled ? L"\u2588" : L"\u2591", A_NORMAL);
}

void Screen::show() {
    wnoutrefresh(stdscr);
    doupdate();
}

void Screen::repaintAll() {
    clearok(curscr, TRUE);
}

} // namespace platform::toolbox::terminal
