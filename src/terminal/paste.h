// Pasting text to the host as if it were typed: the text turned into the 8-bit codes keys would
// send (each LF or CR LF as the CR that Enter sends; characters past Latin-1 left out and named),
// and a sender that hands it out in pieces from the event loop, so the window never freezes
// and the person can cancel. Keys typed while a paste goes out wait for it and follow it in
// the order they were typed.
#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QTimer>
#include <cstdint>
#include <functional>

namespace Terminal {

struct PastePlan {
    QByteArray bytes;           // what goes to the host
    QString leftOut;            // each character that cannot be sent, once, in order of first use
    qsizetype leftOutCount = 0; // how many characters were left out in all
    // More than one line: a line break with text after it.
    bool multiLine() const;
    qsizetype lineCount() const;
};

PastePlan planPaste(const QString& text);

class PasteSender : public QObject {
public:
    // The most sent at one turn of the event loop.
    static constexpr qsizetype pieceBytes = 4096;

    PasteSender();

    // Sends the bytes in pieces, one piece per turn of the event loop, starting at the next.
    // A paste still running is cancelled first.
    void start(const QByteArray& bytes);
    // Stops sending; what went out stays out. Keys waiting for the paste go now.
    void cancel();
    // A key typed while the paste runs: it goes, through sendKey, once the paste has ended
    // (sent whole or cancelled), after the keys typed before it; at once when none runs.
    void queueKey(int16_t code);
    qsizetype keysWaiting() const { return m_keys.size(); }
    bool running() const { return m_timer.isActive(); }
    qsizetype sent() const { return m_sent; }
    qsizetype total() const { return m_bytes.size(); }

    // Called with each piece to send.
    std::function<void(const QByteArray& piece)> send;
    // Called with each key that waited for the paste, in the order typed.
    std::function<void(int16_t code)> sendKey;
    // Called after each piece.
    std::function<void(qsizetype sent, qsizetype total)> progress;
    // Called once at the end: true when every byte went, false when cancelled.
    std::function<void(bool completed)> finished;

private:
    void step();
    // Hands the waiting keys to sendKey.
    void sendWaitingKeys();

    QTimer m_timer;
    QByteArray m_bytes;
    qsizetype m_sent = 0;
    QList<int16_t> m_keys;
};

} // namespace Terminal
