// The session transcript: what the host sent, as text, each line stamped with the local time to
// the millisecond:
//
//   [2026-12-13 04:50:01.123] Welcome to the host
//   [2026-12-13 04:50:01.125] login: alice
//   [2026-12-13 04:50:03.480] $ ls
//
// ("alice" is the host's echo of the typed name: it continues the prompt's line.)
// Feed it the decrypted host bytes in whatever chunks they arrive. A stamp is written when a
// line starts, with the time its first byte arrived; bytes that continue the current line (the
// echo of a typed key) are appended without a new stamp. Line ends become LF, read as a
// terminal reads them: LF ends the line; CR ends it too when text precedes it on the line (so
// text overwritten after a CR, such as a progress counter, is kept as a line of its own), and an
// LF after it (also in a later chunk, also after more CRs) belongs to that same line end; a CR at
// the start of a line is dropped, since the cursor is already there. So CR LF, LF CR, CR CR LF
// and LF are each one line end, and "text\r\n\r\n" is a line of text and an empty line. Every
// other byte is written as it came, including backspace, BEL, TAB, NUL, escape sequences and
// bytes from 128 up (8-bit text, Latin-1 as in the window), so that `cat` replays the session and
// `col -b` or `less -R` clean it up. An empty line gets its stamp too. Closing in the middle of
// a line ends it with LF, so the file always ends with a complete line.
//
// Each write() call goes to the file before it returns. Memory stays bounded whatever the
// chunk size.
#pragma once

#include "evidence/clock.h"
#include "evidence/sink.h"

#include <string>
#include <string_view>

namespace evidence {

class TranscriptWriter {
public:
    // `clock` gives the wall-clock time (defaults to the system clock); stamps show it as local
    // time.
    explicit TranscriptWriter(WallClock clock = {});
    ~TranscriptWriter() { close(); }
    TranscriptWriter(const TranscriptWriter&) = delete;
    TranscriptWriter& operator=(const TranscriptWriter&) = delete;

    // Starts a transcript in `path` ("-" for standard error). Returns false with `reason` set
    // when the file cannot be opened; what was open before is closed either way.
    bool open(const std::string& path, std::string& reason, OpenMode mode = OpenMode::Truncate);
    // Writes to a descriptor the caller keeps open.
    void attach(int fd, std::string name);
    void close();

    // Appends a chunk of decrypted host text.
    void write(std::string_view hostBytes);

    bool isOpen() const { return sink_.isOpen(); }
    // A write error happened (reported once to the handler); later text is dropped.
    bool failed() const { return sink_.failed(); }
    const std::string& error() const { return sink_.error(); }
    // Set by open() when the file's mode was changed (see output_file.h); tell the user.
    const std::string& notice() const { return sink_.notice(); }
    void setErrorHandler(Sink::ErrorHandler handler) { sink_.setErrorHandler(std::move(handler)); }

private:
    void startLine();

    WallClock clock_;
    Sink sink_;
    LocalStamp localStamp_;
    char stamp_[32] = {};
    int stampLen_ = 0;
    bool atLineStart_ = true;
    bool afterCr_ = false;
};

} // namespace evidence
