/*
 * Plays a script of steps against one loopback connection at a time, and provides hostCrypt, the
 * rolling cipher used on both sides of that connection. The builder methods only append steps;
 * runSteps walks them from m_next, returns wherever a step must wait, and is entered again by
 * incoming data, the 1 ms delay timer, or bytes written during a flood. A new connection replaces
 * the earlier one and restarts the script at its first step, with the key, both cipher positions
 * and all received text cleared. Received bytes are kept raw and, decrypted with the key current
 * at each read, as the text ExpectLines counts.
 */
#include "support/scripted_host.h"

#include "platform/tick_source.h"

#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

// Each byte is XORed with the key byte at pos and the one after it (wrapping), and pos moves on by
// one, so the same call encrypts and decrypts and pos carries over between calls. With key "ab"
// and pos 0, the first byte takes a^b and pos becomes 1; the second takes b^a and pos returns to
// 0. An empty key leaves both the text and pos as they are.
QByteArray hostCrypt(const QByteArray& key, int& pos, const QByteArray& text) {
    if (key.isEmpty())
        return text;
    QByteArray out(text.size(), '\0');
    for (qsizetype i = 0; i < text.size(); ++i) {
        const auto here = static_cast<unsigned char>(key[pos]);
        pos = (pos + 1) % int(key.size());
        const auto next = static_cast<unsigned char>(key[pos]);
        out[i] = char(static_cast<unsigned char>(text[i]) ^ here ^ next);
    }
    return out;
}

// number holds the line count for ExpectLines, the milliseconds for Delay and the byte total for
// Flood; fill is read only by Flood and fn only by Call.
struct ScriptedHost::Step {
    enum Kind { ExpectLines, Send, SendEncrypted, Delay, UseKey, Close, Flood, Call } kind;
    QByteArray bytes;
    qint64 number = 0;
    char fill = 0;
    std::function<void()> fn;
};

namespace {
// The flood never keeps more than this much unsent in the host's own buffer.
constexpr qint64 kFloodQueue = 256 * 1024;
constexpr qint64 kFloodChunk = 64 * 1024;
} // namespace

// The server takes an ephemeral loopback port. The delay timer runs only while a Delay step waits,
// calling runSteps every millisecond to test the tick count again.
ScriptedHost::ScriptedHost() : m_server(std::make_unique<QTcpServer>()) {
    m_server->listen(QHostAddress::LocalHost, 0);
    QObject::connect(m_server.get(), &QTcpServer::newConnection, this,
                     [this] { onNewConnection(); });
    m_delayTimer = new QTimer(this);
    m_delayTimer->setInterval(1);
    QObject::connect(m_delayTimer, &QTimer::timeout, this, [this] { runSteps(); });
}

// Cuts this host off from the connection's signals, so no socket event can reach the lambdas that
// use its members while it is torn down.
ScriptedHost::~ScriptedHost() {
    m_delayTimer->stop();
    if (m_conn)
        m_conn->disconnect(this);
}

quint16 ScriptedHost::port() const { return m_server->serverPort(); }
QByteArray ScriptedHost::portText() const { return QByteArray::number(port()); }

