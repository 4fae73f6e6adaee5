// Bulk decryption of the session's traffic. The link cipher XORs byte i with a key-stream byte
// that depends only on the running position, so the stream for one period of the key is
// computed once, by the cipher itself applied to zero bytes, and each read is then XORed with
// it eight bytes at a time instead of stepping through the key byte by byte.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Cli {

class KeyStream {
public:
    // How many bytes one apply() pass covers; longer texts take several passes.
    static constexpr size_t kSpan = 64 * 1024;

    KeyStream() = default;
    ~KeyStream();
    KeyStream(const KeyStream&) = delete;
    KeyStream& operator=(const KeyStream&) = delete;

    // Computes the stream for `key` (not empty): one key period plus kSpan bytes.
    void reset(std::string_view key);
    bool ready() const { return m_period > 0; }
    // XORs n bytes with the stream from position pos (0 <= pos < key length), moving pos on by
    // n modulo the key length: the same result as the cipher's own operation.
    void apply(int32_t& pos, char* data, size_t n) const;

private:
    std::string m_stream;
    size_t m_period = 0;
};

} // namespace Cli
