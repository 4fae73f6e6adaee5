// The window on a shared install, run by an ordinary user: a read-only qtest.ini that an
// administrator put beside the program gives the first values, the person's own file keeps
// what they type, and when neither place can be written the status list says so at start-up
// while the window still closes at once.
//
// Root may write anywhere, so under root (as the suite runs) the program runs itself again as
// the user `nobody`, with the shared folder made by root; run by anyone else it checks as that
// user, on a folder it makes read-only for itself.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/file_bytes.h"
#include "support/modal_catcher.h"
#include "support/reset_globals.h"
#include "support/stderr_capture.h"
#include "util/utils.h"

#include <QtTest>

#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QStandardPaths>

#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

const QByteArray kShared = "[Transport]\nService=shared\nTCPAddress=10.1.2.3\nTCPPort=2323\n";
const char* const kPersonEnv = "QUILLON_TEST_AS_PERSON";
const char* const kSharedEnv = "QUILLON_TEST_SHARED_BIN";
const char* const kHomeEnv = "QUILLON_TEST_PERSON_HOME";

mode_t modeOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st.st_mode & 07777;
}

// The first folder above path (or path itself) that other users may not pass; empty when none.
QString closedToOthers(const QString& path) {
    for (QString at = QFileInfo(path).absoluteFilePath(); at != QStringLiteral("/");
         at = QFileInfo(at).path()) {
        if (!(modeOf(at) & S_IXOTH))
            return at;
    }
    return {};
}

// Why root cannot hand the checks to `nobody` here; empty when it can.
QString whyNoPerson(const passwd* nobody, const QString& setpriv, const QString& self) {
    if (!nobody)
        return QStringLiteral("there is no user 'nobody' to run as");
    if (setpriv.isEmpty())
        return QStringLiteral("setpriv (util-linux) is not installed");
    const QString closed = closedToOthers(self);
    if (!closed.isEmpty())
        return QStringLiteral("%1 cannot be reached by other users").arg(closed);
    return {};
}

// Runs this program again as `nobody`, with a shared program folder owned by root holding a
// readable qtest.ini, and a home of nobody's own. Returns its exit status.
int runAsPerson(int argc, char** argv, QString& whyNot) {
    const passwd* nobody = ::getpwnam("nobody");
    const QString setpriv = QStandardPaths::findExecutable(QStringLiteral("setpriv"));
    const QString self = QFileInfo(QString::fromLocal8Bit(argv[0])).absoluteFilePath();
    whyNot = whyNoPerson(nobody, setpriv, self);
    if (!whyNot.isEmpty())
        return -1;
    QTemporaryDir top;
    if (!top.isValid() || ::chmod(QFile::encodeName(top.path()).constData(), 0755) != 0 ||
        !closedToOthers(top.path()).isEmpty()) {
        whyNot = QStringLiteral("no temporary folder other users can reach");
        return -1;
    }
    const QString bin = top.filePath(QStringLiteral("bin"));
    const QString home = top.filePath(QStringLiteral("home"));
    QDir().mkpath(bin);
    QDir().mkpath(home);
    writeAll(bin + QStringLiteral("/qtest.ini"), kShared);
    ::chmod(QFile::encodeName(bin).constData(), 0755);
    ::chmod(QFile::encodeName(bin + QStringLiteral("/qtest.ini")).constData(), 0644);
    if (::chown(QFile::encodeName(home).constData(), nobody->pw_uid, nobody->pw_gid) != 0) {
        whyNot = QStringLiteral("cannot give nobody a home folder");
        return -1;
    }
    qputenv(kPersonEnv, "1");
    qputenv(kSharedEnv, QFile::encodeName(bin));
    qputenv(kHomeEnv, QFile::encodeName(home));
    qputenv("HOME", QFile::encodeName(home));
    // Root's runtime folder is closed to nobody: one in nobody's home, made at first use.
    qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/runtime")));

    std::vector<std::string> args = {QFile::encodeName(setpriv).toStdString(),
                                     "--reuid=" + std::to_string(nobody->pw_uid),
                                     "--regid=" + std::to_string(nobody->pw_gid),
                                     "--clear-groups",
                                     "--",
                                     QFile::encodeName(self).toStdString()};
    for (int i = 1; i < argc; ++i)
        args.emplace_back(argv[i]);
    std::vector<char*> cargs;
    for (std::string& a : args)
        cargs.push_back(a.data());
    cargs.push_back(nullptr);
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::execv(cargs[0], cargs.data());
        ::_exit(127);
    }
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid)
        return 1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

} // namespace

