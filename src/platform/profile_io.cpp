// Profile files on disk: reading regular files only and without blocking, and replacing a file
// all or nothing (beside and renamed over it, or in place when its folder is closed to us).
#include "platform/profile_core.h"

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ProfileCore {

namespace {

std::atomic<int> g_failReplace{0};
std::atomic<bool> g_privacyNoticed{false};

// Closes a descriptor when it goes out of scope.
struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0)
            ::close(fd);
    }
};

enum class Load { Ok, Missing, Unreadable, NotRegular, TooLarge };

struct Loaded {
    Load status = Load::Missing;
    int err = 0;
    struct stat st {};
    std::string content;
};

// Opens without blocking (a FIFO or a device never holds us up) and reads a regular file of
// at most kMaxFileBytes whole.
Loaded load(const std::string& path) {
    Loaded r;
    Fd f(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0) {
        r.err = errno;
        r.status = r.err == ENOENT ? Load::Missing : Load::Unreadable;
        return r;
    }
    if (::fstat(f.fd, &r.st) != 0) {
        r.err = errno;
        r.status = Load::Unreadable;
        return r;
    }
    if (!S_ISREG(r.st.st_mode)) {
        r.status = Load::NotRegular;
        return r;
    }
    if (std::size_t(r.st.st_size) > kMaxFileBytes) {
        r.status = Load::TooLarge;
        return r;
    }
    r.content.resize(std::size_t(r.st.st_size) + 1);
    std::size_t got = 0;
    for (;;) {
        if (got == r.content.size()) {
            if (r.content.size() > kMaxFileBytes) { // it grew while we read it
                r.status = Load::TooLarge;
                r.content.clear();
                return r;
            }
            r.content.resize(std::min(r.content.size() * 2, kMaxFileBytes + 1));
        }
        const ssize_t n = ::read(f.fd, r.content.data() + got, r.content.size() - got);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            r.err = errno;
            r.status = Load::Unreadable;
            r.content.clear();
            return r;
        }
        if (n == 0)
            break;
        got += std::size_t(n);
    }
    r.content.resize(got);
    r.status = Load::Ok;
    return r;
}

bool writeAll(int fd, std::string_view bytes, off_t at) {
    while (!bytes.empty()) {
        const ssize_t n = ::pwrite(fd, bytes.data(), bytes.size(), at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        bytes.remove_prefix(std::size_t(n));
        at += n;
    }
    return true;
}

std::string folderOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

std::string failure(const std::string& path, const std::string& what, int err = 0) {
    std::string text = path + ": " + what;
    if (err != 0)
        text += std::string(" (") + std::strerror(err) + ")";
    return text;
}

// Writes the content to a new file beside the target and renames it over the target.
// Returns 0 or the errno of the step that failed; folderRefused tells whether the folder
// refused the new file or the rename (as opposed to, say, a full disk).
int replaceBeside(const std::string& target, const std::string& content, mode_t mode,
                  const struct stat* old, bool& folderRefused) {
    folderRefused = false;
    if (const int forced = g_failReplace.load()) {
        folderRefused = true;
        return forced;
    }
    std::string name = target.substr(target.rfind('/') + 1);
    name = name.substr(0, name.find('.'));
    std::string tmp = folderOf(target) + "/." + name + "-XXXXXX.tmp";
    Fd f(::mkostemps(tmp.data(), 4, O_CLOEXEC)); // created owner-only
    if (f.fd < 0) {
        folderRefused = true;
        return errno;
    }
    int err = 0;
    // The file keeps the group it had (its owner is ours, see writeStrings); a group we are
    // not in cannot be given, and the file then has our own.
    if (old && ::fchown(f.fd, uid_t(-1), old->st_gid) != 0) {
        // not a group of ours: the file takes our own
    }
    if (!writeAll(f.fd, content, 0) || ::fchmod(f.fd, mode) != 0 || ::fsync(f.fd) != 0)
        err = errno ? errno : EIO;
    if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) {
        err = errno;
        folderRefused = err == EACCES || err == EPERM;
    }
    if (err != 0)
        ::unlink(tmp.c_str());
    return err;
}

