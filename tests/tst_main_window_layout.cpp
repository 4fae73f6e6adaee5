// frmMain offscreen: the layout, the fixed dialog frame, the tab order, masked secrets, what the
// fields take, and the window opening centred.
#include "support/main_window_fixture.h"

#include <QtTest>

// Each test slot runs between the fixture's setUp (via init) and tearDown (via cleanup). Every
// test builds its own form through makeForm rather than sharing one.
class TstMainWindowLayout : public QObject, private MainWindowFixture {
    Q_OBJECT
private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void controlsSitWhereTheLayoutPutsThem_data();
    void controlsSitWhereTheLayoutPutsThem();
    void windowIsAFixedDialog();
    void tabOrderFollowsTheFields();
    void secretsAreMaskedUntilRevealed();
    void fieldsTakeLatin1Only();
    void fieldsTakeOneLine_data();
    void fieldsTakeOneLine();
    void windowOpensCentred();
};

// Each row pairs a control's name with the rectangle it must have. For example, a left edge of
// 1350 twips divided by 15 gives the 90 pixels in the first row.
void TstMainWindowLayout::controlsSitWhereTheLayoutPutsThem_data() {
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

void TstMainWindowLayout::controlsSitWhereTheLayoutPutsThem() {
    QFETCH(QString, name);
    QFETCH(QRect, expected);
    auto form = makeForm();
    // Rows are looked up here by name. Every row name must be a key, because QHash::value returns
    // nullptr for an unknown key and the dereference below needs a widget.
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
    // QWidget::geometry is relative to the parent widget, which is why the pane's row is measured
    // inside fraTerminal.
    QCOMPARE(controls.value(name)->geometry(), expected);
}

void TstMainWindowLayout::windowIsAFixedDialog() {
    auto form = makeForm();
    QCOMPARE(form->windowTitle(), QStringLiteral("Quillon Tester"));
    QCOMPARE(form->size(), QSize(689, 322));
    // The window counts as not resizable when its minimum and maximum sizes are equal. With the
    // size check above, both bounds must be 689 by 322.
    QCOMPARE(form->minimumSize(), form->maximumSize());
    QVERIFY(!(form->windowFlags() & Qt::WindowMaximizeButtonHint));
    // The pane's drawing area inside its border is 441 by 207 pixels.
    QCOMPARE(form->pic->scaleWidth(), 441.0);
    QCOMPARE(form->pic->scaleHeight(), 207.0);
    const QStringList captions{
        "TCP/IP Address:", "Encryption:", "Service:", "User ID:", "Password:"};
    // The captions are checked by index, so the order of the list must match the order of
    // form->lbl.
    for (int i = 0; i < 5; ++i)
        QCOMPARE(form->lbl[size_t(i)]->text(), captions[i]);
    QCOMPARE(form->fraTerminal->title(), QStringLiteral("Terminal"));
    QVERIFY(!form->cmdConnect->isDefault());
}

// Form_Load runs before show, and focus can only be read once the window is active. After loading,
// focus must start on txtService.
void TstMainWindowLayout::tabOrderFollowsTheFields() {
    auto form = makeForm();
    form->Form_Load();
    form->show();
    QVERIFY(QTest::qWaitForWindowActive(form.get()));
    QCOMPARE(QApplication::focusWidget(), form->txtService);
    const QList<QWidget*> expected{
        form->txtTCPAddress, form->txtTCPPort, form->txtTCPUserID, form->txtTCPPassword,
        form->txtTCPKey,     form->cmdConnect, form->pic,          form->lstStatus,
        form->txtService};
    // Each Tab is sent to whichever widget holds focus at the time, so a wrong step breaks every
    // later comparison. The list ends with txtService, so nine presses check that the order wraps
    // around after lstStatus.
    for (QWidget* next : expected) {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
}

void TstMainWindowLayout::secretsAreMaskedUntilRevealed() {
    auto form = makeForm();
    QCOMPARE(form->txtTCPAddress->echoMode(), QLineEdit::Normal);
    for (QLineEdit* secret : {form->txtTCPPassword, form->txtTCPKey}) {
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
        // Each secret field must carry exactly one action. Triggering it twice checks that it
        // toggles between Password and Normal rather than only revealing.
        QList<QAction*> actions = secret->actions();
        QCOMPARE(actions.size(), 1);
        actions[0]->trigger();
        QCOMPARE(secret->echoMode(), QLineEdit::Normal);
        actions[0]->trigger();
        QCOMPARE(secret->echoMode(), QLineEdit::Password);
    }
}

void TstMainWindowLayout::fieldsTakeLatin1Only() {
    auto form = makeForm();
    form->show();
    // ö fits Latin-1 as 0xF6, so the first insert goes in whole. The euro sign has no Latin-1
    // code, so the whole second insert is refused, leaving "Jörg".
    form->txtTCPUserID->insert(QString::fromUtf8("J\u00f6rg"));
    form->txtTCPUserID->insert(QString::fromUtf8("\u20ac")); // the euro sign is refused
    QCOMPARE(form->txtTCPUserID->text(), QString::fromLatin1("J\xf6rg"));
}

// Only the pasted text up to its first CR or LF is inserted, at the cursor. For example, "abcdef"
// with the cursor at 3 and "XY\nZ" pasted becomes "abc" + "XY" + "def" = "abcXYdef". A break at
// position 0 inserts nothing.
void TstMainWindowLayout::fieldsTakeOneLine_data() {
    QTest::addColumn<QString>("before");
    QTest::addColumn<int>("cursor");
    QTest::addColumn<QString>("pasted");
    QTest::addColumn<QString>("after");
    QTest::newRow("LF: the first line goes in")
        << QString() << 0 << QStringLiteral("svc\nInjected=1") << QStringLiteral("svc");
    QTest::newRow("CR LF at the end")
        << QString() << 0 << QStringLiteral("svc\r\n") << QStringLiteral("svc");
    QTest::newRow("CR alone") << QString() << 0 << QStringLiteral("a\rTCPPassword=x")
                              << QStringLiteral("a");
    QTest::newRow("into the middle, keeping the text around it")
        << QStringLiteral("abcdef") << 3 << QStringLiteral("XY\nZ") << QStringLiteral("abcXYdef");
    QTest::newRow("a break first leaves the field as it was")
        << QStringLiteral("keep") << 4 << QStringLiteral("\nlost") << QStringLiteral("keep");
    QTest::newRow("one line goes in whole")
        << QStringLiteral("ab") << 1 << QStringLiteral("x y") << QStringLiteral("ax yb");
}

void TstMainWindowLayout::fieldsTakeOneLine() {
    QFETCH(QString, before);
    QFETCH(int, cursor);
    QFETCH(QString, pasted);
    QFETCH(QString, after);
    auto form = makeForm();
    form->Form_Load();
    form->show();
    // The same paste runs on a plain field and on a masked one, so the one-line rule is checked
    // for the password field as well.
    for (QLineEdit* box : {form->txtService, form->txtTCPPassword}) {
        box->setText(before);
        box->setCursorPosition(cursor);
        // paste() reads the system clipboard, so it is set again before each field.
        QGuiApplication::clipboard()->setText(pasted);
        box->paste();
        QCOMPARE(box->text(), after);
    }
    // What is saved is that one line.
    form->Form_Unload();
    // The Service line may end in CR LF or in LF, so both forms are accepted. The file's content
    // is printed if neither is found.
    const QByteArray ini = readAll(m_dir.filePath("qtest.ini"));
    QVERIFY2(ini.contains("Service=" + after.toLatin1() + "\r\n") ||
                 ini.contains("Service=" + after.toLatin1() + "\n"),
             ini.constData());
    // The text after a break never reaches the file, so it cannot add a key such as Injected. A
    // single TCPPassword= line shows that the CR row's "TCPPassword=x" did not become a second
    // entry.
    QVERIFY(!ini.contains("Injected"));
    QCOMPARE(ini.count("TCPPassword="), 1);
}

namespace {
// Where a window starts on one axis when centred: half the room left over, an exact half going
// to the even neighbour, and never off the screen's near edge.
int centredStart(int screenSize, int windowSize) {
    // For example, screen 1920 and window 700 give room 1220 and half 610, which is even, so the
    // result is 610. Room 7 gives half 3, which is odd, so 4. Room 9 gives half 4, kept as is.
    const int room = screenSize - windowSize;
    // A window as large as the screen, or larger, starts at the near edge rather than at a
    // negative offset.
    if (room <= 0)
        return 0;
    const int half = room / 2;
    return room % 2 == 0 || half % 2 == 0 ? half : half + 1;
}
} // namespace

void TstMainWindowLayout::windowOpensCentred() {
    auto form = makeForm();
    form->Form_Load();
    // frameGeometry includes the title bar and borders, so the outer size is what gets centred.
    // Offsets are taken from the screen's own origin so that a screen not at 0,0 still works.
    const QRect screen = form->screen()->geometry();
    const QRect outer = form->frameGeometry();
    QCOMPARE(outer.x() - screen.x(), centredStart(screen.width(), outer.width()));
    QCOMPARE(outer.y() - screen.y(), centredStart(screen.height(), outer.height()));
    // A minimised window is left where it is.
    form->move(3, 4);
    form->showMinimized();
    // QTRY_VERIFY polls, because the window system may apply the minimised state after
    // showMinimized returns.
    QTRY_VERIFY(form->isMinimized());
    // centerForm is called directly on the minimised window; the position set just before it must
    // come back unchanged.
    Utils::centerForm(*form);
    QCOMPARE(form->pos(), QPoint(3, 4));
}

QTEST_MAIN(TstMainWindowLayout)
#include "tst_main_window_layout.moc"
