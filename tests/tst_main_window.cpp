// frmMain offscreen: start-up and shut-down with the settings file, the status caption and
// list, the layout, and the Connect/Disconnect button against a scripted socket control.
#include "link/tcpip.h"
#include "main_window/frm_main.h"
#include "main_window/status_log.h"
#include "status/status_bytes.h"
#include "platform/tick_source.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"
#include "support/virtual_clock.h"
#include "util/utils.h"

#include <QClipboard>
#include <QCursor>
#include <QInputMethodEvent>

#include <QtTest>

#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>

#include <sys/stat.h>

namespace {

// Returns an empty array when the file cannot be opened, so a missing settings file compares as
// empty.
QByteArray readAll(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

// The window works on shared globals (iniFile, the TCPIP state, the timer table, the status sink),
// which init and cleanup reset. Each test builds its own frmMain through makeForm.
class TstMainWindow : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void firstStartShowsEmptyFields();
    void loadTakesStoredFieldsStripped();
    void unloadSavesTheSixFieldsAndEnds();
    void closingTheWindowUnloads();
    void savedFieldsComeBackAtTheNextStart();

    void statusListKeepsTheNewest_data();
    void statusListKeepsTheNewest();
    void statusClearsAnOlderHighlight();
    void statusShowsTextUnchanged_data();
    void statusShowsTextUnchanged();
    void statusShowsControlCodesOnOneLine_data();
    void statusShowsControlCodesOnOneLine();

    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void windowIsAFixedDialog();
    void tabOrderFollowsTheFields();
    void secretsAreMaskedUntilRevealed();
    void fieldsTakeLatin1Only();
    void fieldsTakeOneLine_data();
    void fieldsTakeOneLine();
    void windowOpensCentred();

    void connectLogsInWithTheTrimmedFields();
    void failedConnectLeavesTheWindowIdle_data();
    void failedConnectLeavesTheWindowIdle();
    void connectThatGetsNoAnswerIsAbandoned_data();
    void connectThatGetsNoAnswerIsAbandoned();
    void disconnectKeepsThePaneAndTheMessages();
    void peerCloseOnlyReports();
    void socketErrorAfterLoginIsOnlyRecorded();

    void ticksTakeHostTextOnlyWhileConnected();
    void textLeftBehindByAClosedHostIsStillShown();
    void aTickTakesABoundedChunk();
    void keysAreSentOneByteEachWhileConnected_data();
    void keysAreSentOneByteEachWhileConnected();
    void pacedSendingWaitsForQuiet();
    void composedCharactersAreSentAsTyped();

private:
    // Logs in through the fake: the host grants the service and the login, in clear.
    void loginThroughFake(frmMain& form);

    std::unique_ptr<frmMain> makeForm();

    // Holds the settings file. init points the program folder at it, so iniFile becomes qtest.ini
    // in this directory.
    QTemporaryDir m_dir;
    // Not owned: it points into the FakeSocketControl that the latest frmMain owns, so it is valid
    // only while that form lives.
    FakeSocketControl* m_sock = nullptr;
    // Counts calls of the end-program hook, which Form_Unload calls instead of ending the test
    // run.
    int m_ends = 0;
};

void TstMainWindow::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    // Removes the file a previous test left, so each test sees a first start unless it writes the
    // file itself.
    QFile::remove(m_dir.filePath("qtest.ini"));
    Platform::setProgramFolder(m_dir.path());
    m_ends = 0;
    Platform::setEndProgram([this] { ++m_ends; });
}

void TstMainWindow::cleanup() {
    resetGlobals();
}

std::unique_ptr<frmMain> TstMainWindow::makeForm() {
    // The form takes ownership of the fake. m_sock keeps a raw pointer so tests can script and
    // inspect the fake afterwards.
    auto fake = std::make_unique<FakeSocketControl>();
    m_sock = fake.get();
    return std::make_unique<frmMain>(std::move(fake));
}

void TstMainWindow::firstStartShowsEmptyFields() {
    auto form = makeForm();
    form->Form_Load();
    for (QLineEdit* box : {form->txtService, form->txtTCPAddress, form->txtTCPPort,
                           form->txtTCPUserID, form->txtTCPPassword, form->txtTCPKey})
        QVERIFY(box->text().isEmpty());
    QCOMPARE(iniFile, m_dir.path() + "/qtest.ini");
    QVERIFY(!form->connected);
    // Form_Load has taken slot 0 of the freshly reset timer table and marked it allocated.
    QCOMPARE(form->tmrSlot, int16_t(0));
    QVERIFY(Utils::tmrPeek(0).allocated);
    QCOMPARE(form->tickCount, 0);
    QVERIFY(form->timData->isActive());
    // The data timer polls the socket every 100 ms.
    QCOMPARE(form->timData->interval(), 100);
    QCOMPARE(form->lblStatus->text(), QStringLiteral("Status:"));
    QCOMPARE(form->lstStatus->count(), 0);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Connect"));
    QVERIFY(!QFile::exists(iniFile)); // loading writes nothing
}

