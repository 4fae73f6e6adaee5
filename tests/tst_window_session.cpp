// A whole session through the window: the real socket control against the in-process scripted
// host, with Connect, the poll, typed keys, the host closing and Disconnect.
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "status/status_bytes.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"
#include "support/virtual_clock.h"

#include <QtTest>

#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>

namespace {

// The real control, with a record of every send, so a test can see how the bytes were cut.
class RecordingControl : public Platform::QtSocketControl {
public:
    QList<QByteArray> sends;
    bool SendData(const QByteArray& data) override {
        sends.append(data);
        return QtSocketControl::SendData(data);
    }
};

// The user's key and a key delta of 01 02: the session key interleaves them, delta first.
const QByteArray kUserKey = "ab";
const QByteArray kDerivedKey = QByteArray("\x01" "a" "\x02" "b");

QStringList statusLines(const frmMain& form) {
    QStringList lines;
    for (int i = 0; i < form.lstStatus->count(); ++i)
        lines << form.lstStatus->item(i)->text();
    return lines;
}

} // namespace

class TstWindowSession : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void encryptedSessionFromLoginToDisconnect();
    void wrongPasswordLeavesTheWindowIdle();

private:
    void fillFields(const QByteArray& key);

    QTemporaryDir m_dir;
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<ScriptedHost> m_host;
    std::unique_ptr<frmMain> m_form;
    RecordingControl* m_sock = nullptr;
};

void TstWindowSession::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    Platform::setProgramFolder(m_dir.path());
    Platform::setEndProgram([] {});
    m_clock = std::make_unique<VirtualClock>();
    m_host = std::make_unique<ScriptedHost>();
    auto sock = std::make_unique<RecordingControl>();
    m_sock = sock.get();
    m_form = std::make_unique<frmMain>(std::move(sock));
    m_form->Form_Load();
    m_form->timData->stop(); // the test runs the ticks itself
    m_form->show();
    QVERIFY(QTest::qWaitForWindowActive(m_form.get()));
}

void TstWindowSession::cleanup() {
    m_form.reset();
    m_host.reset();
    m_clock.reset();
    resetGlobals();
}

void TstWindowSession::fillFields(const QByteArray& key) {
    m_form->txtService->setText("  shell ");
    m_form->txtTCPAddress->setText("127.0.0.1 ");
    m_form->txtTCPPort->setText(" " + m_host->portText());
    m_form->txtTCPUserID->setText(" alice");
    m_form->txtTCPPassword->setText("s3cret  ");
    m_form->txtTCPKey->setText(QString::fromLatin1(key));
}

void TstWindowSession::encryptedSessionFromLoginToDisconnect() {
    m_host->expectLines(1)
        .send("SUCCESS shell ready\r")
        .delay(300) // a line sent behind a reply in the same read would be lost
        .useKey(kUserKey)
        .sendEncrypted("KEYDELTA0102\r")
        .useKey(kDerivedKey)
        .expectLines(3)
        .sendEncrypted("SUCCESS welcome alice\r")
        .expectLines(4)
        .sendEncrypted("ls\r\nfile.txt\r\n$ ")
        .expectLines(5)
        .sendEncrypted("Goodbye.\r\n")
        .closeConnection();
    fillFields(kUserKey);
    m_form->cmdConnect_Click();

    QVERIFY2(m_form->connected, qPrintable(statusLines(*m_form).join(" | ")));
    QCOMPARE(m_form->cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(m_form->isEnabled());
    QCOMPARE(QApplication::focusWidget(), m_form->pic);
    const QString connecting = "Connecting to 127.0.0.1:" + m_host->portText();
    QCOMPARE(statusLines(*m_form), (QStringList{connecting, "SUCCESS shell ready",
                                               "Encryption is enabled.", "SUCCESS welcome alice"}));
    // The trimmed fields went out: the service in clear, the login in one encrypted send.
    QCOMPARE(m_host->receivedPlain(), QByteArray("service shell\ruser alice\rpass s3cret\r"));
    QCOMPARE(m_sock->sends.size(), 2);
    QVERIFY(m_host->received() != m_host->receivedPlain());

    // Typed keys go out encrypted, one byte per send, and nothing is echoed locally.
    m_sock->sends.clear();
    QTest::keyClicks(m_form->pic, "ls");
    QTest::keyClick(m_form->pic, Qt::Key_Return);
    QCOMPARE(m_sock->sends.size(), 3);
    for (const QByteArray& one : m_sock->sends)
        QCOMPARE(one.size(), 1);
    QTRY_VERIFY(m_host->receivedPlain().endsWith("pass s3cret\rls\r"));
    QCOMPARE(m_form->ring.lines[size_t(m_form->ring.curLine)], QByteArray());

    // The host's text appears at the next tick that finds it waiting.
    QTRY_VERIFY((m_form->timData_Timer(),
                 m_form->ring.lines[size_t(m_form->ring.curLine)] == QByteArray("$ ")));
    QCOMPARE(m_form->ring.lines[size_t(m_form->ring.curLine) - 1], QByteArray("file.txt"));

    // The host says goodbye and closes: its last words are still shown, the login stands.
    QTest::keyClick(m_form->pic, Qt::Key_Return);
    QTRY_COMPARE(m_form->lblStatus->text(),
                 QStringLiteral("The Remote Host dropped the Network connection."));
    QTRY_VERIFY((m_form->timData_Timer(),
                 m_form->ring.lines[size_t(m_form->ring.curLine) - 1] == QByteArray("$ Goodbye.")));
    QVERIFY(m_form->connected);
    QCOMPARE(m_form->cmdConnect->text(), QStringLiteral("Disconnect"));

    // Disconnect ends it; the pane keeps its text and the list its messages.
    m_form->cmdConnect_Click();
    QVERIFY(!m_form->connected);
    QCOMPARE(m_form->cmdConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(statusLines(*m_form).last(), QStringLiteral("Disconnected"));
    QCOMPARE(statusLines(*m_form).size(), 6);
    QCOMPARE(m_form->ring.lines[size_t(m_form->ring.curLine) - 1], QByteArray("$ Goodbye."));
    QCOMPARE(m_sock->State(), Platform::SocketControl::sckClosed);
}

void TstWindowSession::wrongPasswordLeavesTheWindowIdle() {
    m_host->expectLines(1).send("SUCCESS shell\r").expectLines(3).send("FAIL login refused\r");
    Globals::statusMsg("an older message");
    fillFields(QByteArray());
    m_form->cmdConnect_Click();
    QVERIFY(!m_form->connected);
    QCOMPARE(m_form->cmdConnect->text(), QStringLiteral("Connect"));
    QVERIFY(m_form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(QApplication::focusWidget(), m_form->pic);
    QCOMPARE(statusLines(*m_form),
             (QStringList{"Connecting to 127.0.0.1:" + m_host->portText(), "SUCCESS shell",
                          "FAIL login refused"}));
    // Without a key the login went out in clear.
    QCOMPARE(m_host->received(), QByteArray("service shell\ruser alice\rpass s3cret\r"));
    QCOMPARE(m_form->ring.rowsInUse(), int16_t(1));
    QCOMPARE(m_form->ring.lines[0], QByteArray());
}

QTEST_MAIN(TstWindowSession)
#include "tst_window_session.moc"
