/*
 * planPaste turns text into Latin-1 bytes, noting each character above 255 once and counting every
 * one, then turns line ends into CR. PasteSender sends the bytes from a zero-interval timer, at
 * most pieceBytes per event-loop turn, and reports progress after each piece. Keys queued while
 * the timer runs are held in m_keys and go to sendKey when the paste ends, whether sent whole or
 * cancelled. running() is just the timer's activity, so stopping the timer ends a paste.
 */
#include "terminal/paste.h"

#include "protocol/line_ends.h"

#include <utility>

namespace Terminal {

bool PastePlan::multiLine() const {
    return lineCount() > 1;
}

qsizetype PastePlan::lineCount() const {
    if (bytes.isEmpty())
        return 0;
    // Counts lines by CR: "a\rb" gives 1 + 1 = 2, and "a\r" gives 1 + 0 = 1, because a trailing CR
    // opens no line.
    return bytes.count('\r') + (bytes.endsWith('\r') ? 0 : 1);
}

PastePlan planPaste(const QString& text) {
    PastePlan plan;
    plan.bytes.reserve(text.size());
    const QList<uint> codes = text.toUcs4();
    for (const uint c : codes) {
        if (c <= 255) {
            plan.bytes.append(char(c));
        } else {
            ++plan.leftOutCount;
            const QString one = QString::fromUcs4(reinterpret_cast<const char32_t*>(&c), 1);
            if (!plan.leftOut.contains(one))
                plan.leftOut += one;
        }
    }
    // Lines end as Enter ends them: each LF and CR LF goes as one CR.
    Protocol::LineEndsToCr ends;
    plan.bytes.truncate(qsizetype(ends.convert(plan.bytes.data(), std::size_t(plan.bytes.size()))));
    return plan;
}

PasteSender::PasteSender() {
    m_timer.setInterval(0);
    QObject::connect(&m_timer, &QTimer::timeout, this, [this] { step(); });
}

void PasteSender::start(const QByteArray& bytes) {
    if (running())
        cancel();
    m_bytes = bytes;
    m_sent = 0;
    m_timer.start();
}

void PasteSender::cancel() {
    if (!running())
        return;
    m_timer.stop();
    m_bytes.clear();
    sendWaitingKeys();
    if (finished)
        finished(false);
}

void PasteSender::queueKey(int16_t code) {
    m_keys.append(code);
    if (!running())
        sendWaitingKeys(); // nothing to wait for
}

void PasteSender::sendWaitingKeys() {
    const QList<int16_t> keys = std::exchange(m_keys, {});
    if (!sendKey)
        return;
    for (int16_t code : keys)
        sendKey(code);
}

void PasteSender::step() {
    const qsizetype n = std::min(pieceBytes, m_bytes.size() - m_sent);
    if (n > 0 && send)
        send(m_bytes.mid(m_sent, n));
    // send may call cancel, which stops the timer and already reports finished(false); returning
    // here keeps m_sent and finished(true) from following it.
    if (!running())
        return; // cancelled while that piece went
    m_sent += n;
    if (progress)
        progress(m_sent, m_bytes.size());
    if (running() && m_sent >= m_bytes.size()) {
        m_timer.stop();
        sendWaitingKeys();
        if (finished)
            finished(true);
    }
}

} // namespace Terminal