void TstMainWindow::loadTakesStoredFieldsStripped() {
    QFile f(m_dir.filePath("qtest.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // A port that is not a number, tabs around the user, a 300-character password and a Latin-1
    // byte in the key test what loading keeps.
    f.write("[Transport]\nService=  echo  \nTCPAddress=127.0.0.1\nTCPPort=not a port\n"
            "TCPUserID=\tuser\t\nTCPPassword=" +
            QByteArray(300, 'p') + "\nTCPKey=K\xe9y\n");
    f.close();
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(form->txtService->text(), QStringLiteral("echo"));
    QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("127.0.0.1"));
    // The port is kept as text; it is only checked on Connect.
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("not a port"));
    QCOMPARE(form->txtTCPUserID->text(), QStringLiteral("\tuser\t")); // only spaces go
    // Loading cuts the password to 255 characters.
    QCOMPARE(form->txtTCPPassword->text(), QString(255, 'p'));
    QCOMPARE(form->txtTCPKey->text(), QString::fromLatin1("K\xe9y"));
}

void TstMainWindow::unloadSavesTheSixFieldsAndEnds() {
    QFile f(m_dir.filePath("qtest.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // Existing lines, including comments and other sections, must survive saving; the Transport
    // section is appended after them.
    f.write("; kept\n[Window]\nx=1\n");
    f.close();
    auto form = makeForm();
    form->Form_Load();
    // Saving trims leading and trailing spaces (" pass word " is saved as "pass word") but keeps
    // inner spaces.
    form->txtService->setText("  echo ");
    form->txtTCPAddress->setText("host.example");
    form->txtTCPPort->setText("23");
    form->txtTCPUserID->setText("user");
    form->txtTCPPassword->setText(" pass word ");
    form->txtTCPKey->setText(QString());
    form->Form_Unload();
    // Form_Unload ends the program once and frees its timer slot.
    QCOMPARE(m_ends, 1);
    QVERIFY(!Utils::tmrPeek(form->tmrSlot).allocated);
    QCOMPARE(readAll(iniFile), QByteArray("; kept\n[Window]\nx=1\n[Transport]\nService=echo\n"
                                          "TCPAddress=host.example\nTCPPort=23\nTCPUserID=user\n"
                                          "TCPPassword=pass word\nTCPKey=\n"));
    QCOMPARE(m_sock->closeCalls, 0); // nothing goes to the host
    QCOMPARE(m_sock->sent.size(), 0);
}

void TstMainWindow::closingTheWindowUnloads() {
    auto form = makeForm();
    form->Form_Load();
    form->show();
    form->txtService->setText("svc");
    // Closing runs Form_Unload, so the end hook fires and the field is saved.
    QVERIFY(form->close());
    QCOMPARE(m_ends, 1);
    QCOMPARE(Utils::iniGet("Transport", "Service", "", iniFile), QByteArray("svc"));
    struct stat st {};
    ::stat(QFile::encodeName(iniFile).constData(), &st);
    QCOMPARE(st.st_mode & 0777, 0600u); // created for its owner only
}

void TstMainWindow::savedFieldsComeBackAtTheNextStart() {
    {
        auto form = makeForm();
        form->Form_Load();
        form->txtService->setText("svc");
        form->txtTCPAddress->setText("10.1.2.3");
        // A port that is not a number and a Latin-1 user name must survive the save and load
        // unchanged.
        form->txtTCPPort->setText("port?");
        form->txtTCPUserID->setText(QString::fromLatin1("J\xf6rg"));
        form->txtTCPPassword->setText("pw");
        form->txtTCPKey->setText("key");
        form->Form_Unload();
    }
    // The timer table is reset between the two forms, as a fresh program start would have it.
    Utils::tmrResetTable();
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(form->txtService->text(), QStringLiteral("svc"));
    QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("port?"));
    QCOMPARE(form->txtTCPUserID->text(), QString::fromLatin1("J\xf6rg"));
    QCOMPARE(form->txtTCPPassword->text(), QStringLiteral("pw"));
    QCOMPARE(form->txtTCPKey->text(), QStringLiteral("key"));
}

void TstMainWindow::statusListKeepsTheNewest_data() {
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("entries");
    QTest::newRow("one message") << 1 << 1;
    QTest::newRow("99 messages fill the list") << 99 << 99;
    // The list holds at most 99 entries. The 100th message drops the oldest, so the count stays at
    // 99.
    QTest::newRow("the 100th drops the oldest") << 100 << 99;
    QTest::newRow("every later one does the same") << 250 << 99;
}

void TstMainWindow::statusListKeepsTheNewest() {
    QFETCH(int, messages);
    QFETCH(int, entries);
    auto form = makeForm();
    form->show();
    int most = 0;
    // Records the largest count after each insertion, which would catch a moment with more than
    // 100 rows even if trimming followed.
    connect(form->lstStatus->model(), &QAbstractItemModel::rowsInserted, this,
            [&] { most = qMax(most, form->lstStatus->count()); });
    for (int i = 1; i <= messages; ++i)
        Globals::statusMsg("message " + QByteArray::number(i));
    QListWidget* list = form->lstStatus;
    QCOMPARE(list->count(), entries);
    QVERIFY(most <= 100);
    // With 250 messages and 99 kept, the first entry is message 152 (250 - 99 + 1).
    QCOMPARE(list->item(0)->text(), QString("message %1").arg(messages - entries + 1));
    QCOMPARE(list->item(entries - 1)->text(), QString("message %1").arg(messages));
    // The newest row becomes current without being selected.
    QCOMPARE(list->currentRow(), entries - 1);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(form->lblStatus->text(), QString("message %1").arg(messages));
    // The newest entry is in view.
    const QRect shown = list->visualItemRect(list->item(entries - 1));
    QVERIFY(list->viewport()->rect().contains(shown.center()));
}

void TstMainWindow::statusClearsAnOlderHighlight() {
    auto form = makeForm();
    form->show();
    for (int i = 0; i < 5; ++i)
        Globals::statusMsg("m");
    // An older row made current and selected by hand must lose both when the next message arrives.
    form->lstStatus->setCurrentRow(1);
    form->lstStatus->item(1)->setSelected(true);
    Globals::statusMsg("newest");
    // Six messages in all, so the newest is row 5.
    QCOMPARE(form->lstStatus->currentRow(), 5);
    QVERIFY(form->lstStatus->selectedItems().isEmpty());
}

void TstMainWindow::statusShowsTextUnchanged_data() {
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    // Even an empty message adds an entry.
    QTest::newRow("empty text") << QByteArray() << QString();
    QTest::newRow("markup is not interpreted")
        << QByteArray("<b>FAIL</b> &amp;") << QStringLiteral("<b>FAIL</b> &amp;");
    QTest::newRow("8-bit codes as Latin-1")
        << QByteArray("caf\xe9 \xff") << QString::fromLatin1("caf\xe9 \xff");
}

void TstMainWindow::statusShowsTextUnchanged() {
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    auto form = makeForm();
    Globals::statusMsg(msg);
    QCOMPARE(form->lblStatus->text(), shown);
    // The caption uses plain text, so markup in a host reply shows exactly as typed.
    QCOMPARE(form->lblStatus->textFormat(), Qt::PlainText);
    QCOMPARE(form->lstStatus->item(0)->text(), shown);
}

void TstMainWindow::statusShowsControlCodesOnOneLine_data() {
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    // Each control code is shown as its Unicode control picture (U+2400 plus the code, and U+2421
    // for DEL), so a message stays on one line.
    QTest::newRow("a host reply with LF inside and CR at the end")
        << QByteArray("FAIL Unknown\nservice\r")
        << QString::fromUtf8("FAIL Unknown\u240aservice\u240d");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QString::fromUtf8("a\u240d\u240ab");
    QTest::newRow("NUL, tab, escape, unit separator and DEL")
        << QByteArray("x\0\t\x1b\x1f\x7fy", 7)
        << QString::fromUtf8("x\u2400\u2409\u241b\u241f\u2421y");
    // Only codes below 32 and DEL are replaced; bytes from 0x80 up are shown as Latin-1.
    QTest::newRow("8-bit codes past DEL stay as they are")
        << QByteArray("\x80\x9f\xa0") << QString::fromLatin1("\x80\x9f\xa0");
}

void TstMainWindow::statusShowsControlCodesOnOneLine() {
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    auto form = makeForm();
    form->show();
    QByteArray received;
    // A custom sink records the raw message and then displays it through showStatusOn, so the
    // display mapping is shown to come from that function.
    Globals::setStatusSink([&](const QByteArray& m) {
        received = m;
        Globals::showStatusOn(*form->lblStatus, *form->lstStatus, m);
    });
    Globals::statusMsg("plain");
    Globals::statusMsg(msg);
    QCOMPARE(received, msg); // the message itself is unchanged
    QCOMPARE(form->lblStatus->text(), shown);
    QCOMPARE(form->lstStatus->item(1)->text(), shown);
    // The list entry keeps the original bytes under Qt::UserRole.
    QCOMPARE(form->lstStatus->item(1)->data(Qt::UserRole).toByteArray(), msg);
    // One line high, as high as a plain entry; the caption holds one line too.
    QCOMPARE(form->lstStatus->visualItemRect(form->lstStatus->item(1)).height(),
             form->lstStatus->visualItemRect(form->lstStatus->item(0)).height());
    // The caption's size hint is one plain label's height plus its frame on both sides.
    QCOMPARE(form->lblStatus->sizeHint().height(),
             QLabel(QStringLiteral("plain"), form.get()).sizeHint().height() +
                 2 * form->lblStatus->frameWidth());
}

void TstMainWindow::controlsSitWhereTheLayoutPutsThem_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QRect>("expected");
    // Twips divided by 15, relative to the window (the pane: to its frame).
    QTest::newRow("service box") << "txtService" << QRect(90, 6, 109, 19);
    QTest::newRow("address box") << "txtTCPAddress" << QRect(90, 30, 121, 19);
    QTest::newRow("port box") << "txtTCPPort" << QRect(222, 30, 37, 19);
    QTest::newRow("connect button") << "cmdConnect" << QRect(90, 56, 75, 21);
    QTest::newRow("user box") << "txtTCPUserID" << QRect(344, 6, 109, 19);
    QTest::newRow("password box") << "txtTCPPassword" << QRect(344, 30, 109, 19);
    QTest::newRow("key box") << "txtTCPKey" << QRect(344, 52, 109, 19);
    QTest::newRow("status caption") << "lblStatus" << QRect(474, 20, 211, 17);
    QTest::newRow("status list") << "lstStatus" << QRect(474, 40, 211, 277);
    QTest::newRow("terminal frame") << "fraTerminal" << QRect(6, 84, 461, 233);
    QTest::newRow("terminal pane") << "pic" << QRect(8, 14, 445, 211);
}

