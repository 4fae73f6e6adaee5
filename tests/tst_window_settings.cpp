// The window's start-up and close with settings files that are not what they should be: the
// six fields saved in one rewrite, line breaks kept out of the file, a FIFO in the file's
// place, and a file others can read.
#include "main_window/frm_main.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/modal_catcher.h"
#include "support/reset_globals.h"
#include "support/stderr_capture.h"
#include "util/utils.h"

#include "support/file_bytes.h"

#include <QtTest>

#include <QLineEdit>

#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// The return value of ::stat is not checked; the struct starts zero-filled, and the assertions
// then read its st_mode.
struct stat statOf(const QString& path) {
    struct stat st {};
    ::stat(QFile::encodeName(path).constData(), &st);
    return st;
}

} // namespace

// Each slot is one case. init gives every case the same temporary folder as the program folder,
// with no settings file in it, and replaces the program's end with a counter.
class TstWindowSettings : public QObject {
    Q_OBJECT
private slots:
    void init();
    // Resets the shared globals after each case, so what one form set cannot reach the next case.
    void cleanup() { resetGlobals(); }

    void closeSavesTheSixFieldsInOneRewrite();
    void aLineBreakInAFieldNeverReachesTheFile();
    void aFifoInPlaceOfTheFileIsLeftAlone();
    void aPasswordSavedIntoAFileOthersCanReadMakesItOwnerOnly();

private:
    // The form is built on a FakeSocketControl, so these cases need no host to talk to.
    std::unique_ptr<frmMain> makeForm() {
        return std::make_unique<frmMain>(std::make_unique<FakeSocketControl>());
    }
    // This is the file Form_Load reads and Form_Unload writes, because init points the program
    // folder at m_dir.
    QString iniPath() const { return m_dir.filePath("qtest.ini"); }

    // One folder serves every case; init removes the settings file from it, whatever kind of file
    // a previous case left there.
    QTemporaryDir m_dir;
    // Counts calls to the end-program hook; each close is expected to end the program exactly
    // once.
    int m_ends = 0;
};

void TstWindowSettings::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    QFile::remove(iniPath());
    Platform::setProgramFolder(m_dir.path());
    m_ends = 0;
    // Replaces the real end of the program, so closing the window does not stop the test process.
    Platform::setEndProgram([this] { ++m_ends; });
}

void TstWindowSettings::closeSavesTheSixFieldsInOneRewrite() {
    writeAll(iniPath(), "; kept\r\n[Transport]\r\nTCPKey=old\r\n\r\n[Other]\r\nx=1\r\n");
    auto form = makeForm();
    form->Form_Load();
    form->txtService->setText("echo");
    form->txtTCPAddress->setText("host");
    form->txtTCPPort->setText("23");
    form->txtTCPUserID->setText("me");
    form->txtTCPPassword->setText("pw");
    form->txtTCPKey->setText("new");

    // Every file made or renamed in the folder while the window closes.
    const int watch = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    QVERIFY(watch >= 0);
    QVERIFY(::inotify_add_watch(watch, QFile::encodeName(m_dir.path()).constData(),
                                IN_CREATE | IN_MOVED_TO) >= 0);
    // Closing the window is what saves the fields.
    form->Form_Unload();
    int created = 0, renamed = 0;
    // Aligned so each record in the buffer can be read as an inotify_event.
    alignas(inotify_event) char buf[8192];
    ssize_t n;
    // The watch is non-blocking, so read returns -1 once the queued events are used up, and that
    // ends the loop.
    while ((n = ::read(watch, buf, sizeof buf)) > 0) {
        for (char* p = buf; p < buf + n;) {
            const auto* ev = reinterpret_cast<const inotify_event*>(p);
            created += (ev->mask & IN_CREATE) ? 1 : 0;
            renamed += (ev->mask & IN_MOVED_TO) ? 1 : 0;
            // Each record is the fixed header followed by ev->len bytes of file name.
            p += sizeof(inotify_event) + ev->len;
        }
    }
    ::close(watch);
    // One file made and one renamed into place: the six fields go into a new file that replaces
    // the old one, not one write per field.
    QCOMPARE(created, 1);
    QCOMPARE(renamed, 1);
    QCOMPARE(m_ends, 1);
    QCOMPARE(readAll(iniPath()),
             QByteArray("; kept\r\n[Transport]\r\nTCPKey=new\r\nService=echo\r\nTCPAddress=host\r\n"
                        "TCPPort=23\r\nTCPUserID=me\r\nTCPPassword=pw\r\n\r\n[Other]\r\nx=1\r\n"));
}

void TstWindowSettings::aLineBreakInAFieldNeverReachesTheFile() {
    auto form = makeForm();
    form->Form_Load();
    // A bare LF in one field and a CRLF in another, each followed by text shaped like another key.
    form->txtService->setText("svc\nInjected=1");
    form->txtTCPUserID->setText("me\r\nTCPPassword=stolen");
    form->txtTCPPassword->setText("pw");
    form->Form_Unload();
    const QByteArray file = readAll(iniPath());
    // Neither smuggled key may show up anywhere in the file, and the file is printed if it does.
    QVERIFY2(!file.contains("Injected") && !file.contains("stolen"), file.constData());
    // Each field keeps the text before its line break: "svc\nInjected=1" is read back as "svc".
    QCOMPARE(Utils::iniGet("Transport", "Service", "", iniPath()), QByteArray("svc"));
    QCOMPARE(Utils::iniGet("Transport", "TCPUserID", "", iniPath()), QByteArray("me"));
    QCOMPARE(Utils::iniGet("Transport", "TCPPassword", "", iniPath()), QByteArray("pw"));
}

void TstWindowSettings::aFifoInPlaceOfTheFileIsLeftAlone() {
    // The FIFO stands where the settings file goes before the window even loads.
    QCOMPARE(::mkfifo(QFile::encodeName(iniPath()).constData(), 0600), 0);
    auto form = makeForm();
    form->Form_Load(); // does not wait for a writer
    // Nothing can be read from the FIFO, so the field loads empty.
    QVERIFY(form->txtService->text().isEmpty());
    form->txtService->setText("svc");
    ModalCatcher boxes;
    StderrCapture err;
    form->Form_Unload();
    const QByteArray said = err.text();
    QCOMPARE(m_ends, 1);            // the window still closes, at once
    QCOMPARE(boxes.seen.size(), 0); // saying so on standard error only
    // The path is still a FIFO after the close: it was neither written through nor replaced.
    QVERIFY(S_ISFIFO(statOf(iniPath()).st_mode));
    // The message on standard error must start with the fixed prefix, give the reason and name the
    // file's path.
    QVERIFY2(said.startsWith("Settings not saved: ") && said.contains("not a regular file") &&
                 said.contains(QFile::encodeName(iniPath())),
             said.constData());
}

void TstWindowSettings::aPasswordSavedIntoAFileOthersCanReadMakesItOwnerOnly() {
    // The file starts with no password in it.
    writeAll(iniPath(), "[Transport]\nService=a\n");
    // Group and others can read the file before the save.
    QCOMPARE(::chmod(QFile::encodeName(iniPath()).constData(), 0644), 0);
    auto form = makeForm();
    form->Form_Load();
    form->txtTCPPassword->setText("pw");
    form->Form_Unload();
    // Once a password is saved, only the owner may read or write the file.
    QCOMPARE(statOf(iniPath()).st_mode & 0777, 0600u);
    QCOMPARE(Utils::iniGet("Transport", "TCPPassword", "", iniPath()), QByteArray("pw"));
}

QTEST_MAIN(TstWindowSettings)
#include "tst_window_settings.moc"
