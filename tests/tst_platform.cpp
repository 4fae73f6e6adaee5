// The profile-file routines on temporary files: reading, rewriting one entry while keeping the
// rest of the file, owner-only creation, atomic replacement, and hostile files.
#include "platform/profile_file.h"
#include "platform/tick_source.h"
#include "support/reset_globals.h"
#include "util/utils.h"

#include "support/file_bytes.h"

#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// Reads one Transport-style entry through Platform::getProfileString into a 256-byte stack buffer
// and turns the returned count into a QByteArray, so the terminating zero is never part of the
// result. The default "<default>" differs from any value the tests write, so a missing entry can
// be told apart from an empty one.
QByteArray get(const QByteArray& section, const QByteArray& key, const QString& file,
               const QByteArray& def = "<default>") {
    char buf[256];
    // The count returned is used as the length, and readCutsLongValuesToTheBuffer shows it is at
    // most 255 for this 256-byte buffer.
    const int n = Platform::getProfileString(section, key, def, buf, 256, file);
    return QByteArray(buf, n);
}

// Returns only the permission bits: the 07777 mask drops the file-type bits, so a regular file
// created with 0600 compares equal to mode_t(0600). If stat fails, the zero-filled struct gives 0.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

} // namespace

// Every test works on qtest.ini inside one temporary folder that lives as long as the test object.
// init clears global state and deletes the file, so each test function and each data row starts
// with no file.
class TstPlatform : public QObject {
    Q_OBJECT
private slots:
    void init() {
        resetGlobals();
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath("qtest.ini");
        // m_dir is shared by all tests, so without this removal a file left by one test would be
        // read by the next.
        QFile::remove(m_file);
    }
    void cleanup() { resetGlobals(); }

    void reads_data();
    void reads();
    void readCutsLongValuesToTheBuffer();
    void readsPastHugeLinesAndGarbage();

    void writes_data();
    void writes();
    void createdFileIsOwnerOnly();
    void rewriteKeepsTheFileMode();
    void failedWriteLeavesTheOldFileIntact();
    void writeToAMissingFolderFails();
    void rewriteOfABigFileKeepsEveryByte();
    void writeThroughALinkKeepsTheLink();
    void aFolderInThePlaceOfTheFileIsLeftAlone();

    void iniPutStripsAndIniGetCuts();
    void iniPutAllKeepsSecretsPrivateAndSaysWhyItFailed();
    void tickCountIsMonotonic();

private:
    // Created once with the test object and deleted with it. Creation can fail, which is why init
    // checks isValid before any path is built from it.
    QTemporaryDir m_dir;
    QString m_file;
};

