// The stream cipher of the link and the clearing of secrets. Each byte is XORed with two
// neighbouring key bytes at a running position, one position per direction, carried across
// calls for the whole connection. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Protocol {

// XORs each of the n bytes at data with K[pos] ^ K[(pos + 1) mod L], moving pos on by one per
// byte. Encryption and decryption are the same operation. key must not be empty; 0 <= pos < L.
void cryptInPlace(std::string_view key, int32_t& pos, char* data, std::size_t n);

// Overwrites n bytes with zeros in a way the compiler may not drop.
void secureZero(void* data, std::size_t n);
// Zeros the text's bytes (its whole capacity) and empties it.
void secureClear(std::string& text);

// A session key with its two running positions: keyOut for what is sent, keyIn for what is
// received. An empty key leaves text unchanged (the link is in clear). The key stream of one
// key period is laid out at the first long run and kept with the key, so a flood is XORed
// sixteen bytes at a time without recomputing it per read.
class StreamCipher {
public:
    StreamCipher() = default;
    explicit StreamCipher(std::string key) : m_key(std::move(key)) {}
    ~StreamCipher() { clear(); }
    StreamCipher(const StreamCipher&) = default;
    StreamCipher& operator=(const StreamCipher&) = default;
    StreamCipher(StreamCipher&&) = default;
    StreamCipher& operator=(StreamCipher&&) = default;

    bool enabled() const { return !m_key.empty(); }
    const std::string& key() const { return m_key; }
    int32_t keyOut() const { return m_out; }
    int32_t keyIn() const { return m_in; }

    // Replaces the key (the old one is cleared); the positions are kept as they are.
    void setKey(std::string key);
    void setPositions(int32_t keyOut, int32_t keyIn) {
        m_out = keyOut;
        m_in = keyIn;
    }

    // In place, advancing keyOut / keyIn.
    void encrypt(char* data, std::size_t n);
    void decrypt(char* data, std::size_t n);
    std::string encrypted(std::string_view text);
    std::string decrypted(std::string_view text);

    // Zeros the key, empties it and puts both positions back to 0.
    void clear();

private:
    void apply(int32_t& pos, char* data, std::size_t n);

    std::string m_key;
    std::string m_stream; // the key stream from position 0, empty until a long run needs it
    int32_t m_out = 0;
    int32_t m_in = 0;
};

} // namespace Protocol
