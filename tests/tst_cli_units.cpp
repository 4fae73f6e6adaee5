// Pieces of the command-line client on their own: the connector it shares with the load
// generator, the monitoring-plugin status line, thresholds, host text made safe to show, the
// JSON text, the port option and the line ends of piped input.
#include "cli/options.h"
#include "cli/report.h"
#include "cli/threshold.h"
#include "posix/connector.h"
#include "protocol/line_ends.h"
#include "protocol/safe_text.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A listening socket on 127.0.0.1 (port 0: any free one); closed at the end of the scope.
struct Listener {
    int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    uint16_t port = 0;
    Listener() {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t len = sizeof a;
        if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 && ::listen(fd, 4) == 0 &&
            ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
            port = ntohs(a.sin_port);
    }
    ~Listener() { ::close(fd); }
};

// Runs a started connector to its end: true when connected; err as finish() leaves it.
bool connectToEnd(Posix::Connector& c, std::string& err) {
    for (int round = 0; round < 100 && c.fd() >= 0; ++round) {
        pollfd p{c.fd(), POLLOUT, 0};
        if (::poll(&p, 1, 2000) <= 0)
            break;
        if (c.finish(err))
            return true;
        if (!err.empty())
            return false;
    }
    return false;
}

Posix::Endpoint loopback(uint16_t port) {
    Posix::Endpoint e;
    auto* a = reinterpret_cast<sockaddr_in*>(&e.addr);
    a->sin_family = AF_INET;
    a->sin_port = htons(port);
    a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    e.len = sizeof(sockaddr_in);
    return e;
}

} // namespace

class TstCliUnits : public QObject {
    Q_OBJECT

private slots:
    // The connector quillon-cli and the load generator share: the words of a refusal, and an
    // address list tried in turn until one answers.
    void connectorReportsARefusalInTheWindowsWords() {
        quint16 closed;
        {
            Listener gone;
            QVERIFY(gone.port != 0);
            closed = gone.port;
        }
        Posix::Connector c;
        std::string err;
        QVERIFY(c.start("127.0.0.1", closed, err));
        QVERIFY(!connectToEnd(c, err));
        QCOMPARE(QString::fromStdString(err), QString("Connection refused"));
        QCOMPARE(c.fd(), -1);
    }

