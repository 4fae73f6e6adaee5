// Line ends for the host: Enter sends CR, so text read as lines (a pipe, a file) goes with each
// LF and each CR LF as one CR. Works on a stream cut into chunks anywhere: a CR at the end of
// one chunk and an LF at the start of the next are one line end.
#pragma once

#include <cstddef>

namespace Protocol {

class LineEndsToCr {
public:
    // Converts n bytes in place and returns how many remain (an LF after a CR is dropped).
    std::size_t convert(char* data, std::size_t n);

private:
    bool m_afterCr = false;
};

} // namespace Protocol
