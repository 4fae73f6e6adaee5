// Every row of the host behaviours table through each client of the login: the window's
// tcpConnect (its status messages, its result, the socket and the session key afterwards),
// quillon-cli as a program (check's report, connect's exit code and progress lines) and the C
// interface (its messages and result code, with each read whole and cut in two). The window and
// the C interface wait on the virtual clock; quillon-cli runs in real time.
#include "platform/tick_source.h"
#include "support/cli_process.h"
#include "support/host_behaviours.h"
#include "support/link_fixture.h"

#include "quillon.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTcpSocket>
#include <QtTest>

#include <algorithm>

using Platform::SocketControl;
using namespace TCPIP;

namespace {

const QString kCli = QStringLiteral(QUILLON_CLI_BIN);

QList<QByteArray> expectedMessages(const HostBehaviour& b, const QByteArray& port) {
    return QList<QByteArray>{"Connecting to 127.0.0.1:" + port} + b.messages;
}

// How quillon-cli's hint after a failed login begins.
const QByteArray kHint = "quillon-cli: hint: ";

// A message as quillon-cli writes it to a terminal: bytes other than printable ASCII and the
// Latin-1 letters as \xHH, a backslash doubled.
QByteArray shownOnTerminal(const QByteArray& message) {
    QByteArray out;
    for (const char ch : message) {
        const auto b = uchar(ch);
        const bool letter = b >= 0xC0 && b != 0xD7 && b != 0xF7;
        if (ch == '\\')
            out += "\\\\";
        else if ((b >= 0x20 && b < 0x7F) || letter)
            out += ch;
        else
            out += "\\x" + QByteArray::number(b, 16).rightJustified(2, '0');
    }
    return out;
}

// What the host took in, in clear: the service request, and the login when it went out.
QByteArray expectedWire(const HostBehaviour& b) {
    return "service svc\r" + (b.loginSent ? kBehaviourLoginText : QByteArray());
}

// Starts the row's host (or stops it listening) and returns its port as text.
QByteArray prepare(const HostBehaviour& b, ScriptedHost& host) {
    const QByteArray port = host.portText();
    if (b.listens)
        b.script(host);
    else
        host.stopListening();
    return port;
}

struct CapiRun {
    int step = 0;
    int failure = -1;
    QList<QByteArray> messages;
};

// Drives a C interface session over a real socket from its events and a timer at its deadline;
// with `cut`, each read is handed over as two reads.
CapiRun runCapi(const HostBehaviour& b, const QByteArray& port, bool cut) {
    quillon_session* s =
        quillon_session_new("bob", "pw", "127.0.0.1", port.constData(), b.key.constData(), "svc");
    // The table holds the window's outcomes: read as it does (a key delta in the service
    // reply's read is dropped).
    quillon_set_like_window(s, 1);
    QTcpSocket sock;
    CapiRun run;
    const auto done = [s] {
        const int step = quillon_step(s);
        return step == QUILLON_LOGGED_IN || step == QUILLON_FAILED;
    };
    const auto flush = [&] {
        const char* text = nullptr;
        size_t n = 0;
        while (quillon_take_message(s, &text, &n))
            run.messages.append(QByteArray(text, qsizetype(n)));
        const char* out = quillon_take_output(s, &n);
        if (n > 0)
            sock.write(out, qint64(n));
    };
    const auto readSome = [&] {
        while (!done() && sock.bytesAvailable() > 0 && quillon_read_limit(s) > 0) {
            const qint64 n = std::min<qint64>(sock.bytesAvailable(), qint64(quillon_read_limit(s)));
            const QByteArray got = sock.read(n);
            const qsizetype half = cut ? got.size() / 2 : 0;
            if (half > 0)
                quillon_received(s, got.constData(), size_t(half), Platform::tickCount());
            quillon_received(s, got.constData() + half, size_t(got.size() - half),
                             Platform::tickCount());
            flush();
        }
    };
    QObject::connect(&sock, &QTcpSocket::connected, [&] {
        quillon_connected(s, Platform::tickCount());
        flush();
    });
    QObject::connect(&sock, &QTcpSocket::readyRead, readSome);
    QObject::connect(&sock, &QTcpSocket::disconnected, [&] {
        readSome();
        quillon_peer_closed(s, Platform::tickCount());
        flush();
    });
    QObject::connect(&sock, &QTcpSocket::errorOccurred, [&](QAbstractSocket::SocketError) {
        if (!quillon_wants_connect(s))
            return;
        quillon_connect_failed(s, sock.errorString().toLatin1().constData(), Platform::tickCount());
        flush();
    });
    quillon_start(s, Platform::tickCount());
    flush();
    if (quillon_wants_connect(s))
        sock.connectToHost("127.0.0.1", quint16(quillon_port(s)));
    while (!done()) {
        Platform::waitForEvents(100);
        readSome();
        quillon_tick(s, Platform::tickCount());
        flush();
    }
    sock.flush();
    Platform::waitForEvents(100); // lets the host take the last send
    run.step = quillon_step(s);
    run.failure = quillon_failure(s);
    // The socket's last events must not reach the freed session.
    QObject::disconnect(&sock, nullptr, nullptr, nullptr);
    sock.abort();
    quillon_session_free(s);
    return run;
}

} // namespace

