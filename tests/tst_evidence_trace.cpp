// The wire-trace writer: rows against hexdump -C, chunk headers and blocks, secrets masking,
// notes and the start of the time count.
#include "evidence/wire_trace.h"
#include "evidence_files.h"
#include "support/trace_attack.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

using namespace evidence;
using namespace evidence_test;

namespace {
// The second header line when secrets are shown.
const QByteArray kSecretsHeader =
    "# this trace holds secrets: the password, and the wire bytes of keyed chunks from which "
    "the key can be worked out; keep it private\n";
// The second header line when secrets are masked, which is the default.
const QByteArray kMaskedHeader =
    "# wire bytes of keyed chunks are left out (only counted); secrets are masked\n";
} // namespace

class TstEvidenceTrace : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        // UTC0 fixes the wall time printed in the first header line.
        setenv("TZ", "UTC0", 1);
        tzset();
    }

    void hexRowsMatchHexdump_data();
    void hexRowsMatchHexdump();
    void traceChunks_data();
    void traceChunks();
    void traceHeaderNotesAndStart();

private:
    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

void TstEvidenceTrace::hexRowsMatchHexdump_data() {
    QTest::addColumn<QByteArray>("bytes");
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all.append(char(b));
    // Sizes around 8 and 16 cover hexdump's group gap and row break; the 256-code rows cover every
    // byte in the text column and offsets past 0xff.
    QTest::newRow("one byte") << QByteArray("A");
    QTest::newRow("eight") << QByteArray("12345678");
    QTest::newRow("nine") << QByteArray("123456789");
    QTest::newRow("sixteen") << QByteArray("0123456789abcdef");
    QTest::newRow("seventeen") << QByteArray("0123456789abcdefg");
    QTest::newRow("all 256 codes, twice") << all + all;
}

// The rows after the label are exactly what `hexdump -C` prints for the same bytes.
void TstEvidenceTrace::hexRowsMatchHexdump() {
    QFETCH(QByteArray, bytes);
    QProcess hexdump;
    hexdump.start(QStringLiteral("hexdump"), {QStringLiteral("-C")});
    if (!hexdump.waitForStarted())
        QSKIP("hexdump is not installed");
    hexdump.write(bytes);
    hexdump.closeWriteChannel();
    QVERIFY(hexdump.waitForFinished());
    QByteArrayList reference = hexdump.readAllStandardOutput().split('\n');
    reference.removeLast(); // the empty piece after the last LF
    reference.removeLast(); // the closing offset line

    Sink sink;
    sink.attach(-1, "none");
    std::string reason;
    QVERIFY(sink.open(path("rows.txt").toStdString(), OpenMode::Truncate, reason));
    // The label shows up as two spaces, the label and two more spaces ahead of each row, as the
    // comparison below shows.
    putHexRows(sink, "decrypted", std::string_view(bytes.constData(), std::size_t(bytes.size())));
    sink.close();
    QByteArrayList rows = QByteArray::fromStdString(readAll(path("rows.txt"))).split('\n');
    rows.removeLast();
    // hexdump writes a repeated row as "*"; compare only where it wrote the row.
    QCOMPARE(rows.size(), (bytes.size() + 15) / 16);
    int compared = 0;
    for (const QByteArray& ref : reference) {
        if (ref == "*")
            continue;
        // The first 8 hex digits are the byte offset, and dividing by 16 gives the row index, so
        // rows after a "*" still line up.
        const qsizetype row = ref.left(8).toLongLong(nullptr, 16) / 16;
        QCOMPARE(rows[row], "  decrypted  " + ref);
        ++compared;
    }
    // Keeps a reference that yields no rows at all from passing without any comparison.
    QVERIFY(compared > 0);
}

