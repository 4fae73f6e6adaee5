// Text helpers shared by the parts of a host session.
#pragma once

#include "protocol/host_login.h"

#include <QByteArray>

namespace RefHost::SessionText {

inline const QByteArray kPrompt = "> ";

// Text from a client, made safe for one log line: printable ASCII only, bounded.
inline QByteArray printable(const QByteArray& text) {
    const std::string safe =
        Protocol::printableForLog({text.constData(), std::size_t(text.size())});
    return QByteArray(safe.data(), qsizetype(safe.size()));
}

} // namespace RefHost::SessionText