// Geometry is checked without showing the window, so the positions come from construction alone.
void TstMainWindow::controlsSitWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, expected);
    auto form = makeForm();
    const QHash<QString, QWidget*> controls{{"txtService", form->txtService},
                                            {"txtTCPAddress", form->txtTCPAddress},
                                            {"txtTCPPort", form->txtTCPPort},
                                            {"cmdConnect", form->cmdConnect},
                                            {"txtTCPUserID", form->txtTCPUserID},
                                            {"txtTCPPassword", form->txtTCPPassword},
                                            {"txtTCPKey", form->txtTCPKey},
                                            {"lblStatus", form->lblStatus},
                                            {"lstStatus", form->lstStatus},
                                            {"fraTerminal", form->fraTerminal},
                                            {"pic", form->pic}};
    QCOMPARE(controls.value(name)->geometry(), expected);
}

void TstMainWindow::windowIsAFixedDialog() {
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Quillon Tester"));
    // The minimum and maximum sizes are equal, so the window cannot be resized.
    QCOMPARE(form->size(), QSize(689, 322));
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    // The pane's drawing area inside its border is 441 by 207 pixels.
    QCOMPARE(form->pic->scaleWidth(), 441.0);
    QCOMPARE(form->pic->scaleHeight(), 207.0);
    const QStringList captions{
        "TCP/IP Address:", "Encryption:", "Service:", "User ID:", "Password:"};
    for (int i = 0; i < 5; ++i)
        QCOMPARE(form->lbl[size_t(i)]->text(), captions[i]);
    QCOMPARE(form->fraTerminal->title(), QStringLiteral("Terminal"));
    // Not the default button, so pressing Enter in a field does not press Connect.
    QVERIFY(!form->cmdConnect->isDefault());
}

