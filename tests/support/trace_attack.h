// What someone handed a wire trace can take from it: for every chunk that shows both its wire
// bytes and its decrypted bytes, the two XORed, which is the key stream the chunk was sent
// under. A trace that keeps its secrets yields none.
#pragma once

#include <QByteArray>
#include <QList>

namespace TraceAttack {

// The bytes of one hex row ("  wire       00000000  73 65 ... |...|"), appended to `out`.
inline void appendRowBytes(const QByteArray& row, QByteArray& out) {
    const QByteArray hex = row.mid(23, 49);
    for (const QByteArray& b : hex.simplified().split(' '))
        if (!b.isEmpty())
            out.append(char(b.toInt(nullptr, 16)));
}

// The XOR of the wire and decrypted blocks of each chunk that has both.
inline QList<QByteArray> keyStreams(const QByteArray& trace) {
    QList<QByteArray> streams;
    QByteArray wire;
    QByteArray plain;
    auto endChunk = [&] {
        if (!wire.isEmpty() && !plain.isEmpty()) {
            QByteArray x(qMin(wire.size(), plain.size()), '\0');
            for (qsizetype i = 0; i < x.size(); ++i)
                x[i] = char(wire[i] ^ plain[i]);
            streams.append(x);
        }
        wire.clear();
        plain.clear();
    };
    for (const QByteArray& line : trace.split('\n')) {
        if (line.startsWith("  wire       "))
            appendRowBytes(line, wire);
        else if (line.startsWith("  decrypted  "))
            appendRowBytes(line, plain);
        else
            endChunk();
    }
    endChunk();
    return streams;
}

// True when some chunk gives a key stream away: wire and decrypted bytes that differ.
inline bool givesKeyStream(const QByteArray& trace) {
    for (const QByteArray& s : keyStreams(trace))
        if (s.count('\0') != s.size())
            return true;
    return false;
}

} // namespace TraceAttack
