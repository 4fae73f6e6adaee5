// What the reference host's test programs share: the host in-process with a small users file,
// the client's socket wired to it, what the client's terminal takes in, and the check that no
// secret reaches the host's log.
#pragma once

#include "host_config.h"
#include "host_server.h"

#include "link/tcpip.h"
#include "platform/qt_socket_control.h"
#include "support/file_bytes.h"
#include "support/host_fixture.h"
#include "support/reset_globals.h"
#include "support/status_capture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

inline const QByteArray kUsers = "# test users\n"
                                 "service demo\n"
                                 "demo demo-pass Key-7a\n"
                                 "ann ann-secret Key-7a\n"
                                 "service plain\n"
                                 "guest guest-pass\n";
inline const QList<QByteArray> kSecrets = {"demo-pass", "Key-7a", "ann-secret", "guest-pass"};

// Bounds the tests hold the host to. One session holds its socket buffers (16 KiB in, up to
// 64 KiB plus a flood piece out) and a line of at most 4096 bytes.
inline constexpr qint64 kSessionBound = 160 * 1024;

inline RefHost::HostSettings testSettings() {
    RefHost::HostSettings s;
    s.port = 0;
    return s;
}

inline QByteArray decrypt(const QByteArray& key, int32_t& pos, QByteArray text) {
    if (!key.isEmpty())
        TCPIP::cryptInPlace(key, pos, text.data(), text.size());
    return text;
}

// Each test class takes this as a base and calls setUp() from init() and tearDown() from
// cleanup().
struct HostSessionFixture {
    void setUp();
    void tearDown();

    RefHost::HostServer& startHost(RefHost::HostSettings s = testSettings()) {
        return m_fixture.start(s);
    }
    QByteArray port() const { return QByteArray::number(m_fixture.host()->port()); }
    bool clientLogin(const QByteArray& user, const QByteArray& pass, const QByteArray& key,
                     const QByteArray& service, QByteArray& msg);
    // What the client's terminal takes in on one poll: only while connected, decrypted.
    QByteArray poll();
    void type(const QByteArray& keys);
    bool screenHas(const QByteArray& text);
    // A raw client logged in on the plain service, for tests that need to misbehave after login.
    std::unique_ptr<QTcpSocket> rawPlainLogin();
    void checkLogHasNoSecrets();

    HostFixture m_fixture{kUsers};
    std::unique_ptr<Platform::QtSocketControl> m_sock;
    int m_peerCloses = 0;
    QByteArray m_screen;
};

inline void HostSessionFixture::setUp() {
    resetGlobals();
    m_fixture.clearLog();
    m_screen.clear();
    m_peerCloses = 0;
    m_sock = std::make_unique<Platform::QtSocketControl>();
    m_sock->onError = [](int16_t n, const QByteArray& d) { TCPIP::noteSockError(n, d); };
    m_sock->onClose = [this] { ++m_peerCloses; };
    TCPIP::attachSocket(m_sock.get());
}

inline void HostSessionFixture::tearDown() {
    TCPIP::tcpClose();
    TCPIP::attachSocket(nullptr);
    m_sock.reset();
    if (m_fixture.host())
        checkLogHasNoSecrets();
    m_fixture.stop();
}

inline bool HostSessionFixture::clientLogin(const QByteArray& user, const QByteArray& pass,
                                            const QByteArray& key, const QByteArray& service,
                                            QByteArray& msg) {
    return TCPIP::tcpConnect(user, pass, "127.0.0.1", port(), key, service, true, msg);
}

inline QByteArray HostSessionFixture::poll() {
    if (m_sock->State() != Platform::SocketControl::sckConnected || m_sock->BytesReceived() <= 0)
        return {};
    return TCPIP::cryptRcv(TCPIP::sockGet());
}

inline void HostSessionFixture::type(const QByteArray& keys) {
    for (const char c : keys)
        TCPIP::sockSend(TCPIP::cryptXmit(QByteArray(1, c)));
}

inline bool HostSessionFixture::screenHas(const QByteArray& text) {
    m_screen += poll();
    return m_screen.contains(text);
}

inline void HostSessionFixture::checkLogHasNoSecrets() {
    const QList<QByteArray> lines = m_fixture.lines();
    for (const QByteArray& line : lines)
        for (const QByteArray& secret : kSecrets)
            QVERIFY2(!line.contains(secret), line.constData());
}

inline std::unique_ptr<QTcpSocket> HostSessionFixture::rawPlainLogin() {
    auto c = std::make_unique<QTcpSocket>();
    c->connectToHost(QHostAddress::LocalHost, m_fixture.host()->port());
    QByteArray got;
    const auto until = [&](const QByteArray& text) {
        return QTest::qWaitFor([&] { return (got += c->readAll()).contains(text); }, 5000);
    };
    c->write("service plain\r");
    if (!until("SUCCESS Service ready\r"))
        return nullptr;
    c->write("user guest\rpass guest-pass\r");
    if (!until("SUCCESS Logged in\r") || !until("> "))
        return nullptr;
    return c;
}
