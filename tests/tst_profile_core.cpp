// The Qt-free profile core on real files: long lines kept byte for byte, several entries in
// one rewrite, line breaks kept out of entries, files that are no settings files left alone,
// owner-only files for secrets, the in-place fallback, and the process guard.
#include "platform/process_guard.h"
#include "platform/profile_core.h"
#include "support/stderr_capture.h"

#include "support/file_bytes.h"
#include "support/file_permissions_bind.h"

#include <QtTest>

#include <cerrno>
#include <cstdio>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

using ProfileCore::Entry;

using TestFiles::readAll;
using TestFiles::writeAll;

// Turns a Qt path into file-system bytes for the std::string API of ProfileCore.
std::string pathOf(const QString& path) {
    return QFile::encodeName(path).toStdString();
}

// Always reads from section Transport.
QByteArray get(const QString& file, const char* key, const char* def = "<default>") {
    return QByteArray::fromStdString(ProfileCore::readString(pathOf(file), "Transport", key, def));
}

// Returns a zero-filled stat when the path does not exist, so st_ino is 0 before a file has been
// created.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

// The third field marks an entry as secret. Only TCPPassword and TCPKey are marked, and writing
// this set into a group- or world-readable file makes it owner-only.
const std::vector<Entry> kSix = {
    {"Service", "echo", false},   {"TCPAddress", "127.0.0.1", false}, {"TCPPort", "23", false},
    {"TCPUserID", "user", false}, {"TCPPassword", "secret", true},    {"TCPKey", "key", true},
};

} // namespace

class TstProfileCore : public QObject {
    Q_OBJECT
private slots:
    void init() {
        QVERIFY(m_dir.isValid());
        m_file = m_dir.filePath("qtest.ini");
        QFile::remove(m_file);
        // 0 turns off the injected failure of the replace step, which some tests set to EACCES.
        ProfileCore::testing::failReplaceStep(0);
        // The owner-only notice is said once per process, so it is reset here. Otherwise a notice
        // given in an earlier test would keep later tests from seeing it.
        ProfileCore::testing::resetPrivacyNotice();
    }
    void cleanup() { ProfileCore::testing::failReplaceStep(0); }

    void longLinesSurviveByteForByte_data();
    void longLinesSurviveByteForByte();
    void severalEntriesInOneRewrite_data();
    void severalEntriesInOneRewrite();
    void lineBreaksNeverEnterAnEntry_data();
    void lineBreaksNeverEnterAnEntry();
    void notASettingsFileIsLeftAlone_data();
    void notASettingsFileIsLeftAlone();
    void aFileOverTheSizeLimitIsLeftAlone();
    void secretsMakeTheFileOwnerOnly_data();
    void secretsMakeTheFileOwnerOnly();
    void theOwnerOnlyNoticeIsSaidOnce();
    void aClosedFolderFallsBackToInPlace();
    void aReadOnlyFolderFallsBackToInPlaceForRealUsers();
    void noFallbackWithoutAFile();
    void protectSecretsStopsCoreDumps_data();
    void protectSecretsStopsCoreDumps();

private:
    QTemporaryDir m_dir;
    QString m_file;
};

// 70,000 bytes is more than 65,536, so every row has a line longer than 64 KiB next to the entry
// being written.
void TstProfileCore::longLinesSurviveByteForByte_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("after");
    const QByteArray x70k(70000, 'x');
    // The long old value is dropped whole. No part of it stays behind as a line of its own.
    QTest::newRow("the entry written is longer than 64 KiB")
        << "[Transport]\nTCPPassword=" + x70k + "\nTCPKey=k\n[Other]\nKeep=me\n"
        << QByteArray("TCPPassword")
        << QByteArray("[Transport]\nTCPPassword=new\nTCPKey=k\n[Other]\nKeep=me\n");
    QTest::newRow("a long CRLF entry keeps its line end")
        << "[Transport]\r\nTCPPassword=" + x70k + "\r\nTCPKey=k\r\n"
        << QByteArray("TCPPassword")
        << QByteArray("[Transport]\r\nTCPPassword=new\r\nTCPKey=k\r\n");
    QTest::newRow("a long line before and after the entry")
        << "; " + x70k + "\n[Transport]\nOther=" + x70k + "\nTCPKey=k\n" + x70k + "\n"
        << QByteArray("TCPKey")
        << "; " + x70k + "\n[Transport]\nOther=" + x70k + "\nTCPKey=new\n" + x70k + "\n";
    QTest::newRow("a long last line without a line end")
        << "[Transport]\nTCPKey=k\n[Other]\nA=" + x70k << QByteArray("TCPKey")
        << "[Transport]\nTCPKey=new\n[Other]\nA=" + x70k;
    // The new key goes after the long entry and before the blank line that ends the section.
    QTest::newRow("a new key after a long entry")
        << "[Transport]\nA=" + x70k + "\n\n[Other]\n"
        << QByteArray("TCPKey") << "[Transport]\nA=" + x70k + "\nTCPKey=new\n\n[Other]\n";
}