// Each row gives the file's bytes, the section and key asked for, and the exact bytes expected.
// "<default>" means the lookup found nothing and returned the get helper's default.
void TstPlatform::reads_data() {
    QTest::addColumn<QByteArray>("content");
    QTest::addColumn<QByteArray>("section");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("expected");
    const QByteArray basic = "[Transport]\nService=echo\nTCPPort=23\n";
    QTest::newRow("a plain entry")
        << basic << QByteArray("Transport") << QByteArray("TCPPort") << QByteArray("23");
    // Both the section name and the key match regardless of case.
    QTest::newRow("section and key match in any case")
        << basic << QByteArray("TRANSPORT") << QByteArray("service") << QByteArray("echo");
    QTest::newRow("missing key gives the default")
        << basic << QByteArray("Transport") << QByteArray("TCPKey") << QByteArray("<default>");
    QTest::newRow("missing section gives the default")
        << basic << QByteArray("Other") << QByteArray("Service") << QByteArray("<default>");
    // The CR before the LF is not part of the value.
    QTest::newRow("CRLF lines") << QByteArray("[Transport]\r\nService=echo\r\n")
                                << QByteArray("Transport") << QByteArray("Service")
                                << QByteArray("echo");
    // Spaces are trimmed around the section name, the key and the value.
    QTest::newRow("spaces around the equals sign")
        << QByteArray("[ Transport ]\n  Service   =   echo  \n") << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("echo");
    // The leading tab survives, so the trimming in the row above removes spaces but not tabs.
    QTest::newRow("tabs inside a value stay")
        << QByteArray("[Transport]\nService=\tone\ttwo\n") << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("\tone\ttwo");
    // A key counts only inside the section that was asked for. Service exists in [Other], yet
    // Transport has no Service.
    QTest::newRow("the same key in another section is not it")
        << QByteArray("[Other]\nService=no\n[Transport]\nTCPPort=1\n") << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("<default>");
    // Lines starting with ';' or '#' are skipped both before the first header and inside a
    // section.
    QTest::newRow("comments are skipped")
        << QByteArray("; Service=no\n[Transport]\n# Service=no\n;Service=no\nService=yes\n")
        << QByteArray("Transport") << QByteArray("Service") << QByteArray("yes");
    // An existing key with nothing after '=' returns zero bytes, not the default.
    QTest::newRow("an empty value is empty, not the default")
        << QByteArray("[Transport]\nTCPKey=\n") << QByteArray("Transport") << QByteArray("TCPKey")
        << QByteArray();
    // Lines above the first header belong to no section, so they never match a named one.
    QTest::newRow("an entry before any section belongs to none")
        << QByteArray("Service=no\n[Transport]\n") << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("<default>");
    QTest::newRow("no section at all")
        << QByteArray("Service=no\nTCPPort=2\n") << QByteArray("Transport") << QByteArray("TCPPort")
        << QByteArray("<default>");
    QTest::newRow("8-bit value") << QByteArray("[Transport]\nTCPUserID=J\xf6rg\xff\n")
                                 << QByteArray("Transport") << QByteArray("TCPUserID")
                                 << QByteArray("J\xf6rg\xff");
    // The explicit length keeps the bytes after the embedded zero in the file. Without it the
    // constructor would stop at the first zero byte. The reader still returns only "ab".
    QTest::newRow("a zero byte ends the value")
        << QByteArray("[Transport]\nService=ab\0cd\n", 27) << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("ab");
    QTest::newRow("last line without a line end")
        << QByteArray("[Transport]\nService=tail") << QByteArray("Transport")
        << QByteArray("Service") << QByteArray("tail");
}

// Rows never share a file, because init removed the previous one and writeAll creates it again
// from this row's content.
void TstPlatform::reads() {
    QFETCH(QByteArray, content);
    QFETCH(QByteArray, section);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, expected);
    writeAll(m_file, content);
    QCOMPARE(get(section, key, m_file), expected);
}

// A 300-byte value read into a 256-byte buffer yields 255 bytes plus a zero at buf[255], and 255
// is the count returned. A missing file truncates the 300-byte default the same way.
void TstPlatform::readCutsLongValuesToTheBuffer() {
    const QByteArray value(300, 'v');
    writeAll(m_file, "[Transport]\nService=" + value + "\n");
    char buf[256];
    const int n = Platform::getProfileString("Transport", "Service", "", buf, 256, m_file);
    QCOMPARE(n, 255);
    QCOMPARE(buf[255], '\0');
    QCOMPARE(QByteArray(buf, n), value.left(255));
    // A missing file gives the default, cut the same way.
    QCOMPARE(get("Transport", "Service", m_dir.filePath("none.ini"), value).size(), 255);
}

// The fixed seed 7 makes the 200,000 random bytes the same on every run. After them come a
// 100,000-byte line, a key over 100,000 bytes long and a line of 100,000 '=' signs. The reader
// must still find Service and must not mistake any of these for TCPKey.
void TstPlatform::readsPastHugeLinesAndGarbage() {
    QByteArray content;
    QRandomGenerator rng(7);
    for (int i = 0; i < 200000; ++i)
        content.append(char(rng.bounded(256)));
    // The leading newline ends whatever line the random bytes stop in, so "[Transport]" starts a
    // line of its own.
    content += "\n" + QByteArray(100000, 'x') + "\n[Transport]\nKey" + QByteArray(100000, 'k') +
               "=no\nService=found\n" + QByteArray(100000, '=') + "\n";
    writeAll(m_file, content);
    QCOMPARE(get("Transport", "Service", m_file), QByteArray("found"));
    QCOMPARE(get("Transport", "TCPKey", m_file), QByteArray("<default>"));
}

