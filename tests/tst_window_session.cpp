// A whole session through the window: the real socket control against the in-process scripted
// host, with Connect, the poll, typed keys, the host closing and Disconnect.
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"
#include "status/status_bytes.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"
#include "support/trace_attack.h"
#include "support/virtual_clock.h"

#include <QtTest>

#include <QClipboard>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMenu>
#include <QPushButton>
#include <QRegularExpression>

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
const QByteArray kDerivedKey = QByteArray("\x01"
                                          "a"
                                          "\x02"
                                          "b");

// One line of numbers a little over 10,000 bytes long: a paste of three pieces.
QByteArray numbersLine() {
    QByteArray text;
    for (int i = 0; text.size() < 10000; ++i)
        text += QByteArray::number(i) + ' ';
    return text;
}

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
    void pasteGoesThroughTheCipherAsTyped();
    void longPasteGoesInPiecesAndEscapeCancels();
    void keysTypedDuringAPasteFollowIt();
    void charactersPastLatin1AreNamedNotSent();
    void transcriptAndWireTraceFromTheMenu();

private:
    void fillFields(const QByteArray& key);
    // Scripts the host's side of a login with the user's key, up to its welcome; the rest of
    // the script follows on the returned host.
    ScriptedHost& scriptKeyedLogin();
    // Logs in with a key; afterwards the host takes whatever comes.
    void logInEncrypted();
    // Every confirmation asked, answered with `answer`.
    QList<Terminal::PastePlan> m_asked;
    bool m_answer = true;

    QTemporaryDir m_dir;
    std::unique_ptr<VirtualClock> m_clock;
    std::unique_ptr<ScriptedHost> m_host;
    std::unique_ptr<frmMain> m_form;
    RecordingControl* m_sock = nullptr;
};

