#include "evidence/sink.h"

#include "evidence/output_file.h"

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

// A regular file's written bytes are handed to the disk in steps of this size, so that the
// system's cache of unwritten bytes stays small: a long flood of text into a transcript is
// otherwise held back in large pauses once that cache is full.
constexpr long long kWritebackStep = 8LL * 1024 * 1024;

bool isRegular(int fd) {
    struct stat st {};
    return fstat(fd, &st) == 0 && S_ISREG(st.st_mode);
}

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
    notice_.clear();
    if (path.empty()) {
        reason = "no file name given";
        return false;
    }
    if (path == "-") {
        attach(STDERR_FILENO, "standard error");
        return true;
    }
    const int fd = openOutputFile(path, mode, reason, notice_);
    if (fd < 0)
        return false;
    fd_ = fd;
    ownsFd_ = true;
    pipeLike_ = isPipeLike(fd);
    regular_ = isRegular(fd);
    written_ = 0;
    handedOver_ = 0;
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
    regular_ = false;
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
            startWriteback(std::size_t(n));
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

void Sink::startWriteback(std::size_t written) {
    if (!regular_)
        return;
    written_ += static_cast<long long>(written);
    if (written_ - handedOver_ < kWritebackStep)
        return;
    // Starts the disk writes without waiting for them; in append mode the offsets are the
    // file's own, so the range is taken from where the file now ends.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    if (end >= 0)
        ::sync_file_range(fd_, end - (written_ - handedOver_), written_ - handedOver_,
                          SYNC_FILE_RANGE_WRITE);
    handedOver_ = written_;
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
