// Pieces of the command-line client on their own: the key stream against the link's cipher, the
// monitoring-plugin status line, host text made safe to show, and the JSON text.
#include "cli/keystream.h"
#include "cli/options.h"
#include "cli/report.h"
#include "protocol/cipher.h"
#include "protocol/safe_text.h"

#include <QRandomGenerator>
#include <QtTest>

#include <string>

// Qt Test runs each private slot as a test case, and a slot with a matching _data slot runs once
// per row that slot adds.
class TstCliUnits : public QObject {
    Q_OBJECT

private slots:
    // Each row gives the key length, where in the key stream to start and how long the text is;
    // the later rows start mid-key and run the text over several spans of Cli::KeyStream.
    void keyStreamMatchesTheCipher_data() {
        QTest::addColumn<int>("keyLen");
        QTest::addColumn<int>("startPos");
        QTest::addColumn<int>("textLen");
        QTest::newRow("one-character key") << 1 << 0 << 1000;
        QTest::newRow("two characters, odd start") << 2 << 1 << 77;
        QTest::newRow("session key, mid-key start, several spans")
            << 26 << 17 << int(3 * Cli::KeyStream::kSpan + 5);
        QTest::newRow("text shorter than a word") << 13 << 12 << 7;
        QTest::newRow("key longer than a span")
            << int(Cli::KeyStream::kSpan + 3) << 65000 << 200000;
    }

    void keyStreamMatchesTheCipher() {
        QFETCH(int, keyLen);
        QFETCH(int, startPos);
        QFETCH(int, textLen);
        // Seeding from the row's own numbers gives each row the same random key and text on every
        // run, so a failing row fails again.
        QRandomGenerator rng(uint32_t(keyLen * 7919 + textLen));
        std::string key(size_t(keyLen), '\0'), text(size_t(textLen), '\0');
        for (char& c : key)
            c = char(rng.bounded(256));
        for (char& c : text)
            c = char(rng.bounded(256));
        std::string viaCipher = text, viaStream = text;
        int32_t posCipher = startPos, posStream = startPos;
        // The cipher handles the whole text in one call and moves posCipher on; the key stream
        // must reach the same bytes and the same position.
        Protocol::cryptInPlace(key, posCipher, viaCipher.data(), viaCipher.size());
        Cli::KeyStream ks;
        ks.reset(key);
        // In uneven pieces, as reads come.
        for (size_t at = 0, piece = 1; at < viaStream.size(); at += piece, piece = piece * 3 + 1)
            ks.apply(posStream, viaStream.data() + at, std::min(piece, viaStream.size() - at));
        // Pieces grow as piece * 3 + 1, the last cut to what is left: a 77-byte text goes as 1, 4,
        // 13 and 40 bytes (58), then min(121, 19) = 19.
        QVERIFY(viaStream == viaCipher);
        // Equal positions matter as well, since the next read carries on from this position in the
        // key.
        QCOMPARE(posStream, posCipher);
    }

    void statusLineFormat() {
        Cli::CheckOutcome o;
        o.state = 1;
        // The literal is split because "\x9b2J" would read the 2 as one more hex digit; expected
        // below, '|' becomes '/' and CR, 0x01 and 0x9b become \xNN text.
        o.summary = "Logged in: SUCCESS a|b\r\x01\x9b"
                    "2J";
        o.connect = 0.0005;
        o.service = 0.25;
        o.login = 0.125;
        o.total = 1.5;
        o.warn = 1;
        o.crit = 2.5;
        // Each timing shows as seconds with six decimals, and in this case only total carries the
        // warn and crit thresholds.
        QCOMPARE(QByteArray::fromStdString(Cli::statusLine(o)),
                 QByteArray("QUILLON WARNING - Logged in: SUCCESS a/b\\x0d\\x01\\x9b2J | "
                            "connect=0.000500s;;;; "
                            "service=0.250000s;;;; login=0.125000s;;;; "
                            "total=1.500000s;1.000000;2.500000;;"));
        Cli::CheckOutcome ok;
        ok.summary = "x";
        ok.total = 0.5;
        ok.crit = 0.25;
        // A total of 0.5 s above crit 0.25 s makes applyThresholds set state 2 and add a note to
        // the summary.
        Cli::applyThresholds(ok);
        QCOMPARE(ok.state, 2);
        QVERIFY(ok.summary.find("above the critical 0.250 s") != std::string::npos);
    }

    // Host text bound for a terminal, a CSV file or a log line.
    void safeText_data() {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("shown");
        // In these rows printable ASCII and Latin-1 letters stay, while controls, DEL, 0x80 to
        // 0xa0 and the signs 0xd7 and 0xf7 become \xNN.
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
        // The length is given so that the NUL is kept instead of ending the text.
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

    void ports_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("leading zeros") << "0023" << true;
        // Only plain digits from 1 to 65535 pass in these rows; leading zeros are fine, and a
        // number too big for any integer must be refused.
        QTest::newRow("0") << "0" << false;
        QTest::newRow("65536") << "65536" << false;
        QTest::newRow("sign") << "+23" << false;
        QTest::newRow("space") << " 23" << false;
        QTest::newRow("overflow") << "99999999999999999999" << false;
        QTest::newRow("empty") << "" << false;
    }

    void ports() {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QCOMPARE(Cli::validPort(text.toStdString()), valid);
    }
};

QTEST_GUILESS_MAIN(TstCliUnits)
#include "tst_cli_units.moc"
