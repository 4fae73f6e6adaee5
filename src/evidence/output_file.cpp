/*
 * Opens the file for a transcript or trace and checks what was opened before touching its
 * contents. The open refuses a final symbolic link and never waits on a FIFO. fstat on the
 * descriptor then decides by file type and owner whether to refuse the file, tighten its mode or
 * empty it. Each failure goes through fail, which closes any descriptor and fills reason with a
 * sentence naming the path.
 */
#include "evidence/output_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace evidence {

namespace {

std::string quoted(const std::string& path) {
    return "\"" + path + "\"";
}

std::string modeText(mode_t m) {
    char text[8];
    // Keeps only the permission, setuid, setgid and sticky bits, so a regular file with st_mode
    // 0100644 prints as "0644".
    std::snprintf(text, sizeof text, "%04o", unsigned(m & 07777));
    return text;
}

int fail(int fd, std::string& reason, std::string text) {
    if (fd >= 0)
        ::close(fd);
    reason = std::move(text);
    return -1;
}

} // namespace

int openOutputFile(const std::string& path, OpenMode mode, std::string& reason,
                   std::string& notice) {
    notice.clear();
    // No O_TRUNC here: a file is emptied only once it is known to be ours. O_NONBLOCK keeps a
    // FIFO from holding the open until a reader comes.
    const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NOFOLLOW | O_NONBLOCK |
                      (mode == OpenMode::Append ? O_APPEND : 0);
    int fd;
    // Retried only when a signal interrupted the open.
    do
        fd = ::open(path.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        const int err = errno;
        if (err == ELOOP)
            return fail(-1, reason,
                        quoted(path) + " is a symbolic link; output files are not written "
                                       "through links (name the file itself)");
        struct stat st {};
        // A FIFO with no reader makes a non-blocking write-only open fail with ENXIO; lstat tells
        // that case apart from other causes of ENXIO.
        if (err == ENXIO && ::lstat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode))
            return fail(-1, reason,
                        quoted(path) + " is a FIFO; output goes to a regular file or \"-\"");
        return fail(-1, reason,
                    "cannot open " + quoted(path) + " for writing: " + std::strerror(err));
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return fail(fd, reason, "cannot examine " + quoted(path) + ": " + std::strerror(errno));
    // A FIFO that already had a reader opens without error, so it is refused here as well.
    if (S_ISFIFO(st.st_mode))
        return fail(fd, reason,
                    quoted(path) + " is a FIFO; output goes to a regular file or \"-\"");
    if (S_ISCHR(st.st_mode)) {
        // A device such as /dev/null or a terminal: nothing there to take over or empty.
    } else if (!S_ISREG(st.st_mode)) {
        return fail(fd, reason,
                    quoted(path) + " is not a regular file; output goes to a regular file or "
                                   "\"-\"");
    } else {
        // Checked on the open descriptor itself, so the file examined is the very one that would
        // be written.
        if (st.st_uid != ::geteuid())
            return fail(fd, reason,
                        quoted(path) + " belongs to another user (uid " +
                            std::to_string(st.st_uid) +
                            "); it is left alone: name a file of your own");
        if (st.st_mode & (S_IRWXG | S_IRWXO)) {
            if (::fchmod(fd, S_IRUSR | S_IWUSR) != 0)
                return fail(fd, reason,
                            "cannot make " + quoted(path) + " private (mode " +
                                modeText(st.st_mode) + "): " + std::strerror(errno));
            notice = quoted(path) + " could be read or written by others (mode " +
                     modeText(st.st_mode) + "); made it 0600 before writing";
        }
        // Truncation comes only after the owner and mode checks, so a refused file keeps its
        // contents.
        if (mode == OpenMode::Truncate && ::ftruncate(fd, 0) != 0)
            return fail(fd, reason, "cannot empty " + quoted(path) + ": " + std::strerror(errno));
    }
    // O_NONBLOCK was needed only for the open; clearing it makes later writes wait on the file or
    // device.
    const int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0)
        ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return fd;
}

} // namespace evidence
