// The transcript writer and the file handling both writers share: line stamps and line ends
// across any chunking, files created 0600, and open and write failures reported once without
// harm.
#include "evidence/transcript.h"
#include "evidence/wire_trace.h"
#include "evidence_files.h"
#include "support/file_permissions_bind.h"

#include <QtTest>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace evidence;
using namespace evidence_test;

namespace {

// Sets TZ and calls tzset() so the writers' local-time stamps follow the new zone at once, without
// waiting for the C library to reread TZ on its own.
void setZone(const char* zone) {
    setenv("TZ", zone, 1);
    tzset();
}

// Runs `body` with standard error redirected into a pipe and returns what it wrote there.
template <typename Body> std::string captureStandardError(Body body) {
    int fds[2];
    if (pipe(fds) != 0)
        return "<no pipe>";
    // Flushes stdio first so bytes already queued for the real standard error are not written into
    // the pipe once fd 2 is redirected.
    fflush(stderr);
    const int saved = dup(STDERR_FILENO);
    // Points fd 2 at the pipe's write end; the original descriptor is kept in `saved` so it can be
    // restored after `body` runs.
    dup2(fds[1], STDERR_FILENO);
    ::close(fds[1]);
    body();
    // Restoring fd 2 drops the last open copy of the pipe's write end, since the separate one was
    // closed before `body` ran, so the read loop below reaches end of file instead of blocking.
    dup2(saved, STDERR_FILENO);
    ::close(saved);
    std::string out;
    char buf[4096];
    // Drains whatever `body` wrote until read() returns 0 at end of file or -1 on an error.
    for (ssize_t n; (n = read(fds[0], buf, sizeof buf)) > 0;)
        out.append(buf, std::size_t(n));
    ::close(fds[0]);
    return out;
}

} // namespace

// Qt Test runs these slots in declaration order, and each *_data slot supplies the rows for the
// slot of the same name without the suffix.
class TstEvidence : public QObject {
    Q_OBJECT
private slots:
    // UTC0 makes the expected stamps in the data tables independent of the machine's zone, and
    // cleanupTestCase drops TZ again afterwards.
    void initTestCase() { setZone("UTC0"); }
    void cleanupTestCase() { unsetenv("TZ"); }

    void transcriptLines_data();
    void transcriptLines();
    void transcriptSplitsAnywhere();
    void stampsShowLocalTime_data();
    void stampsShowLocalTime();
    void transcriptGoesOutPerChunk();
    void transcriptLargeChunk();
    void longTranscriptAppendedWhole();

    void openFailureGivesReason_data();
    void openFailureGivesReason();
    void filesAreCreatedPrivate();
    void truncateOrAppend();
    void dashIsStandardError();
    void writeErrorReportedOnce_data();
    void writeErrorReportedOnce();

private:
    // One temporary directory serves every test function and is removed with the object, so rows
    // that reuse a file name truncate the earlier row's file.
    QTemporaryDir m_dir;
    QString path(const char* name) const { return m_dir.filePath(QString::fromLatin1(name)); }
};