// Every row writes to section Transport. An empty "before" means no file exists when the write
// starts, and "after" is the whole file byte for byte.
void TstPlatform::writes_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("an empty file gets the section")
        << QByteArray() << QByteArray("Service") << QByteArray("echo")
        << QByteArray("[Transport]\nService=echo\n");
    // Only the value on the matched line changes. The comment line and the other section stay
    // byte-identical.
    QTest::newRow("an existing entry changes in place, the rest stays")
        << QByteArray("; my hosts\n[Transport]\nService=old\nTCPPort=23\n[Other]\nx=1\n")
        << QByteArray("Service") << QByteArray("new")
        << QByteArray("; my hosts\n[Transport]\nService=new\nTCPPort=23\n[Other]\nx=1\n");
    // The header keeps its lower case and the line keeps its place. The line itself is rewritten
    // with the key as given and no spaces around '='.
    QTest::newRow("a key matched in another case is rewritten where it stands")
        << QByteArray("[transport]\nSERVICE = old\n") << QByteArray("Service") << QByteArray("new")
        << QByteArray("[transport]\nService=new\n");
    // The new line goes after the section's last non-blank line, so the blank line still separates
    // it from [Other].
    QTest::newRow("a missing key goes at the end of its section, before blank lines")
        << QByteArray("[Transport]\nService=a\n\n[Other]\nx=1\n") << QByteArray("TCPKey")
        << QByteArray("k") << QByteArray("[Transport]\nService=a\nTCPKey=k\n\n[Other]\nx=1\n");
    QTest::newRow("a missing section is appended")
        << QByteArray("[Other]\nx=1\n") << QByteArray("Service") << QByteArray("s")
        << QByteArray("[Other]\nx=1\n[Transport]\nService=s\n");
    // A newline is added to the unterminated last line first, so the appended header starts a line
    // of its own.
    QTest::newRow("a last line without a line end gets one first")
        << QByteArray("[Other]\nx=1") << QByteArray("Service") << QByteArray("s")
        << QByteArray("[Other]\nx=1\n[Transport]\nService=s\n");
    // New lines copy the file's CRLF endings.
    QTest::newRow("CRLF files stay CRLF")
        << QByteArray("[Transport]\r\nService=a\r\n") << QByteArray("TCPPort") << QByteArray("23")
        << QByteArray("[Transport]\r\nService=a\r\nTCPPort=23\r\n");
    QTest::newRow("a replaced CRLF entry keeps its line end")
        << QByteArray("[Transport]\r\nService=a\r\nTCPPort=1\r\n") << QByteArray("Service")
        << QByteArray("b") << QByteArray("[Transport]\r\nService=b\r\nTCPPort=1\r\n");
    // An empty value still writes "TCPKey=". It does not delete the entry, and reading it back
    // gives an empty result, not the default.
    QTest::newRow("an empty value is written as an empty entry")
        << QByteArray("[Transport]\nTCPKey=secret\n") << QByteArray("TCPKey") << QByteArray()
        << QByteArray("[Transport]\nTCPKey=\n");
    // With duplicate headers, only the first [Transport] is changed. The second keeps Service=b.
    QTest::newRow("only the first section of that name is used")
        << QByteArray("[Transport]\nService=a\n[Transport]\nService=b\n") << QByteArray("Service")
        << QByteArray("c") << QByteArray("[Transport]\nService=c\n[Transport]\nService=b\n");
    // Bytes that form no entry are copied unchanged, and the new entry follows them as the
    // section's last non-blank line.
    QTest::newRow("garbage around stays byte for byte")
        << QByteArray("\x01\x02\xff garbage\n[Transport]\n\x80\x81\n") << QByteArray("Service")
        << QByteArray("s")
        << QByteArray("\x01\x02\xff garbage\n[Transport]\n\x80\x81\nService=s\n");
}

// Beyond the exact bytes, reading the entry back through get checks that the writer and the reader
// agree on the file.
void TstPlatform::writes() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, after);
    // An empty "before" is not written at all, so those rows test creating the file.
    if (!before.isEmpty())
        writeAll(m_file, before);
    QVERIFY(Platform::writeProfileString("Transport", key, value, m_file));
    QCOMPARE(readAll(m_file), after);
    QCOMPARE(get("Transport", key, m_file), value);
}

