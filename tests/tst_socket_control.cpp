// The real socket control against a loopback server in the same process: states, bytes
// waiting, reads, the two events and what does not raise them.
#include "platform/qt_socket_control.h"
#include "support/reset_globals.h"
#include "support/test_text.h"

#include <QTcpServer>
#include <QThread>
#include <QTcpSocket>
#include <QtTest>

#include <memory>
#include <vector>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using Platform::QtSocketControl;
using Platform::SocketControl;

namespace {

struct ErrorEvent {
    int16_t number;
    QByteArray description;
};

} // namespace

class TstSocketControl : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTcpServer> server;
    std::unique_ptr<QtSocketControl> sock;
    QList<ErrorEvent> errors;
    int closes = 0;
    QTcpSocket* peer = nullptr; // the server's end of the connection

    // Connects the control to the server and waits until both ends stand.
    void connectBoth() {
        sock->setRemoteHost("127.0.0.1");
        sock->setRemotePort(server->serverPort());
        sock->setLocalPort(0);
        sock->Connect();
        QTRY_COMPARE(sock->State(), SocketControl::sckConnected);
        QTRY_VERIFY(server->hasPendingConnections());
        peer = server->nextPendingConnection();
        QVERIFY(peer);
    }

    // A port on 127.0.0.1 with nothing listening on it.
    static quint16 refusedPort() {
        QTcpServer probe;
        probe.listen(QHostAddress::LocalHost, 0);
        const quint16 port = probe.serverPort();
        probe.close();
        return port;
    }

    // A loopback port whose listener never accepts and whose backlog is full: the system drops
    // further connection requests, so a connect to it stays under way. Returns the port, or 0
    // when the system would not hold a connect that way. The descriptors are closed by
    // closeAll.
    quint16 silentPort() {
        const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in at{};
        at.sin_family = AF_INET;
        at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof at;
        if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&at), len) != 0 ||
            ::listen(listener, 0) != 0 ||
            ::getsockname(listener, reinterpret_cast<sockaddr*>(&at), &len) != 0)
            return 0;
        fds.push_back(listener);
        // Fill the backlog: a handful of connects that are never accepted.
        for (int i = 0; i < 4; ++i) {
            const int filler = ::socket(AF_INET, SOCK_STREAM, 0);
            if (filler < 0)
                return 0;
            fds.push_back(filler);
            ::fcntl(filler, F_SETFL, O_NONBLOCK);
            ::connect(filler, reinterpret_cast<sockaddr*>(&at), sizeof at);
        }
        return ntohs(at.sin_port);
    }
    void closeAll() {
        for (const int fd : fds)
            ::close(fd);
        fds.clear();
    }
    std::vector<int> fds;

