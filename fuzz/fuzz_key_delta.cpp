// Decoding the host's key delta and interleaving it with the person's key, checked against the
// rules written out again here in their plainest form:
// - D is n / 2 rounded to the nearest whole number, an exact half to the even neighbour;
// - the hex text is read two characters at a time (the last alone when n is odd); in each pair
//   spaces, tabs and line feeds are skipped, reading stops at the first other character that is
//   not a hex digit, and no digit gives 0; pair number p (from 1) gives delta character p when
//   p <= D, and the lone last digit is dropped when there is no room for it;
// - the new key takes delta and key characters in turn, the delta first, each starting again
//   when it runs out, until both have been used whole: 2L characters when D <= L, else 2D - 1;
//   an empty delta leaves its turns as spaces.
//
// Input: one byte for the key's length (1 to 64: the step runs only with a key), the key, then
// the hex text.
#include "fuzz_check.h"
#include "link/tcpip.h"

#include <QByteArray>

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdint>

namespace {

QByteArray expectedDelta(const QByteArray& hex) {
    const qsizetype n = hex.size();
    std::fesetround(FE_TONEAREST);
    const auto d = qsizetype(std::nearbyint(double(n) / 2.0)); // ties to even
    QByteArray delta(d, ' ');
    for (qsizetype p = 1; 2 * p - 1 <= n; ++p) {
        const QByteArray pair = hex.mid(2 * p - 2, 2);
        int value = 0;
        for (char c : pair) {
            if (c == ' ' || c == '\t' || c == '\n')
                continue;
            const char lower = char(std::tolower(static_cast<unsigned char>(c)));
            const qsizetype digit = c == '\0' ? -1 : QByteArray("0123456789abcdef").indexOf(lower);
            if (digit < 0)
                break;
            value = 16 * value + int(digit);
        }
        if (p <= d)
            delta[p - 1] = char(value);
    }
    return delta;
}

QByteArray expectedKey(const QByteArray& delta, const QByteArray& key) {
    const qsizetype d = delta.size(), l = key.size();
    const qsizetype n = d <= l ? 2 * l : 2 * d - 1;
    QByteArray out;
    for (qsizetype t = 0; t < n; ++t) {
        const qsizetype round = t / 2;
        if (t % 2 == 0)
            out += d == 0 ? ' ' : delta[round % d];
        else
            out += key[round % l];
    }
    return out;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const auto* text = reinterpret_cast<const char*>(data);
    const qsizetype l = 1 + data[0] % 64;
    if (qsizetype(size) < 1 + l)
        return 0;
    const QByteArray key(text + 1, l);
    const QByteArray hex(text + 1 + l, qsizetype(size) - 1 - l);

    const QByteArray delta = TCPIP::decodeKeyDelta(hex);
    FUZZ_CHECK(delta == expectedDelta(hex));
    const QByteArray newKey = TCPIP::interleaveKey(delta, key);
    FUZZ_CHECK(newKey == expectedKey(delta, key));
    FUZZ_CHECK(newKey.size() >= 2 * key.size()); // the running positions stay inside it
    return 0;
}