ScriptedHost& ScriptedHost::expectLines(int n) {
    m_steps.append(std::make_shared<Step>(Step{Step::ExpectLines, {}, n, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::send(const QByteArray& bytes) {
    m_steps.append(std::make_shared<Step>(Step{Step::Send, bytes, 0, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::sendEncrypted(const QByteArray& text) {
    m_steps.append(std::make_shared<Step>(Step{Step::SendEncrypted, text, 0, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::sendEncryptedPieces(const QByteArray& text, QList<int> sizes,
                                                uint32_t gapMs) {
    // Pieces after the first are preceded by a delay. Any text past the listed sizes goes as one
    // last piece: 10 bytes with sizes {3, 4} are sent as 3, 4 and 3 bytes, with a gap before the
    // second and the third.
    qsizetype at = 0;
    for (int size : sizes) {
        if (at > 0)
            delay(gapMs);
        sendEncrypted(text.mid(at, size));
        at += size;
    }
    if (at < text.size()) {
        delay(gapMs);
        sendEncrypted(text.mid(at));
    }
    return *this;
}

ScriptedHost& ScriptedHost::delay(uint32_t ms) {
    m_steps.append(std::make_shared<Step>(Step{Step::Delay, {}, ms, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::useKey(const QByteArray& key) {
    m_steps.append(std::make_shared<Step>(Step{Step::UseKey, key, 0, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::closeConnection() {
    m_steps.append(std::make_shared<Step>(Step{Step::Close, {}, 0, 0, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::flood(qint64 total, char fill) {
    m_steps.append(std::make_shared<Step>(Step{Step::Flood, {}, total, fill, {}}));
    return *this;
}

ScriptedHost& ScriptedHost::call(std::function<void()> fn) {
    m_steps.append(std::make_shared<Step>(Step{Step::Call, {}, 0, 0, std::move(fn)}));
    return *this;
}

// False before any client has connected, even when there are no steps.
bool ScriptedHost::scriptDone() const { return m_conn && m_next >= m_steps.size(); }

void ScriptedHost::stopListening() { m_server->close(); }

void ScriptedHost::onNewConnection() {
    // When several connections are pending, each one replaces the one before it, and only the last
    // is kept.
    while (QTcpSocket* next = m_server->nextPendingConnection()) {
        if (m_conn) {
            m_conn->disconnect(this);
            m_conn->abort();
            m_conn->deleteLater();
        }
        m_conn = next;
        ++m_connections;
        m_next = 0;
        m_stepStarted = false;
        m_key.clear();
        m_txPos = m_rxPos = 0;
        m_received.clear();
        m_plain.clear();
        m_clientClosed = false;
        m_hostClosed = false;
        m_floodLeft = 0;
        m_flooded = 0;
        QObject::connect(m_conn, &QTcpSocket::readyRead, this, [this] { onReadyRead(); });
        QObject::connect(m_conn, &QTcpSocket::disconnected, this,
                         [this] { m_clientClosed = !m_hostClosed; });
        QObject::connect(m_conn, &QTcpSocket::bytesWritten, this, [this] {
            if (pumpFlood())
                runSteps();
        });
    }
    runSteps();
}

void ScriptedHost::onReadyRead() {
    const QByteArray data = m_conn->readAll();
    m_received += data;
    // All the bytes of one read are decrypted with the key that is current when they arrive.
    m_plain += hostCrypt(m_key, m_rxPos, data);
    runSteps();
}

bool ScriptedHost::pumpFlood() {
    if (!m_conn || m_floodLeft <= 0)
        return false;
    // Writing stops while 256 KiB or more is still unsent, and resumes when bytesWritten calls
    // back. The result is true only once the whole total has been queued, which is what lets a
    // waiting Flood step move on.
    while (m_floodLeft > 0 && m_conn->state() == QAbstractSocket::ConnectedState &&
           m_conn->bytesToWrite() < kFloodQueue) {
        const qint64 chunk = qMin(kFloodChunk, m_floodLeft);
        m_conn->write(QByteArray(chunk, m_floodFill));
        m_floodLeft -= chunk;
        m_flooded += chunk;
    }
    return m_floodLeft == 0;
}

void ScriptedHost::runSteps() {
    while (m_conn && m_next < m_steps.size()) {
        // The reference is to the Step itself, which its shared_ptr owns, not to the list slot, so
        // it stays valid even if a Call step appends to m_steps.
        const Step& step = *m_steps[m_next];
        const bool first = !m_stepStarted;
        m_stepStarted = true;
        switch (step.kind) {
        case Step::ExpectLines:
            // The count covers every line received on this connection, not just those since the
            // step began: expectLines(2) followed by expectLines(4) waits for two more lines.
            if (m_plain.count('\r') < step.number)
                return;
            break;
        case Step::Send:
            m_conn->write(step.bytes);
            break;
        case Step::SendEncrypted:
            m_conn->write(hostCrypt(m_key, m_txPos, step.bytes));
            break;
        case Step::Delay:
            if (first)
                m_stepStart = Platform::tickCount();
            // With the delay started at tick 1000 and 500 ms asked for, tick 1300 gives 300, so
            // the step waits; tick 1500 lets it pass. The unsigned subtraction stays correct when
            // the tick count wraps.
            if (Platform::tickCount() - m_stepStart < uint32_t(step.number)) {
                m_delayTimer->start();
                return;
            }
            m_delayTimer->stop();
            break;
        case Step::UseKey:
            // m_txPos and m_rxPos are not reset here, so the new key starts at the positions the
            // old one reached.
            m_key = step.bytes;
            break;
        case Step::Close:
            // This is set before disconnecting, so a disconnected signal that fires from this call
            // is not taken as the client's close.
            m_hostClosed = true;
            m_conn->disconnectFromHost();
            break;
        case Step::Flood:
            if (first) {
                m_floodLeft = step.number;
                m_floodFill = step.fill;
                pumpFlood();
            }
            if (m_floodLeft > 0)
                return;
            break;
        case Step::Call:
            step.fn();
            break;
        }
        ++m_next;
        m_stepStarted = false;
    }
}