// Each chunk is written at kBaseMs + its index, so a line's stamp tells which chunk started it.
void TstEvidence::transcriptLines_data() {
    QTest::addColumn<QByteArrayList>("chunks");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray s0 = "[2026-12-13 04:50:01.000] ";
    const QByteArray s1 = "[2026-12-13 04:50:01.001] ";
    const QByteArray s2 = "[2026-12-13 04:50:01.002] ";
    const QByteArray s3 = "[2026-12-13 04:50:01.003] ";

    QTest::newRow("LF") << QByteArrayList{"one\ntwo\n"} << s0 + "one\n" + s0 + "two\n";
    QTest::newRow("CR LF") << QByteArrayList{"one\r\ntwo\r\n"} << s0 + "one\n" + s0 + "two\n";
    QTest::newRow("LF CR") << QByteArrayList{"one\n\rtwo\n\r"} << s0 + "one\n" + s0 + "two\n";
    // CR CR LF counts as one line end, not two, and "two" has no line end of its own, so close()
    // supplies its final LF.
    QTest::newRow("CR CR LF") << QByteArrayList{"one\r\r\ntwo"} << s0 + "one\n" + s0 + "two\n";
    // A lone CR ends a line instead of rewinding it, so every progress value stays visible; "30%"
    // gets s1 because chunk 1 started that line.
    QTest::newRow("lone CR keeps overwritten text")
        << QByteArrayList{"10%\r20%\r", "30%\r\n"} << s0 + "10%\n" + s0 + "20%\n" + s1 + "30%\n";
    QTest::newRow("empty lines stamped")
        << QByteArrayList{"a\r\n\r\n", "\r\n"} << s0 + "a\n" + s0 + "\n" + s1 + "\n";
    QTest::newRow("first bytes are a line end")
        << QByteArrayList{"\r\nx"} << s0 + "\n" + s0 + "x\n";
    // The CR at the end of chunk 0 and the LF opening chunk 1 still make one line end, so the
    // writer has to remember a pending CR across write() calls.
    QTest::newRow("CR LF split across chunks")
        << QByteArrayList{"one\r", "\ntwo"} << s0 + "one\n" + s1 + "two\n";
    // The CR, CR and LF in chunks 1 and 2 start no line, so "two" is the first line begun after
    // "one" and takes chunk 3's stamp.
    QTest::newRow("CR, CR, LF in three chunks")
        << QByteArrayList{"one\r", "\r", "\n", "two"} << s0 + "one\n" + s3 + "two\n";
    // A line's stamp is taken when its first byte arrives: "a" and "b" extend "login: " without a
    // new stamp, and "$ " begins in chunk 3.
    QTest::newRow("echo continues the prompt's line")
        << QByteArrayList{"login: ", "a", "b", "\r\n$ "} << s0 + "login: ab\n" + s3 + "$ \n";
    // The empty chunk 1 starts nothing, so "two" carries chunk 2's stamp.
    QTest::newRow("line started by a later chunk")
        << QByteArrayList{"one\r\n", "", "two"} << s0 + "one\n" + s2 + "two\n";
    // Explicit lengths of 16 and 17 are needed because the literal holds a NUL; bytes other than
    // CR and LF pass through as they are, and only the closing LF is added.
    QTest::newRow("control and high bytes raw")
        << QByteArrayList{QByteArray("ab\bc\x07\t\x1b[1mX\x00\xe9\xad\xff\x0c", 16)}
        << s0 + QByteArray("ab\bc\x07\t\x1b[1mX\x00\xe9\xad\xff\x0c\n", 17);
    // With no input at all, close() writes nothing, not even a stamp.
    QTest::newRow("nothing") << QByteArrayList{} << QByteArray();
    // Lone CRs with no text before them make no lines, unlike the CR LF pairs in the "empty lines
    // stamped" row.
    QTest::newRow("only CRs") << QByteArrayList{"\r\r", "\r"} << QByteArray();
}

void TstEvidence::transcriptLines() {
    QFETCH(QByteArrayList, chunks);
    QFETCH(QByteArray, expected);
    // The clock lambda captures `now` by reference, so setting it before each chunk makes the
    // chunk's index show in the stamps it starts.
    std::int64_t now = kBaseMs;
    TranscriptWriter writer([&] { return now; });
    std::string reason;
    QVERIFY(writer.open(path("t.txt").toStdString(), reason));
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        now = kBaseMs + i;
        writer.write(std::string_view(chunks[i].constData(), std::size_t(chunks[i].size())));
    }
    writer.close();
    QCOMPARE(QByteArray::fromStdString(readAll(path("t.txt"))), expected);
    QVERIFY(!writer.failed());
}

