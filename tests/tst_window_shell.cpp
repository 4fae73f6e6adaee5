// Around the window: its command line, where the settings file lives (beside the program, or in
// the person's configuration folder when the program's folder cannot be written), and a save
// that fails told on standard error while the window closes at once.
#include "main_window/command_line.h"
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/file_bytes.h"
#include "support/modal_catcher.h"
#include "support/reset_globals.h"
#include "support/stderr_capture.h"
#include "util/utils.h"

#include "support/demo_host_process.h"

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

// Keeps the setuid, setgid and sticky bits along with the permissions, so a stray special bit
// would also fail the 0700 and 0600 comparisons.
mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// Sets or clears the immutable attribute of a folder (so that not even root may add files).
bool setImmutable(const QString& path, bool on) {
    // O_DIRECTORY makes the open fail on anything that is not a folder, and the function then
    // returns false.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_DIRECTORY);
    if (fd < 0)
        return false;
    int flags = 0;
    // The flags are read first, so setting or clearing the immutable bit leaves the other
    // attributes as they were.
    bool ok = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
    if (ok) {
        flags = on ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
        ok = ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
    }
    ::close(fd);
    // false when the folder cannot be opened or when either ioctl fails.
    return ok;
}

} // namespace

// Command-line parsing is checked in process and against the built program. The placement of the
// settings file is checked with a program folder under m_dir that is made writable or locked, and
// with XDG_CONFIG_HOME pointing at a config folder that does not yet exist.
class TstWindowShell : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void programAnswersHelpAndVersionWithoutADisplay();
    void programRejectsABadCommandLine();
    void programLogsInAtOnceWithConnect();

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
    // Set before any locking is tried, so cleanup undoes a partial lock even when the case fails
    // or skips.
    bool m_locked = false;
    int m_ends = 0;
};

void TstWindowShell::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    m_program = m_dir.filePath(QStringLiteral("bin"));
    m_config = m_dir.filePath(QStringLiteral("config"));
    // Removes what a previous case left, so each case starts with an empty program folder and no
    // config folder.
    QDir(m_program).removeRecursively();
    QDir(m_config).removeRecursively();
    QVERIFY(QDir().mkpath(m_program));
    // Points the per-user configuration folder at m_config. The cases then check whether anything
    // was made there.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_config));
    Platform::setProgramFolder(m_program);
    m_ends = 0;
    Platform::setEndProgram([this] { ++m_ends; });
}

void TstWindowShell::cleanup() {
    if (m_locked) {
        // The immutable bit is cleared first, because an immutable folder refuses a mode change
        // too. After that the folder gets write permission back, so the temporary folder can be
        // removed.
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
    // The real check is whether a file can be made. If it can, the lock failed, and the callers
    // skip.
    return !probe.open(QIODevice::WriteOnly);
}

void TstWindowShell::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<bool>("run");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("out"); // a part of standard output
    QTest::addColumn<QString>("err"); // a part of standard error
    QTest::addColumn<QString>("ini"); // relative to the test's folder
    QTest::addColumn<bool>("connect");

    // none marks a column with nothing in particular expected. An empty err also means standard
    // error must stay empty, as commandLine checks.
    const QString none;
    QTest::newRow("no options") << QStringList{} << true << 0 << none << none << none << false;
    QTest::newRow("help") << QStringList{"--help"} << false << 0 << "--ini <FILE>" << none << none
                          << false;
    QTest::newRow("short help") << QStringList{"-h"} << false << 0 << "--connect" << none << none
                                << false;
    // The version line is built from the application name and version that commandLine sets.
    QTest::newRow("version") << QStringList{"--version"} << false << 0 << "quillon-tester 9.8.7\n"
                             << none << none << false;
    QTest::newRow("connect") << QStringList{"--connect"} << true << 0 << none << none << none
                             << true;
    QTest::newRow("ini and connect") << QStringList{"--ini", "bin/work.ini", "--connect"} << true
                                     << 0 << none << none << "bin/work.ini" << true;
    QTest::newRow("ini with equals")
        << QStringList{"--ini=bin/a.ini"} << true << 0 << none << none << "bin/a.ini" << false;
    QTest::newRow("the last ini wins") << QStringList{"--ini", "bin/a.ini", "--ini", "bin/b.ini"}
                                       << true << 0 << none << none << "bin/b.ini" << false;
    // A misspelt option is refused with exit code 2 and runs nothing.
    QTest::newRow("unknown option") << QStringList{"--conect"} << false << 2 << none
                                    << "Unknown option 'conect'" << none << false;
    QTest::newRow("ini without a file") << QStringList{"--ini"} << false << 2 << none
                                        << "Missing value after '--ini'" << none << false;
    QTest::newRow("ini empty") << QStringList{"--ini="} << false << 2 << none
                               << "--ini needs a file name" << none << false;
    QTest::newRow("ini names a folder")
        << QStringList{"--ini", "bin"} << false << 2 << none << "is a folder" << none << false;
    QTest::newRow("ini in a missing folder") << QStringList{"--ini", "nowhere/a.ini"} << false << 2
                                             << none << "does not exist" << none << false;
    QTest::newRow("stray argument") << QStringList{"s3cret"} << false << 2 << none
                                    << "takes no arguments besides its options" << none << false;
}

