// The TCPIP module: the program's one TCP connection and everything spoken over it. The socket
// layer over the window's control, the connect-and-login handshake, the stream cipher and the
// session key derived from the host's key delta.
//
// Widget-free: it reaches the socket through the control attached with attachSocket() and the
// user through Globals::statusMsg, so it runs the same under the window, a console tool or a
// test. Texts are bytes end to end; nothing is converted to or from UTF-8.
#pragma once

#include "platform/socket_control.h"

#include <QByteArray>
#include <cstdint>
#include <functional>

namespace TCPIP {

// ---- Module globals ----------------------------------------------------------------------

// Session key; empty means the link is not encrypted.
extern QByteArray sessKey;
// 0-based positions in sessKey for the next character sent and the next one received.
// Wider than the 16 bits the positions need, so keys and texts of any length work.
extern int32_t keyOut;
extern int32_t keyIn;
// The Number of the last Error event (0: none since the last connect attempt began) and its
// Description.
extern int16_t sockErr;
extern QByteArray sockErrDesc;

// ---- Socket layer --------------------------------------------------------------------------

// Makes `sock` the control the module talks through (the window attaches its own at
// construction; tests attach fakes). nullptr detaches.
void attachSocket(Platform::SocketControl* sock);
Platform::SocketControl* attachedSocket();

// Closes the connection and returns once the control reports closed; the session key is
// cleared (clearSessionKey). Does nothing to the connection when it is closed already. Pumps
// events while it waits; after a bound it aborts the connection.
void tcpClose();
// One chunk on its way to or from the host, as the trace hook sees it.
struct WireChunk {
    bool sent = false;       // to the host; otherwise from it
    const QByteArray& wire;  // the bytes on the socket
    const QByteArray& plain; // the same bytes decrypted (the wire bytes when the chunk is clear)
    // `plain` with the password replaced by '*', where the link knows where it stands; nullptr
    // when the chunk holds no secret the link knows of.
    const QByteArray* plainMasked = nullptr;
    bool keyed = false; // the chunk went through the cipher
};
using WireHook = std::function<void(const WireChunk&)>;
// Calls `hook` with every chunk that sockGet and sockSend move (the login's too) from now on;
// an empty hook stops it. The hook must not touch the socket.
void setWireHook(WireHook hook);

// All data waiting on the socket, or at most maxLen bytes when maxLen > 0; empty when the read
// fails. With decrypt set, the text comes back decrypted with cryptRcv. Pumps nothing.
QByteArray sockGet(int32_t maxLen = 0, bool decrypt = false);
// Sends the wire bytes; failures are swallowed. `plain` (the text before cryptXmit) and
// `plainMasked` (that text with the password masked) are only for the trace hook: without
// `plain` the chunk counts as sent in clear. Pumps nothing.
void sockSend(const QByteArray& wire, const QByteArray* plain = nullptr,
              const QByteArray* plainMasked = nullptr);
// Records a background socket error for the connect wait to read.
void noteSockError(int16_t number, const QByteArray& description);

// ---- Connect and login ---------------------------------------------------------------------

// Connects, requests the service, agrees the session key when a key is given, and logs in.
// Shows each step and the outcome through statusMsg when showProgress is set. msg receives the
// host's login reply line on success and the failure message on failure. On false the socket
// is closed and the session key cleared. Pumps events throughout (socket, timer and input handlers
// run inside it).
bool tcpConnect(QByteArray userId, QByteArray password, QByteArray address, QByteArray port,
                QByteArray key, QByteArray service, bool showProgress, QByteArray& msg);

// True when the text holds a character other than 0-9, A-Z, a-z, '-', '_', space or tab.
bool hasJunk(const QByteArray& text);

// ---- Stream cipher -------------------------------------------------------------------------

// Encrypts text for sending under sessKey from keyOut, advancing keyOut. Unchanged when sessKey
// is empty.
QByteArray cryptXmit(const QByteArray& text);
// Decrypts received text under sessKey from keyIn, advancing keyIn. Unchanged when sessKey is
// empty.
QByteArray cryptRcv(const QByteArray& text);
// (index + step) modulo the length of sessKey. Only called while sessKey is not empty.
int32_t keyNext(int32_t index, int32_t step);

// The cipher itself, for any key and running position (the host keeps one per direction and
// connection). XORs each of the n bytes at data with K[pos] ^ K[(pos + 1) mod L], moving pos on
// by one per byte. Encryption and decryption are the same operation. key must not be empty;
// 0 <= pos < L.
void cryptInPlace(const QByteArray& key, int32_t& pos, char* data, qsizetype n);

// Zeros the bytes of text (when no other copy shares them; a shared text is only let go) and
// empties it.
void secureClear(QByteArray& text);
// Zeros and empties sessKey and puts keyOut and keyIn back to 0: after Disconnect and after a
// failed login no session key stays in memory.
void clearSessionKey();

} // namespace TCPIP
