#include "evidence/transcript.h"

#include <algorithm>
#include <cstring>

namespace evidence {

TranscriptWriter::TranscriptWriter(WallClock clock)
    : clock_(clock ? std::move(clock) : WallClock(systemWallMs)) {}

bool TranscriptWriter::open(const std::string& path, std::string& reason, OpenMode mode) {
    close();
    return sink_.open(path, mode, reason);
}

void TranscriptWriter::attach(int fd, std::string name) {
    close();
    sink_.attach(fd, std::move(name));
}

void TranscriptWriter::close() {
    if (sink_.isOpen() && !atLineStart_)
        sink_.put('\n');
    sink_.close();
    atLineStart_ = true;
    afterCr_ = false;
}

void TranscriptWriter::startLine() {
    if (stampLen_ == 0) {
        // All lines that start in one chunk arrived at the same moment.
        stamp_[0] = '[';
        const int n = localStamp_.format(clock_(), stamp_ + 1);
        stamp_[n + 1] = ']';
        stamp_[n + 2] = ' ';
        stampLen_ = n + 3;
    }
    sink_.put(std::string_view(stamp_, std::size_t(stampLen_)));
    atLineStart_ = false;
}

void TranscriptWriter::write(std::string_view hostBytes) {
    if (!sink_.isOpen() || sink_.failed())
        return;
    if (hostBytes.empty())
        return;
    stampLen_ = 0;
    const char* p = hostBytes.data();
    const char* const end = p + hostBytes.size();
    // The next CR and the next LF, each found with memchr and looked for again only once the
    // text has passed it: every byte is scanned once for each, however the two mix.
    auto next = [end](const char* from, char c) {
        const void* at = std::memchr(from, c, std::size_t(end - from));
        return at ? static_cast<const char*>(at) : end;
    };
    const char* cr = next(p, '\r');
    const char* lf = next(p, '\n');
    while (p < end) {
        if (cr < p)
            cr = next(p, '\r');
        if (lf < p)
            lf = next(p, '\n');
        const char* q = std::min(cr, lf);
        if (q != p) {
            if (atLineStart_)
                startLine();
            sink_.put(std::string_view(p, std::size_t(q - p)));
            afterCr_ = false;
        }
        if (q == end)
            break;
        if (*q == '\r') {
            // A CR at the start of a line does nothing (the cursor is already there); anywhere
            // else it ends the line, and an LF right after it belongs to the same line end.
            if (!atLineStart_) {
                sink_.put('\n');
                atLineStart_ = true;
                afterCr_ = true;
            }
        } else if (afterCr_) {
            afterCr_ = false;
        } else {
            if (atLineStart_)
                startLine();
            sink_.put('\n');
            atLineStart_ = true;
        }
        p = q + 1;
    }
    sink_.flush();
}

} // namespace evidence
