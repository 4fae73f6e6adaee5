// Pieces of the command-line client on their own: the session cipher it decrypts floods with
// against a plain model, the monitoring-plugin status line and the JSON text.
#include "cli/options.h"
#include "cli/report.h"
#include "protocol/cipher.h"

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

    void statusLineFormat() {
        Cli::CheckOutcome o;
        o.state = 1;
        o.summary = "Logged in: SUCCESS a|b\r\x01";
        o.connect = 0.0005;
        o.service = 0.25;
        o.login = 0.125;
        o.total = 1.5;
        o.warn = 1;
        o.crit = 2.5;
        QCOMPARE(QByteArray::fromStdString(Cli::statusLine(o)),
                 QByteArray("QUILLON WARNING - Logged in: SUCCESS a/b?? | connect=0.000500s;;;; "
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
