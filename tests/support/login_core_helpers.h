// Shared pieces of the login core tests: the fields of the test login, the keyed host's
// reads, and conversions between the core's std::string and QByteArray.
#pragma once

#include "protocol/login_core.h"
#include "support/scripted_host.h"

#include <QByteArray>
#include <QList>
#include <string>

namespace CoreTest {

inline const QByteArray kKey = "abcde";
inline const QByteArray kDerived =
    "AaBbCcAdBe"; // kKey under the delta 41 42 43, worked out by hand
inline const QByteArray kLoginText = "user bob\rpass pw\r";

inline QByteArray qb(const std::string& s) {
    return QByteArray(s.data(), qsizetype(s.size()));
}
inline std::string sv(const QByteArray& b) {
    return std::string(b.constData(), std::size_t(b.size()));
}

inline Protocol::LoginFields fields(const QByteArray& key, const QByteArray& port = "2323") {
    return {"bob", "pw", "127.0.0.1", sv(port), sv(key), "svc"};
}

inline QList<QByteArray> messagesOf(Protocol::LoginCore& core) {
    QList<QByteArray> out;
    for (const std::string& m : core.takeMessages())
        out.append(qb(m));
    return out;
}

// The host's reads for the keyed login: the clear service reply, the key delta under the key,
// then the login reply under the derived key, the host's position carrying on.
inline QList<QByteArray> keyedReads(const QByteArray& loginReply) {
    int pos = 0;
    const QByteArray delta = hostCrypt(kKey, pos, "KEYDELTA 414243\r");
    return {"SUCCESS svc\r", delta, hostCrypt(kDerived, pos, loginReply)};
}

} // namespace CoreTest
