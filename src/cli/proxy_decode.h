// Following one relayed connection from both sides, as a faithful client and host read it: the
// service request and its reply in clear, the key delta under the key, the derived session key,
// the login (the password masked), its reply, then both directions of the session decrypted.
// No I/O: the relay hands over each chunk as it passed and gets the text in clear back.
#pragma once

#include "protocol/cipher.h"

#include <string>
#include <string_view>
#include <vector>

namespace Cli {

struct DecodedChunk {
    std::string plain;  // the chunk in clear (as on the wire where it cannot be decoded)
    std::string masked; // plain with the password's bytes as '*'
    bool keyed = false; // the chunk went under a key
    // Where the session after the login begins in plain (npos: the chunk is all handshake).
    std::size_t sessionAt = std::string::npos;
};

class ProxyDecoder {
public:
    // key: the service's key as the client has it; empty: no key (bytes are shown as they are,
    // a login in clear is still followed).
    explicit ProxyDecoder(std::string key);
    ~ProxyDecoder();
    ProxyDecoder(const ProxyDecoder&) = delete;
    ProxyDecoder& operator=(const ProxyDecoder&) = delete;

    DecodedChunk fromClient(std::string_view wire);
    DecodedChunk fromHost(std::string_view wire);

    // Steps of the handshake as they were seen ("service request 'demo'", "key delta: 32 hex
    // digits, session key agreed", ...), for the trace (taken: the next call returns newer ones).
    std::vector<std::string> takeNotes();
    // The login's outcome as decoded: "logged in", "login refused", ...; empty until known.
    const std::string& outcome() const { return m_outcome; }
    // The session text from the host (decrypted), for a transcript.
    bool inSession() const { return m_host == HostStep::session; }

private:
    enum class HostStep { serviceReply, keyDelta, loginReply, session };
    enum class ClientStep { serviceRequest, login, session };
    void hostLine(const std::string& line);

    std::string m_key;
    Protocol::StreamCipher m_cipher; // keyOut: the client's sending, keyIn: the host's sending
    bool m_agreed = false;           // the session key is in use
    HostStep m_host = HostStep::serviceReply;
    ClientStep m_client = ClientStep::serviceRequest;
    std::string m_hostLine, m_clientLine;
    int m_loginLines = 0;   // login lines the client has ended
    bool m_inPass = false;  // within the password of the "pass" line
    std::string m_outcome;
    std::vector<std::string> m_notes;
};

} // namespace Cli