void TstMainWindow::tabOrderFollowsTheFields() {
    auto form = makeForm();
    form->Form_Load();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    // After Form_Load and show, focus starts on the service box.
    QCOMPARE(QApplication::focusWidget(), form->txtService);
    // Tab moves through the right-hand fields, then Connect, the terminal pane and the status
    // list, and wraps back to the service box.
    const QList<QWidget*> expected{
        form->txtTCPAddress, form->txtTCPPort, form->txtTCPUserID, form->txtTCPPassword,
        form->txtTCPKey,     form->cmdConnect, form->pic,          form->lstStatus,
        form->txtService};
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TstMainWindow::secretsAreMaskedUntilRevealed() {
    auto form = makeForm();
    QCOMPARE(form->txtTCPAddress->echoMode(), QLineEdit::Normal);
    for (QLineEdit* secret : {form->txtTCPPassword, form->txtTCPKey}) {
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        // Each secret box has exactly one action, which toggles between hidden and shown.
        QList<QAction*> actions = secret->actions();
        QCOMPARE(actions.size(), 1);
        actions[0]->trigger();
        QCOMPARE(secret->echoMode(), QLineEdit::Normal);
        actions[0]->trigger();
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
    }
}

void TstMainWindow::fieldsTakeLatin1Only() {
    auto form = makeForm();
    form->show();
    form->txtTCPUserID->insert(QString::fromUtf8("J\u00f6rg"));
    form->txtTCPUserID->insert(QString::fromUtf8("\u20ac")); // the euro sign is refused
    QCOMPARE(form->txtTCPUserID->text(), QString::fromLatin1("J\xf6rg"));
}

void TstMainWindow::fieldsTakeOneLine_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    // Pasted text is cut at the first CR or LF, so a paste cannot put a second line such as
    // "Injected=1" into the settings file.
    QTest::newRow("LF: the first line goes in")
        << QString() << 0 << QStringLiteral("svc\nInjected=1") << QStringLiteral("svc");
    QTest::newRow("CR LF at the end")
        << QString() << 0 << QStringLiteral("svc\r\n") << QStringLiteral("svc");
    QTest::newRow("CR alone") << QString() << 0 << QStringLiteral("a\rTCPPassword=x")
                              << QStringLiteral("a");
    // With the cursor at 3 in "abcdef", "XY" goes in there; the "Z" after the break is dropped.
    QTest::newRow("into the middle, keeping the text around it")
        << QStringLiteral("abcdef") << 3 << QStringLiteral("XY\nZ") << QStringLiteral("abcXYdef");
    QTest::newRow("a break first leaves the field as it was")
        << QStringLiteral("keep") << 4 << QStringLiteral("\nlost") << QStringLiteral("keep");
    QTest::newRow("one line goes in whole")
        << QStringLiteral("ab") << 1 << QStringLiteral("x y") << QStringLiteral("ax yb");
}

