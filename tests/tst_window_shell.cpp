// Around the window: where the settings file lives (beside the program, or in the person's
// configuration folder when the program's folder cannot be written), and a save that fails told
// on standard error while the window closes at once. The command line is in
// tst_window_command_line.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/file_bytes.h"
#include "support/modal_catcher.h"
#include "support/reset_globals.h"
#include "support/stderr_capture.h"
#include "util/utils.h"

#include <QtTest>

#include <QLineEdit>
#include <QListWidget>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Sets or clears the immutable attribute of a folder (so that not even root may add files).
bool setImmutable(const QString& path, bool on) {
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    return ok;
}

} // namespace

class TstWindowShell : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void theChosenSettingsFileIsLoadedAndSaved();
    void userSettingsFileFollowsTheConfigFolder_data();
    void userSettingsFileFollowsTheConfigFolder();
    void aReadOnlyProgramFolderKeepsSettingsInTheUserFolder();
    void aWritableFileInAReadOnlyFolderStaysInUse();
    void aFailedSaveIsToldOnStandardErrorAndTheWindowClosesAtOnce_data();
    void aFailedSaveIsToldOnStandardErrorAndTheWindowClosesAtOnce();

private:
    std::unique_ptr<frmMain> makeForm() {
        return std::make_unique<frmMain>(std::make_unique<FakeSocketControl>());
    }
    // Makes the program folder one this process cannot write; false when that cannot be done.
    bool lockProgramFolder();

    QTemporaryDir m_dir;
    QString m_program; // the program's folder
    QString m_config;  // $XDG_CONFIG_HOME
    bool m_locked = false;
    int m_ends = 0;
};

void TstWindowShell::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    m_program = m_dir.filePath(QStringLiteral("bin"));
    m_config = m_dir.filePath(QStringLiteral("config"));
    QDir(m_program).removeRecursively();
    QDir(m_config).removeRecursively();
    QVERIFY(QDir().mkpath(m_program));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
    Platform::setProgramFolder(m_program);
    m_ends = 0;
    Platform::setEndProgram([this] { ++m_ends; });
}

void TstWindowShell::cleanup() {
    if (m_locked) {
        setImmutable(m_program, false);
        ::chmod(QFile::encodeName(m_program).constData(), 0700);
        m_locked = false;
    }
    resetGlobals();
}

bool TstWindowShell::lockProgramFolder() {
    m_locked = true;
    ::chmod(QFile::encodeName(m_program).constData(), 0555);
    if (::access(QFile::encodeName(m_program).constData(), W_OK) == 0)
        setImmutable(m_program, true); // root writes past the mode
    QFile probe(m_program + QStringLiteral("/probe"));
    return !probe.open(QIODevice::WriteOnly);
}

void TstWindowShell::theChosenSettingsFileIsLoadedAndSaved() {
    const QString chosen = m_dir.filePath(QStringLiteral("work.ini"));
    writeAll(chosen, "[Transport]\nService=work\nTCPPort=2400\n");
    writeAll(m_program + "/qtest.ini", "[Transport]\nService=home\n");
    auto form = makeForm();
    form->iniChoice = chosen;
    form->Form_Load();
    QCOMPARE(iniFile, chosen);
    QCOMPARE(form->txtService->text(), QStringLiteral("work"));
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("2400"));
    form->txtTCPUserID->setText("me");
    form->Form_Unload();
    QCOMPARE(m_ends, 1);
    QCOMPARE(Utils::iniGet("Transport", "TCPUserID", "", chosen), QByteArray("me"));
    QCOMPARE(readAll(m_program + "/qtest.ini"), QByteArray("[Transport]\nService=home\n"));
    QVERIFY(!QFile::exists(m_config));
}

void TstWindowShell::userSettingsFileFollowsTheConfigFolder_data() {
    QTest::addColumn<QByteArray>("xdg");
    QTest::addColumn<QByteArray>("home");
    QTest::addColumn<QString>("file");
    QTest::newRow("config home set")
        << QByteArray("/cfg") << QByteArray("/home/a") << "/cfg/QuillonTester/qtest.ini";
    QTest::newRow("config home with a slash")
        << QByteArray("/cfg/") << QByteArray("/home/a") << "/cfg/QuillonTester/qtest.ini";
    QTest::newRow("config home unset")
        << QByteArray() << QByteArray("/home/a") << "/home/a/.config/QuillonTester/qtest.ini";
    QTest::newRow("a relative config home is ignored")
        << QByteArray("cfg") << QByteArray("/home/a") << "/home/a/.config/QuillonTester/qtest.ini";
    QTest::newRow("nothing to go by") << QByteArray() << QByteArray() << QString();
}

