// Reading secrets files with ssh's rule on their mode, and keeping the process's memory private.
#include "cli/secrets.h"

#include "cli/clock.h"
#include "protocol/cipher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

constexpr std::size_t kMaxSecretFile = 64 * 1024;
// How long a pipe may take to bring its secret (a password manager asked with <(...)).
constexpr int kPipeWaitMs = 5000;

std::string modeText(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
    return buf;
}

// Group may read (a monitoring daemon's group, 0640 root:nagios); others may do nothing, and
// none but the owner may write.
bool checkMode(const struct stat& st, const std::string& path, const char* what, bool pipeOk,
               std::string& err) {
    if (!S_ISREG(st.st_mode) && !(pipeOk && S_ISFIFO(st.st_mode))) {
        err = std::string(what) + " '" + path + "' is not a regular file" +
              (pipeOk ? " or a pipe" : "");
        return false;
    }
    if (st.st_mode & (S_IRWXO | S_IWGRP)) {
        err = std::string(what) + " '" + path + "' is accessible by others (mode " +
              modeText(st.st_mode) +
              "): it holds a secret; make it private with chmod 600 (or 640 for a group)";
        return false;
    }
    return true;
}

// Reads what the descriptor holds, up to its end; a pipe gets kPipeWaitMs in all. Each read
// waits in poll() first: a FIFO whose writer has not come yet reads as an empty end at once,
// while poll() waits for the writer's bytes or its close.
bool readBounded(int fd, const std::string& path, std::string& text, std::string& err) {
    const int64_t deadline = monoUs() + int64_t(kPipeWaitMs) * 1000;
    char buf[4096];
    for (;;) {
        const int64_t left = deadline - monoUs();
        pollfd p{fd, POLLIN, 0};
        const int ready = left > 0 ? ::poll(&p, 1, int((left + 999) / 1000)) : 0;
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready == 0) {
            err = "nothing came from secrets file '" + path + "' within " +
                  std::to_string(kPipeWaitMs / 1000) + " seconds (" +
                  (text.empty() ? "no writer" : "no end of file") + ")";
            return false;
        }
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n > 0) {
            text.append(buf, size_t(n));
            std::memset(buf, 0, sizeof buf);
            if (text.size() > kMaxSecretFile) {
                err = "secrets file '" + path + "' is larger than 64 KiB";
                return false;
            }
            continue;
        }
        if (n == 0)
            return true;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) {
            err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
            return false;
        }
    }
}

} // namespace

bool fileIsPrivate(const std::string& path, const char* what, std::string& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = std::string("cannot read ") + what + " '" + path + "': " + std::strerror(errno);
        return false;
    }
    return checkMode(st, path, what, false, err);
}

bool readSecretFile(const std::string& path, std::string& out, std::string& err) {
    // Non-blocking: a FIFO with no writer must not hold the program at open().
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) {
        err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
    else if (!checkMode(st, path, "secrets file", true, err))
        ok = false;
    else if (S_ISREG(st.st_mode) && st.st_size > off_t(kMaxSecretFile)) {
        err = "secrets file '" + path + "' is larger than 64 KiB";
        ok = false;
    }
    std::string text;
    if (ok)
        ok = readBounded(fd, path, text, err);
    ::close(fd);
    if (!ok) {
        wipe(text);
        return false;
    }
    if (!text.empty() && text.back() == '\n') {
        text.pop_back();
        if (!text.empty() && text.back() == '\r')
            text.pop_back();
    }
    out.swap(text);
    wipe(text);
    return true;
}

void wipe(std::string& s) {
    Protocol::secureClear(s);
}

} // namespace Cli
