// The stream cipher and the key-delta derivation. Expected bytes are worked out by hand in the
// tables, or come from the small model of the cipher below, never from the code under test.
#include "link/tcpip.h"
#include "protocol/key_delta.h"
#include "support/reset_globals.h"
#include "support/test_text.h"

#include <QRandomGenerator>
#include <QtTest>

namespace {
// Wraps the bytes without copying and takes the array's size instead of stopping at a code-0 byte,
// so keys and deltas holding code 0 reach the functions whole.
std::string_view view(const QByteArray& b) {
    return {b.constData(), std::size_t(b.size())};
}
// These wrappers turn the std::string results back into QByteArray so QCOMPARE can set them
// against the table columns.
QByteArray decodeKeyDelta(const QByteArray& hexText) {
    return QByteArray::fromStdString(Protocol::decodeKeyDelta(view(hexText)));
}
QByteArray interleaveKey(const QByteArray& delta, const QByteArray& key) {
    return QByteArray::fromStdString(Protocol::interleaveKey(view(delta), view(key)));
}
} // namespace

using namespace TCPIP;

namespace {

// The key stream as a second, plain implementation: the character at position p is combined
// with key[p] XOR key[(p + 1) mod L], then p moves on.
QByteArray model(const QByteArray& key, int& pos, const QByteArray& text) {
    // pos is read and advanced in place, so a caller keeps it across calls and compares it with
    // keyOut or keyIn afterwards; the unsigned char casts keep codes above 127 from going negative
    // before the XOR.
    QByteArray out = text;
    const int len = int(key.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int a = static_cast<unsigned char>(key[pos]);
        const int b = static_cast<unsigned char>(key[(pos + 1) % len]);
        out[i] = char(static_cast<unsigned char>(text[i]) ^ a ^ b);
        pos = (pos + 1) % len;
    }
    return out;
}

// A fixed seed gives the same bytes on every run, so a failing row can be replayed exactly.
QByteArray randomBytes(qsizetype n, quint32 seed) {
    QRandomGenerator gen(seed);
    QByteArray out(n, '\0');
    for (auto& c : out)
        c = char(gen.bounded(256));
    return out;
}

} // namespace

class TstCipher : public QObject {
    Q_OBJECT

private slots:
    // Each row sets sessKey and the positions it needs; resetting first keeps one row's key and
    // positions out of the next.
    void init() { resetGlobals(); }

    void cryptXmit_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("startPos");
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<int>("endPos");