void TstProfileCore::longLinesSurviveByteForByte() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, after);
    writeAll(m_file, before);
    const auto r = ProfileCore::writeString(pathOf(m_file), "Transport", key.toStdString(), "new");
    QVERIFY2(r.ok, r.reason.c_str());
    QCOMPARE(readAll(m_file), after);
    QCOMPARE(get(m_file, key.constData()), QByteArray("new"));
}

void TstProfileCore::severalEntriesInOneRewrite_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("after");
    QTest::newRow("a new file") << QByteArray()
                                << QByteArray("[Transport]\nService=echo\nTCPAddress=127.0.0.1\n"
                                              "TCPPort=23\nTCPUserID=user\nTCPPassword=secret\n"
                                              "TCPKey=key\n");
    // Keys already present are rewritten where they stand, in the spelling given. Missing keys
    // follow in kSix order after the last non-blank line, all with CRLF, and [Other]'s Service is
    // not touched.
    QTest::newRow("some there, some missing, blank lines and other sections kept")
        << QByteArray("; top\r\n[Transport]\r\ntcpport = 1\r\nX=y\r\nSERVICE=old\r\n\r\n"
                      "[Other]\r\nService=not me\r\n")
        << QByteArray("; top\r\n[Transport]\r\nTCPPort=23\r\nX=y\r\nService=echo\r\n"
                      "TCPAddress=127.0.0.1\r\nTCPUserID=user\r\nTCPPassword=secret\r\n"
                      "TCPKey=key\r\n\r\n[Other]\r\nService=not me\r\n");
    // A header with no line end gets one before the entries are added.
    QTest::newRow("a section header without a line end at the end")
        << QByteArray("[Transport]")
        << QByteArray("[Transport]\nService=echo\nTCPAddress=127.0.0.1\nTCPPort=23\n"
                      "TCPUserID=user\nTCPPassword=secret\nTCPKey=key\n");
}

void TstProfileCore::severalEntriesInOneRewrite() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, after);
    if (!before.isEmpty())
        writeAll(m_file, before);
    // For a new file this is 0, so the inode comparison below runs only when a file already
    // existed.
    const ino_t oldInode = statOf(m_file).st_ino;
    const auto r = ProfileCore::writeStrings(pathOf(m_file), "Transport", kSix);
    QVERIFY2(r.ok, r.reason.c_str());
    QVERIFY(r.reason.empty());
    QCOMPARE(readAll(m_file), after);
    if (!before.isEmpty())
        QVERIFY(statOf(m_file).st_ino != oldInode); // replaced by a rename, not rewritten
    QCOMPARE(QDir(m_dir.path()).entryList(QDir::Files | QDir::Hidden), QStringList{"qtest.ini"});
    // The same key twice: the last value given is the one written, once.
    QVERIFY(ProfileCore::writeStrings(pathOf(m_file), "Transport",
                                      {{"Service", "a", false}, {"service", "b", false}})
                .ok);
    // When the same key is given twice regardless of case, only the last value is written, and it
    // is written once.
    QCOMPARE(get(m_file, "Service"), QByteArray("b"));
    QCOMPARE(readAll(m_file).count("ervice=b"), 1);
    QVERIFY(!readAll(m_file).contains("ervice=a"));
}

// A key or value is cut at its first CR or LF, and "line" is exactly what is written. The key row
// ends up replacing the existing Service entry.
void TstProfileCore::lineBreaksNeverEnterAnEntry_data() {
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("LF in a value")
        << QByteArray("Service") << QByteArray("svc\nInjected=1") << QByteArray("Service=svc\n");
    QTest::newRow("CR in a value")
        << QByteArray("Service") << QByteArray("svc\rTCPPassword=x") << QByteArray("Service=svc\n");
    QTest::newRow("CRLF first in a value")
        << QByteArray("Service") << QByteArray("\r\n[Transport]") << QByteArray("Service=\n");
    QTest::newRow("LF in a key") << QByteArray("Service\n[Evil]\nX") << QByteArray("v")
                                 << QByteArray("Service=v\n");
}