void TstMainWindow::fieldsTakeOneLine() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    auto form = makeForm();
    form->Form_Load();
    form->show();
    // Checked on one plain field and one masked field.
    for (QLineEdit* box : {form->txtService, form->txtTCPPassword}) {
        box->setText(before);
        box->setCursorPosition(cursor);
        QGuiApplication::clipboard()->setText(pasted);
        box->paste();
        QCOMPARE(box->text(), after);
    }
    // What is saved is that one line.
    form->Form_Unload();
    const QByteArray ini = readAll(m_dir.filePath("qtest.ini"));
    // Either line ending is accepted for the saved line.
    QVERIFY2(ini.contains("Service=" + after.toLatin1() + "\r\n") ||
                 ini.contains("Service=" + after.toLatin1() + "\n"),
             ini.constData());
    QVERIFY(!ini.contains("Injected"));
    // The password key appears once, so a pasted "TCPPassword=x" did not add another line.
    QCOMPARE(ini.count("TCPPassword="), 1);
}

void TstMainWindow::windowOpensCentred() {
    auto form = makeForm();
    form->Form_Load();
    const QRect screen = form->screen()->geometry();
    const QRect outer = form->frameGeometry();
    // The expected offset comes from Utils::centerOffset over the screen and frame sizes, not from
    // fixed numbers.
    QCOMPARE(outer.x() - screen.x(), int(Utils::centerOffset(screen.width(), outer.width())));
    QCOMPARE(outer.y() - screen.y(), int(Utils::centerOffset(screen.height(), outer.height())));
    // A minimised window is left where it is.
    form->move(3, 4);
    form->showMinimized();
    Utils::centerForm(*form);
    // The check only runs when the window really is minimised.
    if (form->isMinimized())
        QCOMPARE(form->pos(), QPoint(3, 4));
}

void TstMainWindow::loginThroughFake(frmMain& form) {
    // The fake answers the service line and the login line as a host without encryption would;
    // other sends get no reply.
    m_sock->whenSend = [](FakeSocketControl& sock, const QByteArray& data) {
        if (data.startsWith("service "))
            sock.incoming += "SUCCESS service granted\r";
        else if (data.startsWith("user "))
            sock.incoming += "SUCCESS logged in\r";
    };
    // Spaces and a tab around several fields test trimming. "p w" keeps its inner space, and a key
    // of only spaces leaves the login unencrypted.
    form.txtService->setText(" echo ");
    form.txtTCPAddress->setText(" 127.0.0.1 ");
    form.txtTCPPort->setText("23 ");
    form.txtTCPUserID->setText(" u\t");
    form.txtTCPPassword->setText("p w");
    form.txtTCPKey->setText("   ");
    form.cmdConnect_Click();
}