// Whatever the chunking, the same text gives the same transcript (with a clock that stands
// still).
void TstEvidence::transcriptSplitsAnywhere() {
    // Mixes CR LF, lone CR, CR CR LF, LF CR and a trailing CR, so many split points land inside a
    // line-end sequence. The 48 bytes give nine lines, counting the two empty CR LF lines and the
    // one ended by the final CR.
    const std::string text = "Welcome\r\n\r\nlogin: \r\r\nab\bc\n\r10%\r20%\rdone\r\n\r\n$ ls\r";
    // An in-memory file the writer is attached to, read back after each run.
    const int fd = memfd_create("split", 0);
    QVERIFY(fd >= 0);
    auto run = [&](std::size_t a, std::size_t b) {
        // The writer's close() leaves an attached descriptor open: each run reuses this fd, and
        // ftruncate() would fail on a closed one.
        QVERIFY(ftruncate(fd, 0) == 0 && lseek(fd, 0, SEEK_SET) == 0);
        TranscriptWriter writer([] { return kBaseMs; });
        writer.attach(fd, "memory");
        // With a == b, or with either split at an end of the text, some of the three writes are
        // empty chunks, which must change nothing.
        writer.write(std::string_view(text).substr(0, a));
        writer.write(std::string_view(text).substr(a, b - a));
        writer.write(std::string_view(text).substr(b));
        writer.close();
    };
    auto written = [&] {
        // pread() reads from offset 0 without moving the file position; 4096 bytes is far more
        // than this transcript needs.
        std::string out(4096, '\0');
        const ssize_t n = pread(fd, out.data(), out.size(), 0);
        out.resize(n > 0 ? std::size_t(n) : 0);
        return out;
    };
    // run(0, 0) hands the whole text to the third write, and that output is the reference every
    // other split must match.
    run(0, 0);
    const std::string whole = written();
    QCOMPARE(std::count(whole.begin(), whole.end(), '\n'), 9);
    // Every pair a <= b from 0 to 48 is tried: 49 * 50 / 2 = 1225 runs, which covers every two-way
    // and three-way split.
    for (std::size_t a = 0; a <= text.size(); ++a)
        for (std::size_t b = a; b <= text.size(); ++b)
            if (run(a, b), written() != whole)
                QFAIL(qPrintable(QStringLiteral("split at %1 and %2 differs").arg(a).arg(b)));
    ::close(fd);
}

void TstEvidence::stampsShowLocalTime_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<qint64>("wallMs");
    QTest::addColumn<QByteArray>("stamp");
    // TZ values use the POSIX form of a name followed by the offset west of UTC, so "EET-2" is two
    // hours east and "XST10" ten hours west, which moves the stamp back to the previous day.
    QTest::newRow("UTC") << QByteArray("UTC0") << qint64(kBaseMs + 123)
                         << QByteArray("[2026-12-13 04:50:01.123] ");
    QTest::newRow("two hours east")
        << QByteArray("EET-2") << qint64(kBaseMs + 9) << QByteArray("[2026-12-13 06:50:01.009] ");
    QTest::newRow("west, day before")
        << QByteArray("XST10") << qint64(kBaseMs + 999) << QByteArray("[2026-12-12 18:50:01.999] ");
    // At and before the epoch, the millisecond part must round toward earlier time: -1 ms is shown
    // as .999 of the last second before the epoch, not as a negative field.
    QTest::newRow("epoch") << QByteArray("UTC0") << qint64(0)
                           << QByteArray("[1970-01-01 00:00:00.000] ");
    QTest::newRow("before epoch") << QByteArray("UTC0") << qint64(-1)
                                  << QByteArray("[1969-12-31 23:59:59.999] ");
}

void TstEvidence::stampsShowLocalTime() {
    QFETCH(QByteArray, zone);
    QFETCH(qint64, wallMs);
    QFETCH(QByteArray, stamp);
    setZone(zone.constData());
    TranscriptWriter writer([&] { return std::int64_t(wallMs); });
    std::string reason;
    QVERIFY(writer.open(path("zone.txt").toStdString(), reason));
    writer.write("x\n");
    writer.close();
    // Restored before the comparison, so a failing QCOMPARE does not leave later rows or tests in
    // the row's zone.
    setZone("UTC0");
    QCOMPARE(QByteArray::fromStdString(readAll(path("zone.txt"))), stamp + "x\n");
}