void TstProfileCore::lineBreaksNeverEnterAnEntry() {
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, line);
    writeAll(m_file, "[Transport]\nService=old\nTCPPassword=pw\n");
    QVERIFY(ProfileCore::writeString(pathOf(m_file), "Transport", key.toStdString(),
                                     value.toStdString())
                .ok);
    const QByteArray after = readAll(m_file);
    // Service=old is replaced by the cut line, and TCPPassword stays unchanged after it.
    QCOMPARE(after, "[Transport]\n" + line + "TCPPassword=pw\n");
    QCOMPARE(get(m_file, "TCPPassword"), QByteArray("pw"));
    QCOMPARE(get(m_file, "Injected"), QByteArray("<default>"));
}

void TstProfileCore::notASettingsFileIsLeftAlone_data() {
    QTest::addColumn<QString>("kind");
    QTest::newRow("a FIFO") << "fifo";
    QTest::newRow("/dev/zero through a symbolic link") << "zero";
    QTest::newRow("a folder") << "folder";
}

// Three kinds of path that are not regular files. A FIFO would block a reader waiting for a
// writer, /dev/zero never ends, and a folder cannot be read as a file.
void TstProfileCore::notASettingsFileIsLeftAlone() {
    QFETCH(QString, kind);
    const QByteArray path = QFile::encodeName(m_file);
    if (kind == "fifo")
        QCOMPARE(::mkfifo(path.constData(), 0644), 0);
    else if (kind == "zero")
        QCOMPARE(::symlink("/dev/zero", path.constData()), 0);
    else
        QVERIFY(QDir(m_dir.path()).mkdir("qtest.ini"));
    const struct stat before = statOf(m_file);

    // Loads as empty without waiting for a writer or reading forever.
    QCOMPARE(get(m_file, "Service"), QByteArray("<default>"));
    const auto r = ProfileCore::writeStrings(pathOf(m_file), "Transport", kSix);
    QVERIFY(!r.ok);
    // The reason must say the path is not a regular file and must name the path.
    QVERIFY2(r.reason.find("not a regular file") != std::string::npos, r.reason.c_str());
    QVERIFY2(r.reason.find(pathOf(m_file)) != std::string::npos, r.reason.c_str());

    // The same inode and mode show the path itself was neither replaced nor changed.
    const struct stat after = statOf(m_file);
    QCOMPARE(after.st_ino, before.st_ino);
    QCOMPARE(after.st_mode, before.st_mode);
    if (kind == "zero")
        QVERIFY(QFileInfo(m_file).isSymLink());
    // AllEntries with System also lists FIFOs, links and folders, so any extra entry left by the
    // write would show.
    const QStringList left =
        QDir(m_dir.path())
            .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    QCOMPARE(left, QStringList{"qtest.ini"}); // no new file beside it
    // init removes qtest.ini with QFile::remove, which does not remove a folder, so the folder is
    // removed here before the next row.
    if (kind == "folder")
        QVERIFY(QDir(m_dir.path()).rmdir("qtest.ini"));
}

// The padding makes the file exactly kMaxFileBytes + 1 bytes long. Reading it gives the default,
// and a write is refused with a reason mentioning "16 MB" and leaves the file unchanged.
void TstProfileCore::aFileOverTheSizeLimitIsLeftAlone() {
    QByteArray big = "[Transport]\nService=found\n";
    big += QByteArray(qsizetype(ProfileCore::kMaxFileBytes) + 1 - big.size(), 'z');
    writeAll(m_file, big);
    QCOMPARE(get(m_file, "Service"), QByteArray("<default>"));
    const auto r = ProfileCore::writeString(pathOf(m_file), "Transport", "Service", "new");
    QVERIFY(!r.ok);
    QVERIFY2(r.reason.find("16 MB") != std::string::npos, r.reason.c_str());
    QCOMPARE(readAll(m_file), big);
    // One byte less is a settings file.
    big.chop(1);
    writeAll(m_file, big);
    QCOMPARE(get(m_file, "Service"), QByteArray("found"));
}