void TstMainWindow::connectLogsInWithTheTrimmedFields() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    bool disabledWhileConnecting = false, busyWhileConnecting = false;
    // Runs inside the connect call, so it sees the window mid-attempt: disabled and showing a wait
    // cursor.
    m_sock->whenConnect = [&](FakeSocketControl& sock) {
        disabledWhileConnecting = !form->isEnabled();
        busyWhileConnecting = QApplication::overrideCursor() &&
                              QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        // The connect succeeds at once.
        sock.state = FakeSocketControl::sckConnected;
    };
    loginThroughFake(*form);
    QVERIFY(disabledWhileConnecting);
    QVERIFY(busyWhileConnecting);
    QCOMPARE(m_sock->remoteHost, QByteArray("127.0.0.1"));
    QCOMPARE(m_sock->remotePort, 23);
    // Only spaces are trimmed, so the user's tab is sent.
    QCOMPARE(m_sock->sent, (QList<QByteArray>{"service echo\r", "user u\t\rpass p w\r"}));
    QVERIFY(form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // After a login, focus moves to the terminal pane.
    QCOMPARE(QApplication::focusWidget(), form->pic);
    QStringList shown;
    for (int i = 0; i < form->lstStatus->count(); ++i)
        shown << form->lstStatus->item(i)->text();
    QCOMPARE(shown, (QStringList{"Connecting to 127.0.0.1:23", "SUCCESS service granted",
                                 "SUCCESS logged in"}));
}

void TstMainWindow::connectThatGetsNoAnswerIsAbandoned_data() {
    QTest::addColumn<bool>("closeOnlyByAbort");
    QTest::addColumn<int>("stateAfterTimeOut");
    QTest::addColumn<int>("aborts");
    QTest::newRow("Close abandons the attempt at once") << false << 0 << 0;
    // A control that breaks that promise: the next Connect's close waits out its 5-second
    // bound and then aborts, so the window still recovers.
    QTest::newRow("a Close that does not end the attempt") << true << 6 << 1;
}

void TstMainWindow::connectThatGetsNoAnswerIsAbandoned() {
    QFETCH(bool, closeOnlyByAbort);
    QFETCH(int, stateAfterTimeOut);
    QFETCH(int, aborts);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    m_sock->closeOnlyByAbort = closeOnlyByAbort;
    // A host that never answers: the attempt stays under way.
    m_sock->whenConnect = [](FakeSocketControl& sock) {
        // The connect never completes, so the 30-second connect wait runs out on the virtual
        // clock.
        sock.state = FakeSocketControl::sckConnecting;
    };
    loginThroughFake(*form);
    QVERIFY(!form->connected);
    QVERIFY(form->lblStatus->text().startsWith("Connect Timed Out"));
    QCOMPARE(int(m_sock->State()), stateAfterTimeOut);
    QVERIFY(form->isEnabled());

    // The host answers now: the next Connect logs in.
    uint32_t startedAfter = 0;
    // Records the virtual time of the second click, so the delay before the new connect starts can
    // be measured.
    const uint32_t clicked = clock.now;
    m_sock->whenConnect = [&](FakeSocketControl& sock) {
        startedAfter = clock.now - clicked;
        sock.state = Platform::SocketControl::sckConnected;
    };
    form->cmdConnect_Click();
    QVERIFY(form->connected);
    QCOMPARE(m_sock->abortCalls, aborts);
    // With a working close, the new connect starts within a second. With the stuck control, it
    // starts only after the 5-second close bound and one abort.
    if (aborts == 0)
        QVERIFY2(startedAfter < 1000, qPrintable(QString::number(startedAfter)));
    else
        QVERIFY2(startedAfter >= 5000, qPrintable(QString::number(startedAfter)));
}

void TstMainWindow::failedConnectLeavesTheWindowIdle_data() {
    QTest::addColumn<QByteArray>("serviceReply");
    QTest::addColumn<QString>("lastMessage");
    // The FAIL reply is shown without its CR.
    QTest::newRow("service refused")
        << QByteArray("FAIL no such service\r") << QStringLiteral("FAIL no such service");
    // An unexpected reply is shown after "Unexpected Response: ", without its CR.
    QTest::newRow("unexpected reply")
        << QByteArray("OK\r") << QStringLiteral("Unexpected Response: OK");
    QTest::newRow("silence") << QByteArray() << QStringLiteral("Login Timed Out.");
}