// The file can be followed live: each chunk is in it before write() returns.
void TstEvidence::transcriptGoesOutPerChunk() {
    TranscriptWriter writer([] { return kBaseMs; });
    std::string reason;
    QVERIFY(writer.open(path("live.txt").toStdString(), reason));
    writer.write("partial line");
    // An unfinished line is written at once, stamped but with no LF until something ends it.
    QCOMPARE(readAll(path("live.txt")), std::string("[2026-12-13 04:50:01.000] partial line"));
    // The lone CR ends the line, and that is when its LF appears in the file.
    writer.write(" and more\r");
    QCOMPARE(readAll(path("live.txt")),
             std::string("[2026-12-13 04:50:01.000] partial line and more\n"));
    writer.close();
    {
        // A writer that goes away mid-line still leaves a complete last line.
        TranscriptWriter gone([] { return kBaseMs; });
        QVERIFY(gone.open(path("gone.txt").toStdString(), reason));
        gone.write("last words");
    }
    // The destructor of `gone`, at the closing brace above, had to finish the open line with an LF
    // just as close() does.
    QCOMPARE(readAll(path("gone.txt")), std::string("[2026-12-13 04:50:01.000] last words\n"));
}

// A chunk far past the buffer's bound arrives whole and in order.
void TstEvidence::transcriptLargeChunk() {
    std::string chunk;
    std::string expected;
    // 40000 lines of about 66 to 70 bytes plus CR LF come to nearly 3 MB in one write().
    for (int i = 0; i < 40000; ++i) {
        const std::string line = "line " + std::to_string(i) + std::string(60, char('a' + i % 26));
        chunk += line + "\r\n";
        expected += "[2026-12-13 04:50:01.000] " + line + "\n";
    }
    // Guards the test's purpose: if kBufferBound ever grows past a twentieth of the chunk, this
    // fails instead of silently testing less.
    QVERIFY(chunk.size() > 20 * Sink::kBufferBound);
    TranscriptWriter writer([] { return kBaseMs; });
    std::string reason;
    QVERIFY(writer.open(path("large.txt").toStdString(), reason));
    writer.write(chunk);
    // Checked before close(), so write() itself must have pushed the whole chunk to the file.
    QVERIFY(readAll(path("large.txt")) == expected);
    writer.close();
}

// A transcript far past the steps in which a file's bytes are handed to the disk, appended to
// a file that already holds text, in the chunks a flood brings: every byte in place, in order.
void TstEvidence::longTranscriptAppendedWhole() {
    const std::string before = "[2026-12-13 04:50:00.000] earlier\n";
    {
        // The earlier text is written with QFile first; Append has to keep it in front of the new
        // lines.
        QFile f(path("long.txt"));
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(before.data(), qint64(before.size()));
    }
    std::string text;
    std::string expected = before;
    // Each line is its number plus 70 letters and CR LF, about 73 to 80 bytes, and the loop stops
    // once the text reaches 20 MiB.
    for (int i = 0; text.size() < 20u * 1024 * 1024; ++i) {
        const std::string line = std::to_string(i) + std::string(70, char('A' + i % 26));
        text += line + "\r\n";
        expected += "[2026-12-13 04:50:01.000] " + line + "\n";
    }
    TranscriptWriter writer([] { return kBaseMs; });
    std::string reason;
    QVERIFY(writer.open(path("long.txt").toStdString(), reason, OpenMode::Append));
    // Fixed 256 KiB pieces cut through lines, and sometimes between a CR and its LF; substr()
    // shortens the last piece at the end of the text.
    for (std::size_t at = 0; at < text.size(); at += 256 * 1024)
        writer.write(std::string_view(text).substr(at, 256 * 1024));
    writer.close();
    QVERIFY(!writer.failed());
    const std::string got = readAll(path("long.txt"));
    // Sizes are compared first so a mismatch reports two lengths instead of printing 20 MiB of
    // text.
    QCOMPARE(got.size(), expected.size());
    QVERIFY(got == expected);
}