void TstEvidenceTrace::traceChunks_data() {
    QTest::addColumn<int>("direction");
    QTest::addColumn<QByteArray>("wire");
    QTest::addColumn<QByteArray>("plain");
    QTest::addColumn<QByteArray>("masked"); // "-": no masked copy given
    QTest::addColumn<bool>("keyed");
    QTest::addColumn<bool>("showSecrets");
    QTest::addColumn<QByteArray>("expected");
    const int sent = int(Direction::Sent);
    const int received = int(Direction::Received);
    // The clock moves 12,345,678 units after open() and shows as 12.345 ms: three decimals,
    // truncated, right-aligned in a 10-character field.
    const QByteArray at = "    12.345 ms  ";

    QTest::newRow("clear, one block")
        << sent << QByteArray("service plain\r") << QByteArray("service plain\r") << QByteArray("-")
        << false << false
        << at + "sent 14 bytes, clear\n"
                "  wire       00000000  73 65 72 76 69 63 65 20  70 6c 61 69 6e 0d        "
                "|service plain.|\n";
    // Keyed and not shown: the header says the wire bytes were left out, and only the decrypted
    // block appears.
    QTest::newRow("keyed, wire bytes only counted")
        << received << QByteArray("\x8f\x03\xc1z") << QByteArray("OK\r\n") << QByteArray("-")
        << true << false
        << at + "received 4 bytes, keyed, wire bytes left out\n"
                "  decrypted  00000000  4f 4b 0d 0a                                       "
                "|OK..|\n";
    QTest::newRow("keyed, wire then decrypted when secrets are shown")
        << received << QByteArray("\x8f\x03\xc1z") << QByteArray("OK\r\n") << QByteArray("-")
        << true << true
        << at + "received 4 bytes, keyed\n"
                "  wire       00000000  8f 03 c1 7a                                       "
                "|...z|\n"
                "  decrypted  00000000  4f 4b 0d 0a                                       "
                "|OK..|\n";
    // Keyed wire bytes are left out even when they equal the decrypted text.
    QTest::newRow("keyed, bytes that happen to match")
        << received << QByteArray("A") << QByteArray("A") << QByteArray("-") << true << false
        << at + "received 1 byte, keyed, wire bytes left out\n"
                "  decrypted  00000000  41                                                |A|\n";
    // The caller's masked copy takes the place of the decrypted bytes.
    QTest::newRow("keyed, masked copy from the caller")
        << sent << QByteArray("\x01\x02\x03\x04") << QByteArray("pw1\r") << QByteArray("***\r")
        << true << false
        << at + "sent 4 bytes, keyed, wire bytes left out, secrets masked\n"
                "  decrypted  00000000  2a 2a 2a 0d                                       "
                "|***.|\n";
    // No masked copy was given, so the writer masks the known secret itself, one '*' per byte, in
    // the wire block, and notes this in the header.
    QTest::newRow("clear, secret masked in the only block")
        << sent << QByteArray("pw1\r") << QByteArray("pw1\r") << QByteArray("-") << false << false
        << at + "sent 4 bytes, clear, secrets masked\n"
                "  wire       00000000  2a 2a 2a 0d                                       "
                "|***.|\n";
    // With secrets shown, the raw bytes are written and the masked copy is ignored.
    QTest::newRow("clear, secrets shown when asked")
        << sent << QByteArray("pw1\r") << QByteArray("pw1\r") << QByteArray("***\r") << false
        << true
        << at + "sent 4 bytes, clear\n"
                "  wire       00000000  70 77 31 0d                                       "
                "|pw1.|\n";
    // The masked copy changed nothing here, so the header makes no mention of masking, and the
    // empty secret set on the writer matched nothing.
    QTest::newRow("masked copy without a secret in it")
        << received << QByteArray("hi") << QByteArray("hi") << QByteArray("hi") << false << false
        << at + "received 2 bytes, clear\n"
                "  wire       00000000  68 69                                             "
                "|hi|\n";
    // An empty chunk gives only its header row.
    QTest::newRow("empty chunk") << received << QByteArray() << QByteArray() << QByteArray("-")
                                 << false << false << at + "received 0 bytes, clear\n";
}

