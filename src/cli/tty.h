// Raw mode for a terminal on standard input, so keys go to the host one at a time as typed,
// with no local echo or line editing. Restored on destruction and on fatal signals.
#pragma once

#include <string>
#include <termios.h>

namespace Cli {

// Ctrl+] ends a session typed on a terminal, as in telnet.
constexpr unsigned char kEscapeKey = 0x1d;

class RawMode {
public:
    // Puts fd in raw mode when it is a terminal; does nothing otherwise.
    explicit RawMode(int fd);
    ~RawMode();
    RawMode(const RawMode&) = delete;
    RawMode& operator=(const RawMode&) = delete;
    bool active() const { return m_active; }
    void restore();

private:
    int m_fd;
    bool m_active = false;
    termios m_saved{};
};

// Asks for a line on a terminal without echoing it (a password): writes `prompt` to standard
// error, reads from fd up to the end of the line with echo off, and puts the terminal back
// (on Ctrl+C and other fatal signals too). False when fd is not a terminal or input ends first.
bool readHiddenLine(int fd, const std::string& prompt, std::string& out);

} // namespace Cli
