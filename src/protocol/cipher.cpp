// The stream cipher and the clearing of secrets.
#include "protocol/cipher.h"

#include <cstdint>
#include <cstring>
#include <string>

namespace Protocol {

namespace {

// Runs shorter than this go byte by byte: laying out the key stream would cost more.
constexpr std::size_t kWideRun = 256;
// How far past one key period a laid-out stream reaches: a run takes up to this many bytes
// from any position below the period as one read, sixteen bytes at a time.
constexpr std::size_t kReachShort = 32;  // laid out for a single run of a few KiB
constexpr std::size_t kReachOnce = 256;  // laid out for a single longer run
constexpr std::size_t kReachKept = 4096; // laid out once and kept with the session key

// Sixteen bytes XORed as one (in a vector register where the processor has them).
typedef std::uint64_t Block __attribute__((vector_size(16)));

void cryptBytes(const unsigned char* k, int32_t len, int32_t& pos, char* data, std::size_t n) {
    int32_t p = pos;
    // Each key byte is loaded once: it is the second of one pair and the first of the next.
    unsigned char cur = k[p];
    for (std::size_t i = 0; i < n; ++i) {
        // Incrementing and comparing is the modulo without a division per byte.
        const int32_t next = p + 1 == len ? 0 : p + 1;
        const unsigned char nextByte = k[next];
        data[i] = char(static_cast<unsigned char>(data[i]) ^ cur ^ nextByte);
        cur = nextByte;
        p = next;
    }
    pos = p;
}

// The key stream K[i] ^ K[i + 1] from position 0, one period of L bytes and `reach` more.
void layStream(std::string_view key, unsigned char* stream, std::size_t reach) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const std::size_t len = key.size();
    std::size_t j = 0;
    for (std::size_t i = 0; i < len + reach; ++i) {
        const std::size_t next = j + 1 == len ? 0 : j + 1;
        stream[i] = k[j] ^ k[next];
        j = next;
    }
}

// XORs n bytes with a laid-out stream from position pos, moving pos on modulo the period.
void xorStream(const unsigned char* stream, std::size_t period, std::size_t reach, int32_t& pos,
               char* data, std::size_t n) {
    std::size_t q = std::size_t(pos);
    while (n > 0) {
        const std::size_t m = n < reach ? n : reach;
        const unsigned char* ks = stream + q;
        std::size_t i = 0;
        for (; i + 16 <= m; i += 16) {
            Block text, mask;
            std::memcpy(&text, data + i, 16);
            std::memcpy(&mask, ks + i, 16);
            text ^= mask;
            std::memcpy(data + i, &text, 16);
        }
        for (; i + 8 <= m; i += 8) {
            std::uint64_t text, mask;
            std::memcpy(&text, data + i, 8);
            std::memcpy(&mask, ks + i, 8);
            text ^= mask;
            std::memcpy(data + i, &text, 8);
        }
        for (; i < m; ++i)
            data[i] = char(static_cast<unsigned char>(data[i]) ^ ks[i]);
        q += m;
        if (q >= period)
            q %= period;
        data += m;
        n -= m;
    }
    pos = int32_t(q);
}

} // namespace

void cryptInPlace(std::string_view key, int32_t& pos, char* data, std::size_t n) {
    if (n < kWideRun) {
        cryptBytes(reinterpret_cast<const unsigned char*>(key.data()), int32_t(key.size()), pos,
                   data, n);
        return;
    }
    // The key stream repeats every L bytes: laid out once for this run with a reach behind it
    // (a short one for a run of a few KiB, where laying out more would cost more than it saves),
    // a long run is XORed sixteen bytes at a time.
    const std::size_t reach = n < 2048 ? kReachShort : kReachOnce;
    const std::size_t span = key.size() + reach;
    // One scratch area per thread, grown to the longest key seen, zeroed after each use.
    thread_local std::string scratch;
    if (scratch.size() < span)
        scratch.resize(span);
    auto* stream = reinterpret_cast<unsigned char*>(scratch.data());
    layStream(key, stream, reach);
    xorStream(stream, key.size(), reach, pos, data, n);
    secureZero(stream, span); // derived from the key: not left behind
}

void secureZero(void* data, std::size_t n) {
    if (n == 0)
        return;
    // Writing through a volatile pointer keeps the stores: the memory is about to be freed or
    // reused, which would otherwise let the compiler drop them.
    auto* p = static_cast<volatile unsigned char*>(data);
    for (std::size_t i = 0; i < n; ++i)
        p[i] = 0;
}

void secureClear(std::string& text) {
    // The whole capacity: a shorter text may have left a longer one's bytes behind it.
    text.resize(text.capacity());
    secureZero(text.data(), text.size());
    text.clear();
}

void StreamCipher::setKey(std::string key) {
    secureClear(m_key);
    secureClear(m_stream);
    m_key = std::move(key);
}

void StreamCipher::apply(int32_t& pos, char* data, std::size_t n) {
    if (m_key.empty() || n == 0)
        return;
    if (m_stream.empty()) {
        if (n < kWideRun) {
            cryptBytes(reinterpret_cast<const unsigned char*>(m_key.data()), int32_t(m_key.size()),
                       pos, data, n);
            return;
        }
        m_stream.resize(m_key.size() + kReachKept);
        layStream(m_key, reinterpret_cast<unsigned char*>(m_stream.data()), kReachKept);
    }
    xorStream(reinterpret_cast<const unsigned char*>(m_stream.data()), m_key.size(), kReachKept,
              pos, data, n);
}

void StreamCipher::encrypt(char* data, std::size_t n) {
    apply(m_out, data, n);
}

void StreamCipher::decrypt(char* data, std::size_t n) {
    apply(m_in, data, n);
}

std::string StreamCipher::encrypted(std::string_view text) {
    std::string out(text);
    encrypt(out.data(), out.size());
    return out;
}

std::string StreamCipher::decrypted(std::string_view text) {
    std::string out(text);
    decrypt(out.data(), out.size());
    return out;
}

void StreamCipher::clear() {
    secureClear(m_key);
    secureClear(m_stream);
    m_out = 0;
    m_in = 0;
}

} // namespace Protocol
