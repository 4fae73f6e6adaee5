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
// All data waiting on the socket, or at most maxLen bytes when maxLen > 0; empty when the read
// fails. Pumps nothing.
QByteArray sockGet(int32_t maxLen = 0);
// Sends the text; failures are swallowed. Pumps nothing.
void sockSend(const QByteArray& text);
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

// ---- Session key from key delta ------------------------------------------------------------

// The delta's bytes from its hex text: one byte per pair of digits, D = n / 2 rounded half to
// even (so a lone last digit is dropped when n = 2k + 1 with k even, and read alone otherwise).
QByteArray decodeKeyDelta(const QByteArray& hexText);
// The new session key: delta and key characters taken in turn, delta first, each source started
// again when it runs out, until both have been used to their end at least once. key must not be
// empty.
QByteArray interleaveKey(const QByteArray& delta, const QByteArray& key);

} // namespace TCPIP
