// The login core after the login and around it: the session cipher carrying on, the trace of
// every chunk with the password masked, and the clearing of secrets (also tcpConnect's).
#include "link/tcpip.h"
#include "protocol/login_core.h"
#include "support/login_core_helpers.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"

#include <QtTest>

using namespace CoreTest;
using Protocol::LoginCore;

class TstLoginSession : public QObject {
    Q_OBJECT

private slots:
    void init() { resetGlobals(); }

    // keyedReads gives the host's reads for a keyed login ending in the given reply: the service
    // reply, the encrypted delta, then the encrypted reply.
    void theSessionCipherCarriesOnAfterTheLogin() {
        LoginCore core(fields(kKey));
        core.start(0);
        core.connected(0);
        const QList<QByteArray> reads = keyedReads("SUCCESS in\r");
        for (const QByteArray& r : reads)
            core.received(sv(r), 100);
        QVERIFY(core.loggedIn());
        QVERIFY(core.encrypted());
        QCOMPARE(qb(core.cipher().key()), kDerived);
        // The host's positions: sending after the delta and the reply, receiving after the login.
        int hostTx = 0;
        hostCrypt(kKey, hostTx, "KEYDELTA 414243\r");
        hostCrypt(kDerived, hostTx, "SUCCESS in\r");
        // The host has decrypted the login lines under the derived key, so hostRx starts after
        // them.
        int hostRx = 0;
        hostCrypt(kDerived, hostRx, kLoginText);
        // The first bytes after the login must continue from those positions in both directions; a
        // cipher restarted at position 0 would give different bytes.
        QCOMPARE(qb(core.encryptOutgoing("ls\r")), hostCrypt(kDerived, hostRx, "ls\r"));
        QCOMPARE(qb(core.decryptIncoming(sv(hostCrypt(kDerived, hostTx, "hello\r\n")))),
                 QByteArray("hello\r\n"));
    }

    void theTraceShowsWireAndPlainWithThePasswordMasked() {
        struct Seen {
            Protocol::Direction direction;
            QByteArray wire, plain, masked;
        };
        QList<Seen> seen;
        LoginCore core(fields(kKey));
        core.setTraceHook([&](const Protocol::TraceChunk& c) {
            seen.append({c.direction, qb(std::string(c.wire)), qb(std::string(c.plain)),
                         qb(std::string(c.plainMasked))});
        });
        core.start(0);
        core.connected(0);
        for (const QByteArray& r : keyedReads("SUCCESS in\r"))
            core.received(sv(r), 100);
        core.encryptOutgoing("x");
        QCOMPARE(seen.size(), 6); // service, 3 replies, login lines, one key
        QCOMPARE(seen[0].wire, QByteArray("service svc\r"));
        QCOMPARE(seen[2].plain, QByteArray("KEYDELTA 414243\r"));
        // The second of keyedReads' reads is the encrypted delta whatever the reply text is, so an
        // empty reply is enough to rebuild it.
        QCOMPARE(seen[2].wire, keyedReads("")[1]);
        QCOMPARE(seen[3].direction, Protocol::Direction::Sent);
        QCOMPARE(seen[3].plain, kLoginText);
        // Only the password is masked: "pw" becomes two asterisks, while the user name and CRs
        // stay as sent.
        QCOMPARE(seen[3].masked, QByteArray("user bob\rpass **\r"));
        int pos = 0;
        QCOMPARE(seen[3].wire, hostCrypt(kDerived, pos, kLoginText));
        QCOMPARE(seen[4].plain, QByteArray("SUCCESS in\r"));
    }

    void secretsAreClearedAfterFailureAndOnRequest() {
        LoginCore failed(fields(kKey));
        failed.start(0);
        failed.connected(0);
        failed.received("FAIL no\r", 1);
        QVERIFY(failed.failed());
        QVERIFY(!failed.cipher().enabled());
        // A failed login leaves neither the key nor a cipher position behind.
        QCOMPARE(failed.cipher().keyIn(), 0);

        LoginCore ok(fields(kKey));
        ok.start(0);
        ok.connected(0);
        for (const QByteArray& r : keyedReads("SUCCESS in\r"))
            ok.received(sv(r), 100);
        QVERIFY(ok.cipher().enabled()); // the session goes on under it
        ok.clearSecrets();              // Disconnect
        QVERIFY(!ok.cipher().enabled());

        std::string text = "secret";
        const char* bytes = text.data();
        // secureClear overwrites the bytes before emptying the string, so the pointer taken
        // beforehand now sees six NULs.
        Protocol::secureClear(text);
        QVERIFY(text.empty());
        QCOMPARE(std::string_view(bytes, 6), std::string_view("\0\0\0\0\0\0", 6));
    }

    void tcpConnectClearsTheSessionKeyOnClose() {
        // Non-empty values are set first, so the checks below can see tcpClose reset all three.
        TCPIP::sessKey = "a session key";
        TCPIP::keyOut = 3;
        TCPIP::keyIn = 4;
        TCPIP::tcpClose(); // no socket: nothing to close, the key goes all the same
        QCOMPARE(TCPIP::sessKey, QByteArray());
        QCOMPARE(TCPIP::keyOut, 0);
        QCOMPARE(TCPIP::keyIn, 0);
    }
};

QTEST_MAIN(TstLoginSession)
#include "tst_login_session.moc"
