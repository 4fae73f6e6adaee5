// Pieces of the connect-and-login handshake shared by its steps: the reply wait, reply-line
// helpers and the key-delta step. Internal to the link module; the judging itself is the
// protocol core's.
#pragma once

#include "platform/socket_control.h"
#include "protocol/reply.h"

#include <QByteArray>
#include <cstdint>
#include <string_view>

namespace TCPIP::Handshake {

// Each reply gets this many polls of the socket, this far apart: about 7 seconds.
constexpr int16_t replyPolls = int16_t(Protocol::replyPolls);
constexpr int16_t pollGapMs = int16_t(Protocol::pollGapMs);
// A reply buffer stops growing here: a host that floods the handshake cannot grow the
// program's memory. Unread text stays with the socket, whose own buffer is bounded.
constexpr qsizetype replyCap = qsizetype(Protocol::replyCap);

inline std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
inline QByteArray bytes(std::string_view text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}

// Waits for a reply: up to replyPolls polls, each (unless it ends the wait) followed by a
// pollGapMs delay. Each poll first checks that the socket is connected, then appends what is
// waiting to buf (decrypted with cryptRcv when decrypt is set). The wait ends early once buf
// holds a CR or, when decrypting, any character hasJunk rejects. Returns false when a poll
// found the socket not connected; buf then holds what had arrived. Pumps events.
bool awaitReply(Platform::SocketControl& sock, bool decrypt, QByteArray& buf);

// The text before the first CR; the whole text when there is none.
QByteArray cutAtCr(const QByteArray& text);

// True when text begins with prefix, letters compared without regard to case. A text shorter
// than the prefix does not begin with it.
bool startsWithNoCase(const QByteArray& text, const QByteArray& prefix);

// Reads the host's key-delta line under the person's key and replaces sessKey with the key
// derived from it; shows "Encryption is enabled." when showProgress is set. On failure closes
// the socket, leaves the message in msg (shown by the caller) and returns false. Pumps events.
bool keyDeltaStep(Platform::SocketControl& sock, bool showProgress, QByteArray& msg);

} // namespace TCPIP::Handshake