// oldMode -1 means no file before the write. secret is the flag passed to writeString, and newMode
// is the mode expected on the real file afterwards.
void TstProfileCore::secretsMakeTheFileOwnerOnly_data() {
    QTest::addColumn<int>("oldMode"); // -1: no file yet
    QTest::addColumn<bool>("secret");
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<bool>("viaLink");
    QTest::addColumn<int>("newMode");
    QTest::newRow("a password into a file all can read")
        << 0644 << true << QByteArray("pw") << false << 0600;
    QTest::newRow("a key into a file the group can read")
        << 0640 << true << QByteArray("k") << false << 0600;
    QTest::newRow("a password into the file a link names")
        << 0664 << true << QByteArray("pw") << true << 0600;
    // 0400 is already owner-only, so it is kept rather than set to 0600.
    QTest::newRow("an owner-only file keeps its mode")
        << 0400 << true << QByteArray("pw") << false << 0400;
    QTest::newRow("no secret: the mode stays")
        << 0644 << false << QByteArray("svc") << false << 0644;
    // An empty secret value does not tighten the mode.
    QTest::newRow("an empty secret: the mode stays")
        << 0644 << true << QByteArray() << false << 0644;
    // A new file is created as 0600 even with no secret. madePrivate stays false because no
    // existing file was changed.
    QTest::newRow("a new file is owner-only") << -1 << false << QByteArray("svc") << false << 0600;
}

void TstProfileCore::secretsMakeTheFileOwnerOnly() {
    QFETCH(int, oldMode);
    QFETCH(bool, secret);
    QFETCH(QByteArray, value);
    QFETCH(bool, viaLink);
    QFETCH(int, newMode);
    // With viaLink, m_file is a link and the mode and content are checked on the file it names.
    const QString real = viaLink ? m_dir.filePath("real.ini") : m_file;
    if (oldMode >= 0) {
        writeAll(real, "[Transport]\nService=a\n");
        QCOMPARE(::chmod(QFile::encodeName(real).constData(), mode_t(oldMode)), 0);
    }
    if (viaLink)
        QVERIFY(QFile::link(real, m_file));
    StderrCapture err;
    const auto r = ProfileCore::writeString(pathOf(m_file), "Transport", "TCPPassword",
                                            value.toStdString(), secret);
    const QByteArray said = err.text();
    QVERIFY2(r.ok, r.reason.c_str());
    QCOMPARE(int(statOf(real).st_mode & 07777), newMode);
    // Only an existing file whose mode had to change counts as tightened. Both madePrivate and the
    // "owner only" notice must follow it.
    const bool tightened = oldMode >= 0 && newMode != oldMode;
    QCOMPARE(r.madePrivate, tightened);
    QCOMPARE(said.contains("owner only"), tightened);
    if (viaLink) {
        QVERIFY(QFileInfo(m_file).isSymLink());
        QCOMPARE(get(real, "TCPPassword"), value);
        // real.ini is removed here because init removes only m_file, which is the link.
        QFile::remove(real);
    }
}

// Each of the three rounds resets the mode to 0644, and each write tightens it to 0600 again. Yet
// the notice appears only once, it names the path, and it never contains a value.
void TstProfileCore::theOwnerOnlyNoticeIsSaidOnce() {
    StderrCapture err;
    for (int i = 0; i < 3; ++i) {
        writeAll(m_file, "[Transport]\n");
        QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0644), 0);
        QVERIFY(ProfileCore::writeStrings(pathOf(m_file), "Transport", kSix).ok);
        QCOMPARE(statOf(m_file).st_mode & 0777, 0600u);
    }
    const QByteArray said = err.text();
    QCOMPARE(said.count("owner only"), 1);
    QVERIFY(said.contains(QFile::encodeName(m_file)));
    QVERIFY(!said.contains("secret")); // never the value itself
}

void TstProfileCore::aClosedFolderFallsBackToInPlace() {
    const QByteArray before = "; notes " + QByteArray(5000, 'n') +
                              "\n[Transport]\nService=" + QByteArray(3000, 'o') +
                              "\n[Other]\nKeep=me\n";
    writeAll(m_file, before);
    QCOMPARE(::chmod(QFile::encodeName(m_file).constData(), 0640), 0);
    const ino_t inode = statOf(m_file).st_ino;
    // EACCES makes the replace step fail as if the folder refused a new file, so the write must
    // fall back to rewriting the file in place.
    ProfileCore::testing::failReplaceStep(EACCES);
    const auto r = ProfileCore::writeStrings(pathOf(m_file), "Transport", kSix);
    QVERIFY2(r.ok, r.reason.c_str());
    const QByteArray expected =
        "; notes " + QByteArray(5000, 'n') +
        "\n[Transport]\nService=echo\nTCPAddress=127.0.0.1\nTCPPort=23\nTCPUserID=user\n"
        "TCPPassword=secret\nTCPKey=key\n[Other]\nKeep=me\n";
    // The 3,000-byte Service value becomes "echo", so the new content is about 3,000 bytes shorter
    // and the file has to be truncated.
    QCOMPARE(readAll(m_file), expected);            // shorter than before: cut to its new length
    QCOMPARE(statOf(m_file).st_ino, inode);         // the same file, written where it is
    // The mode goes from 0640 to 0600 because kSix holds secrets.
    QCOMPARE(statOf(m_file).st_mode & 0777, 0600u); // secrets went in: made owner-only
}