void TstMainWindow::failedConnectLeavesTheWindowIdle() {
    QFETCH(QByteArray, serviceReply);
    QFETCH(QString, lastMessage);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    form->show();
    // A message and pane text from before the click; Connect clears both, as the count of 2 below
    // shows.
    Globals::statusMsg("from an earlier attempt");
    form->ring.lines[0] = "old text";
    // Every send gets the row's reply; an empty reply leaves the host silent.
    m_sock->whenSend = [serviceReply](FakeSocketControl& sock, const QByteArray&) {
        sock.incoming += serviceReply;
    };
    form->txtService->setText("svc");
    form->txtTCPAddress->setText("host");
    form->txtTCPPort->setText("23");
    form->txtTCPUserID->setText("u");
    form->txtTCPPassword->setText("p");
    form->cmdConnect_Click();
    QVERIFY(!form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Connect"));
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    QCOMPARE(form->lstStatus->count(), 2); // only this attempt's messages
    QCOMPARE(form->lstStatus->item(0)->text(), QStringLiteral("Connecting to host:23"));
    QCOMPARE(form->lstStatus->item(1)->text(), lastMessage);
    QCOMPARE(form->ring.lines[0], QByteArray()); // the pane was cleared
    QCOMPARE(form->ring.curLine, int16_t(0));
}

void TstMainWindow::disconnectKeepsThePaneAndTheMessages() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    QVERIFY(form->connected);
    // Text waiting from the host lands in the pane on the next tick.
    m_sock->incoming = "host text";
    form->timData_Timer();
    const int closesBefore = m_sock->closeCalls;
    form->cmdConnect_Click();
    QVERIFY(!form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(m_sock->closeCalls, closesBefore + 1);
    QCOMPARE(m_sock->state, FakeSocketControl::sckClosed);
    // Three login messages plus "Disconnected".
    QCOMPARE(form->lstStatus->count(), 4);
    QCOMPARE(form->lstStatus->item(3)->text(), QStringLiteral("Disconnected"));
    // Disconnect leaves the pane's text in place.
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("host text"));
}

void TstMainWindow::peerCloseOnlyReports() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    // A peer close only posts a message; the window stays connected until the person presses
    // Disconnect.
    m_sock->fireClosed();
    QCOMPARE(form->lblStatus->text(),
             QStringLiteral("The Remote Host dropped the Network connection."));
    QVERIFY(form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Disconnect"));
    // Keys typed now go to a send that fails quietly.
    m_sock->failSend = true;
    int16_t key = 'x';
    form->pic_KeyPress(key);
    QCOMPARE(form->lblStatus->text(),
             QStringLiteral("The Remote Host dropped the Network connection."));
    form->cmdConnect_Click();
    QCOMPARE(form->lblStatus->text(), QStringLiteral("Disconnected"));
    QVERIFY(!form->connected);
}

void TstMainWindow::socketErrorAfterLoginIsOnlyRecorded() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    const int messages = form->lstStatus->count();
    // A socket error after the login is stored in TCPIP::sockErr and sockErrDesc. It adds no
    // status message and leaves the connection up.
    m_sock->fireError(10054, "Connection reset by peer");
    QCOMPARE(TCPIP::sockErr, int16_t(10054));
    QCOMPARE(TCPIP::sockErrDesc, QByteArray("Connection reset by peer"));
    QCOMPARE(form->lstStatus->count(), messages);
    QVERIFY(form->connected);
    QCOMPARE(m_sock->state, FakeSocketControl::sckConnected);
}

void TstMainWindow::ticksTakeHostTextOnlyWhileConnected() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    // The fake reports connected, but no login has happened, so the tick must not read.
    m_sock->state = FakeSocketControl::sckConnected;
    m_sock->incoming = "early";
    form->timData_Timer();
    QCOMPARE(m_sock->incoming, QByteArray("early")); // not touched before the login
    QCOMPARE(form->ring.lines[0], QByteArray());
    m_sock->incoming.clear();
    loginThroughFake(*form);
    QVERIFY(form->connected);
    m_sock->incoming = "hello\r\nworld";
    QByteArray dat = "stale";
    // rcv replaces dat with every waiting byte and returns their count, 12 here; it does not
    // append to "stale".
    QCOMPARE(form->rcv(dat), 12);
    QCOMPARE(dat, QByteArray("hello\r\nworld"));
    m_sock->incoming = "one\rtwo";
    form->timData_Timer();
    // The tick drains the socket into the pane; after "one\rtwo" the current line holds "two".
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("two"));
    QVERIFY(m_sock->incoming.isEmpty());
}

void TstMainWindow::textLeftBehindByAClosedHostIsStillShown() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    m_sock->incoming = "Goodbye.";
    m_sock->fireClosed(); // the state is no longer "connected", the farewell is still waiting
    // The tick still takes what the closed host left, although the state is no longer connected.
    form->timData_Timer();
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("Goodbye."));
    QByteArray dat = "kept";
    QCOMPARE(form->rcv(dat), 0); // nothing more: the tick reads nothing
    QCOMPARE(dat, QByteArray());
}

void TstMainWindow::aTickTakesABoundedChunk() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    const qsizetype flood = 10 * 1024 * 1024;
    m_sock->incoming = QByteArray(flood, 'x');
    QByteArray dat;
    const int32_t n = form->rcv(dat);
    // One rcv takes more than 32767 bytes but not the whole 10 MiB; the rest stays with the socket
    // for later ticks.
    QVERIFY(n > 32767);
    QVERIFY(n < flood);
    QCOMPARE(dat.size(), qsizetype(n));
    QCOMPARE(m_sock->incoming.size(), flood - n); // the rest waits for the next ticks
}

