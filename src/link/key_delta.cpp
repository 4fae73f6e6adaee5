// The session key from the host's key delta, as QByteArray adapters over the protocol core's
// decoding and interleaving. Reading the key-delta line off the socket is part of the handshake.
#include "link/tcpip.h"

#include "protocol/key_delta.h"

namespace TCPIP {

namespace {
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
QByteArray bytes(const std::string& text) {
    return QByteArray(text.data(), qsizetype(text.size()));
}
} // namespace

QByteArray decodeKeyDelta(const QByteArray& hexText) {
    return bytes(Protocol::decodeKeyDelta(view(hexText)));
}

QByteArray interleaveKey(const QByteArray& delta, const QByteArray& key) {
    return bytes(Protocol::interleaveKey(view(delta), view(key)));
}

} // namespace TCPIP
