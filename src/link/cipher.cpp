// The stream cipher of the module: sessKey, keyOut, keyIn and the operations on them, as thin
// adapters over the protocol core's cipher. Reports nothing, pumps nothing.
#include "link/tcpip.h"

#include "protocol/cipher.h"

namespace TCPIP {

QByteArray sessKey;
int32_t keyOut = 0;
int32_t keyIn = 0;

namespace {
std::string_view view(const QByteArray& bytes) {
    return {bytes.constData(), std::size_t(bytes.size())};
}
} // namespace

void cryptInPlace(const QByteArray& key, int32_t& pos, char* data, qsizetype n) {
    Protocol::cryptInPlace(view(key), pos, data, std::size_t(n));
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

void secureClear(QByteArray& text) {
    if (!text.isDetached()) {
        // Shared bytes belong to another copy too: only this reference goes.
        text.clear();
        return;
    }
    Protocol::secureZero(text.data(), std::size_t(text.capacity()));
    text.clear();
}

void clearSessionKey() {
    secureClear(sessKey);
    keyOut = 0;
    keyIn = 0;
}

} // namespace TCPIP
