/*
 * Runs a reference host in-process for tests and keeps every line it logs, plus raw loopback
 * clients and waits on the host program's output or a socket's input. start builds the users
 * directory from the fixture's users text, creates the HostServer with a log callback that appends
 * under m_logLock, and listens. lines, log and lastLine flush the host's batched log before
 * reading the kept lines. The helper functions poll with QTest::qWaitFor, so the caller's event
 * loop keeps running while they wait.
 */
#include "host_fixture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QtTest>

using namespace RefHost;

RefHost::HostServer& HostFixture::start(HostSettings s) {
    s.port = 0;
    // The host writes its log only through the callback below, which may run on any of its
    // threads, hence the lock around m_log.
    s.logLevel = LogLevel::Debug; // the tests read every connection event
    HostDirectory dir;
    QString error;
    const bool parsed = parseUsers(m_users, {}, dir, error);
    Q_ASSERT(parsed);
    // Q_ASSERT compiles to nothing in release builds, which would leave parsed unused.
    Q_UNUSED(parsed);
    m_host = std::make_unique<HostServer>(dir, s, [this](const QByteArray& l) {
        const QMutexLocker lock(&m_logLock);
        m_log.append(l);
    });
    const bool listening = m_host->listen(error);
    Q_ASSERT(listening);
    Q_UNUSED(listening);
    return *m_host;
}

void HostFixture::stop() {
    // The host goes first so that any lines it logs while shutting down are cleared with the rest.
    m_host.reset();
    clearLog();
}

QList<QByteArray> HostFixture::lines() const {
    // The host hands its lines over in batches; what it has written so far is wanted now.
    if (m_host)
        m_host->flushLog();
    const QMutexLocker lock(&m_logLock);
    return m_log;
}

QByteArray HostFixture::log() const {
    return lines().join('\n');
}

QByteArray HostFixture::lastLine() const {
    if (m_host)
        m_host->flushLog();
    const QMutexLocker lock(&m_logLock);
    return m_log.isEmpty() ? QByteArray() : m_log.last();
}

void HostFixture::clearLog() {
    const QMutexLocker lock(&m_logLock);
    m_log.clear();
}

std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from, quint16 port) {
    auto c = std::make_unique<QTcpSocket>();
    // Binding to port 0 on from makes from the connection's source address; the connect is
    // asynchronous, so the socket may still be connecting when it is returned.
    c->bind(from, 0);
    c->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    return c;
}

void connectMany(std::vector<std::unique_ptr<QTcpSocket>>& into, int n, const QHostAddress& from,
                 quint16 port, const QByteArray& say) {
    for (int i = 0; i < n; ++i) {
        into.push_back(connectFrom(from, port));
        // Written at once, the bytes wait in the socket and go out when it connects.
        if (!say.isEmpty())
            into.back()->write(say);
    }
}

quint16 waitUntilListening(QProcess& host, QByteArray& err) {
    const QRegularExpression listening(QStringLiteral("listening on 127\\.0\\.0\\.1:(\\d+)"));
    QRegularExpressionMatch m;
    (void)QTest::qWaitFor(
        [&] {
            err += host.readAllStandardError();
            m = listening.match(QString::fromLatin1(err));
            return m.hasMatch();
        },
        10000);
    return m.hasMatch() ? quint16(m.captured(1).toUInt()) : 0;
}

QByteArray readUntil(QTcpSocket& c, const QByteArray& text) {
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += c.readAll();
            return got.contains(text) || c.state() == QAbstractSocket::UnconnectedState;
        },
        15000);
    // The last readAll picks up bytes that came in after the final poll, including after a
    // timeout.
    return got + c.readAll();
}
