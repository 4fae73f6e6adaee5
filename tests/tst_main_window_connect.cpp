// frmMain offscreen: the Connect/Disconnect button against a scripted socket control, the ticks
// that take host text, and the keys sent to the host.
#include "support/main_window_fixture.h"

#include <QtTest>

// The fixture's setUp and tearDown run around every test function through init and cleanup, which
// QtTest calls before and after each one, so each test starts with a newly made form and the
// fixture's m_sock.
class TstMainWindowConnect : public QObject, private MainWindowFixture {
    Q_OBJECT
private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void connectLogsInWithTheTrimmedFields();
    // For each pair, QtTest runs the _data slot first and then runs the test once per row it adds,
    // and QFETCH reads that row's columns.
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
    void composedCharactersAreSentAsTyped();
};

void TstMainWindowConnect::connectLogsInWithTheTrimmedFields() {
    VirtualClock clock;
    // Each test makes its VirtualClock first, and the form's waits are read from clock.now instead
    // of real time.
    auto form = makeForm();
    form->Form_Load();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    bool disabledWhileConnecting = false, busyWhileConnecting = false;
    // The hook runs inside the connect, so it samples the window mid-attempt: disabled and under a
    // wait cursor. The later checks show both are undone once the login ends.
    m_sock->whenConnect = [&](FakeSocketControl& sock) {
        disabledWhileConnecting = !form->isEnabled();
        busyWhileConnecting = QApplication::overrideCursor() &&
                              QApplication::overrideCursor()->shape() == Qt::WaitCursor;
        sock.state = FakeSocketControl::sckConnected;
    };
    loginThroughFake(*form);
    QVERIFY(disabledWhileConnecting);
    QVERIFY(busyWhileConnecting);
    QCOMPARE(m_sock->remoteHost, QByteArray("127.0.0.1"));
    QCOMPARE(m_sock->remotePort, 23);
    // The service line goes out first and the user and password line second, and each ends in a
    // carriage return.
    QCOMPARE(m_sock->sent, (QList<QByteArray>{"service echo\r", "user u\t\rpass p w\r"}));
    QVERIFY(form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Disconnect"));
    QVERIFY(form->isEnabled());
    QVERIFY(!QApplication::overrideCursor());
    // Focus goes to pic, the widget whose key presses are sent to the host.
    QCOMPARE(QApplication::focusWidget(), form->pic);
    QStringList shown;
    for (int i = 0; i < form->lstStatus->count(); ++i)
        shown << form->lstStatus->item(i)->text();
    QCOMPARE(shown, (QStringList{"Connecting to 127.0.0.1:23", "SUCCESS service granted",
                                 "SUCCESS logged in"}));
}

void TstMainWindowConnect::connectThatGetsNoAnswerIsAbandoned_data() {
    QTest::addColumn<bool>("closeOnlyByAbort");
    QTest::addColumn<int>("stateAfterTimeOut");
    QTest::addColumn<int>("aborts");
    // Columns per row: whether the fake ignores Close while a connect is under way, the state
    // number the fake is expected to read after the timeout, and how many aborts the second
    // Connect should need.
    QTest::newRow("Close abandons the attempt at once") << false << 0 << 0;
    // A control that breaks that promise: the next Connect's close waits out its 5-second
    // bound and then aborts, so the window still recovers.
    QTest::newRow("a Close that does not end the attempt") << true << 6 << 1;
}

void TstMainWindowConnect::connectThatGetsNoAnswerIsAbandoned() {
    QFETCH(bool, closeOnlyByAbort);
    QFETCH(int, stateAfterTimeOut);
    QFETCH(int, aborts);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    m_sock->closeOnlyByAbort = closeOnlyByAbort;
    // A host that never answers: the attempt stays under way.
    m_sock->whenConnect = [](FakeSocketControl& sock) {
        sock.state = FakeSocketControl::sckConnecting;
    };
    loginThroughFake(*form);
    QVERIFY(!form->connected);
    QVERIFY(form->lblStatus->text().startsWith("Connect Timed Out"));
    QCOMPARE(int(m_sock->State()), stateAfterTimeOut);
    QVERIFY(form->isEnabled());

    // The host answers now: the next Connect logs in.
    uint32_t startedAfter = 0;
    // clock.now is taken before the click, so startedAfter counts the virtual time the second
    // Connect spent before it started a new attempt.
    const uint32_t clicked = clock.now;
    m_sock->whenConnect = [&](FakeSocketControl& sock) {
        startedAfter = clock.now - clicked;
        sock.state = Platform::SocketControl::sckConnected;
    };
    form->cmdConnect_Click();
    QVERIFY(form->connected);
    QCOMPARE(m_sock->abortCalls, aborts);
    // Without an abort the new attempt starts within 1000 units. With one it starts only after the
    // 5000 units of the 5-second bound on the close.
    if (aborts == 0)
        QVERIFY2(startedAfter < 1000, qPrintable(QString::number(startedAfter)));
    else
        QVERIFY2(startedAfter >= 5000, qPrintable(QString::number(startedAfter)));
}

void TstMainWindowConnect::failedConnectLeavesTheWindowIdle_data() {
    QTest::addColumn<QByteArray>("serviceReply");
    QTest::addColumn<QString>("lastMessage");
    // A FAIL reply is shown as it came, minus its carriage return. Any other reply gets the
    // "Unexpected Response: " prefix, and an empty reply runs into the login timeout.
    QTest::newRow("service refused")
        << QByteArray("FAIL no such service\r") << QStringLiteral("FAIL no such service");
    QTest::newRow("unexpected reply")
        << QByteArray("OK\r") << QStringLiteral("Unexpected Response: OK");
    QTest::newRow("silence") << QByteArray() << QStringLiteral("Login Timed Out.");
}

void TstMainWindowConnect::failedConnectLeavesTheWindowIdle() {
    QFETCH(QByteArray, serviceReply);
    QFETCH(QString, lastMessage);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    form->show();
    // Leftovers from an earlier attempt: a status message and pane text. The checks below show the
    // attempt clears both.
    Globals::statusMsg("from an earlier attempt");
    form->ring.lines[0] = "old text";
    // Every send appends serviceReply to the pending input. The lambda captures it by value
    // because it runs after this scope is set up, inside cmdConnect_Click.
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
    // Two entries prove the earlier message was dropped: the "Connecting" line and the reply,
    // timeout or error line.
    QCOMPARE(form->lstStatus->count(), 2); // only this attempt's messages
    QCOMPARE(form->lstStatus->item(0)->text(), QStringLiteral("Connecting to host:23"));
    QCOMPARE(form->lstStatus->item(1)->text(), lastMessage);
    QCOMPARE(form->ring.lines[0], QByteArray()); // the pane was cleared
    QCOMPARE(form->ring.curLine, int16_t(0));
}

void TstMainWindowConnect::disconnectKeepsThePaneAndTheMessages() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    QVERIFY(form->connected);
    m_sock->incoming = "host text";
    // One tick moves the pending host text into the pane, so the final check can show a disconnect
    // keeps it.
    form->timData_Timer();
    // The count is taken relative to this point because the login path may already have called
    // Close. Only the one Close from this click is asserted.
    const int closesBefore = m_sock->closeCalls;
    form->cmdConnect_Click();
    QVERIFY(!form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Connect"));
    QCOMPARE(m_sock->closeCalls, closesBefore + 1);
    QCOMPARE(m_sock->state, FakeSocketControl::sckClosed);
    // Three messages from the login, as in the first test, then "Disconnected" as the fourth.
    QCOMPARE(form->lstStatus->count(), 4);
    QCOMPARE(form->lstStatus->item(3)->text(), QStringLiteral("Disconnected"));
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("host text"));
}

