// Reading secrets files with ssh's rule on their mode, and keeping the process's memory private.
#include "cli/secrets.h"

#include "protocol/cipher.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Cli {

namespace {

constexpr off_t kMaxSecretFile = 64 * 1024;

std::string modeText(mode_t m) {
    char buf[8];
    std::snprintf(buf, sizeof buf, "%04o", unsigned(m & 07777));
    return buf;
}

bool checkMode(const struct stat& st, const std::string& path, const char* what, std::string& err) {
    if (!S_ISREG(st.st_mode)) {
        err = std::string(what) + " '" + path + "' is not a regular file";
        return false;
    }
    if (st.st_mode & (S_IRWXG | S_IRWXO)) {
        err = std::string(what) + " '" + path + "' is accessible by others (mode " +
              modeText(st.st_mode) + "): it holds a secret; make it private with chmod 600";
        return false;
    }
    return true;
}

} // namespace

bool fileIsPrivate(const std::string& path, const char* what, std::string& err) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) {
        err = std::string("cannot read ") + what + " '" + path + "': " + std::strerror(errno);
        return false;
    }
    return checkMode(st, path, what, err);
}

bool readSecretFile(const std::string& path, std::string& out, std::string& err) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) {
        err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
        return false;
    }
    struct stat st {};
    bool ok = ::fstat(fd, &st) == 0;
    if (!ok)
        err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
    else if (!checkMode(st, path, "secrets file", err))
        ok = false;
    else if (st.st_size > kMaxSecretFile) {
        err = "secrets file '" + path + "' is larger than 64 KiB";
        ok = false;
    }
    std::string text;
    while (ok) {
        char buf[4096];
        const ssize_t n = ::read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            err = "cannot read secrets file '" + path + "': " + std::strerror(errno);
            ok = false;
        } else if (n == 0) {
            break;
        } else {
            text.append(buf, size_t(n));
            std::memset(buf, 0, sizeof buf);
            if (text.size() > size_t(kMaxSecretFile)) {
                err = "secrets file '" + path + "' is larger than 64 KiB";
                ok = false;
            }
        }
    }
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
