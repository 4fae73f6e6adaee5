/*
 * Escapes host text byte by byte. isSafeTextByte picks the bytes that pass. safeText copies those,
 * writes a backslash as two, and writes every other byte as \xHH in lowercase hex.
 */
#include "protocol/safe_text.h"

namespace Protocol {

bool isSafeTextByte(unsigned char b) {
    if (b >= 0x20 && b < 0x7f)
        return b != '\\';
    return b >= 0xc0 && b != 0xd7 && b != 0xf7;
}

std::string safeText(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto b = static_cast<unsigned char>(c);
        if (isSafeTextByte(b)) {
            out += c;
        } else if (b == '\\') {
            out += "\\\\";
        } else {
            out += "\\x";
            // 0x9b becomes \x9b, high nibble first.
            out += kHex[b >> 4];
            out += kHex[b & 0xf];
        }
    }
    return out;
}

} // namespace Protocol
