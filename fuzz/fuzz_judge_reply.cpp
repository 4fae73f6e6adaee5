// Judging the host's replies, checked against the rules written out again here in their
// plainest form:
// - a reply ends at its first CR; without one there is no line ("Login Timed Out.");
// - a line starting with FAIL (any case) is a refusal shown as it came, one starting with
//   SUCCESS (any case) a grant shown as it came, any other line "Unexpected Response: " and the
//   line;
// - a key-delta reply is the text before the first CR (or all of it); it must start with
//   KEYDELTA (any case), and its hex text is the rest with the spaces at both ends removed;
// - a reply buffer holds at most replyCap bytes; in clear its wait ends at a CR, decrypted at
//   the first byte outside 0-9, A-Z, a-z, '-', '_', space and tab.
//
// Input: one byte (bit 0: the buffer is decrypted), then the reads, split at each 0xfe byte.
#include "fuzz_check.h"
#include "protocol/reply.h"

#include <cctype>
#include <cstdint>
#include <string>
#include <string_view>

namespace {

bool junk(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (!(std::isalnum(c) && c < 128) && c != '-' && c != '_' && c != ' ' && c != '\t')
            return true;
    }
    return false;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1)
        return 0;
    const bool decrypting = data[0] & 1;
    const std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);

    // The reads into one reply buffer, as a login gathers them.
    Protocol::ReplyBuffer buffer(decrypting);
    std::string all;
    bool ended = false;
    for (std::size_t at = 0; at <= input.size() && !ended;) {
        std::size_t end = input.find('\xfe', at);
        if (end == std::string_view::npos)
            end = input.size();
        const std::string_view read = input.substr(at, end - at);
        FUZZ_CHECK(buffer.room() == Protocol::replyCap - all.size());
        ended = buffer.add(read);
        all += read.substr(0, Protocol::replyCap - all.size());
        FUZZ_CHECK(buffer.text() == all);
        FUZZ_CHECK(ended == (decrypting ? junk(all) : all.find('\r') != std::string::npos));
        FUZZ_CHECK(ended == buffer.complete());
        at = end + 1;
    }
    FUZZ_CHECK(Protocol::hasJunk(all) == junk(all));

    // The verdict on what was gathered.
    const std::size_t cr = all.find('\r');
    const std::string line = all.substr(0, cr);
    const Protocol::Judgement j = Protocol::judgeReply(all);
    if (cr == std::string::npos) {
        FUZZ_CHECK(j.verdict == Protocol::Verdict::NoLine);
        FUZZ_CHECK(j.message == "Login Timed Out.");
    } else if (startsNoCase(line, "FAIL")) {
        FUZZ_CHECK(j.verdict == Protocol::Verdict::Fail);
        FUZZ_CHECK(j.message == line);
    } else if (startsNoCase(line, "SUCCESS")) {
        FUZZ_CHECK(j.verdict == Protocol::Verdict::Success);
        FUZZ_CHECK(j.message == line);
    } else {
        FUZZ_CHECK(j.verdict == Protocol::Verdict::Unexpected);
        FUZZ_CHECK(j.message == "Unexpected Response: " + line);
    }
    if (j.verdict != Protocol::Verdict::NoLine)
        FUZZ_CHECK(j.line == line);

    const Protocol::KeyDeltaJudgement k = Protocol::judgeKeyDelta(all);
    FUZZ_CHECK(k.ok == startsNoCase(line, "KEYDELTA"));
    if (k.ok) {
        std::string hex = line.substr(8);
        while (!hex.empty() && hex.front() == ' ')
            hex.erase(0, 1);
        while (!hex.empty() && hex.back() == ' ')
            hex.pop_back();
        FUZZ_CHECK(k.hexText == hex);
    } else {
        FUZZ_CHECK(k.message == "Unexpected Response: " + line);
    }
    return 0;
}
