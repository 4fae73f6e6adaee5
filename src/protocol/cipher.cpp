// The stream cipher and the clearing of secrets.
#include "protocol/cipher.h"

#include <cstring>

namespace Protocol {

void cryptInPlace(std::string_view key, int32_t& pos, char* data, std::size_t n) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.data());
    const auto len = int32_t(key.size());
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
