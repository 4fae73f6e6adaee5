// The stream cipher and the clearing of secrets.
#include "protocol/cipher.h"

#include <cstdint>
#include <cstring>
#include <memory>

namespace Protocol {

namespace {

// Runs shorter than this go byte by byte: laying out the key stream would cost more.
constexpr std::size_t kWideRun = 256;
// Bytes XORed per step of the wide loop.
constexpr std::size_t kStep = 32;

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

} // namespace

void cryptInPlace(std::string_view key, int32_t& pos, char* data, std::size_t n) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto len = int32_t(key.size());
    if (n < kWideRun) {
        cryptBytes(k, len, pos, data, n);
        return;
    }
    // The key stream K[i] ^ K[i + 1] repeats every L bytes. Laid out once with its first kStep
    // bytes again behind it, the kStep bytes from any position below L are one read, and a
    // long run is XORed a word at a time.
    const std::size_t span = std::size_t(len) + kStep;
    unsigned char local[1024];
    std::unique_ptr<unsigned char[]> heap;
    unsigned char* stream = local;
    if (span > sizeof local) {
        heap = std::make_unique<unsigned char[]>(span);
        stream = heap.get();
    }
    for (std::size_t i = 0; i < span; ++i)
        stream[i] = k[i % std::size_t(len)] ^ k[(i + 1) % std::size_t(len)];
    std::size_t q = std::size_t(pos);
    std::size_t i = 0;
    for (; i + kStep <= n; i += kStep) {
        for (std::size_t w = 0; w < kStep; w += 8) {
            std::uint64_t text, mask;
            std::memcpy(&text, data + i + w, 8);
            std::memcpy(&mask, stream + q + w, 8);
            text ^= mask;
            std::memcpy(data + i + w, &text, 8);
        }
        q += kStep;
        if (q >= std::size_t(len))
            q %= std::size_t(len);
    }
    secureZero(stream, span); // derived from the key: not left behind
    pos = int32_t(q);
    cryptBytes(k, len, pos, data + i, n - i);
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
    m_key = std::move(key);
}

void StreamCipher::encrypt(char* data, std::size_t n) {
    if (!m_key.empty() && n > 0)
        cryptInPlace(m_key, m_out, data, n);
}

void StreamCipher::decrypt(char* data, std::size_t n) {
    if (!m_key.empty() && n > 0)
        cryptInPlace(m_key, m_in, data, n);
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
    m_out = 0;
    m_in = 0;
}

} // namespace Protocol