        QTest::newRow("an empty key leaves text and position alone")
            << QByteArray() << 5 << QByteArray("hello") << QByteArray("hello") << 5;
        QTest::newRow("an empty text leaves the position alone")
            << QByteArray("abc") << 2 << QByteArray() << QByteArray() << 2;
        // key[p] XOR key[(p + 1) mod 1] is key[0] XOR key[0], which is zero, so the stream never
        // changes a byte.
        QTest::newRow("a one-character key passes text unchanged")
            << QByteArray("Z") << 0 << QByteArray("hello\r") << QByteArray("hello\r") << 0;
        // 'A' ^ 'B' = 0x03 for every character: h e l l o -> k f o o l.
        QTest::newRow("a two-character key XORs every character with K0 ^ K1")
            << QByteArray("AB") << 0 << QByteArray("hello") << QByteArray("kfool") << 1;
        // a^b = 03, b^c = 01, c^a = 02, then round again.
        QTest::newRow("three characters from position 0 walk the key and wrap")
            << QByteArray("abc") << 0 << QByteArray(4, '\0') << QByteArray("\x03\x01\x02\x03") << 1;
        // Stream from position 2: c^a = 02, a^b = 03, b^c = 01, c^a = 02; the end position is (2 +
        // 4) mod 3 = 0.
        QTest::newRow("three characters from position 2 start at c ^ a")
            << QByteArray("abc") << 2 << QByteArray(4, '\0') << QByteArray("\x02\x03\x01\x02") << 0;
        // 03 XOR 03 and 01 XOR 01 both give 0; two steps from 0 end at 2.
        QTest::newRow("a character equal to its key-stream value encrypts to code 0")
            << QByteArray("abc") << 0 << QByteArray("\x03\x01") << QByteArray(2, '\0') << 2;
        // Both stream bytes are 80 ^ ff = 7f, so 0d ^ 7f = 72 and fe ^ 7f = 81; two steps on a key
        // of two return to 0.
        QTest::newRow("CR and codes above 127 are encrypted like any other")
            << QByteArray("\x80\xff") << 0 << QByteArray("\r\xfe") << QByteArray("\x72\x81") << 0;
    }

    void cryptXmit() {
        QFETCH(QByteArray, key);
        QFETCH(int, startPos);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(int, endPos);
        sessKey = key;
        // keyIn is parked at 1 so the last check can tell whether sending touched it.
        keyOut = startPos;
        keyIn = 1;
        QCOMPARE(TCPIP::cryptXmit(text), expected);
        QCOMPARE(keyOut, endPos);
        QCOMPARE(keyIn, 1); // sending never moves the receive position
    }

    // The same rows read backwards: the expected column becomes the wire bytes, and the text
    // column is what cryptRcv must give.
    void cryptRcvUndoesCryptXmitFromTheSamePosition_data() { cryptXmit_data(); }

    void cryptRcvUndoesCryptXmitFromTheSamePosition() {
        QFETCH(QByteArray, key);
        QFETCH(int, startPos);
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, expected);
        QFETCH(int, endPos);
        sessKey = key;
        keyIn = startPos;
        keyOut = 1;
        QCOMPARE(cryptRcv(expected), text);
        QCOMPARE(keyIn, endPos);
        QCOMPARE(keyOut, 1); // receiving never moves the send position
    }

    void allByteCodesMatchTheModel_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("printable key") << QByteArray("Key!");
        QTest::newRow("key holding code 0 and code 255") << QByteArray("\x00\xff\x7f\x80", 4);
        QTest::newRow("key of all 256 codes") << allCodes();
    }

    void allByteCodesMatchTheModel() {
        QFETCH(QByteArray, key);
        sessKey = key;
        // keyOut is not set here, so comparing it with pos, which starts at 0, needs resetGlobals
        // to leave keyOut at 0; cryptRcv likewise needs keyIn to start there.
        int pos = 0;
        const QByteArray expected = model(key, pos, allCodes());
        const QByteArray out = TCPIP::cryptXmit(allCodes());
        QCOMPARE(out.size(), 256);
        QCOMPARE(out, expected);
        QCOMPARE(keyOut, pos);
        QCOMPARE(cryptRcv(out), allCodes());
    }

    void splitCallsGiveTheSameStreamAsOneCall_data() {
        QTest::addColumn<QList<int>>("pieces");
        QTest::newRow("one character at a time") << QList<int>(40, 1);
        QTest::newRow("pieces that straddle the key's end") << QList<int>{3, 7, 0, 11, 19};
        QTest::newRow("one empty piece then the rest") << QList<int>{0, 40};
    }

    void splitCallsGiveTheSameStreamAsOneCall() {
        // Every row's pieces add up to the 40 text bytes (3 + 7 + 0 + 11 + 19 = 40), and on the
        // nine-byte key several pieces cross its end.
        QFETCH(QList<int>, pieces);
        const QByteArray key("split-key");
        const QByteArray text = randomBytes(40, 7);
        sessKey = key;
        const QByteArray whole = TCPIP::cryptXmit(text);
        // With keyOut starting at 0 this is 40 mod 9 = 4; the piecewise pass must end at the same
        // place.
        const int wholeEnd = keyOut;

        // Rewinds the send position so the piecewise pass starts where the whole pass did.
        keyOut = 0;
        QByteArray joined;
        qsizetype at = 0;
        for (int n : pieces) {
            joined += TCPIP::cryptXmit(text.mid(at, n));
            at += n;
        }
        QCOMPARE(joined, whole);
        QCOMPARE(keyOut, wholeEnd);

        // keyIn is never rewound, so decrypting the pieces back to text needs it to start where
        // keyOut started for the whole pass.
        at = 0;
        QByteArray back;
        for (int n : pieces) {
            back += cryptRcv(joined.mid(at, n));
            at += n;
        }
        QCOMPARE(back, text);
        QCOMPARE(keyIn, wholeEnd);
    }

    // Long runs are XORed a word at a time from a laid-out key stream: every key length (from
    // one byte, shorter than a word, to longer than the stream's stack room), start position
    // and run length that is no multiple of the step gives the stream byte by byte.
    void longRunsMatchTheModel_data() {
        QTest::addColumn<int>("keyLength");
        QTest::addColumn<int>("start");
        QTest::addColumn<int>("length");
        QTest::newRow("one-byte key") << 1 << 0 << 1000;
        QTest::newRow("two-byte key, odd start") << 2 << 1 << 4099;
        QTest::newRow("key of 7, run of 256") << 7 << 6 << 256;
        QTest::newRow("key of 31") << 31 << 30 << 777;
        QTest::newRow("key of 32") << 32 << 31 << 1025;
        QTest::newRow("key of 33") << 33 << 0 << 65537;
        // A key of 1000 from position 999 over 5003 bytes ends at (999 + 5003) mod 1000 = 2.
        QTest::newRow("key past the stack room") << 1000 << 999 << 5003;
        QTest::newRow("key longer than the run") << 3000 << 2900 << 300;
    }

    void longRunsMatchTheModel() {
        QFETCH(int, keyLength);
        QFETCH(int, start);
        QFETCH(int, length);
        // Seeding by key length gives each row its own key while staying repeatable.
        const QByteArray key = randomBytes(keyLength, quint32(keyLength));
        const QByteArray text = randomBytes(length, 99);
        sessKey = key;
        keyOut = start;
        // pos and from are separate copies of the start because model advances the one it is
        // given; the decrypt half needs the stream from the start again.
        int pos = start;
        QCOMPARE(TCPIP::cryptXmit(text), model(key, pos, text));
        QCOMPARE(keyOut, pos);
        keyIn = start;
        int from = start;
        // The model's ciphertext is fed to cryptRcv, so receiving is checked against the model
        // too, and keyIn must end where pos did.
        QCOMPARE(cryptRcv(model(key, from, text)), text);
        QCOMPARE(keyIn, pos);
    }

    // Keys and texts past the 16-bit range: the positions are wider and the stream carries on
    // exactly as it would over shorter calls.
    void textsAndKeysBeyond32767CharactersStayOnTheStream() {
        // Both lengths pass 32767, and a start of 32766 crosses that value on the second byte.
        const QByteArray key = randomBytes(40000, 1);
        const QByteArray text = randomBytes(100000, 2);
        sessKey = key;
        keyOut = 32766;
        int pos = 32766;
        QCOMPARE(TCPIP::cryptXmit(text), model(key, pos, text));
        QCOMPARE(keyOut, pos);
        // (32766 + 100000) mod 40000 = 132766 - 120000 = 12766.
        QCOMPARE(keyOut, (32766 + 100000) % 40000);
    }

    void keyNext_data() {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<int>("index");
        QTest::addColumn<int>("expected");
        QTest::newRow("moves one on") << QByteArray("abc") << 0 << 1;
        QTest::newRow("wraps at the key's end") << QByteArray("abc") << 2 << 0;
        QTest::newRow("a one-character key stays at 0") << QByteArray("a") << 0 << 0;
        // 32768 fits no signed 16-bit value, so the returned index must be held in a wider type.
        QTest::newRow("passes 32767 in a long key") << QByteArray(40000, 'k') << 32767 << 32768;
    }

    void keyNext() {
        QFETCH(QByteArray, key);
        QFETCH(int, index);
        QFETCH(int, expected);
        sessKey = key;
        QCOMPARE(TCPIP::keyNext(index, 1), expected);
    }

    void decodeKeyDelta_data() {
        QTest::addColumn<QByteArray>("hexText");
        QTest::addColumn<QByteArray>("delta");

        QTest::newRow("no digits give an empty delta") << QByteArray() << QByteArray();
        QTest::newRow("two digits give one character") << QByteArray("41") << QByteArray("A");
        QTest::newRow("either letter case reads the same")
            << QByteArray("fFaB") << QByteArray("\xff\xab");
        QTest::newRow("00 gives code 0") << QByteArray("0041") << QByteArray("\x00\x41", 2);
        // n = 2k + 1: D = k for even k (the lone digit is dropped), k + 1 for odd k.
        QTest::newRow("one digit (k = 0) is dropped") << QByteArray("4") << QByteArray();
        // Three digits: k = 1 is odd, so D = 2; the pair 41 gives A and the lone 4 gives code 4.
        QTest::newRow("three digits give two, the last from its digit alone")
            << QByteArray("414") << QByteArray("A\x04");
        QTest::newRow("five digits (k = 2) drop the last one")
            << QByteArray("41424") << QByteArray("AB");
        QTest::newRow("seven digits give four") << QByteArray("4142434") << QByteArray("ABC\x04");
        QTest::newRow("nine digits (k = 4) drop the last one")
            << QByteArray("414243444") << QByteArray("ABCD");
        // The 4 has no digit after it, so it stands alone as code 4; the G adds no byte, and 41
        // gives A.
        QTest::newRow("a digit before a non-digit is read alone")
            << QByteArray("4G41") << QByteArray("\x04\x41");
        // G starts a pair that reads as 0, and 41 follows as A.
        QTest::newRow("a pair starting with a non-digit gives 0")
            << QByteArray("G441") << QByteArray("\x00\x41", 2);
        QTest::newRow("spaces, tabs and line feeds inside a pair are skipped")
            << QByteArray(" 4\t5\n6") << QByteArray("\x04\x05\x06");
    }

    void decodeKeyDelta() {
        QFETCH(QByteArray, hexText);
        QFETCH(QByteArray, delta);
        // The leading :: reaches the wrapper in the unnamed namespace; unqualified, the name would
        // find this slot.
        QCOMPARE(::decodeKeyDelta(hexText), delta);
    }

    void interleaveKey_data() {
        QTest::addColumn<QByteArray>("delta");
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("expected");

        // While D is at most L the length is 2L = 10, and the delta runs X Y Z X Y against a b c d
        // e.
        QTest::newRow("D = 3, L = 5: the delta starts over for the key's last two")
            << QByteArray("XYZ") << QByteArray("abcde") << QByteArray("XaYbZcXdYe");
        // With D > L the length is 2D - 1 = 9: the key cycles a b a b and the output ends on Z.
        QTest::newRow("D = 5, L = 2: the key starts over and the delta has the last word")
            << QByteArray("VWXYZ") << QByteArray("ab") << QByteArray("VaWbXaYbZ");
        // With no delta, a space takes each delta slot.
        QTest::newRow("D = 0: a space before every key character")
            << QByteArray() << QByteArray("abc") << QByteArray(" a b c");
        QTest::newRow("D = L: each character used once")
            << QByteArray("XY") << QByteArray("ab") << QByteArray("XaYb");
        QTest::newRow("D = 1, L = 1") << QByteArray("X") << QByteArray("a") << QByteArray("Xa");
        QTest::newRow("D = 2, L = 1: 2D - 1 characters")
            << QByteArray("XY") << QByteArray("a") << QByteArray("XaY");
        QTest::newRow("codes 0 and 255 are kept")
            << QByteArray("\x00\xff", 2) << QByteArray("k") << QByteArray("\x00k\xff", 3);
    }

    void interleaveKey() {
        QFETCH(QByteArray, delta);
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, expected);
        QCOMPARE(::interleaveKey(delta, key), expected);
    }

    // A delta of 16380 characters (the most a capped reply line can hold) with a key longer
    // than 32767 characters: nothing overflows and the lengths follow 2L or 2D - 1.
    void interleaveBeyond16BitLengths() {
        const QByteArray longKey(33000, 'k');
        // D = 16380 against L = 33000 gives 2L = 66000; D = 40000 against L = 2 gives 2D - 1 =
        // 79999.
        QCOMPARE(::interleaveKey(QByteArray(16380, 'd'), longKey).size(), 66000);
        QCOMPARE(::interleaveKey(QByteArray(40000, 'd'), QByteArray("ab")).size(), 79999);
    }
};

// Builds a main on QCoreApplication, so the test runs without a display.
QTEST_GUILESS_MAIN(TstCipher)
#include "tst_cipher.moc"
