// Pieces of the command-line client on their own: the key stream against the link's cipher, the
// monitoring-plugin status line, thresholds and JSON text, and the line ends of piped input.
#include "cli/keystream.h"
#include "cli/options.h"
#include "cli/report.h"
#include "cli/threshold.h"
#include "protocol/cipher.h"
#include "protocol/line_ends.h"

#include <QRandomGenerator>
#include <QtTest>

#include <string>

class TstCliUnits : public QObject {
    Q_OBJECT

private slots:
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
        QRandomGenerator rng(uint32_t(keyLen * 7919 + textLen));
        std::string key(size_t(keyLen), '\0'), text(size_t(textLen), '\0');
        for (char& c : key)
            c = char(rng.bounded(256));
        for (char& c : text)
            c = char(rng.bounded(256));
        std::string viaCipher = text, viaStream = text;
        int32_t posCipher = startPos, posStream = startPos;
        Protocol::cryptInPlace(key, posCipher, viaCipher.data(), viaCipher.size());
        Cli::KeyStream ks;
        ks.reset(key);
        // In uneven pieces, as reads come.
        for (size_t at = 0, piece = 1; at < viaStream.size(); at += piece, piece = piece * 3 + 1)
            ks.apply(posStream, viaStream.data() + at, std::min(piece, viaStream.size() - at));
        QVERIFY(viaStream == viaCipher);
        QCOMPARE(posStream, posCipher);
    }

    void statusLineFormat() {
        Cli::CheckOutcome o;
        o.state = 1;
        o.summary = "Logged in: SUCCESS a|b\r\x01";
        o.connect = 0.0005;
        o.service = 0.25;
        o.login = 0.125;
        o.total = 1.5;
        QVERIFY(Cli::parseThreshold("1", o.warn));
        QVERIFY(Cli::parseThreshold("2.5", o.crit));
        QCOMPARE(QByteArray::fromStdString(Cli::statusLine(o)),
                 QByteArray("QUILLON WARNING - Logged in: SUCCESS a/b?? | connect=0.000500s;;;; "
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

    void ports_data() {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::newRow("1") << "1" << true;
        QTest::newRow("65535") << "65535" << true;
        QTest::newRow("leading zeros") << "0023" << true;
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