void TstProfileCore::aReadOnlyFolderFallsBackToInPlaceForRealUsers() {
    // Root too is held to the folder's mode here.
    const FilePermissionsBind bind;
    QVERIFY(bind.ok());
    const QString folder = m_dir.filePath("shared");
    QVERIFY(QDir(m_dir.path()).mkdir("shared"));
    const QString file = folder + "/qtest.ini";
    writeAll(file, "[Transport]\nService=old\n");
    // With 0555 no new file can be created in the folder, while the file itself stays writable.
    // Only an in-place write can succeed.
    QCOMPARE(::chmod(QFile::encodeName(folder).constData(), 0555), 0);
    const auto r = ProfileCore::writeString(pathOf(file), "Transport", "Service", "new");
    ::chmod(QFile::encodeName(folder).constData(), 0755);
    QVERIFY2(r.ok, r.reason.c_str());
    QCOMPARE(readAll(file), QByteArray("[Transport]\nService=new\n"));
}

// With no existing file there is nothing to write in place. The write fails, says so, and creates
// no file.
void TstProfileCore::noFallbackWithoutAFile() {
    ProfileCore::testing::failReplaceStep(EACCES);
    const auto r = ProfileCore::writeString(pathOf(m_file), "Transport", "Service", "s");
    QVERIFY(!r.ok);
    QVERIFY2(r.reason.find("could not be written") != std::string::npos, r.reason.c_str());
    QVERIFY(!QFile::exists(m_file));
}

void TstProfileCore::protectSecretsStopsCoreDumps_data() {
    // "-" means the variable is unset in the child.
    QTest::addColumn<QByteArray>("env"); // "-": unset
    QTest::addColumn<bool>("protectedExpected");
    QTest::newRow("by default") << QByteArray("-") << true;
    QTest::newRow("QUILLON_CORE_DUMPS=1 keeps core dumps") << QByteArray("1") << false;
    QTest::newRow("any other value protects") << QByteArray("0") << true;
}

// Run in a child process. It sets the core limit to 4096 and marks itself dumpable so that a
// change is visible, then checks protectSecrets' return value against the state it leaves.
void TstProfileCore::protectSecretsStopsCoreDumps() {
    QFETCH(QByteArray, env);
    QFETCH(bool, protectedExpected);
    // In a child, so this test process keeps its own flags.
    const pid_t pid = ::fork();
    QVERIFY(pid >= 0);
    if (pid == 0) {
        if (env == "-")
            ::unsetenv("QUILLON_CORE_DUMPS");
        else
            ::setenv("QUILLON_CORE_DUMPS", env.constData(), 1);
        const rlimit some{4096, 4096};
        ::setrlimit(RLIMIT_CORE, &some);
        ::prctl(PR_SET_DUMPABLE, 1, 0, 0, 0);
        const bool said = Platform::protectSecrets();
        rlimit core{};
        ::getrlimit(RLIMIT_CORE, &core);
        const int dumpable = ::prctl(PR_GET_DUMPABLE, 0, 0, 0, 0);
        // Protected means not dumpable with both the soft and hard core limits at 0. Untouched
        // means still dumpable with the soft limit still 4096.
        const bool isProtected = dumpable == 0 && core.rlim_cur == 0 && core.rlim_max == 0;
        const bool untouched = dumpable == 1 && core.rlim_cur == 4096;
        ::_exit(said == isProtected && (isProtected || untouched) ? (isProtected ? 10 : 11) : 1);
    }
    int status = 0;
    QCOMPARE(::waitpid(pid, &status, 0), pid);
    QVERIFY(WIFEXITED(status));
    // Only a normal exit with the code expected for this row passes.
    QCOMPARE(WEXITSTATUS(status), protectedExpected ? 10 : 11);
}

QTEST_GUILESS_MAIN(TstProfileCore)
#include "tst_profile_core.moc"