class TstHostBehaviours : public QObject, private LinkFixture {
    Q_OBJECT

private slots:
    void init() {
        setUp();
        // quillon-cli runs on the real clock: so must the host it talks to.
        if (QByteArray(QTest::currentTestFunction()) == "quillonCli")
            clock.reset();
    }
    void cleanup() { tearDown(); }

    void windowTcpConnect_data() { addHostBehaviourRows(); }
    void windowTcpConnect() {
        QFETCH(int, row);
        const HostBehaviour& b = hostBehaviours()[row];
        const QByteArray port = prepare(b, *host);
        QByteArray msg;
        const bool ok = TCPIP::tcpConnect("bob", "pw", "127.0.0.1", port, b.key, "svc", true, msg);
        QCOMPARE(ok, b.failure == 0);
        QCOMPARE(msg, b.messages.last());
        // The window's own line for a host that closes comes beside the login's messages.
        QList<QByteArray> shown = status->lines;
        QCOMPARE(shown.removeAll(kDropped) > 0, b.hostCloses);
        QCOMPARE(shown, expectedMessages(b, port));
        if (b.listens)
            QTRY_COMPARE(host->receivedPlain(), expectedWire(b));
        if (ok) {
            QCOMPARE(sock->State(), SocketControl::sckConnected);
            QCOMPARE(sessKey.isEmpty(), b.key.isEmpty());
            return;
        }
        // No session key stays after a failed login, and the socket is closed.
        QCOMPARE(sessKey, QByteArray());
        QCOMPARE(keyOut, 0);
        QCOMPARE(keyIn, 0);
        QTRY_COMPARE(sock->State(), SocketControl::sckClosed);
        if (b.listens && !b.hostCloses)
            QTRY_VERIFY(host->clientClosed());
    }

    void cInterface_data() {
        QTest::addColumn<int>("row");
        QTest::addColumn<bool>("cut");
        const QList<HostBehaviour>& t = hostBehaviours();
        for (qsizetype i = 0; i < t.size(); ++i) {
            QTest::newRow(t[i].name.constData()) << int(i) << false;
            if (t[i].cuttable)
                QTest::newRow((t[i].name + ", each read cut in two").constData()) << int(i) << true;
        }
    }
    void cInterface() {
        QFETCH(int, row);
        QFETCH(bool, cut);
        const HostBehaviour& b = hostBehaviours()[row];
        const QByteArray port = prepare(b, *host);
        const CapiRun run = runCapi(b, port, cut);
        QCOMPARE(run.messages, expectedMessages(b, port));
        QCOMPARE(run.failure, b.failure);
        QCOMPARE(run.step, b.failure == 0 ? int(QUILLON_LOGGED_IN) : int(QUILLON_FAILED));
        if (b.listens)
            QTRY_COMPARE(host->receivedPlain(), expectedWire(b));
    }

    void quillonCli_data() { addHostBehaviourRows(); }
    void quillonCli() {
        QFETCH(int, row);
        const HostBehaviour& b = hostBehaviours()[row];
        const QByteArray port = prepare(b, *host);
        const QStringList fields{"-H", "127.0.0.1", "-p", QString::fromLatin1(port),
                                 "-u", "bob",       "-S", "svc"};
        const QProcessEnvironment env =
            cliEnv({"QUILLON_PASSWORD=pw", "QUILLON_KEY=" + QString::fromLatin1(b.key)});

        // check: OK or CRITICAL, the kind of failure and every message in its report.
        const CliRun j = runProgram(kCli, QStringList{"check", "--json", "-t", "20"} + fields, env);
        QVERIFY(j.finished);
        QCOMPARE(j.exitCode, b.failure == 0 ? 0 : 2);
        const QJsonObject report = QJsonDocument::fromJson(j.out).object();
        QCOMPARE(report["failure"].toString().toLatin1(), b.failureName);
        QList<QByteArray> messages;
        for (const QJsonValue& m : report["messages"].toArray())
            messages.append(m.toString().toLatin1());
        // quillon-cli's own hint after the window's message is tst_cli's to check.
        if (!messages.isEmpty() && messages.last().startsWith(kHint))
            messages.removeLast();
        QCOMPARE(messages, expectedMessages(b, port));
        if (b.listens)
            QCOMPARE(host->receivedPlain(), expectedWire(b));
        if (b.failure == 0)
            return;

        // connect: the kind's exit code, the messages as progress lines, nothing typed sent.
        const CliRun c =
            runProgram(kCli, QStringList{"connect"} + fields, env, "never sent\n", 30000, true);
        QVERIFY(c.finished);
        QCOMPARE(c.exitCode, b.connectExit);
        QByteArrayList shown;
        for (const QByteArray& m : expectedMessages(b, port))
            shown << shownOnTerminal(m);
        QByteArray err = c.err;
        if (const qsizetype hint = err.lastIndexOf("\n" + kHint); hint >= 0)
            err.truncate(hint + 1);
        QCOMPARE(err, shown.join('\n') + '\n');
        QCOMPARE(c.out, QByteArray());
        if (b.listens)
            QCOMPARE(host->receivedPlain(), expectedWire(b));
    }
};

QTEST_GUILESS_MAIN(TstHostBehaviours)
#include "tst_host_behaviours.moc"
