// The key stream, computed by the link's cipher, and the word-wide XOR.
#include "cli/keystream.h"

#include "protocol/cipher.h"

#include <algorithm>
#include <cstring>

namespace Cli {

KeyStream::~KeyStream() {
    Protocol::secureClear(m_stream);
}

void KeyStream::reset(std::string_view key) {
    Protocol::secureClear(m_stream);
    m_period = key.size();
    m_stream.assign(m_period + kSpan, '\0');
    // The cipher applied to zeros from position 0 is the key stream itself.
    int32_t pos = 0;
    Protocol::cryptInPlace(key, pos, m_stream.data(), m_stream.size());
}

void KeyStream::apply(int32_t& pos, char* data, size_t n) const {
    while (n > 0) {
        const size_t m = std::min(n, kSpan);
        const char* ks = m_stream.data() + pos;
        size_t i = 0;
        for (; i + 8 <= m; i += 8) {
            uint64_t a, b;
            std::memcpy(&a, data + i, 8);
            std::memcpy(&b, ks + i, 8);
            a ^= b;
            std::memcpy(data + i, &a, 8);
        }
        for (; i < m; ++i)
            data[i] = char(data[i] ^ ks[i]);
        pos = int32_t((size_t(pos) + m) % m_period);
        data += m;
        n -= m;
    }
}

} // namespace Cli
