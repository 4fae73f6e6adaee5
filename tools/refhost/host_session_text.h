// Text helpers shared by the parts of a host session.
#pragma once

#include <QByteArray>

namespace RefHost::SessionText {

inline const QByteArray kPrompt = "> ";

// Text from a client, made safe for one log line: printable ASCII only, bounded.
inline QByteArray printable(const QByteArray& text) {
    constexpr qsizetype kMax = 64;
    QByteArray out;
    for (qsizetype i = 0; i < text.size() && i < kMax; ++i) {
        const auto c = static_cast<unsigned char>(text[i]);
        out += (c >= 32 && c < 127) ? char(c) : '?';
    }
    if (text.size() > kMax)
        out += "...";
    return out;
}

} // namespace RefHost::SessionText
