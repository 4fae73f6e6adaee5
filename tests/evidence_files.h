// Helpers shared by the transcript and wire-trace tests.
#pragma once

#include <QFile>
#include <QString>

#include <cstdint>
#include <string>

namespace evidence_test {

// 2026-12-13 04:50:01.000 UTC in milliseconds since 1970.
constexpr std::int64_t kBaseMs = 1797137401000;

inline std::string readAll(const QString& path) {
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return "<unreadable>";
    const QByteArray data = f.readAll();
    return std::string(data.constData(), std::size_t(data.size()));
}

} // namespace evidence_test