void TstEvidence::openFailureGivesReason_data() {
    QTest::addColumn<QString>("target");
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QString() << QStringLiteral("no file name given");
    // '@' stands for the temporary directory and is replaced in the test body. The reason is the
    // quoted path, " for writing: " and the system's error text, and only its ending is checked.
    QTest::newRow("directory") << QStringLiteral("@")
                               << QStringLiteral("\"@\" for writing: Is a directory");
    QTest::newRow("missing folder")
        << QStringLiteral("@/no/such/t.txt")
        << QStringLiteral("\"@/no/such/t.txt\" for writing: No such file or directory");
    // Relies on ro.txt, which the test body creates and then makes readable by its owner only.
    QTest::newRow("read-only file")
        << QStringLiteral("@/ro.txt")
        << QStringLiteral("\"@/ro.txt\" for writing: Permission denied");
}

void TstEvidence::openFailureGivesReason() {
    QFETCH(QString, target);
    QFETCH(QString, reason);
    target.replace(QLatin1Char('@'), m_dir.path());
    reason.replace(QLatin1Char('@'), m_dir.path());
    QFile ro(m_dir.filePath(QStringLiteral("ro.txt")));
    QVERIFY(ro.open(QIODevice::WriteOnly));
    ro.close();
    ro.setPermissions(QFileDevice::ReadOwner);

    TranscriptWriter transcript;
    WireTraceWriter trace;
    // "untouched" shows that every failing row, including the empty name, overwrites the reason.
    std::string why1 = "untouched";
    std::string why2 = "untouched";
    {
        // Root too is held to the read-only file's mode.
        const FilePermissionsBind bind;
        QVERIFY(bind.ok());
        QVERIFY(!transcript.open(target.toStdString(), why1));
        QVERIFY(!trace.open(target.toStdString(), why2));
    }
    QVERIFY2(QString::fromStdString(why1).endsWith(reason), why1.c_str());
    // Both writers must give the identical reason for the same target.
    QCOMPARE(why2, why1);
    QVERIFY(!transcript.isOpen());
    transcript.write("lost quietly\n"); // no file: nothing happens
    // Writing with no file open is not treated as a failure.
    QVERIFY(!transcript.failed());
}

// Created 0600 whatever the umask; the trace may hold secrets.
void TstEvidence::filesAreCreatedPrivate() {
    // With umask 0 only the mode passed at creation decides the permissions; the old mask is
    // restored before any check that could return early.
    const mode_t old = umask(0);
    TranscriptWriter transcript;
    WireTraceWriter trace;
    std::string reason;
    // && means the trace is opened only if the transcript opened, so `reason` always comes from
    // whichever open failed.
    const bool opened = transcript.open(path("p1.txt").toStdString(), reason) &&
                        trace.open(path("p2.txt").toStdString(), reason);
    umask(old);
    QVERIFY2(opened, reason.c_str());
    for (const char* name : {"p1.txt", "p2.txt"}) {
        struct stat st {};
        QCOMPARE(stat(path(name).toLocal8Bit().constData(), &st), 0);
        // Masking with 07777 drops the file-type bits and keeps the permission, setuid, setgid and
        // sticky bits.
        QCOMPARE(st.st_mode & 07777, mode_t(0600));
    }
}

void TstEvidence::truncateOrAppend() {
    TranscriptWriter writer([] { return kBaseMs; });
    std::string reason;
    // Two opens in the default mode truncate, so only one "first" line survives; the loop also
    // shows that a closed writer can be opened again.
    for (int round = 0; round < 2; ++round) {
        QVERIFY(writer.open(path("ta.txt").toStdString(), reason));
        // "first" has no line end; close() supplies its LF.
        writer.write("first");
        writer.close();
    }
    QVERIFY(writer.open(path("ta.txt").toStdString(), reason, OpenMode::Append));
    writer.write("second\n");
    writer.close();
    QCOMPARE(readAll(path("ta.txt")), std::string("[2026-12-13 04:50:01.000] first\n"
                                                  "[2026-12-13 04:50:01.000] second\n"));
}