// A newly created file gets mode 0600. Listing with QDir::Hidden would also show a dot-named
// temporary file left behind by the write.
void TstPlatform::createdFileIsOwnerOnly() {
    QVERIFY(Platform::writeProfileString("Transport", "TCPPassword", "pw", m_file));
    QCOMPARE(modeOf(m_file), mode_t(0600));
    // No temporary file is left behind.
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qtest.ini"});
}

// A rewrite keeps the existing mode: 0640 in, 0640 out.
void TstPlatform::rewriteKeepsTheFileMode() {
    writeAll(m_file, "[Transport]\nService=a\n");
    ::chmod(QFile::encodeName(m_file).constData(), 0640);
    QVERIFY(Platform::writeProfileString("Transport", "Service", "b", m_file));
    QCOMPARE(modeOf(m_file), mode_t(0640));
}

// Writing a 200-byte value cannot fit under a 64-byte file-size limit. The write must report
// failure and leave the 33-byte old file and the folder exactly as they were.
void TstPlatform::failedWriteLeavesTheOldFileIntact() {
    const QByteArray old = "[Transport]\nService=old\n; notes\n";
    writeAll(m_file, old);
    // A file-size limit makes the write fail part-way, as a full disk would (even for root).
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit saved{};
    ::getrlimit(RLIMIT_FSIZE, &saved);
    rlimit tight = saved;
    // Only the soft limit is lowered and the hard limit stays, so restoring the saved limit
    // afterwards is allowed.
    tight.rlim_cur = 64;
    QCOMPARE(::setrlimit(RLIMIT_FSIZE, &tight), 0);
    const bool wrote =
        Platform::writeProfileString("Transport", "Service", QByteArray(200, 'n'), m_file);
    ::setrlimit(RLIMIT_FSIZE, &saved);
    QVERIFY(!wrote);
    QCOMPARE(readAll(m_file), old);
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qtest.ini"});
}

// The folder does not exist, so the write fails and nothing is created. A read of the same path
// then gives the default.
void TstPlatform::writeToAMissingFolderFails() {
    const QString nowhere = m_dir.filePath("missing/qtest.ini");
    QVERIFY(!Platform::writeProfileString("Transport", "Service", "s", nowhere));
    QCOMPARE(get("Transport", "Service", nowhere), QByteArray("<default>"));
}

// The file holds 6 MiB of random bytes, then the section, then 5 MiB more, over 11 MiB in all.
// Only "Service=old" may change, and every other byte must come out unchanged.
void TstPlatform::rewriteOfABigFileKeepsEveryByte() {
    // Larger than 10 MB, garbage with long lines; the section sits in the middle.
    QByteArray head, tail;
    QRandomGenerator rng(11);
    for (int i = 0; i < 6 * 1024 * 1024; ++i)
        head.append(char(rng.bounded(256)));
    for (int i = 0; i < 5 * 1024 * 1024; ++i)
        tail.append(char(rng.bounded(256)));
    // Replacing every '[' keeps the random bytes from forming a section header, so [Transport] and
    // [Next] are the only headers in the file.
    head.replace('[', '(');
    tail.replace('[', '(');
    const QByteArray before = head + "\n[Transport]\nService=old\n[Next]\n" + tail;
    writeAll(m_file, before);
    QVERIFY(Platform::writeProfileString("Transport", "Service", "new", m_file));
    QByteArray expected = before;
    expected.replace("Service=old", "Service=new");
    QCOMPARE(readAll(m_file), expected);
}

// m_file is a symbolic link to real.ini. After the write it must still be a link, and the new
// content must be in real.ini.
void TstPlatform::writeThroughALinkKeepsTheLink() {
    const QString real = m_dir.filePath("real.ini");
    writeAll(real, "[Transport]\nService=a\n");
    QVERIFY(QFile::link(real, m_file));
    QVERIFY(Platform::writeProfileString("Transport", "Service", "b", m_file));
    QVERIFY(QFileInfo(m_file).isSymLink());
    QCOMPARE(readAll(real), QByteArray("[Transport]\nService=b\n"));
}

