// The session key from the host's key delta: decoding the hex text and interleaving the delta
// with the person's key. Pure functions; reading the key-delta line off the socket is part of
// the handshake.
#include "link/tcpip.h"
#include "util/utils.h"

namespace TCPIP {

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
int readHexPair(const char* p, qsizetype len) {
    int value = 0;
    for (qsizetype i = 0; i < len; ++i) {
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

QByteArray decodeKeyDelta(const QByteArray& hexText) {
    const qsizetype n = hexText.size();
    // D = n / 2 with an exact half going to the even neighbour: for n = 2k + 1 that is k when k
    // is even, which leaves no room for the lone last digit, and k + 1 when k is odd.
    qsizetype d = n / 2;
    if (n % 2 == 1 && d % 2 == 1)
        d += 1;
    QByteArray delta(d, ' ');
    for (qsizetype i = 0; i < n; i += 2) {
        const qsizetype at = i / 2; // 0-based position of this pair in the delta
        if (at >= d)
            break; // the dropped lone digit
        delta[at] = char(readHexPair(hexText.constData() + i, qMin<qsizetype>(2, n - i)));
    }
    return delta;
}

QByteArray interleaveKey(const QByteArray& delta, const QByteArray& key) {
    const qsizetype d = delta.size();
    const qsizetype l = key.size();
    QByteArray out(2 * Utils::maxOf(d, l), ' ');
    qsizetype dPos = 0, kPos = 0, taken = 0;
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
    out.truncate(taken);
    return out;
}

} // namespace TCPIP