void TstMainWindowConnect::peerCloseOnlyReports() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    // A close from the host only sets the status label. The form stays connected and the button
    // still offers Disconnect until the user clicks it.
    m_sock->fireClosed();
    QCOMPARE(form->lblStatus->text(),
             QStringLiteral("The Remote Host dropped the Network connection."));
    QVERIFY(form->connected);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Disconnect"));
    // Keys typed now go to a send that fails quietly.
    m_sock->failSend = true;
    int16_t key = 'x';
    // With failSend set, the key goes to a send that fails, and the label is left unchanged.
    form->pic_KeyPress(key);
    QCOMPARE(form->lblStatus->text(),
             QStringLiteral("The Remote Host dropped the Network connection."));
    form->cmdConnect_Click();
    QCOMPARE(form->lblStatus->text(), QStringLiteral("Disconnected"));
    QVERIFY(!form->connected);
}

void TstMainWindowConnect::socketErrorAfterLoginIsOnlyRecorded() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    const int messages = form->lstStatus->count();
    // The error code and text land in TCPIP's globals. No status message is added and the
    // connection state is left as it was.
    m_sock->fireError(10054, "Connection reset by peer");
    QCOMPARE(TCPIP::sockErr, int16_t(10054));
    QCOMPARE(TCPIP::sockErrDesc, QByteArray("Connection reset by peer"));
    QCOMPARE(form->lstStatus->count(), messages);
    QVERIFY(form->connected);
    QCOMPARE(m_sock->state, FakeSocketControl::sckConnected);
}

void TstMainWindowConnect::ticksTakeHostTextOnlyWhileConnected() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    // The fake already reports connected with text waiting, but the form has not logged in, so a
    // tick must leave the input alone.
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
    // rcv replaces the stale contents of dat and returns the byte count: "hello" is 5, CR LF makes
    // 7, "world" makes 12.
    QCOMPARE(form->rcv(dat), 12);
    QCOMPARE(dat, QByteArray("hello\r\nworld"));
    m_sock->incoming = "one\rtwo";
    // The CR after "one" ends that line, so curLine moves on to the line that now holds "two". The
    // tick drains all seven bytes.
    form->timData_Timer();
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("two"));
    QVERIFY(m_sock->incoming.isEmpty());
}

