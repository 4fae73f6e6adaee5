#include "evidence/sink.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

namespace evidence {

namespace {

// How long a write may wait for a non-blocking descriptor to take bytes before it counts as
// failed.
constexpr int kStallMs = 2000;

// Holds SIGPIPE back while writing to a pipe or socket, so that a reader that went away gives
// EPIPE instead of ending the program; a SIGPIPE raised meanwhile is taken off again.
class PipeSignalGuard {
public:
    explicit PipeSignalGuard(bool active) : active_(active) {
        if (!active_)
            return;
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        sigset_t pending;
        sigpending(&pending);
        wasPending_ = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &old_);
    }
    ~PipeSignalGuard() {
        if (!active_)
            return;
        if (!wasPending_) {
            sigset_t pipeOnly;
            sigemptyset(&pipeOnly);
            sigaddset(&pipeOnly, SIGPIPE);
            const timespec zero{0, 0};
            while (sigtimedwait(&pipeOnly, nullptr, &zero) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &old_, nullptr);
    }

private:
    bool active_;
    bool wasPending_ = false;
    sigset_t old_{};
};

bool isPipeLike(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

} // namespace

Sink::Sink() {
    buf_.reserve(kBufferBound);
}

Sink::~Sink() {
    close();
}

bool Sink::open(const std::string& path, OpenMode mode, std::string& reason) {
    close();
    if (path.empty()) {
        reason = "no file name given";
        return false;
    }
    if (path == "-") {
        attach(STDERR_FILENO, "standard error");
        return true;
    }
    const int flags =
        O_WRONLY | O_CREAT | O_CLOEXEC | O_NOCTTY | (mode == OpenMode::Append ? O_APPEND : O_TRUNC);
    int fd;
    do
        fd = ::open(path.c_str(), flags, 0600);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        reason = "cannot open \"" + path + "\" for writing: " + std::strerror(errno);
        return false;
    }
    fd_ = fd;
    ownsFd_ = true;
    pipeLike_ = isPipeLike(fd);
    failed_ = false;
    error_.clear();
    name_ = path;
    return true;
}

void Sink::attach(int fd, std::string name) {
    close();
    fd_ = fd;
    ownsFd_ = false;
    pipeLike_ = isPipeLike(fd);
    failed_ = false;
    error_.clear();
    name_ = std::move(name);
}

void Sink::close() {
    if (fd_ < 0)
        return;
    flush();
    if (ownsFd_ && ::close(fd_) != 0 && errno != EINTR && !failed_)
        fail("cannot write to", errno);
    fd_ = -1;
    ownsFd_ = false;
    buf_.clear();
}

void Sink::put(std::string_view bytes) {
    if (buf_.size() + bytes.size() > kBufferBound) {
        flush();
        if (bytes.size() > kBufferBound) {
            if (fd_ >= 0 && !failed_)
                writeAll(bytes.data(), bytes.size());
            return;
        }
    }
    buf_.append(bytes);
}

void Sink::flush() {
    if (!buf_.empty() && fd_ >= 0 && !failed_)
        writeAll(buf_.data(), buf_.size());
    buf_.clear();
}

bool Sink::writeAll(const char* data, std::size_t size) {
    PipeSignalGuard guard(pipeLike_);
    while (size > 0) {
        const ssize_t n = ::write(fd_, data, size);
        if (n > 0) {
            data += n;
            size -= std::size_t(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd p{fd_, POLLOUT, 0};
            if (poll(&p, 1, kStallMs) > 0)
                continue;
            fail("cannot write to", EAGAIN);
            return false;
        }
        fail("cannot write to", n < 0 ? errno : EIO);
        return false;
    }
    return true;
}

void Sink::fail(const std::string& what, int err) {
    if (failed_)
        return;
    failed_ = true;
    buf_.clear();
    error_ = what + " " + (ownsFd_ ? "\"" + name_ + "\"" : name_) + ": " + std::strerror(err);
    if (onError_)
        onError_(error_);
}

} // namespace evidence
