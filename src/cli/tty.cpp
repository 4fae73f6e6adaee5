// Terminal raw mode. Enter gives 13 and Backspace 127 on a raw terminal, which are the codes
// the window sends for those keys.
#include "cli/tty.h"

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

} // namespace

RawMode::RawMode(int fd) : m_fd(fd) {
    if (!::isatty(fd) || ::tcgetattr(fd, &m_saved) != 0)
        return;
    termios raw = m_saved;
    ::cfmakeraw(&raw);
    // Keep output processing, so the host's LF still returns the carriage on the screen as a
    // terminal program's output would; the input side is fully raw.
    raw.c_oflag = m_saved.c_oflag;
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    if (::tcsetattr(fd, TCSAFLUSH, &raw) != 0)
        return;
    m_active = true;
    g_fd = fd;
    g_saved = m_saved;
    for (int sig : {SIGTERM, SIGHUP, SIGQUIT})
        ::signal(sig, restoreOnSignal);
}

void RawMode::restore() {
    if (!m_active)
        return;
    ::tcsetattr(m_fd, TCSAFLUSH, &m_saved);
    m_active = false;
    g_fd = -1;
}

RawMode::~RawMode() {
    restore();
}

} // namespace Cli