class TstWindowPerson : public QObject {
    Q_OBJECT
public:
    QString whyNotPerson; // set when root could not run the checks as another user

private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup() { resetGlobals(); }

    void aSharedFileGivesTheFirstValuesAndThePersonKeepsTheirOwn();
    void nothingToSaveToIsSaidAtStartAndTheWindowStillClosesAtOnce();

private:
    std::unique_ptr<frmMain> loadedForm() {
        auto form = std::make_unique<frmMain>(std::make_unique<FakeSocketControl>());
        form->Form_Load();
        return form;
    }

    QTemporaryDir m_dir;
    QString m_bin;  // the program's folder: a shared qtest.ini the person cannot write
    QString m_home; // the person's home
    int m_ends = 0;
};

void TstWindowPerson::initTestCase() {
    if (::geteuid() == 0)
        QSKIP(qPrintable(
            QStringLiteral("root writes past read-only folders, and %1").arg(whyNotPerson)));
    m_bin = qEnvironmentVariable(kSharedEnv);
    m_home = qEnvironmentVariable(kHomeEnv);
    if (m_bin.isEmpty()) {
        // Run by an ordinary user: a folder of our own, made read-only for ourselves.
        QVERIFY(m_dir.isValid());
        m_bin = m_dir.filePath(QStringLiteral("bin"));
        m_home = m_dir.filePath(QStringLiteral("home"));
        QVERIFY(QDir().mkpath(m_bin) && QDir().mkpath(m_home));
        writeAll(m_bin + QStringLiteral("/qtest.ini"), kShared);
        QCOMPARE(::chmod(QFile::encodeName(m_bin + "/qtest.ini").constData(), 0444), 0);
        QCOMPARE(::chmod(QFile::encodeName(m_bin).constData(), 0555), 0);
    }
    QFile probe(m_bin + QStringLiteral("/probe"));
    QVERIFY2(!probe.open(QIODevice::WriteOnly), "the program folder can be written");
    QFile shared(m_bin + QStringLiteral("/qtest.ini"));
    QVERIFY2(!shared.open(QIODevice::Append), "the shared file can be written");
}

void TstWindowPerson::cleanupTestCase() {
    if (m_bin.startsWith(m_dir.path())) // our own folder: writable again, so it can go
        ::chmod(QFile::encodeName(m_bin).constData(), 0755);
}

void TstWindowPerson::init() {
    resetGlobals();
    Platform::setProgramFolder(m_bin);
    m_ends = 0;
    Platform::setEndProgram([this] { ++m_ends; });
    qputenv("HOME", QFile::encodeName(m_home));
    QVERIFY(QDir(m_home + QStringLiteral("/.config")).removeRecursively());
    qunsetenv("XDG_CONFIG_HOME");
}