void TstWindowShell::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(bool, run);
    QFETCH(int, exitCode);
    QFETCH(QString, out);
    QFETCH(QString, err);
    QFETCH(QString, ini);
    QFETCH(bool, connect);
    // The help and version text take the name and version from these settings.
    QCoreApplication::setApplicationName(QStringLiteral("quillon-tester"));
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    const QString here = QDir::currentPath();
    // Relative --ini names are resolved against m_dir, so "bin/work.ini" is expected back as
    // m_dir.filePath("bin/work.ini").
    QVERIFY(QDir::setCurrent(m_dir.path())); // relative names are taken from here
    const WindowCommandLine line = parseWindowCommandLine(QStringList{"quillon-tester"} + args);
    // The old folder is restored before any assertion, so a failing comparison cannot leave the
    // process in m_dir.
    QDir::setCurrent(here);
    QCOMPARE(line.run, run);
    QCOMPARE(line.exitCode, exitCode);
    QVERIFY2(line.out.contains(out), qPrintable(line.out));
    QVERIFY2(line.err.contains(err), qPrintable(line.err));
    QVERIFY(!line.err.contains("s3cret")); // a stray argument may be a password
    // Every error starts with the program's name and ends with a pointer to --help.
    if (!err.isEmpty()) {
        QVERIFY(line.err.startsWith("quillon-tester: "));
        QVERIFY(line.err.endsWith("Try 'quillon-tester --help'.\n"));
    } else {
        QVERIFY(line.err.isEmpty());
    }
    // iniFile stays empty when --ini is not given; otherwise it holds the absolute path.
    QCOMPARE(line.options.iniFile, ini.isEmpty() ? QString() : m_dir.filePath(ini));
    QCOMPARE(line.options.connect, connect);
}

// Runs the built program with every display variable removed. --version and --help must still
// answer on standard output and exit 0, with nothing on standard error.
void TstWindowShell::programAnswersHelpAndVersionWithoutADisplay() {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        env.remove(QString::fromLatin1(name));
    for (const char* option : {"--version", "--help"}) {
        QProcess p;
        p.setProcessEnvironment(env);
        p.start(QStringLiteral(QUILLON_TESTER_BIN), {QString::fromLatin1(option)});
        QVERIFY(p.waitForFinished(30000));
        QCOMPARE(p.exitStatus(), QProcess::NormalExit);
        QCOMPARE(p.exitCode(), 0);
        const QByteArray out = p.readAllStandardOutput();
        // The version line must match the build's QUILLON_VERSION exactly.
        if (qstrcmp(option, "--version") == 0)
            QCOMPARE(out, QByteArray("quillon-tester " QUILLON_VERSION "\n"));
        else
            QVERIFY2(out.startsWith("Usage: ") && out.contains("--ini <FILE>") &&
                         out.contains("--connect") && out.contains("--version"),
                     out.constData());
        QCOMPARE(p.readAllStandardError(), QByteArray());
    }
}

// A folder passed as --ini is refused before any window appears. The exit code is 2, the reason
// and a --help hint go to standard error, and standard output stays empty.
void TstWindowShell::programRejectsABadCommandLine() {
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // offscreen lets the program start its window without a display, so a refusal here comes from
    // the command line.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(QUILLON_TESTER_BIN), {QStringLiteral("--ini"), m_program});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 2);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("is a folder, not a settings file") && err.contains("--help"),
             err.constData());
    QCOMPARE(p.readAllStandardOutput(), QByteArray());
}

