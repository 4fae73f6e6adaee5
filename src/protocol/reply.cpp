// Judging the host's replies during the login.
#include "protocol/reply.h"

namespace Protocol {

namespace {
// ASCII-only uppercasing with no locale: bytes outside a-z, including 8-bit ones, come back
// unchanged.
char upper(char c) {
    return c >= 'a' && c <= 'z' ? char(c - 'a' + 'A') : c;
}
std::string unexpected(std::string_view line) {
    return std::string(unexpectedResponseText) + std::string(line);
}
} // namespace

const std::string_view loginTimedOutText = "Login Timed Out.";
const std::string_view unexpectedResponseText = "Unexpected Response: ";

bool hasJunk(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        // Through unsigned char, bytes from 0x80 up compare as 128 to 255, fall outside every
        // accepted range and count as junk.
        const bool accepted = (c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') ||
                              (c >= 'a' && c <= 'z') || c == '-' || c == '_' || c == ' ' ||
                              c == '\t';
        if (!accepted)
            return true;
    }
    // Empty text holds no junk, so an empty decrypting buffer never ends the wait.
    return false;
}

std::string_view cutAtCr(std::string_view text) {
    const std::size_t cr = text.find('\r');
    return cr == std::string_view::npos ? text : text.substr(0, cr);
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (std::size_t i = 0; i < prefix.size(); ++i)
        if (upper(text[i]) != upper(prefix[i]))
            return false;
    return true;
}

std::string_view stripSpaces(std::string_view text) {
    std::size_t b = 0, e = text.size();
    while (b < e && text[b] == ' ')
        ++b;
    // Stopping at b makes an all-space text come back empty.
    while (e > b && text[e - 1] == ' ')
        --e;
    return text.substr(b, e - b);
}

// Empty text or any non-digit gives 0, and so does "0" itself. The cap is checked after each
// digit, so "70000" fails on its fifth digit long before int32_t could overflow. "080" gives 80.
int32_t parsePort(std::string_view text) {
    if (text.empty())
        return 0;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9')
            return 0;
        value = value * 10 + (c - '0');
        if (value > 65535)
            return 0;
    }
    return value;
}

bool ReplyBuffer::add(std::string_view chunk) {
    // Past replyCap the rest of a chunk is dropped, and add still reports whether the text held so
    // far ends the wait.
    m_text.append(chunk.substr(0, room()));
    return complete();
}

bool ReplyBuffer::complete() const {
    // Encrypted text can hold a CR only after decrypting; a reply decrypted with the wrong key
    // turns to junk at once, so junk ends the wait too (CR is junk).
    return m_decrypting ? hasJunk(m_text) : m_text.find('\r') != std::string::npos;
}

void ReplyBuffer::clear() {
    m_text.clear();
}

Judgement judgeReply(std::string_view buffer) {
    const std::size_t cr = buffer.find('\r');
    if (cr == std::string_view::npos)
        return {Verdict::NoLine, std::string(buffer), std::string(loginTimedOutText)};
    std::string line(buffer.substr(0, cr));
    // Matching ignores case, so "fail: bad password\r" and "Success\r" both match. A line matching
    // neither becomes Unexpected.
    if (startsWithNoCase(line, "FAIL"))
        return {Verdict::Fail, line, line};
    if (!startsWithNoCase(line, "SUCCESS"))
        return {Verdict::Unexpected, line, unexpected(line)};
    return {Verdict::Success, line, line};
}

KeyDeltaJudgement judgeKeyDelta(std::string_view buffer) {
    // A wait that ran out, or stopped at junk, leaves the reply whole.
    const std::string_view line = cutAtCr(buffer);
    if (!startsWithNoCase(line, keyDeltaWord))
        return {false, {}, unexpected(line)};
    // For example, "KEYDELTA  ab12 \r" gives hexText "ab12". Only the word is checked here, not
    // what follows it.
    return {true, std::string(stripSpaces(line.substr(keyDeltaWord.size()))), {}};
}

} // namespace Protocol