void TstEvidence::dashIsStandardError() {
    const std::string out = captureStandardError([] {
        TranscriptWriter transcript([] { return kBaseMs; });
        // The first clock stands still at 0, so the note's time is 0.000 ms, and the second
        // provides the wall time in the trace's first header line.
        WireTraceWriter trace([] { return 0; }, [] { return kBaseMs; });
        std::string reason;
        // Return values are ignored here; an open failure would show up as missing output in the
        // comparison below.
        transcript.open("-", reason);
        transcript.write("to stderr\r\n");
        transcript.close();
        trace.open("-", reason);
        trace.note("also");
        trace.close();
    });
    // The transcript line, then the trace's two header lines, then the note row marked with "-- ".
    QCOMPARE(out, std::string("[2026-12-13 04:50:01.000] to stderr\n"
                              "# wire trace started 2026-12-13 04:50:01.000 local time; times "
                              "are ms since then\n"
                              "# wire bytes of keyed chunks are left out (only counted); "
                              "secrets are masked\n"
                              "     0.000 ms  -- also\n"));
    // Standard error stays open after close().
    QVERIFY(fcntl(STDERR_FILENO, F_GETFD) != -1);
}

void TstEvidence::writeErrorReportedOnce_data() {
    QTest::addColumn<bool>("pipeWithoutReader");
    QTest::addColumn<QString>("message");
    // /dev/full opens without error, but every write to it fails with ENOSPC.
    QTest::newRow("full disk") << false
                               << QStringLiteral(
                                      "cannot write to \"/dev/full\": No space left on device");
    // With no reader, writes to the pipe fail with EPIPE, and the name passed to attach() appears
    // in the message without quotes.
    QTest::newRow("reader gone") << true << QStringLiteral("cannot write to the pipe: Broken pipe");
}

// A full disk or a reader that went away: one message, no crash (SIGPIPE keeps its default
// action, which would end this test), nothing kept in memory, later output dropped.
void TstEvidence::writeErrorReportedOnce() {
    QFETCH(bool, pipeWithoutReader);
    QFETCH(QString, message);
    // Under the default action a delivered SIGPIPE ends the process, so the test only survives if
    // the writers keep it from being delivered.
    signal(SIGPIPE, SIG_DFL);
    int fds[2] = {-1, -1};
    if (pipeWithoutReader) {
        QCOMPARE(pipe(fds), 0);
        ::close(fds[0]);
    }
    QStringList reports;
    // One handler serves both writers, so one report from each gives two identical messages.
    auto handler = [&](const std::string& m) { reports << QString::fromStdString(m); };
    TranscriptWriter transcript([] { return kBaseMs; });
    WireTraceWriter trace;
    transcript.setErrorHandler(handler);
    trace.setErrorHandler(handler);
    std::string reason;
    if (pipeWithoutReader) {
        transcript.attach(fds[1], "the pipe");
        trace.attach(fds[1], "the pipe");
    } else {
        QVERIFY(transcript.open("/dev/full", reason));
        QVERIFY(trace.open("/dev/full", reason));
    }
    // Three times the buffer bound forces each write through to the descriptor instead of leaving
    // it buffered, so five rounds produce many failed writes but only one report per writer.
    const std::string big(3 * Sink::kBufferBound, 'x');
    for (int i = 0; i < 5; ++i) {
        transcript.write("line\r\n");
        transcript.write(big);
        trace.record(Direction::Received, big, big, big, false);
        trace.note("more");
    }
    transcript.close();
    trace.close();
    if (fds[1] >= 0)
        ::close(fds[1]);
    // Exactly one report per writer, even though every round failed again.
    QCOMPARE(reports, QStringList({message, message}));
    QVERIFY(transcript.failed() && trace.failed());
    // error() keeps the message that was reported.
    QCOMPARE(QString::fromStdString(transcript.error()), message);
    sigset_t pending;
    // Also catches a SIGPIPE that was blocked instead of delivered and would still be pending.
    sigpending(&pending);
    QVERIFY(!sigismember(&pending, SIGPIPE));
}

QTEST_GUILESS_MAIN(TstEvidence)
#include "tst_evidence.moc"