// Rewrites the file where it is: room first, so a full disk fails before a byte changes.
int rewriteInPlace(const std::string& target, const std::string& content, mode_t mode,
                   bool tighten) {
    Fd f(::open(target.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (f.fd < 0)
        return errno;
    struct stat st {};
    if (::fstat(f.fd, &st) != 0)
        return errno;
    if (!S_ISREG(st.st_mode))
        return EINVAL;
    if (tighten && ::fchmod(f.fd, mode) != 0)
        return errno;
    if (!content.empty()) {
        const int room = ::posix_fallocate(f.fd, 0, off_t(content.size()));
        if (room != 0 && room != EOPNOTSUPP && room != EINVAL)
            return room;
    }
    errno = 0;
    if (!writeAll(f.fd, content, 0) || ::ftruncate(f.fd, off_t(content.size())) != 0 ||
        ::fsync(f.fd) != 0)
        return errno ? errno : EIO;
    return 0;
}

} // namespace

namespace testing {
void failReplaceStep(int err) {
    g_failReplace = err;
}
void resetPrivacyNotice() {
    g_privacyNoticed = false;
}
} // namespace testing

std::string readString(const std::string& path, std::string_view section, std::string_view key,
                       std::string_view def, std::size_t maxLen) {
    const Loaded file = load(path);
    bool found = false;
    std::string value;
    if (file.status == Load::Ok)
        value = lookup(file.content, section, key, found);
    if (!found)
        value = std::string(def);
    if (value.size() > maxLen)
        value.resize(maxLen);
    return value;
}

WriteResult writeStrings(const std::string& path, std::string_view section,
                         const std::vector<Entry>& entries) {
    WriteResult result;
    // Through a symbolic link to the file it names, so the link survives the rename.
    std::string target = path;
    if (char* real = ::realpath(path.c_str(), nullptr)) {
        target = real;
        std::free(real);
    }
    const Loaded old = load(target);
    switch (old.status) {
    case Load::Ok:
    case Load::Missing:
        break;
    case Load::Unreadable:
        result.reason = failure(path, "cannot be read, so it was not replaced", old.err);
        return result;
    case Load::NotRegular:
        result.reason = failure(path, "is not a regular file; it was left as it was");
        return result;
    case Load::TooLarge:
        result.reason = failure(path, "is larger than 16 MB, so it is not taken for a settings "
                                      "file; it was left as it was");
        return result;
    }
    const bool existed = old.status == Load::Ok;
    // Rewritten, the file would be ours (a program run as root would take over a person's
    // file, or one a symbolic link of someone else's points at): another user's file is left.
    if (existed && old.st.st_uid != ::geteuid()) {
        result.reason =
            failure(path, "belongs to another user (uid " + std::to_string(old.st.st_uid) +
                              "); it is rewritten only by its owner, so it was "
                              "left as it was");
        return result;
    }
    const std::string content = rewrite(old.content, section, entries);

    bool secret = false;
    for (const Entry& e : entries)
        secret = secret || (e.secret && !singleLine(e.value).empty());
    mode_t mode = existed ? (old.st.st_mode & 07777) : 0600;
    const bool tighten = existed && secret && (mode & 077) != 0;
    if (tighten)
        mode = 0600;

    bool folderRefused = false;
    int err = replaceBeside(target, content, mode, existed ? &old.st : nullptr, folderRefused);
    if (err != 0 && folderRefused && existed)
        err = rewriteInPlace(target, content, mode, tighten);
    if (err != 0) {
        result.reason = failure(path, "could not be written", err);
        return result;
    }
    result.ok = true;
    result.madePrivate = tighten;
    if (tighten && !g_privacyNoticed.exchange(true))
        std::fprintf(stderr,
                     "%s: the file holds a password or key and others could read it; it is now "
                     "readable and writable by its owner only.\n",
                     target.c_str());
    return result;
}

WriteResult writeString(const std::string& path, std::string_view section, std::string_view key,
                        std::string_view value, bool secret) {
    return writeStrings(path, section, {Entry{std::string(key), std::string(value), secret}});
}

} // namespace ProfileCore