void TstWindowPerson::aSharedFileGivesTheFirstValuesAndThePersonKeepsTheirOwn() {
    const QString beside = m_bin + QStringLiteral("/qtest.ini");
    const QString own = m_home + QStringLiteral("/.config/QuillonTester/qtest.ini");
    {
        auto form = loadedForm();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form.get()));
        QCOMPARE(iniFile, beside);
        QCOMPARE(form->iniSaveFile, own);
        QCOMPARE(form->txtService->text(), QStringLiteral("shared"));
        QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("10.1.2.3"));
        QCOMPARE(form->txtTCPPort->text(), QStringLiteral("2323"));
        QCOMPARE(form->txtTCPUserID->text(), QString());
        QCOMPARE(form->lstStatus->count(), 0); // the person's own file can be made
        QTest::keyClicks(form->txtTCPUserID, QStringLiteral("me"));
        QTest::keyClicks(form->txtTCPPassword, QStringLiteral("pw"));
        form->txtService->clear();
        QTest::keyClicks(form->txtService, QStringLiteral("mine"));
        StderrCapture err;
        form->Form_Unload();
        QCOMPARE(err.text(), QByteArray());
        QCOMPARE(m_ends, 1);
    }
    QCOMPARE(readAll(beside), kShared);
    QCOMPARE(modeOf(own), mode_t(0600));
    QCOMPARE(modeOf(m_home + QStringLiteral("/.config/QuillonTester")), mode_t(0700));
    QCOMPARE(Utils::iniGet("Transport", "TCPAddress", "", own), QByteArray("10.1.2.3"));

    // The next start shows what the person typed, and keeps them in their own file.
    Utils::tmrResetTable();
    auto form = loadedForm();
    QCOMPARE(iniFile, own);
    QCOMPARE(form->iniSaveFile, own);
    QCOMPARE(form->txtService->text(), QStringLiteral("mine"));
    QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("2323"));
    QCOMPARE(form->txtTCPUserID->text(), QStringLiteral("me"));
    QCOMPARE(form->txtTCPPassword->text(), QStringLiteral("pw"));
}

void TstWindowPerson::nothingToSaveToIsSaidAtStartAndTheWindowStillClosesAtOnce() {
    // The person's configuration folder would have to be made inside the read-only one.
    const QString config = m_bin + QStringLiteral("/config");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
    auto form = loadedForm();
    form->show();
    QVERIFY(QTest::qWaitForWindowExposed(form.get()));
    QCOMPARE(form->txtService->text(), QStringLiteral("shared"));
    // One message, before anything is typed: both places and why.
    QCOMPARE(form->lstStatus->count(), 1);
    const QString said = form->lstStatus->item(0)->text();
    QCOMPARE(form->lblStatus->text(), said);
    QVERIFY2(said.startsWith(QStringLiteral("Settings will not be saved: ")) &&
                 said.contains(m_bin + QStringLiteral("/qtest.ini: ")) &&
                 said.contains(m_bin + QStringLiteral(": Permission denied")),
             qPrintable(said));

    QTest::keyClicks(form->txtTCPUserID, QStringLiteral("me"));
    ModalCatcher boxes;
    StderrCapture err;
    form->Form_Unload();
    const QByteArray told = err.text();
    QCOMPARE(m_ends, 1); // at once: nothing waits on a person
    QCOMPARE(boxes.seen.size(), 0);
    QVERIFY(!QApplication::activeModalWidget());
    for (QWidget* w : QApplication::topLevelWidgets())
        QVERIFY2(!qobject_cast<QDialog*>(w), qPrintable(w->objectName()));
    QVERIFY2(told.startsWith("Settings not saved: ") && told.contains("Permission denied") &&
                 told.endsWith("\n") && told.count('\n') == 1,
             told.constData());
    QVERIFY(!QFile::exists(config));
    QCOMPARE(readAll(m_bin + QStringLiteral("/qtest.ini")), kShared);
}

int main(int argc, char** argv) {
    QString whyNot;
    if (::geteuid() == 0 && !qEnvironmentVariableIsSet(kPersonEnv)) {
        const int status = runAsPerson(argc, argv, whyNot);
        if (whyNot.isEmpty())
            return status;
    }
    QApplication app(argc, argv);
    TstWindowPerson test;
    test.whyNotPerson = whyNot;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_window_person.moc"
