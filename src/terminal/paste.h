// Pasting text to the host as if it were typed: the text turned into the 8-bit codes keys would
// send (each LF or CR LF as the CR that Enter sends; characters past Latin-1 left out and named),
// and a sender that hands it out in pieces from the event loop, so the window never freezes
// and the person can cancel.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QTimer>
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
    // Stops sending; what went out stays out.
    void cancel();
    bool running() const { return m_timer.isActive(); }
    qsizetype sent() const { return m_sent; }
    qsizetype total() const { return m_bytes.size(); }

    // Called with each piece to send.
    std::function<void(const QByteArray& piece)> send;
    // Called after each piece.
    std::function<void(qsizetype sent, qsizetype total)> progress;
    // Called once at the end: true when every byte went, false when cancelled.
    std::function<void(bool completed)> finished;

private:
    void step();

    QTimer m_timer;
    QByteArray m_bytes;
    qsizetype m_sent = 0;
};

} // namespace Terminal