void TstWindowShell::userSettingsFileFollowsTheConfigFolder() {
    QFETCH(QByteArray, xdg);
    QFETCH(QByteArray, home);
    QFETCH(QString, file);
    const QByteArray oldHome = qgetenv("HOME");
    xdg.isEmpty() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", xdg);
    home.isEmpty() ? qunsetenv("HOME") : qputenv("HOME", home);
    const QString got = Utils::userSettingsFile();
    qputenv("HOME", oldHome);
    QCOMPARE(got, file);
}

void TstWindowShell::aReadOnlyProgramFolderKeepsSettingsInTheUserFolder() {
    if (!lockProgramFolder())
        QSKIP("the program folder cannot be made read-only for this user here");
    const QString perUser = m_config + "/QuillonTester/qtest.ini";
    {
        auto form = makeForm();
        form->Form_Load();
        QCOMPARE(iniFile, m_program + "/qtest.ini"); // none there: empty fields
        QCOMPARE(form->iniSaveFile, perUser);
        QCOMPARE(form->lstStatus->count(), 0);
        QVERIFY(!QFile::exists(m_config)); // loading makes nothing
        form->txtService->setText("svc");
        form->txtTCPPassword->setText("pw");
        ModalCatcher boxes;
        form->Form_Unload();
        QCOMPARE(boxes.seen.size(), 0);
    }
    QCOMPARE(modeOf(m_config), mode_t(0700));
    QCOMPARE(modeOf(m_config + "/QuillonTester"), mode_t(0700));
    QCOMPARE(modeOf(perUser), mode_t(0600));
    QVERIFY(!QFile::exists(m_program + "/qtest.ini"));

    Utils::tmrResetTable();
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(iniFile, perUser);
    QCOMPARE(form->txtService->text(), QStringLiteral("svc"));
    QCOMPARE(form->txtTCPPassword->text(), QStringLiteral("pw"));
}

void TstWindowShell::aWritableFileInAReadOnlyFolderStaysInUse() {
    const QString beside = m_program + "/qtest.ini";
    writeAll(beside, "[Transport]\nService=shared\n");
    if (!lockProgramFolder())
        QSKIP("the program folder cannot be made read-only for this user here");
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(iniFile, beside);
    QCOMPARE(form->txtService->text(), QStringLiteral("shared"));
    form->txtService->setText("mine");
    form->Form_Unload();
    QCOMPARE(Utils::iniGet("Transport", "Service", "", beside), QByteArray("mine"));
    QVERIFY(!QFile::exists(m_config));
}

void TstWindowShell::aFailedSaveIsToldOnStandardErrorAndTheWindowClosesAtOnce_data() {
    QTest::addColumn<QString>("why");
    QTest::addColumn<QString>("reason");   // a part of the reason given
    QTest::addColumn<bool>("toldAtStart"); // foreseen when the window starts
    QTest::newRow("the chosen file's folder went away") << "folder gone"
                                                        << "No such file or directory" << false;
    QTest::newRow("a FIFO in the file's place") << "fifo"
                                                << "not a regular file" << false;
    QTest::newRow("the user folder cannot be made") << "user folder"
                                                    << "cannot make the folder" << true;
}

void TstWindowShell::aFailedSaveIsToldOnStandardErrorAndTheWindowClosesAtOnce() {
    QFETCH(QString, why);
    QFETCH(QString, reason);
    QFETCH(bool, toldAtStart);
    auto form = makeForm();
    if (why == "folder gone") {
        QVERIFY(QDir().mkpath(m_dir.filePath("gone")));
        form->iniChoice = m_dir.filePath("gone/a.ini");
    } else if (why == "fifo") {
        QCOMPARE(::mkfifo(QFile::encodeName(m_program + "/qtest.ini").constData(), 0600), 0);
    } else {
        writeAll(m_config, "a file where the folder should be");
        if (!lockProgramFolder())
            QSKIP("the program folder cannot be made read-only for this user here");
    }
    form->Form_Load();
    // Foreseen trouble is said once in the status list, before anything is typed.
    if (toldAtStart) {
        QCOMPARE(form->lstStatus->count(), 1);
        const QString said = form->lstStatus->item(0)->text();
        QVERIFY2(said.startsWith("Settings will not be saved: ") &&
                     said.contains(m_program + ": ") &&
                     said.contains(m_config + ": Not a directory"),
                 qPrintable(said));
    } else {
        QCOMPARE(form->lstStatus->count(), 0);
    }
    if (why == "folder gone")
        QVERIFY(QDir(m_dir.filePath("gone")).removeRecursively());
    form->txtService->setText("typed");

    ModalCatcher boxes;
    StderrCapture err;
    form->Form_Unload();
    const QByteArray said = err.text();
    QCOMPARE(m_ends, 1); // at once
    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
    QVERIFY2(said.startsWith("Settings not saved: ") && said.contains(reason.toLocal8Bit()) &&
                 said.contains(QFile::encodeName(form->iniSaveFile)),
             said.constData());
}

QTEST_MAIN(TstWindowShell)
#include "tst_window_shell.moc"
