// Pieces of the command-line client on their own: the session cipher it decrypts floods with
// against a plain model, the connector, the failure-kind table, the expected-text matcher, the
// step times the core notes, the monitoring-plugin status line, host text made safe to show,
// and the JSON text.
#include "cli/exit_codes.h"
#include "cli/options.h"
#include "cli/report.h"
#include "posix/connector.h"
#include "protocol/cipher.h"
#include "protocol/login_core.h"
#include "protocol/safe_text.h"
#include "protocol/text_match.h"

#include <QRandomGenerator>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The link's key stream as a second, plain implementation: byte i is XORed with
// key[p] ^ key[(p + 1) mod L] at the running position p.
std::string model(const std::string& key, int32_t& pos, const std::string& text) {
    std::string out = text;
    const size_t len = key.size();
    for (char& c : out) {
        c = char(static_cast<unsigned char>(c) ^ static_cast<unsigned char>(key[size_t(pos)]) ^
                 static_cast<unsigned char>(key[(size_t(pos) + 1) % len]));
        pos = int32_t((size_t(pos) + 1) % len);
    }
    return out;
}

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
    // The session cipher lays its key stream out at the first long read and keeps it: every
    // read after that, long or short, from any position, gives the stream byte by byte.
    void sessionCipherMatchesTheModel_data() {
        QTest::addColumn<int>("keyLen");
        QTest::addColumn<int>("startPos");
        QTest::addColumn<int>("textLen");
        QTest::newRow("one-character key") << 1 << 0 << 1000;
        QTest::newRow("two characters, odd start") << 2 << 1 << 77;
        QTest::newRow("session key, mid-key start, a flood") << 26 << 17 << 200005;
        QTest::newRow("text shorter than a word") << 13 << 12 << 7;
        QTest::newRow("key longer than the kept reach") << 5003 << 5000 << 200000;
    }

    void sessionCipherMatchesTheModel() {
        QFETCH(int, keyLen);
        QFETCH(int, startPos);
        QFETCH(int, textLen);
        QRandomGenerator rng(uint32_t(keyLen * 7919 + textLen));
        std::string key(size_t(keyLen), '\0'), text(size_t(textLen), '\0');
        for (char& c : key)
            c = char(rng.bounded(256));
        for (char& c : text)
            c = char(rng.bounded(256));
        int32_t posModel = startPos;
        const std::string expected = model(key, posModel, text);
        Protocol::StreamCipher cipher(key);
        cipher.setPositions(0, startPos);
        std::string viaCipher = text;
        // In uneven pieces, as reads come: short ones before and after the first long one.
        for (size_t at = 0, piece = 1; at < viaCipher.size(); at += piece, piece = piece * 3 + 1)
            cipher.decrypt(viaCipher.data() + at, std::min(piece, viaCipher.size() - at));
        QVERIFY(viaCipher == expected);
        QCOMPARE(cipher.keyIn(), posModel);
        QCOMPARE(cipher.keyOut(), 0);
    }

    // The login replaces the person's key with the session key: a stream laid out for the old
    // key must not serve the new one.
    void newKeyDropsTheKeptStream() {
        const std::string first = "the person's key", second = "a longer session key, 0123";
        const std::string text(3000, 'x');
        Protocol::StreamCipher cipher(first);
        std::string wire = text;
        cipher.encrypt(wire.data(), wire.size()); // long: lays the stream out
        int32_t pos = 0;
        QVERIFY(wire == model(first, pos, text));
        cipher.setKey(second);
        cipher.setPositions(0, 0);
        wire = text;
        cipher.encrypt(wire.data(), wire.size());
        pos = 0;
        QVERIFY(wire == model(second, pos, text));
    }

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

    // Each kind as --help and docs/quillon-cli.md document it: the name in reports, the label of
    // check's status line, check's state and connect's exit code.
    void failureKindTable_data() {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::addColumn<int>("state");
        QTest::addColumn<int>("exitCode");
        using K = Protocol::FailureKind;
        QTest::newRow("bad fields") << int(K::BadFields) << "bad-fields"
                                    << "bad input" << 3 << 2;
        QTest::newRow("connect error") << int(K::ConnectError) << "connect-error"
                                       << "cannot connect" << 2 << 3;
        QTest::newRow("connect timeout") << int(K::ConnectTimeout) << "connect-timeout"
                                         << "connect timed out" << 2 << 4;
        QTest::newRow("reply timeout") << int(K::ReplyTimeout) << "reply-timeout"
                                       << "no reply" << 2 << 4;
        QTest::newRow("dropped") << int(K::Dropped) << "dropped"
                                 << "connection dropped" << 2 << 5;
        QTest::newRow("refused") << int(K::Refused) << "refused"
                                 << "login refused" << 2 << 6;
        QTest::newRow("unexpected") << int(K::Unexpected) << "unexpected"
                                    << "unexpected reply" << 2 << 7;
    }

    void failureKindTable() {
        QFETCH(int, kind);
        QFETCH(QString, name);
        QFETCH(QString, label);
        QFETCH(int, state);
        QFETCH(int, exitCode);
        const Protocol::FailureKindRow& row = Protocol::failureKindRow(Protocol::FailureKind(kind));
        QCOMPARE(int(row.kind), kind);
        QCOMPARE(QString(row.name), name);
        QCOMPARE(QString(Protocol::failureKindName(row.kind)), name);
        QCOMPARE(QString(row.label), label);
        QCOMPARE(row.checkState, state);
        QCOMPARE(row.connectExit, exitCode);
        QVERIFY(row.connectExit != Cli::ConnectExit::ok &&
                row.connectExit != Cli::ConnectExit::localIo);
    }

    // The texts of the failures the tools meet around the login, as check, connect, the load
    // generator's reports and their documentation give them.
    void failureTextsAroundTheLogin() {
        QCOMPARE(QString::fromStdString(Protocol::loginTimeoutText(10)),
                 QString("Timed out after 10 seconds during the login"));
        QCOMPARE(QString::fromStdString(Protocol::loginTimeoutText(0.25)),
                 QString("Timed out after 0.25 seconds during the login"));
        QCOMPARE(QString::fromStdString(Protocol::expectTimeoutText("pong", 1.5)),
                 QString("'pong' not received within 1.5 seconds"));
        QCOMPARE(QString::fromStdString(Protocol::expectTimeoutText("a b", 7)),
                 QString("'a b' not received within 7 seconds"));
        QCOMPARE(QString::fromStdString(Protocol::expectClosedText("pong")),
                 QString("'pong' not received before the host closed the connection"));
    }

    void failureKindNameOutsideTheTable() {
        QCOMPARE(QString(Protocol::failureKindName(Protocol::FailureKind(99))), QString("unknown"));
        QCOMPARE(QString(Protocol::failureKindName(Protocol::FailureKind(-1))), QString("unknown"));
    }

    // The expected text across reads: pieces joined by '|', and the piece (from 1) after which
    // it is found, 0 when never.
    void textMatcher_data() {
        QTest::addColumn<QByteArray>("wanted");
        QTest::addColumn<QByteArray>("pieces");
        QTest::addColumn<int>("foundAfter");
        QTest::newRow("in one read") << QByteArray("pong") << QByteArray("xx pong yy") << 1;
        QTest::newRow("split over three reads")
            << QByteArray("Welcome") << QByteArray("..Wel|co|me..") << 3;
        QTest::newRow("one byte a read") << QByteArray("abc") << QByteArray("a|b|c") << 3;
        QTest::newRow("a false start before the match")
            << QByteArray("aab") << QByteArray("xa|a|aab") << 3;
        QTest::newRow("prefix repeats across the cut")
            << QByteArray("abab") << QByteArray("aba|b") << 2;
        QTest::newRow("never") << QByteArray("pong") << QByteArray("pon|x|g ping") << 0;
        QTest::newRow("letters in another case do not match")
            << QByteArray("OK") << QByteArray("ok|Ok") << 0;
        QTest::newRow("bytes above 127 and a NUL")
            << QByteArray("\xe9\0z", 3) << QByteArray("a\xe9|\0z", 5) << 2;
        QTest::newRow("text longer than every read")
            << QByteArray("0123456789") << QByteArray("01|234|56|789") << 4;
        QTest::newRow("empty text: found at once") << QByteArray("") << QByteArray("zz") << 1;
        QTest::newRow("found stays found") << QByteArray("go") << QByteArray("go|xx") << 1;
    }

    void textMatcher() {
        QFETCH(QByteArray, wanted);
        QFETCH(QByteArray, pieces);
        QFETCH(int, foundAfter);
        Protocol::TextMatcher match(wanted.toStdString());
        QCOMPARE(match.found(), wanted.isEmpty());
        int firstFound = 0, at = 0;
        for (const QByteArray& piece : pieces.split('|')) {
            ++at;
            const bool found =
                match.feed(std::string_view(piece.constData(), size_t(piece.size())));
            QCOMPARE(found, match.found());
            if (found && firstFound == 0)
                firstFound = at;
            if (firstFound)
                QVERIFY(found); // once found, always found
        }
        QCOMPARE(firstFound, foundAfter);
    }

    // The core notes on the caller's clock when each step began and was done with; the step a
    // login fails in has no end, and the failure notes when it came.
    void stepTimes_data() {
        QTest::addColumn<QByteArray>("loginReply");
        QTest::addColumn<bool>("loggedIn");
        QTest::newRow("logged in") << QByteArray("SUCCESS in\r\n") << true;
        QTest::newRow("refused") << QByteArray("FAIL no\r\n") << false;
    }

    void stepTimes() {
        QFETCH(QByteArray, loginReply);
        QFETCH(bool, loggedIn);
        using S = Protocol::LoginStep;
        Protocol::LoginFields f;
        f.userId = "ann";
        f.password = "pw";
        f.address = "127.0.0.1";
        f.port = "23";
        f.service = "plain";
        Protocol::LoginCore core(std::move(f));
        int64_t clock = 1000;
        core.setStepClock([&clock] { return clock; });
        QCOMPARE(core.stepBegan(S::Connecting), int64_t(0));
        core.start(0);
        clock = 1500;
        core.connected(5);
        clock = 2600;
        core.received("SUCCESS ready\r\n", 9);
        clock = 4000;
        core.received(std::string_view(loginReply.constData(), size_t(loginReply.size())), 12);
        QCOMPARE(core.loggedIn(), loggedIn);
        QCOMPARE(core.stepBegan(S::Connecting), int64_t(1000));
        QCOMPARE(core.stepEnded(S::Connecting), int64_t(1500));
        QCOMPARE(core.stepBegan(S::ServiceReply), int64_t(1500));
        QCOMPARE(core.stepEnded(S::ServiceReply), int64_t(2600));
        QCOMPARE(core.stepBegan(S::KeyDelta), int64_t(0)); // a clear service has none
        QCOMPARE(core.stepBegan(S::LoginReply), int64_t(2600));
        QCOMPARE(core.stepEnded(S::LoginReply), loggedIn ? int64_t(4000) : int64_t(0));
        QCOMPARE(core.stepBegan(S::LoggedIn), loggedIn ? int64_t(4000) : int64_t(0));
        QCOMPARE(core.stepBegan(S::Failed), loggedIn ? int64_t(0) : int64_t(4000));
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
        o.warn = 1;
        o.crit = 2.5;
        QCOMPARE(QByteArray::fromStdString(Cli::statusLine(o)),
                 QByteArray("QUILLON WARNING - Logged in: SUCCESS a/b\\x0d\\x01\\x9b2J | "
                            "connect=0.000500s;;;; "
                            "service=0.250000s;;;; login=0.125000s;;;; "
                            "total=1.500000s;1.000000;2.500000;;"));
        Cli::CheckOutcome ok;
        ok.summary = "x";
        ok.total = 0.5;
        ok.crit = 0.25;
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
