/*
 * Turns each LF, and each CR LF, into one CR in place, remembering across chunks whether the last
 * byte seen was a CR.
 */
#include "protocol/line_ends.h"

namespace Protocol {

std::size_t LineEndsToCr::convert(char* data, std::size_t n) {
    std::size_t out = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const char c = data[i];
        if (c == '\n' && m_afterCr) {
            m_afterCr = false; // CR LF: the CR went already
            continue;
        }
        m_afterCr = c == '\r';
        data[out++] = c == '\n' ? '\r' : c;
    }
    return out;
}

} // namespace Protocol
