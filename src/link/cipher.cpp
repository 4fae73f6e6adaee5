// The stream cipher: sessKey, keyOut, keyIn and the operations on them. Each character is XORed
// with two neighbouring key characters at a running position, one position per direction,
// carried across calls for the whole connection. Reports nothing, pumps nothing.
#include "link/tcpip.h"

namespace TCPIP {

QByteArray sessKey;
int32_t keyOut = 0;
int32_t keyIn = 0;

void cryptInPlace(const QByteArray& key, int32_t& pos, char* data, qsizetype n) {
    const auto* k = reinterpret_cast<const unsigned char*>(key.constData());
    const int32_t len = int32_t(key.size());
    int32_t p = pos;
    for (qsizetype i = 0; i < n; ++i) {
        // Incrementing and comparing is the modulo of keyNext without a division per byte.
        const int32_t next = p + 1 == len ? 0 : p + 1;
        data[i] = char(static_cast<unsigned char>(data[i]) ^ k[p] ^ k[next]);
        p = next;
    }
    pos = p;
}

QByteArray cryptXmit(const QByteArray& text) {
    if (sessKey.isEmpty() || text.isEmpty())
        return text;
    QByteArray out = text;
    cryptInPlace(sessKey, keyOut, out.data(), out.size());
    return out;
}

QByteArray cryptRcv(const QByteArray& text) {
    if (sessKey.isEmpty() || text.isEmpty())
        return text;
    QByteArray out = text;
    cryptInPlace(sessKey, keyIn, out.data(), out.size());
    return out;
}

int32_t keyNext(int32_t index, int32_t step) {
    return int32_t((int64_t(index) + step) % sessKey.size());
}

} // namespace TCPIP
