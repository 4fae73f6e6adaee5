// Terminal raw mode and hidden input. Enter gives 13 and Backspace 127 on a raw terminal, which
// are the codes the window sends for those keys.
#include "cli/tty.h"

#include <cerrno>
#include <csignal>
#include <initializer_list>
#include <unistd.h>

namespace Cli {

namespace {

// The one terminal in raw mode, for the signal handler to put back.
int g_fd = -1;
termios g_saved{};

void restoreOnSignal(int sig) {
    if (g_fd >= 0)
        ::tcsetattr(g_fd, TCSAFLUSH, &g_saved);
    ::signal(sig, SIG_DFL);
    ::raise(sig);
}

// Remembers the terminal's settings for restoreOnSignal and catches the fatal signals.
void guard(int fd, const termios& saved, std::initializer_list<int> signals) {
    g_fd = fd;
    g_saved = saved;
    for (int sig : signals)
        ::signal(sig, restoreOnSignal);
}

void unguard(std::initializer_list<int> signals) {
    g_fd = -1;
    for (int sig : signals)
        ::signal(sig, SIG_DFL);
}

void writeAll(int fd, const std::string& text) {
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        done += size_t(n);
    }
}

} // namespace

RawMode::RawMode(int fd) : m_fd(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0)
        return;
    termios raw = m_saved;
    // Output too: the host ends its lines with CR LF itself, so an LF turned into CR LF on the
    // way out would reach the screen (or a pexpect reader) as CR CR LF.
    ::cfmakeraw(&raw);
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0)
        return;
    m_active = true;
    guard(fd, m_saved, {SIGTERM, SIGHUP, SIGQUIT});
}

void RawMode::restore() {
    if (!m_active)
        return;
    ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    m_active = false;
    unguard({SIGTERM, SIGHUP, SIGQUIT});
}

RawMode::~RawMode() {
    restore();
}

bool readHiddenLine(int fd, const std::string& prompt, std::string& out) {
    termios saved{};
    if (!::isatty(fd) || ::tcgetattr(fd, &saved) != 0)
        return false;
    termios quiet = saved;
    quiet.c_lflag &= tcflag_t(~(ECHO | ECHOE | ECHOK | ECHONL));
    quiet.c_lflag |= ICANON;
    guard(fd, saved, {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP});
    writeAll(STDERR_FILENO, prompt);
    if (::tcsetattr(fd, TCSAFLUSH, &quiet) != 0) {
        unguard({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP});
        return false;
    }
    out.clear();
    bool ended = false;
    for (;;) {
        char c = 0;
        const ssize_t n = ::read(fd, &c, 1);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        if (c == '\n' || c == '\r') {
            ended = true;
            break;
        }
        if (out.size() < 4096)
            out += c;
    }
    ::tcsetattr(fd, TCSAFLUSH, &saved);
    unguard({SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGTSTP});
    writeAll(STDERR_FILENO, "\n"); // the Enter that was not echoed
    return ended;
}

} // namespace Cli
