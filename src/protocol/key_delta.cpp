// Decoding the key delta and interleaving it with the person's key.
#include "protocol/key_delta.h"

#include <algorithm>

namespace Protocol {

namespace {

int hexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Reads up to `len` characters as one hex number: spaces, tabs and line feeds are skipped, the
// first other character that is not a hex digit ends the number, no digit at all gives 0.
int readHexPair(const char* p, std::size_t len) {
    int value = 0;
    for (std::size_t i = 0; i < len; ++i) {
        const char c = p[i];
        if (c == ' ' || c == '\t' || c == '\n')
            continue;
        const int d = hexDigit(c);
        if (d < 0)
            break;
        value = value * 16 + d;
    }
    return value;
}

} // namespace

std::string decodeKeyDelta(std::string_view hexText) {
    const std::size_t n = hexText.size();
    // D = n / 2 with an exact half going to the even neighbour: for n = 2k + 1 that is k when k
    // is even, which leaves no room for the lone last digit, and k + 1 when k is odd.
    std::size_t d = n / 2;
    if (n % 2 == 1 && d % 2 == 1)
        d += 1;
    std::string delta(d, ' ');
    for (std::size_t at = 0; at < d; ++at) {
        const std::size_t i = 2 * at;
        delta[at] = char(readHexPair(hexText.data() + i, std::min<std::size_t>(2, n - i)));
    }
    return delta;
}

std::string interleaveKey(std::string_view delta, std::string_view key) {
    const std::size_t d = delta.size();
    const std::size_t l = key.size();
    std::string out(2 * std::max(d, l), ' ');
    std::size_t dPos = 0, kPos = 0, taken = 0;
    bool dWrapped = false, kWrapped = false;
    bool deltaTurn = true; // the delta goes first, then they alternate
    while (!dWrapped || !kWrapped) {
        if (deltaTurn) {
            if (dPos < d) // an empty delta leaves its positions as spaces
                out[taken] = delta[dPos];
            if (++dPos >= d) {
                dPos = 0;
                dWrapped = true;
            }
        } else {
            out[taken] = key[kPos];
            if (++kPos >= l) {
                kPos = 0;
                kWrapped = true;
            }
        }
        ++taken;
        deltaTurn = !deltaTurn;
    }
    out.resize(taken);
    return out;
}

} // namespace Protocol
