// The decoding of a relayed handshake, a byte at a time where a line end changes the key.
#include "cli/proxy_decode.h"

#include "protocol/key_delta.h"
#include "protocol/reply.h"

#include <utility>

namespace Cli {

namespace {

// How much of a line is kept for judging: a longer one is judged by its start.
constexpr std::size_t kLineKeep = 512;

// A line is kept only up to 512 bytes; the rest is dropped, but the CR that ends it is still seen
// by the callers.
void keep(std::string& line, char c) {
    if (line.size() < kLineKeep)
        line += c;
}

std::string printable(std::string_view text) {
    std::string out;
    for (const char c : text)
        out += static_cast<unsigned char>(c) < 0x20 ? '?' : c;
    return out;
}

} // namespace

ProxyDecoder::ProxyDecoder(std::string key) : m_key(std::move(key)) {
    // The cipher starts under the service key; fromHost and fromClient consult enabled() before
    // using it.
    m_cipher.setKey(m_key);
}

ProxyDecoder::~ProxyDecoder() {
    // Both strings can hold secret text, the key and a partial login line, so they are cleared
    // before being freed.
    Protocol::secureClear(m_key);
    Protocol::secureClear(m_clientLine);
}

std::vector<std::string> ProxyDecoder::takeNotes() {
    // The notes are handed over and the list left empty, so each note is returned exactly once.
    return std::exchange(m_notes, {});
}

DecodedChunk ProxyDecoder::fromHost(std::string_view wire) {
    DecodedChunk d;
    d.plain.reserve(wire.size());
    // Decoding goes one byte at a time because the key changes right after the key-delta line's
    // CR, and bytes behind that CR in the same chunk must be read under the new key.
    for (const char w : wire) {
        char c = w;
        // The service reply is never keyed, the key-delta line is keyed under the service key, and
        // later lines only once a delta has been agreed; if the delta fails, the rest is passed
        // through undecoded.
        const bool keyed = m_host != HostStep::serviceReply && m_cipher.enabled() &&
                           (m_host == HostStep::keyDelta || m_agreed);
        if (keyed) {
            m_cipher.decrypt(&c, 1);
            d.keyed = true;
        }
        // sessionAt records where in this chunk's plain text the first session byte lies, or stays
        // npos.
        if (m_host == HostStep::session && d.sessionAt == std::string::npos)
            d.sessionAt = d.plain.size();
        d.plain += c;
        if (m_host == HostStep::session)
            continue;
        // CR ends a line and is not kept; an LF after it becomes the first byte of the next line.
        if (c == '\r') {
            hostLine(std::exchange(m_hostLine, {}));
        } else {
            keep(m_hostLine, c);
        }
    }
    // Nothing from the host is hidden, so the masked text equals the plain text.
    d.masked = d.plain;
    return d;
}

void ProxyDecoder::hostLine(const std::string& line) {
    switch (m_host) {
    case HostStep::serviceReply: {
        const Protocol::Judgement j = Protocol::judgeReply(line + '\r');
        m_notes.push_back("service reply \"" + printable(j.line) + "\"");
        // Any service reply other than success ends the judging: every later byte counts as
        // session text.
        if (j.verdict != Protocol::Verdict::Success) {
            m_outcome = "service refused";
            m_host = HostStep::session;
        } else {
            m_host = m_cipher.enabled() ? HostStep::keyDelta : HostStep::loginReply;
        }
        return;
    }
    case HostStep::keyDelta: {
        const Protocol::KeyDeltaJudgement j = Protocol::judgeKeyDelta(line);
        if (!j.ok) {
            m_notes.push_back("no key delta: the host's line does not decode under the key (\"" +
                              printable(line) + "\")");
            m_outcome = "key delta not decoded";
            m_host = HostStep::session;
            return;
        }
        std::string delta = Protocol::decodeKeyDelta(j.hexText);
        // The new key interleaves the decoded delta with the current key, and from here m_agreed
        // switches both directions onto it.
        m_cipher.setKey(Protocol::interleaveKey(delta, m_cipher.key()));
        Protocol::secureClear(delta);
        m_agreed = true;
        m_notes.push_back("key delta with " + std::to_string(j.hexText.size()) +
                          " hex digits: session key agreed");
        m_host = HostStep::loginReply;
        return;
    }
    case HostStep::loginReply: {
        const Protocol::Judgement j = Protocol::judgeReply(line + '\r');
        m_notes.push_back("login reply \"" + printable(j.line) + "\"");
        // A reply that is neither success nor fail is put down to the missing key when there is
        // none, and otherwise called unexpected.
        m_outcome = j.verdict == Protocol::Verdict::Success ? "logged in"
                    : j.verdict == Protocol::Verdict::Fail  ? "login refused"
                    : m_key.empty()                         ? "login not decoded (no key)"
                                                            : "unexpected login reply";
        m_host = HostStep::session;
        return;
    }
    case HostStep::session:
        return;
    }
}

DecodedChunk ProxyDecoder::fromClient(std::string_view wire) {
    DecodedChunk d;
    d.plain.reserve(wire.size());
    d.masked.reserve(wire.size());
    for (const char w : wire) {
        char c = w;
        // The service request always passes as sent; the two login lines and the session are
        // undone only once a key is agreed.
        if (m_client != ClientStep::serviceRequest && m_agreed) {
            m_cipher.encrypt(&c, 1); // the client's stream: the same operation undoes it
            d.keyed = true;
        }
        d.plain += c;
        char shown = c;
        switch (m_client) {
        case ClientStep::serviceRequest:
            if (c == '\r') {
                const std::string line = std::exchange(m_clientLine, {});
                m_notes.push_back("service request \"" + printable(line) + "\"");
                m_client = ClientStep::login;
            } else {
                keep(m_clientLine, c);
            }
            break;
        case ClientStep::login:
            // CR ends a login line: a first line starting "user " is noted with its name, the kept
            // text is cleared, and after the second line the client is in session.
            if (c == '\r') {
                m_inPass = false;
                if (m_loginLines == 0 && Protocol::startsWithNoCase(m_clientLine, "user "))
                    m_notes.push_back("login as \"" + printable(m_clientLine.substr(5)) + "\"");
                Protocol::secureClear(m_clientLine);
                if (++m_loginLines == 2)
                    m_client = ClientStep::session;
            } else if (m_inPass) {
                shown = '*';
            } else {
                keep(m_clientLine, c);
                // The password starts behind "pass " on the second line.
                if (m_loginLines == 1 && m_clientLine.size() == 5 &&
                    Protocol::startsWithNoCase(m_clientLine, "pass "))
                    m_inPass = true;
            }
            break;
        case ClientStep::session:
            if (d.sessionAt == std::string::npos)
                d.sessionAt = d.plain.size() - 1;
            break;
        }
        d.masked += shown;
    }
    return d;
}

} // namespace Cli