void TstWindowShell::programLogsInAtOnceWithConnect() {
    // The reference host on a port of its choosing, with the demo users.
    QProcess host;
    QByteArray hostSaid;
    // A returned port of 0 fails the case, showing what the host said while starting.
    const quint16 hostPort = TestHosts::startDemoHost(host, QStringLiteral(QUILLON_HOST_BIN),
                                                      QStringLiteral(QUILLON_DEMO_USERS),
                                                      QDir(m_dir.path()), hostSaid);
    QVERIFY2(hostPort != 0, hostSaid.constData());
    const QByteArray port = QByteArray::number(hostPort);

    const QString chosen = m_dir.filePath("demo.ini");
    // The settings file holds the demo user's credentials and the host's port. With --connect, the
    // client logs in with no input.
    writeAll(chosen, "[Transport]\nService=demo\nTCPAddress=127.0.0.1\nTCPPort=" + port +
                         "\nTCPUserID=demo\nTCPPassword=demo-pass\nTCPKey=demo-key-2323\n");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(QUILLON_TESTER_BIN), {"--ini", chosen, "--connect"});
    // Host output is added up on each retry until the login line appears, for up to 20 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(
        (hostSaid += host.readAllStandardError()).contains("login granted, user demo"), 20000);
    QVERIFY(hostSaid.contains("service demo granted, key delta"));
    // Both processes are killed and reaped, so neither outlives the case.
    client.kill();
    client.waitForFinished();
    host.kill();
    host.waitForFinished();
}

void TstWindowShell::theChosenSettingsFileIsLoadedAndSaved() {
    const QString chosen = m_dir.filePath(QStringLiteral("work.ini"));
    writeAll(chosen, "[Transport]\nService=work\nTCPPort=2400\n");
    // The file beside the program must be neither read nor changed while another file is chosen.
    writeAll(m_program + "/qtest.ini", "[Transport]\nService=home\n");
    auto form = makeForm();
    // The choice must be set before Form_Load, which decides which file is used.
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
    // Saving to the chosen file makes no per-user configuration folder.
    QVERIFY(!QFile::exists(m_config));
}

// A trailing slash on XDG_CONFIG_HOME is dropped. A relative value is ignored in favour of
// $HOME/.config. With neither variable set, there is no file at all.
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
    // An empty value in a row means the variable is unset, not set to empty.
    xdg.isEmpty() ? qunsetenv("XDG_CONFIG_HOME") : qputenv("XDG_CONFIG_HOME", xdg);
    home.isEmpty() ? qunsetenv("HOME") : qputenv("HOME", home);
    const QString got = Utils::userSettingsFile();
    // Only HOME needs restoring here, because init sets XDG_CONFIG_HOME again before every case.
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
        // Loading still reads the path beside the program, which does not exist, so the fields
        // load empty. Saving targets the per-user file.
        QCOMPARE(iniFile, m_program + "/qtest.ini"); // none there: empty fields
        QCOMPARE(form->iniSaveFile, perUser);
        QCOMPARE(form->lstStatus->count(), 0);
        QVERIFY(!QFile::exists(m_config)); // loading makes nothing
        form->txtService->setText("svc");
        form->txtTCPPassword->setText("pw");
        // Collects any modal box shown during the close; none may appear.
        ModalCatcher boxes;
        form->Form_Unload();
        QCOMPARE(boxes.seen.size(), 0);
    }
    // Both folders made for the save are owner-only, and so is the file holding the password.
    QCOMPARE(modeOf(m_config), mode_t(0700));
    QCOMPARE(modeOf(m_config + "/QuillonTester"), mode_t(0700));
    QCOMPARE(modeOf(perUser), mode_t(0600));
    QVERIFY(!QFile::exists(m_program + "/qtest.ini"));

    Utils::tmrResetTable();
    // A new form with the program folder still locked and no file beside the program loads the
    // per-user file saved above.
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(iniFile, perUser);
    QCOMPARE(form->txtService->text(), QStringLiteral("svc"));
    QCOMPARE(form->txtTCPPassword->text(), QStringLiteral("pw"));
}

// An existing file beside the program that can still be written stays in use after its folder is
// locked. The close then writes into it, and no per-user folder is made.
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
    // true when the trouble can be seen at Form_Load, before anything is typed.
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
        // A plain file where the config folder should be, plus a locked program folder, leaves
        // nowhere to save. Form_Load can already tell this.
        writeAll(m_config, "a file where the folder should be");
        if (!lockProgramFolder())
            QSKIP("the program folder cannot be made read-only for this user here");
    }
    form->Form_Load();
    // Foreseen trouble is said once in the status list, before anything is typed.
    if (toldAtStart) {
        QCOMPARE(form->lstStatus->count(), 1);
        const QString said = form->lstStatus->item(0)->text();
        // The status line names both places that failed, the locked program folder and the config
        // path, which is not a folder.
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
    // The close leaves no modal window open.
    QVERIFY(!QApplication::activeModalWidget());
    // Standard error gives the reason and names the file the window meant to save to.
    QVERIFY2(said.startsWith("Settings not saved: ") && said.contains(reason.toLocal8Bit()) &&
                 said.contains(QFile::encodeName(form->iniSaveFile)),
             said.constData());
}

QTEST_MAIN(TstWindowShell)
#include "tst_window_shell.moc"