    void connectorMovesOnToTheNextAddress() {
        Listener open;
        QVERIFY(open.port != 0);
        quint16 closed;
        {
            Listener gone;
            closed = gone.port;
        }
        const std::vector<Posix::Endpoint> list{loopback(closed), loopback(open.port)};
        Posix::Connector c;
        std::string err;
        QVERIFY(c.start(list, err));
        QVERIFY2(connectToEnd(c, err), err.c_str());
        const int fd = c.release();
        QVERIFY(fd >= 0);
        QCOMPARE(c.fd(), -1);
        sockaddr_in peer{};
        socklen_t len = sizeof peer;
        QCOMPARE(::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &len), 0);
        QCOMPARE(ntohs(peer.sin_port), open.port);
        ::close(fd);
    }

    void statusLineFormat() {
        Cli::CheckOutcome o;
        o.state = 1;
        o.summary = "Logged in: SUCCESS a|b\r\x01\x9b"
                    "2J";
        o.connect = 0.0005;
        o.service = 0.25;
        o.login = 0.125;
        o.total = 1.5;
        QVERIFY(Cli::parseThreshold("1", o.warn));
        QVERIFY(Cli::parseThreshold("2.5", o.crit));
        QCOMPARE(QByteArray::fromStdString(Cli::statusLine(o)),
                 QByteArray("QUILLON WARNING - Logged in: SUCCESS a/b\\x0d\\x01\\x9b2J | "
                            "connect=0.000500s;;;; "
                            "service=0.250000s;;;; login=0.125000s;;;; "
                            "total=1.500000s;1;2.5;;"));
        Cli::CheckOutcome ok;
        ok.summary = "x";
        ok.total = 0.5;
        QVERIFY(Cli::parseThreshold("0.25", ok.crit));
        Cli::applyThresholds(ok);
        QCOMPARE(ok.state, 2);
        QVERIFY(ok.summary.find("above the critical 0.250 s") != std::string::npos);
    }

    // Host text bound for a terminal, a CSV file or a log line.
    void safeText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        QTest::newRow("plain ASCII stays")
            << QByteArray("SUCCESS Logged in, ok ~!") << QByteArray("SUCCESS Logged in, ok ~!");
        QTest::newRow("Latin-1 letters stay")
            << QByteArray("caf\xe9 \xc0\xff") << QByteArray("caf\xe9 \xc0\xff");
        QTest::newRow("a title set and a screen clear")
            << QByteArray("\x1b]0;owned\x07\x1b[2J") << QByteArray("\\x1b]0;owned\\x07\\x1b[2J");
        QTest::newRow("a forged line") << QByteArray("FAIL x\nQUILLON OK - fine")
                                       << QByteArray("FAIL x\\x0aQUILLON OK - fine");
        QTest::newRow("8-bit controls, signs and the no-break space")
            << QByteArray("\x9b\x85\xa0\xd7\xf7\x7f")
            << QByteArray("\\x9b\\x85\\xa0\\xd7\\xf7\\x7f");
        QTest::newRow("a NUL") << QByteArray("a\0b", 3) << QByteArray("a\\x00b");
        QTest::newRow("a backslash, so that escapes stay apart")
            << QByteArray("\\x1b") << QByteArray("\\\\x1b");
    }

    void safeText() {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, shown);
        QCOMPARE(QByteArray::fromStdString(
                     Protocol::safeText(std::string_view(text.constData(), size_t(text.size())))),
                 shown);
    }

    // The monitoring plugins' ranges: which values raise the alert.
    void thresholds_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<double>>("quiet");
        QTest::addColumn<QList<double>>("alert");
        using L = QList<double>;
        QTest::newRow("10: 0 to 10") << "10" << L{0, 5, 10} << L{-1, 10.001};
        QTest::newRow("10: : 10 or more") << "10:" << L{10, 1e9} << L{9.99, 0};
        QTest::newRow("~:10: 10 or less") << "~:10" << L{-1e9, 0, 10} << L{10.5};
        QTest::newRow("10:20") << "10:20" << L{10, 15, 20} << L{9, 21};
        QTest::newRow("@10:20: alert inside") << "@10:20" << L{9, 21} << L{10, 15, 20};
        QTest::newRow("@0:0.5") << "@0:0.5" << L{0.6} << L{0, 0.2, 0.5};
        QTest::newRow("decimals") << "0.25:1.5" << L{0.25, 1.5} << L{0.2, 1.6};
        QTest::newRow("negative start") << "-5:5" << L{-5, 0} << L{-6};
    }

    void thresholds() {
        QFETCH(QString, text);
        QFETCH(QList<double>, quiet);
        QFETCH(QList<double>, alert);
        Cli::Threshold t;
        QVERIFY(Cli::parseThreshold(text.toStdString(), t));
        QCOMPARE(QString::fromStdString(t.text), text);
        for (double v : quiet)
            QVERIFY2(!t.alerts(v), qPrintable(QString::number(v)));
        for (double v : alert)
            QVERIFY2(t.alerts(v), qPrintable(QString::number(v)));
    }

    void badThresholds() {
        for (const char* bad : {"", ":", "@", "~", "20:10", "1e3", "0x1", "ten", "1:2:3", "+1",
                                " 1", "1 ", "nan", "inf"}) {
            Cli::Threshold t;
            QVERIFY2(!Cli::parseThreshold(bad, t), bad);
            QVERIFY(!t.set);
        }
        Cli::Threshold unset;
        QVERIFY(!unset.alerts(1e9));
    }

    // LF and CR LF go as CR, however the stream is cut into reads.
    void lineEndsToCr_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QByteArray>("sent");
        QTest::newRow("LF") << QByteArray("a\nb\n") << QByteArray("a\rb\r");
        QTest::newRow("CR LF") << QByteArray("a\r\nb\r\n") << QByteArray("a\rb\r");
        QTest::newRow("lone CR stays") << QByteArray("a\rb") << QByteArray("a\rb");
        QTest::newRow("LF CR is two line ends") << QByteArray("a\n\rb") << QByteArray("a\r\rb");
        QTest::newRow("blank lines") << QByteArray("\n\r\n\n") << QByteArray("\r\r\r");
        QTest::newRow("other bytes unchanged")
            << QByteArray("\x00\x7f\xe9\t", 4) << QByteArray("\x00\x7f\xe9\t", 4);
    }

    void lineEndsToCr() {
        QFETCH(QByteArray, input);
        QFETCH(QByteArray, sent);
        // Whole, and cut after every possible byte (a CR LF split between two reads).
        for (qsizetype cut = 0; cut <= input.size(); ++cut) {
            Protocol::LineEndsToCr ends;
            QByteArray out;
            for (QByteArray piece : {input.left(cut), input.mid(cut)}) {
                const size_t n = ends.convert(piece.data(), size_t(piece.size()));
                out += piece.left(qsizetype(n));
            }
            QCOMPARE(out, sent);
        }
    }

    void jsonStrings() {
        std::string out;
        Cli::appendJsonString(out, std::string("q\"b\\\r\x01\x7f\xe9", 8));
        QCOMPARE(QByteArray::fromStdString(out),
                 QByteArray("\"q\\\"b\\\\\\u000d\\u0001\\u007f\xc3\xa9\""));
    }

    // -p takes what the window's port field takes: digits only, leading zeros allowed, 1 to
    // 65535.
    void ports_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("leading zeros") << "0023" << true;
        QTest::newRow("eleven digits, leading zeros") << "00000000023" << true;
        QTest::newRow("0") << "0" << false;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("sign") << "+23" << false;
        QTest::newRow("space") << " 23" << false;
        QTest::newRow("overflow") << "99999999999999999999" << false;
        QTest::newRow("wraps to a small number") << "4294967319" << false;
        QTest::newRow("empty") << "" << false;
    }

    void ports() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        const std::string port = text.toStdString();
        std::string a0 = "quillon-cli", a1 = "check", a2 = "-p", a3 = port;
        char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), nullptr};
        Cli::Options opt;
        std::string err;
        const Cli::ParseResult r = Cli::parseOptions(4, argv, opt, err);
        QCOMPARE(r == Cli::ParseResult::run, valid);
        if (valid) {
            QCOMPARE(QString::fromStdString(opt.port.value_or("")), text); // kept as typed
        } else {
            QCOMPARE(QString::fromStdString(err),
                     "invalid port '" + text + "' (a whole number from 1 to 65535 is needed)");
        }
    }
};

QTEST_GUILESS_MAIN(TstCliUnits)
#include "tst_cli_units.moc"
