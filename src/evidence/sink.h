// An output file for transcripts and wire traces: a path, or "-" for standard error.
//
// Plain C++ and POSIX, no Qt, so that programs without a window can use it. Files are opened
// as output_file.h says: never through a symbolic link, never a FIFO, never another user's
// file, created 0600 (they may hold what the host sent, or secrets). Bytes collect in a buffer of
// at most kBufferBound bytes and go out at each flush(); the writers flush once per chunk or line
// so that the file can be followed live (tail -f). The first failed write is reported once, through
// the error handler and error(); everything after it is dropped, so a full disk or a closed pipe
// costs neither memory nor a crash (SIGPIPE is held back while writing to a pipe or socket).
// One thread at a time.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace evidence {

enum class OpenMode { Truncate, Append };

class Sink {
public:
    static constexpr std::size_t kBufferBound = 64 * 1024;
    using ErrorHandler = std::function<void(const std::string& message)>;

    Sink();
    ~Sink();
    Sink(const Sink&) = delete;
    Sink& operator=(const Sink&) = delete;

    // Opens `path` ("-" is standard error), closing what was open. On failure returns false and
    // sets `reason` to a sentence naming the path and the cause. notice() then holds a sentence
    // for the user when opening changed something they should know of (empty otherwise).
    bool open(const std::string& path, OpenMode mode, std::string& reason);
    const std::string& notice() const { return notice_; }
    // Writes to a descriptor the caller keeps (it is not closed). `name` appears in messages.
    void attach(int fd, std::string name);
    // Flushes and closes; a close error is reported like a write error.
    void close();

    bool isOpen() const { return fd_ >= 0; }
    bool failed() const { return failed_; }
    const std::string& error() const { return error_; }
    const std::string& name() const { return name_; }
    void setErrorHandler(ErrorHandler handler) { onError_ = std::move(handler); }

    void put(std::string_view bytes);
    void put(char c) {
        if (buf_.size() >= kBufferBound)
            flush();
        buf_.push_back(c);
    }
    void flush();

private:
    bool writeAll(const char* data, std::size_t size);
    void fail(const std::string& what, int err);

    void startWriteback(std::size_t written);

    int fd_ = -1;
    bool ownsFd_ = false;
    bool regular_ = false;     // a regular file: its cache is handed to the disk as it grows
    long long written_ = 0;    // bytes written to it so far
    long long handedOver_ = 0; // bytes already handed to the disk
    bool pipeLike_ = false;
    bool failed_ = false;
    std::string name_;
    std::string error_;
    std::string notice_;
    std::string buf_;
    ErrorHandler onError_;
};

} // namespace evidence
