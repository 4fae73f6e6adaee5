#include "host_fixture.h"

#include <QTcpSocket>
#include <QtTest>

using namespace RefHost;

RefHost::HostServer& HostFixture::start(HostSettings s) {
    s.port = 0;
    HostDirectory dir;
    QString error;
    const bool parsed = parseUsers(m_users, {}, dir, error);
    Q_ASSERT(parsed);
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
    m_host.reset();
    clearLog();
}

QList<QByteArray> HostFixture::lines() const {
    const QMutexLocker lock(&m_logLock);
    return m_log;
}

QByteArray HostFixture::log() const {
    return lines().join('\n');
}

QByteArray HostFixture::lastLine() const {
    const QMutexLocker lock(&m_logLock);
    return m_log.isEmpty() ? QByteArray() : m_log.last();
}

void HostFixture::clearLog() {
    const QMutexLocker lock(&m_logLock);
    m_log.clear();
}

std::unique_ptr<QTcpSocket> connectFrom(const QHostAddress& from, quint16 port) {
    auto c = std::make_unique<QTcpSocket>();
    c->bind(from, 0);
    c->connectToHost(QHostAddress(QStringLiteral("127.0.0.1")), port);
    return c;
}

QByteArray readUntil(QTcpSocket& c, const QByteArray& text) {
    QByteArray got;
    (void)QTest::qWaitFor(
        [&] {
            got += c.readAll();
            return got.contains(text) || c.state() == QAbstractSocket::UnconnectedState;
        },
        15000);
    return got + c.readAll();
}