void TstWindowSession::init() {
    resetGlobals();
    m_asked.clear();
    m_answer = true;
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

ScriptedHost& TstWindowSession::scriptKeyedLogin() {
    return m_host->expectLines(1)
        .send("SUCCESS shell ready\r")
        .delay(300) // a line sent behind a reply in the same read would be lost
        .useKey(kUserKey)
        .sendEncrypted("KEYDELTA0102\r")
        .useKey(kDerivedKey)
        .expectLines(3)
        .sendEncrypted("SUCCESS welcome alice\r");
}

void TstWindowSession::encryptedSessionFromLoginToDisconnect() {
    scriptKeyedLogin()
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
    QCOMPARE(statusLines(*m_form),
             (QStringList{connecting, "SUCCESS shell ready", "Encryption is enabled.",
                          "SUCCESS welcome alice"}));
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
    QCOMPARE(statusLines(*m_form), (QStringList{"Connecting to 127.0.0.1:" + m_host->portText(),
                                                "SUCCESS shell", "FAIL login refused"}));
    // Without a key the login went out in clear.
    QCOMPARE(m_host->received(), QByteArray("service shell\ruser alice\rpass s3cret\r"));
    QCOMPARE(m_form->ring.rowsInUse(), int16_t(1));
    QCOMPARE(m_form->ring.lines[0], QByteArray());
}

void TstWindowSession::logInEncrypted() {
    scriptKeyedLogin();
    fillFields(kUserKey);
    m_form->cmdConnect_Click();
    QVERIFY(m_form->connected);
    m_form->confirmPaste = [this](const Terminal::PastePlan& plan) {
        m_asked.append(plan);
        return m_answer;
    };
    m_sock->sends.clear();
}

// A pasted text reaches the host as typing it would: each LF or CR LF as CR, through the
// session cipher (the host decrypts it with its own), after the person confirmed the lines.
void TstWindowSession::pasteGoesThroughTheCipherAsTyped() {
    logInEncrypted();
    const QByteArray login = m_host->receivedPlain();
    m_form->pasteText(QString::fromLatin1("echo a\nb\r\nc\xe9\n"));
    QCOMPARE(m_asked.size(), 1);
    QCOMPARE(m_asked[0].lineCount(), qsizetype(3));
    QTRY_COMPARE(m_host->receivedPlain(), login + "echo a\rb\rc\xe9\r");
    QVERIFY(m_host->received() != m_host->receivedPlain());
    // Typing after it carries on the same cipher stream.
    QTest::keyClicks(m_form->pic, "ok");
    QTRY_COMPARE(m_host->receivedPlain(), login + "echo a\rb\rc\xe9\rok");
    // One line goes without a question; the menu, Ctrl+Shift+V and Shift+Insert paste too.
    QGuiApplication::clipboard()->setText(QStringLiteral("ls"));
    m_form->pic->contextMenu()->actions().at(1)->trigger();
    QTRY_VERIFY(!m_form->paster.running());
    QTest::keyClick(m_form->pic, Qt::Key_V, Qt::ControlModifier | Qt::ShiftModifier);
    QTRY_VERIFY(!m_form->paster.running());
    QTest::keyClick(m_form->pic, Qt::Key_Insert, Qt::ShiftModifier);
    QTRY_VERIFY(!m_form->paster.running());
    // The middle button pastes the primary selection (the clipboard where there is none).
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QClipboard::Mode primary =
        clipboard->supportsSelection() ? QClipboard::Selection : QClipboard::Clipboard;
    clipboard->setText(QStringLiteral("ls"), primary);
    QTest::mouseClick(m_form->pic, Qt::MiddleButton, Qt::NoModifier, QPoint(20, 20));
    QTRY_COMPARE(m_host->receivedPlain(), login + "echo a\rb\rc\xe9\rokls" + "ls" + "ls" + "ls");
    QCOMPARE(m_asked.size(), 1);
    // Refused: nothing goes.
    m_answer = false;
    m_form->pasteText(QStringLiteral("rm -rf x\nrm -rf y"));
    QCOMPARE(m_asked.size(), 2);
    QTest::qWait(50);
    QVERIFY(!m_form->paster.running());
    QCOMPARE(m_host->receivedPlain(), login + "echo a\rb\rc\xe9\roklslslsls");
}

void TstWindowSession::longPasteGoesInPiecesAndEscapeCancels() {
    logInEncrypted();
    const QByteArray login = m_host->receivedPlain();
    const QByteArray text = numbersLine();
    m_form->pasteText(QString::fromLatin1(text));
    QVERIFY(m_asked.isEmpty()); // one line
    QVERIFY(m_form->pasteProgress);
    QTRY_COMPARE(m_host->receivedPlain(), login + text);
    QCOMPARE(m_sock->sends.size(), 3);
    QCOMPARE(m_sock->sends[0].size(), Terminal::PasteSender::pieceBytes);
    QVERIFY(!m_form->pasteProgress);

    // Escape on the pane stops a paste that is going out, and is not sent itself.
    m_sock->sends.clear();
    m_form->paster.progress = [this](qsizetype sent, qsizetype) {
        if (sent == 2 * Terminal::PasteSender::pieceBytes)
            QTest::keyClick(m_form->pic, Qt::Key_Escape);
    };
    m_form->pasteText(QString::fromLatin1(text + text + text));
    QTRY_VERIFY(!m_form->paster.running());
    QCOMPARE(m_form->paster.sent(), 2 * Terminal::PasteSender::pieceBytes);
    QTRY_COMPARE(m_host->receivedPlain(), login + text + (text + text).left(2 * 4096));
    // A paste while another goes out stops the first where it is; the second goes whole.
    m_sock->sends.clear();
    m_form->paster.progress = nullptr;
    const QByteArray before = m_host->receivedPlain();
    m_form->pasteText(QString::fromLatin1(text + text));
    QTRY_VERIFY(m_form->paster.sent() > 0);
    const qsizetype firstSent = m_form->paster.sent();
    m_form->pasteText(QString::fromLatin1(text));
    QVERIFY(m_form->pasteProgress);
    QTRY_VERIFY(!m_form->paster.running());
    QTRY_COMPARE(m_host->receivedPlain(), before + (text + text).left(firstSent) + text);
    QTRY_VERIFY(!m_form->pasteProgress);
    // With no paste going, Escape goes to the host as 27.
    QTest::keyClick(m_form->pic, Qt::Key_Escape);
    QTRY_VERIFY(m_host->receivedPlain().endsWith('\x1b'));
}

// Keys typed while a paste goes out reach the host after it, in the order typed. Escape still
// stops the paste; the keys typed before it follow what had gone out.
void TstWindowSession::keysTypedDuringAPasteFollowIt() {
    logInEncrypted();
    const QByteArray login = m_host->receivedPlain();
    const QByteArray text = numbersLine();
    const auto typeEAcute = [this] {
        QTest::sendKeyEvent(QTest::Click, m_form->pic, Qt::Key_Eacute, QString(QChar(0xe9)),
                            Qt::NoModifier);
    };
    // é and b typed once the first of three pieces has gone.
    m_form->paster.progress = [&](qsizetype sent, qsizetype) {
        if (sent != Terminal::PasteSender::pieceBytes)
            return;
        typeEAcute();
        QTest::keyClick(m_form->pic, Qt::Key_B);
        QCOMPARE(m_form->paster.keysWaiting(), qsizetype(2));
    };
    m_form->pasteText(QString::fromLatin1(text));
    QTRY_VERIFY(!m_form->paster.running());
    QTRY_COMPARE(m_host->receivedPlain(), login + text +
                                              "\xe9"
                                              "b");

    // c typed after the first piece, Escape after the second: the paste stops there, c
    // follows, and Escape itself is not sent.
    const QByteArray before = m_host->receivedPlain();
    m_form->paster.progress = [this](qsizetype sent, qsizetype) {
        if (sent == Terminal::PasteSender::pieceBytes)
            QTest::keyClick(m_form->pic, Qt::Key_C);
        if (sent == 2 * Terminal::PasteSender::pieceBytes)
            QTest::keyClick(m_form->pic, Qt::Key_Escape);
    };
    m_form->pasteText(QString::fromLatin1(text + text + text));
    QTRY_VERIFY(!m_form->paster.running());
    QCOMPARE(m_form->paster.keysWaiting(), qsizetype(0));
    // With no paste going, a key goes at once again.
    QTest::keyClick(m_form->pic, Qt::Key_D);
    QTRY_COMPARE(m_host->receivedPlain(),
                 before + (text + text).left(2 * Terminal::PasteSender::pieceBytes) + "cd");
}

void TstWindowSession::charactersPastLatin1AreNamedNotSent() {
    logInEncrypted();
    const QByteArray login = m_host->receivedPlain();
    m_form->pasteText(QString::fromUtf8("price: 5\u20ac \u2192 ok"));
    QCOMPARE(m_asked.size(), 1);
    QCOMPARE(m_asked[0].leftOut, QString::fromUtf8("\u20ac\u2192"));
    QTRY_COMPARE(m_host->receivedPlain(), login + "price: 5  ok");
    // Without a login nothing is sent or asked.
    m_form->cmdConnect_Click();
    QVERIFY(!m_form->connected);
    m_form->pasteText(QStringLiteral("a\nb"));
    QCOMPARE(m_asked.size(), 1);
    QVERIFY(!m_form->paster.running());
}

namespace {
QAction* menuItem(QMenu* menu, const QString& prefix) {
    for (QAction* action : menu->actions())
        if (action->text().startsWith(prefix))
            return action;
    return nullptr;
}
QByteArray fileText(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}
} // namespace

// The pane's menu starts a transcript and a wire trace in the files the person picks, and stops
// them; what the host sent is stamped line by line, every chunk is traced both ways with the
// password masked.
void TstWindowSession::transcriptAndWireTraceFromTheMenu() {
    scriptKeyedLogin().expectLines(4).sendEncrypted("ls\r\nfile.txt\r\n$ ");
    fillFields(kUserKey);
    m_form->cmdConnect_Click();
    QVERIFY(m_form->connected);
    QStringList asked;
    m_form->chooseEvidenceFile = [&](const QString& title) {
        asked << title;
        return m_dir.filePath(title.contains("Transcript") ? "session.txt" : "wire.txt");
    };
    menuItem(m_form->pic->contextMenu(), "Start Transcript")->trigger();
    menuItem(m_form->pic->contextMenu(), "Start Wire Trace")->trigger();
    QCOMPARE(asked, (QStringList{"Start Transcript", "Start Wire Trace"}));
    QVERIFY(m_form->transcript.isOpen());
    QVERIFY(m_form->wireTrace.isOpen());

    m_form->confirmPaste = [](const Terminal::PastePlan&) { return true; };
    m_form->pasteText(QStringLiteral("echo s3cret\n"));
    QTRY_VERIFY(m_host->receivedPlain().endsWith("echo s3cret\r"));
    QTRY_VERIFY((m_form->timData_Timer(),
                 m_form->ring.lines[size_t(m_form->ring.curLine)] == QByteArray("$ ")));
    QVERIFY(menuItem(m_form->pic->contextMenu(), "Stop Transcript"));
    menuItem(m_form->pic->contextMenu(), "Stop Transcript")->trigger();
    menuItem(m_form->pic->contextMenu(), "Stop Wire Trace")->trigger();
    QVERIFY(!m_form->transcript.isOpen());
    QVERIFY(menuItem(m_form->pic->contextMenu(), "Start Transcript"));

    const QList<QByteArray> lines = fileText(m_dir.filePath("session.txt")).split('\n');
    QCOMPARE(lines.size(), 4); // three lines and the end
    const QRegularExpression stamp(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] (.*)$)");
    QStringList texts;
    for (int i = 0; i < 3; ++i) {
        const QRegularExpressionMatch m = stamp.match(QString::fromLatin1(lines[i]));
        QVERIFY2(m.hasMatch(), lines[i].constData());
        texts << m.captured(1);
    }
    QCOMPARE(texts, (QStringList{"ls", "file.txt", "$ "}));

    const QByteArray trace = fileText(m_dir.filePath("wire.txt"));
    QVERIFY(trace.startsWith("# wire trace started "));
    QVERIFY2(trace.contains("sent 12 bytes, keyed, wire bytes left out, secrets masked"),
             trace.constData());
    QVERIFY(!TraceAttack::givesKeyStream(trace));
    QVERIFY(trace.contains("|echo ******.|"));
    QVERIFY(!trace.contains("s3cret"));
    QVERIFY(trace.contains("received 16 bytes, keyed"));
    QVERIFY(trace.contains("|ls..file.txt..$ |"));
}

QTEST_MAIN(TstWindowSession)
#include "tst_window_session.moc"
