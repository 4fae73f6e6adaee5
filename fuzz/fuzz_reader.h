// Reads a fuzz input front to back as small choices; past the end every read gives 0, so a
// short input (even an empty one) takes the first choice everywhere and hand-made seeds stay
// easy to write.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

class FuzzReader {
public:
    FuzzReader(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}

    bool atEnd() const { return m_pos >= m_size; }
    uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
    // A whole number from 0 to n - 1.
    std::size_t pick(std::size_t n) { return n == 0 ? 0 : byte() % n; }
    // A text of up to maxLen bytes: one byte for the length, then the bytes.
    std::string text(std::size_t maxLen) {
        const std::size_t len = pick(maxLen + 1);
        std::string out;
        while (out.size() < len && !atEnd())
            out += char(byte());
        return out;
    }

private:
    const uint8_t* m_data;
    std::size_t m_size;
    std::size_t m_pos = 0;
};