void TstPlatform::aFolderInThePlaceOfTheFileIsLeftAlone() {
    // A file that cannot be read or written: loads as missing, a save fails and harms nothing.
    QVERIFY(QDir(m_dir.path()).mkdir("qtest.ini"));
    // QFINDTESTDATA finds this source file, which serves as content inside the folder. Its
    // survival shows the folder was not emptied or replaced.
    QVERIFY(QFile::copy(QFINDTESTDATA("tst_platform.cpp"), m_file + "/inside.txt"));
    QCOMPARE(get("Transport", "Service", m_file), QByteArray("<default>"));
    QVERIFY(!Platform::writeProfileString("Transport", "Service", "s", m_file));
    QVERIFY(QFileInfo(m_file).isDir());
    QVERIFY(QFile::exists(m_file + "/inside.txt"));
    // The listing is taken before the folder is removed and checked after. The folder is therefore
    // cleaned up even when the check fails, because QVERIFY2 returns at once.
    const QStringList left = QDir(m_dir.path()).entryList({".qtest-*"}, QDir::Files | QDir::Hidden);
    QDir(m_file).removeRecursively();
    QVERIFY2(left.isEmpty(), qPrintable(left.join(","))); // no temporary file left behind
}

// iniPut trims the spaces around the section, the key and the value before writing. iniGet returns
// at most 255 bytes of a 300-byte value, and a missing key with an empty default gives an empty
// result.
void TstPlatform::iniPutStripsAndIniGetCuts() {
    Utils::iniPut(" Transport ", " Service ", "  spaced out  ", m_file);
    QCOMPARE(readAll(m_file), QByteArray("[Transport]\nService=spaced out\n"));
    Utils::iniPut("Transport", "TCPKey", QByteArray(300, 'k'), m_file);
    QCOMPARE(Utils::iniGet("Transport", "TCPKey", "", m_file), QByteArray(255, 'k'));
    QCOMPARE(Utils::iniGet("Transport", "TCPPort", "", m_file), QByteArray());
}

// reason starts as "stale" so the test can see a successful call clear it. Setting several
// non-secret keys leaves the 0644 mode alone.
void TstPlatform::iniPutAllKeepsSecretsPrivateAndSaysWhyItFailed() {
    writeAll(m_file, "[Transport]\nService=a\n");
    ::chmod(QFile::encodeName(m_file).constData(), 0644);
    QByteArray reason = "stale";
    QVERIFY(
        Utils::iniPutAll(" Transport ", {{" Service ", " s "}, {"TCPPort", "23"}}, m_file, reason));
    QVERIFY(reason.isEmpty());
    QCOMPARE(modeOf(m_file), mode_t(0644)); // nothing secret went in
    // Writing the key spelled "tcpkey" still makes the file 0600, so the key is treated as secret
    // regardless of case.
    QVERIFY(Utils::iniPutAll("Transport", {{"tcpkey", " k "}}, m_file, reason));
    QCOMPARE(modeOf(m_file), mode_t(0600));
    // Each key keeps the spelling it was given, and each value is written trimmed.
    QCOMPARE(readAll(m_file), QByteArray("[Transport]\nService=s\nTCPPort=23\ntcpkey=k\n"));
    const QString nowhere = m_dir.filePath("missing/qtest.ini");
    // A failed call fills reason, and the text names the path it could not write.
    QVERIFY(!Utils::iniPutAll("Transport", {{"Service", "s"}}, nowhere, reason));
    QVERIFY2(reason.contains(QFile::encodeName(nowhere)), reason.constData());
}

// Unsigned subtraction gives the ticks elapsed even if the counter wrapped between the two reads.
// A b earlier than a would wrap to a huge number and fail the check.
void TstPlatform::tickCountIsMonotonic() {
    const uint32_t a = Platform::tickCount();
    const uint32_t b = Platform::tickCount();
    QVERIFY(b - a < 1000u);
}

QTEST_GUILESS_MAIN(TstPlatform)
#include "tst_platform.moc"
