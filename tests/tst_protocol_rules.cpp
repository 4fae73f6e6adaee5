// The rules of the protocol core the console tools take from it: the session cipher with its
// kept key stream against a plain model, the failure-kind table and the texts of failures around
// the login, the expected-text matcher, and the step times the core notes on the caller's clock.
#include "cli/exit_codes.h"
#include "protocol/cipher.h"
#include "protocol/failure_kinds.h"
#include "protocol/login_core.h"
#include "protocol/text_match.h"

#include <QRandomGenerator>
#include <QtTest>

#include <string>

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

} // namespace

class TstProtocolRules : public QObject {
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
};

QTEST_GUILESS_MAIN(TstProtocolRules)
#include "tst_protocol_rules.moc"