void TstMainWindowConnect::textLeftBehindByAClosedHostIsStillShown() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    m_sock->incoming = "Goodbye.";
    // fireClosed changes the fake's state while leaving the farewell text in incoming.
    m_sock->fireClosed(); // the state is no longer "connected", the farewell is still waiting
    form->timData_Timer();
    QCOMPARE(form->ring.lines[size_t(form->ring.curLine)], QByteArray("Goodbye."));
    QByteArray dat = "kept";
    // Once the farewell is read, rcv returns 0 and empties dat instead of keeping its old bytes.
    QCOMPARE(form->rcv(dat), 0); // nothing more: the tick reads nothing
    QCOMPARE(dat, QByteArray());
}

void TstMainWindowConnect::aTickTakesABoundedChunk() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    loginThroughFake(*form);
    // 10 MiB, or 10485760 bytes. One rcv takes more than 32767 bytes but not all of it, and
    // exactly what it returns leaves the queue.
    const qsizetype flood = 10 * 1024 * 1024;
    m_sock->incoming = QByteArray(flood, 'x');
    QByteArray dat;
    const int32_t n = form->rcv(dat);
    QVERIFY(n > 32767);
    QVERIFY(n < flood);
    QCOMPARE(dat.size(), qsizetype(n));
    QCOMPARE(m_sock->incoming.size(), flood - n); // the rest waits for the next ticks
}

void TstMainWindowConnect::keysAreSentOneByteEachWhileConnected_data() {
    QTest::addColumn<int>("key");
    QTest::addColumn<QByteArray>("wire");
    QTest::newRow("a letter") << int('a') << QByteArray("a");
    // Enter sends a lone CR with no LF, Backspace's 8 goes out as 127, and codes above 127 go out
    // as that single byte.
    QTest::newRow("enter sends 13 only") << 13 << QByteArray("\r");
    QTest::newRow("backspace goes out as 127") << 8 << QByteArray("\x7f");
    QTest::newRow("escape") << 27 << QByteArray("\x1b");
    QTest::newRow("an 8-bit code") << 0xe9 << QByteArray("\xe9");
}

void TstMainWindowConnect::keysAreSentOneByteEachWhileConnected() {
    QFETCH(int, key);
    QFETCH(QByteArray, wire);
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    // The code is passed to pic_KeyPress by reference, so the test can check it comes back
    // unchanged.
    int16_t code = int16_t(key);
    form->pic_KeyPress(code);
    QVERIFY(m_sock->sent.isEmpty()); // not connected: nothing goes out
    loginThroughFake(*form);
    m_sock->sent.clear();
    form->pic_KeyPress(code);
    QCOMPARE(code, int16_t(key)); // the code is left as it was
    QCOMPARE(m_sock->sent, QList<QByteArray>{wire});
    // The sent key does not show up in the pane. Any echo has to come from the host.
    QCOMPARE(form->ring.lines[0], QByteArray()); // no local echo
}

// A dead acute then e on a German or French layout, or a Compose sequence, arrives as text an
// input method commits; it goes out like a typed key, one send per character.
void TstMainWindowConnect::composedCharactersAreSentAsTyped() {
    VirtualClock clock;
    auto form = makeForm();
    form->Form_Load();
    // commit sends pic an input-method event that carries only a commit string, the way an input
    // method hands over composed text.
    auto commit = [&form](const QString& text) {
        QInputMethodEvent done;
        done.setCommitString(text);
        QApplication::sendEvent(form->pic, &done);
    };
    commit(QString(QChar(0xe9)));
    QVERIFY(m_sock->sent.isEmpty()); // not connected: nothing goes out
    loginThroughFake(*form);
    m_sock->sent.clear();
    commit(QString::fromUtf8("\u00e9\u20ac\u00e7"));
    // é and ç go out as their single bytes. The euro sign has no one-byte code and sends nothing.
    QCOMPARE(m_sock->sent, (QList<QByteArray>{"\xe9", "\xe7"}));
    // Delete is not Backspace: it sends nothing, whatever text the platform puts with it.
    m_sock->sent.clear();
    // Delete is sent with the character 127 as its text, and it still sends nothing. The Backspace
    // after it is the only send.
    QTest::sendKeyEvent(QTest::Click, form->pic, Qt::Key_Delete, QString("\x7f"), {});
    QTest::keyClick(form->pic, Qt::Key_Backspace);
    QCOMPARE(m_sock->sent, QList<QByteArray>{"\x7f"});
}

// QTEST_MAIN supplies main, which creates the application and runs every private slot. The moc
// include is needed because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(TstMainWindowConnect)
#include "tst_main_window_connect.moc"