// A chunk's header and blocks; the secrets set on the writer are "pw1" and the key "K3y".
void TstEvidenceTrace::traceChunks() {
    QFETCH(int, direction);
    QFETCH(QByteArray, wire);
    QFETCH(QByteArray, plain);
    QFETCH(QByteArray, masked);
    QFETCH(bool, keyed);
    QFETCH(bool, showSecrets);
    QFETCH(QByteArray, expected);
    std::int64_t now = 1000;
    WireTraceWriter writer([&] { return now; }, [] { return kBaseMs; });
    writer.setSecrets({"pw1", "", "K3y"});
    writer.setShowSecrets(showSecrets);
    std::string reason;
    QVERIFY(writer.open(path("trace.txt").toStdString(), reason));
    // 12,345,678 after the time of open(), which gives the "12.345 ms" column.
    now = 1000 + 12'345'678;
    WireChunk chunk;
    chunk.direction = Direction(direction);
    chunk.wire = std::string_view(wire.constData(), std::size_t(wire.size()));
    chunk.plain = std::string_view(plain.constData(), std::size_t(plain.size()));
    if (masked != "-")
        chunk.plainMasked = std::string_view(masked.constData(), std::size_t(masked.size()));
    chunk.keyed = keyed;
    writer.record(chunk);
    // In the file before record() returns.
    const QByteArray text = QByteArray::fromStdString(readAll(path("trace.txt")));
    writer.close();
    QVERIFY(text.startsWith("# wire trace started 2026-12-13 04:50:01.000 local time"));
    // Splits the text into the first header line, the second header line and the chunk's own
    // lines.
    const qsizetype second = text.indexOf('\n') + 1;
    const qsizetype body = text.indexOf('\n', second) + 1;
    QCOMPARE(text.mid(second, body - second), showSecrets ? kSecretsHeader : kMaskedHeader);
    QCOMPARE(text.mid(body), expected);
    if (!showSecrets)
        QVERIFY(!text.contains("pw1"));
    // XORing the columns gives the key stream only when the secrets were asked for.
    QCOMPARE(TraceAttack::givesKeyStream(text), showSecrets && wire != plain);
}

void TstEvidenceTrace::traceHeaderNotesAndStart() {
    std::int64_t now = 5'000'000;
    // The wall clock at open gives .042 in the header's first line.
    WireTraceWriter writer([&] { return now; }, [] { return kBaseMs + 42; });
    std::string reason;
    QVERIFY(writer.open(path("notes.txt").toStdString(), reason));
    // 250,000 units after open show as 0.250 ms.
    now += 250'000;
    writer.note("connected to 127.0.0.1:7000");
    // The time grows past the 10-character field and the field widens, "1999999.250", instead of
    // being cut.
    now += 1'999'999'000'000;
    writer.record(Direction::Received, "a", "a", "a", false);
    writer.close();
    // Opened again with an explicit start (program start, 2 ms before the clock's origin).
    writer.setStart(-2'000'000);
    now = 0;
    QVERIFY(writer.open(path("notes2.txt").toStdString(), reason));
    // The CR and LF in a note each become a space, hence the two spaces in the expected row.
    writer.note("closed\r\nby the host");
    writer.close();
    QCOMPARE(QByteArray::fromStdString(readAll(path("notes.txt"))),
             "# wire trace started 2026-12-13 04:50:01.042 local time; times are ms "
             "since then\n" +
                 kMaskedHeader +
                 "     0.250 ms  -- connected to 127.0.0.1:7000\n"
                 "1999999.250 ms  received 1 byte, clear\n"
                 "  wire       00000000  61" +
                 QByteArray(48, ' ') + "|a|\n");
    QCOMPARE(QByteArray::fromStdString(readAll(path("notes2.txt"))),
             QByteArray("# wire trace started 2026-12-13 04:50:01.042 local time; times are ms "
                        "since then\n") +
                 kMaskedHeader + "     2.000 ms  -- closed  by the host\n");
}

QTEST_GUILESS_MAIN(TstEvidenceTrace)
#include "tst_evidence_trace.moc"
