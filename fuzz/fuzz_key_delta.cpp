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
#include "protocol/key_delta.h"

#include <cctype>
#include <cfenv>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

std::string expectedDelta(std::string_view hex) {
    const std::size_t n = hex.size();
    std::fesetround(FE_TONEAREST);
    const auto d = std::size_t(std::nearbyint(double(n) / 2.0)); // ties to even
    std::string delta(d, ' ');
    for (std::size_t p = 1; 2 * p - 1 <= n; ++p) {
        const std::string_view pair = hex.substr(2 * p - 2, 2);
        int value = 0;
        for (char c : pair) {
            if (c == ' ' || c == '\t' || c == '\n')
                continue;
            const char lower = char(std::tolower(static_cast<unsigned char>(c)));
            const std::size_t digit = c == '\0' ? std::string_view::npos
                                                : std::string_view("0123456789abcdef").find(lower);
            if (digit == std::string_view::npos)
                break;
            value = 16 * value + int(digit);
        }
        if (p <= d)
            delta[p - 1] = char(value);
    }
    return delta;
}

std::string expectedKey(std::string_view delta, std::string_view key) {
    const std::size_t d = delta.size(), l = key.size();
    const std::size_t n = d <= l ? 2 * l : 2 * d - 1;
    std::string out;
    for (std::size_t t = 0; t < n; ++t) {
        const std::size_t round = t / 2;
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
    const std::size_t l = 1 + data[0] % 64;
    if (size < 1 + l)
        return 0;
    const std::string_view key(text + 1, l);
    const std::string_view hex(text + 1 + l, size - 1 - l);

    const std::string delta = Protocol::decodeKeyDelta(hex);
    FUZZ_CHECK(delta == expectedDelta(hex));
    const std::string newKey = Protocol::interleaveKey(delta, key);
    FUZZ_CHECK(newKey == expectedKey(delta, key));
    FUZZ_CHECK(newKey.size() >= 2 * key.size()); // the running positions stay inside it
    return 0;
}