void TstMainWindow::keysAreSentOneByteEachWhileConnected_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("a letter") << int('a') << QByteArray("a");
    QTest::newRow("enter sends 13 only") << 13 << QByteArray("\r");
    // Key code 8 goes out as 127.
    QTest::newRow("backspace goes out as 127") << 8 << QByteArray("\x7f");
    QTest::newRow("escape") << 27 << QByteArray("\x1b");
    QTest::newRow("an 8-bit code") << 0xe9 << QByteArray("\xe9");
}

void TstMainWindow::keysAreSentOneByteEachWhileConnected() {
    QFETCH(int, key);
    QFETCH(QByteArray, wire);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    int16_t code = int16_t(key);
    form->pic_KeyPress(code);
    QVERIFY(m_sock->sent.isEmpty()); // not connected: nothing goes out
    loginThroughFake(*form);
    m_sock->sent.clear();
    form->pic_KeyPress(code);
    QCOMPARE(code, int16_t(key)); // the code is left as it was
    QCOMPARE(m_sock->sent, QList<QByteArray>{wire});
    QCOMPARE(form->ring.lines[0], QByteArray()); // no local echo
}

void TstMainWindow::pacedSendingWaitsForQuiet() {
    VirtualClock clock;
    // The paced wait polls without pumping: let time move on by 1 ms every second reading, so
    // each poll of the timer (two readings) spans one millisecond.
    uint32_t reads = 0;
    // Each call returns the clock and then moves it by 0 or 1 in turn, so every pair of readings
    // spans 1 ms. The busy wait, which does not pump events, still sees time pass.
    Platform::setTickSource([&clock, &reads] { return clock.now += (reads++ % 2); });
    auto form = makeForm();
    form->Form_Load();
    // Not connected: each character is still sent, then waits its full 200 ms.
    const uint32_t t0 = clock.now;
    form->paceXmit("ab");
    QCOMPARE(m_sock->sent, (QList<QByteArray>{"a", "b"}));
    // (Each poll counts from the earlier of its two readings, so a clock that moves between
    // them, as this one does, runs the 200 ms down somewhat faster than it passes.)
    QVERIFY2(clock.now - t0 >= 2 * 150, qPrintable(QString::number(clock.now - t0)));
    // An empty text sends nothing and waits not at all.
    m_sock->sent.clear();
    const uint32_t t1 = clock.now;
    form->paceXmit("");
    QVERIFY(m_sock->sent.isEmpty());
    // An empty text returns at once, well under 5 ms.
    QVERIFY(clock.now - t1 < 5);
    // Connected: the echo is taken in while waiting, and drawn once at the end.
    loginThroughFake(*form);
    // An echoing host: each byte sent comes back as incoming text.
    m_sock->whenSend = [](FakeSocketControl& sock, const QByteArray& data) {
        sock.incoming += data;
    };
    form->paceXmit("hi");
    // Both echoed characters end up on the current line once paceXmit returns.
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("hi"));
}

// A dead acute then e on a German or French layout, or a Compose sequence, arrives as text an
// input method commits; it goes out like a typed key, one send per character.
void TstMainWindow::composedCharactersAreSentAsTyped() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    auto commit = [&form](const QString& text) {
        QInputMethodEvent done;
        done.setCommitString(text);
        QApplication::sendEvent(form->pic, &done);
    };
    // An é committed while not connected sends nothing.
    commit(QString(QChar(0xe9)));
    QVERIFY(m_sock->sent.isEmpty()); // not connected: nothing goes out
    loginThroughFake(*form);
    m_sock->sent.clear();
    // é and ç have Latin-1 codes and go out as one byte each; the euro sign has none and is
    // dropped.
    commit(QString::fromUtf8("\u00e9\u20ac\u00e7"));
    QCOMPARE(m_sock->sent, (QList<QByteArray>{"\xe9", "\xe7"}));
    // Delete is not Backspace: it sends nothing, whatever text the platform puts with it.
    m_sock->sent.clear();
    // Delete carrying the text 0x7f sends nothing, while Backspace sends 127, as pic_KeyPress does
    // for code 8.
    QTest::sendKeyEvent(QTest::Click, form->pic, Qt::Key_Delete, QString("\x7f"), {});
    QTest::keyClick(form->pic, Qt::Key_Backspace);
    QCOMPARE(m_sock->sent, QList<QByteArray>{"\x7f"});
}

QTEST_MAIN(TstMainWindow)
#include "tst_main_window.moc"