private slots:
    void init() {
        resetGlobals();
        server = std::make_unique<QTcpServer>();
        QVERIFY(server->listen(QHostAddress::LocalHost, 0));
        sock = std::make_unique<QtSocketControl>();
        errors.clear();
        closes = 0;
        peer = nullptr;
        sock->onError = [this](int16_t number, const QByteArray& description) {
            errors.append({number, description});
        };
        sock->onClose = [this] { ++closes; };
    }

    void cleanup() {
        sock.reset();
        server.reset();
        closeAll();
    }

    void stateGoesFromClosedToConnectedAndBackOnOurClose() {
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        connectBoth();
        QSignalSpy peerGone(peer, &QTcpSocket::disconnected);
        sock->Close();
        QTRY_COMPARE(sock->State(), SocketControl::sckClosed);
        QTRY_COMPARE(peerGone.count(), 1);
        QCoreApplication::processEvents();
        QCOMPARE(closes, 0);
        QCOMPARE(errors.size(), 0);
    }

    void bytesWaitingAreCountedAndReadWholeOrInParts() {
        connectBoth();
        QCOMPARE(sock->BytesReceived(), 0);
        peer->write("hello world");
        QTRY_COMPARE(sock->BytesReceived(), 11);
        QByteArray data;
        QVERIFY(sock->GetData(data, 5));
        QCOMPARE(data, QByteArray("hello"));
        QCOMPARE(sock->BytesReceived(), 6);
        QVERIFY(sock->GetData(data));
        QCOMPARE(data, QByteArray(" world"));
        QCOMPARE(sock->BytesReceived(), 0);
        QVERIFY(sock->GetData(data));
        QCOMPARE(data, QByteArray());
    }

    // What the system received since the last pump is taken in without pumping; with nothing
    // received, nothing happens and no error (a timed-out wait) is raised.
    void fetchReceivedTakesInWithoutPumping() {
        connectBoth();
        QCOMPARE(sock->FetchReceived(), 0);
        const QByteArray text(100000, 'q');
        peer->write(text);
        QVERIFY(peer->waitForBytesWritten(5000));
        QCOMPARE(sock->BytesReceived(), 0); // not pumped yet
        qint32 got = 0;
        for (int tries = 0; got < text.size() && tries < 1000; ++tries) {
            got = sock->FetchReceived();
            if (got < text.size())
                QThread::msleep(1); // the system may still be moving it
        }
        QCOMPARE(got, qint32(text.size()));
        QByteArray data;
        QVERIFY(sock->GetData(data));
        QCOMPARE(data, text);
        QCOMPARE(sock->FetchReceived(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(errors.size(), 0);
        QCOMPARE(sock->State(), SocketControl::sckConnected);
    }

    void everyByteCodePassesUnchangedBothWays() {
        connectBoth();
        QVERIFY(sock->SendData(allCodes()));
        QTRY_COMPARE(peer->bytesAvailable(), 256);
        QCOMPARE(peer->readAll(), allCodes());
        peer->write(allCodes());
        QTRY_COMPARE(sock->BytesReceived(), 256);
        QByteArray data;
        QVERIFY(sock->GetData(data));
        QCOMPARE(data, allCodes());
    }

    void peerCloseFiresOnlyTheClosedHookAndLeavesTheTextReadable() {
        connectBoth();
        peer->write("last words");
        peer->disconnectFromHost();
        QTRY_COMPARE(closes, 1);
        QCOMPARE(errors.size(), 0);
        QVERIFY(sock->State() != SocketControl::sckConnected);
        QCOMPARE(sock->BytesReceived(), 10);
        QByteArray data;
        QVERIFY(sock->GetData(data));
        QCOMPARE(data, QByteArray("last words"));
        QCOMPARE(sock->State(), SocketControl::sckClosed);
    }

    void ourCloseDropsUnreadTextAndRaisesNothing() {
        connectBoth();
        peer->write("unread");
        QTRY_COMPARE(sock->BytesReceived(), 6);
        sock->Close();
        QCOMPARE(sock->BytesReceived(), 0);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCoreApplication::processEvents();
        QCOMPARE(closes, 0);
        QCOMPARE(errors.size(), 0);
    }

    void abortClosesAtOnceAndRaisesNothing() {
        connectBoth();
        sock->Abort();
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        QTRY_COMPARE(peer->state(), QAbstractSocket::UnconnectedState);
        QCoreApplication::processEvents();
        QCOMPARE(closes, 0);
        QCOMPARE(errors.size(), 0);
    }

    // A connect that gets no answer is abandoned by Close at once, quietly, and nothing of it
    // comes back later: the control connects afresh straight away.
    void closeWhileConnectingEndsAtOnce() {
        const quint16 port = silentPort();
        QVERIFY(port != 0);
        sock->setRemoteHost("127.0.0.1");
        sock->setRemotePort(port);
        sock->Connect();
        // Still under way after a while (the system keeps retrying the request).
        QTest::qWait(300);
        if (sock->State() != QtSocketControl::sckConnecting)
            QSKIP("this system answers connects to a listener with a full backlog");
        sock->Close();
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        // Freeing the listener would let the old attempt through; nothing of it appears.
        closeAll();
        QTest::qWait(200);
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        QCOMPARE(errors.size(), 0);
        QCOMPARE(closes, 0);
        connectBoth();
    }

    void refusedPortFiresTheErrorHookWithTheSystemText() {
        sock->setRemoteHost("127.0.0.1");
        sock->setRemotePort(refusedPort());
        sock->Connect();
        QVERIFY(sock->State() != SocketControl::sckConnected);
        QTRY_COMPARE(errors.size(), 1);
        QCOMPARE(errors[0].number, int16_t(10061));
        QVERIFY(!errors[0].description.isEmpty());
        QCOMPARE(sock->State(), SocketControl::sckClosed);
        QCOMPARE(closes, 0);
    }

    void failedSendReturnsFalseAndItsErrorWaitsForThePump() {
        QVERIFY(!sock->SendData("x"));
        QCOMPARE(errors.size(), 0); // not raised inside the call
        QCoreApplication::processEvents();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].number, QtSocketControl::errNotConnected);
    }

    void portOutsideTheTcpRangeFailsThroughTheErrorEvent() {
        sock->setRemoteHost("127.0.0.1");
        sock->setRemotePort(70000);
        sock->Connect();
        QCOMPARE(errors.size(), 0);
        QCoreApplication::processEvents();
        QCOMPARE(errors.size(), 1);
        QCOMPARE(errors[0].number, QtSocketControl::errBadPort);
        QCOMPARE(sock->State(), SocketControl::sckClosed);
    }

    void connectAgainDropsTheOldConnectionQuietly() {
        connectBoth();
        QTcpSocket* first = peer;
        peer->write("old text");
        QTRY_COMPARE(sock->BytesReceived(), 8);
        connectBoth();
        QVERIFY(peer != first);
        QTRY_COMPARE(first->state(), QAbstractSocket::UnconnectedState);
        QCOMPARE(sock->BytesReceived(), 0);
        QCOMPARE(closes, 0);
        QCOMPARE(errors.size(), 0);
    }

    void aFloodingPeerFillsNoMoreThanTheReadBuffer() {
        connectBoth();
        const qint64 limit = QtSocketControl::readBufferBytes;
        peer->write(QByteArray(limit * 3, 'F'));
        QTRY_COMPARE(sock->BytesReceived(), int32_t(limit));
        // The rest stays with the peer and the system; taking it in lets more in, up to the
        // same bound again.
        QVERIFY(peer->bytesToWrite() > 0);
        QByteArray data;
        QVERIFY(sock->GetData(data, 1024 * 1024));
        QCOMPARE(data.size(), 1024 * 1024);
        QVERIFY(sock->GetData(data));
        QVERIFY(data.size() >= limit - 1024 * 1024);
        QTRY_COMPARE(sock->BytesReceived(), int32_t(limit));
    }
};

QTEST_GUILESS_MAIN(TstSocketControl)
#include "tst_socket_control.moc"
