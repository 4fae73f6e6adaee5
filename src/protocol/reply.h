// Judging the host's replies during the login: the reply buffer with its cap and end-of-wait
// tests, and the verdict on a reply line, for the login core. Standard library only.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace Protocol {

// A reply buffer stops growing here: a host that floods the login cannot grow memory.
constexpr std::size_t replyCap = 32767;
// Each reply gets this many polls of the socket, this far apart: about 7 seconds.
constexpr int replyPolls = 70;
constexpr uint32_t pollGapMs = 100;
constexpr uint32_t replyLimitMs = uint32_t(replyPolls) * pollGapMs;
// How long a connection attempt may run.
constexpr uint32_t connectLimitMs = 30000;

// True when the text holds a character other than 0-9, A-Z, a-z, '-', '_', space or tab.
bool hasJunk(std::string_view text);
// The text before the first CR; the whole text when there is none.
std::string_view cutAtCr(std::string_view text);
// True when text begins with prefix, letters compared without regard to case.
bool startsWithNoCase(std::string_view text, std::string_view prefix);
// Spaces (only) removed from both ends.
std::string_view stripSpaces(std::string_view text);
// The port as typed: a whole number from 1 to 65535, digits only. 0 when it is not one.
int32_t parsePort(std::string_view text);

// The text gathered for one reply. Each add() is one read of the socket.
class ReplyBuffer {
public:
    // decrypting: the reply comes under the cipher; the wait then ends at any character
    // hasJunk rejects (CR among them), otherwise at a CR.
    explicit ReplyBuffer(bool decrypting = false) : m_decrypting(decrypting) {}

    bool decrypting() const { return m_decrypting; }
    // How many more bytes the buffer takes (a read should ask for no more).
    std::size_t room() const { return replyCap - m_text.size(); }
    // Appends one read (already decrypted when decrypting); true when the wait ends here.
    bool add(std::string_view chunk);
    // True when the text gathered ends the wait.
    bool complete() const;
    const std::string& text() const { return m_text; }
    void clear();

private:
    std::string m_text;
    bool m_decrypting = false;
};

// What the login makes of a reply.
enum class Verdict {
    Success,    // a line starting with SUCCESS
    Fail,       // a line starting with FAIL: the line is the message
    Unexpected, // any other line: "Unexpected Response: <line>"
    NoLine,     // no CR yet: "Login Timed Out."
};

struct Judgement {
    Verdict verdict;
    std::string line;    // the text before the CR
    std::string message; // what is shown: the line on success and FAIL, else the failure text
};

// Judges a service or login reply buffer.
Judgement judgeReply(std::string_view buffer);

// The word that starts the host's key-delta line, before the hex text.
constexpr std::string_view keyDeltaWord = "KEYDELTA";
// The window's message for a reply that did not come complete in time, and the start of its
// message for a reply it cannot read.
extern const std::string_view loginTimedOutText;
extern const std::string_view unexpectedResponseText;

// Judges a key-delta reply buffer: ok with the hex text (spaces stripped) when the line starts
// with KEYDELTA; otherwise message holds "Unexpected Response: <line>".
struct KeyDeltaJudgement {
    bool ok;
    std::string hexText;
    std::string message;
};
KeyDeltaJudgement judgeKeyDelta(std::string_view buffer);

} // namespace Protocol
