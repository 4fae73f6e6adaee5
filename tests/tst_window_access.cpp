// What the window shows and tells beyond its layout: the status caption and list entries show
// their full text in a tooltip, every control that takes input has a name for assistive
// technology, and the port, password and key boxes show what they hold within their size.
#include "main_window/frm_main.h"
#include "main_window/status_log.h"
#include "platform/tick_source.h"
#include "status/status_bytes.h"
#include "support/fake_socket_control.h"
#include "support/reset_globals.h"

#include <QtTest>

#include <QAccessible>
#include <QHelpEvent>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTextDocument>
#include <QToolButton>
#include <QToolTip>

namespace {

// Turns a tooltip into the text it displays: tags are rendered away and entities decoded, so a
// tooltip that escapes typed markup compares equal to the typed text. HTML collapses runs of
// spaces, so the spaces row passes only if the tooltip's markup keeps them.
QString plainOf(const QString& tip) {
    QTextDocument doc;
    doc.setHtml(tip);
    return doc.toPlainText();
}

// Returns a marker rather than using a null interface, so a widget with no accessibility interface
// fails the comparison with a readable value.
QString accessibleName(QObject* object) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
    return iface ? iface->text(QAccessible::Name) : QStringLiteral("<no interface>");
}

// Returns the box's single tool button, the one its eye action shows; none or more than one gives
// null, so the caller's checks fail.
QToolButton* eyeOf(QLineEdit* box) {
    const QList<QToolButton*> buttons = box->findChildren<QToolButton*>();
    return buttons.size() == 1 ? buttons[0] : nullptr;
}

// Shows the tooltip that a pause of the mouse over the point would show; returns its text.
QString toolTipAt(QWidget* widget, QPoint at) {
    // Hides any tooltip left from an earlier check, so a stale one is not read as the answer.
    QToolTip::hideText();
    // The event carries the point both in the widget's coordinates and on screen, as a real mouse
    // pause would; sendEvent delivers it at once.
    QHelpEvent help(QEvent::ToolTip, at, widget->mapToGlobal(at));
    QCoreApplication::sendEvent(widget, &help);
    return QToolTip::isVisible() ? QToolTip::text() : QString();
}

} // namespace

class TstWindowAccess : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup() { resetGlobals(); }

    void statusShowsItsFullTextInATooltip_data();
    void statusShowsItsFullTextInATooltip();
    void everyEntryKeepsItsOwnTooltip();

    void textBoxesCarryTheirLabelsNames_data();
    void textBoxesCarryTheirLabelsNames();
    void statusListAndCaptionAreNamed();
    void eyeButtonsSayWhatTheyShow();

    void boxesShowWhatTheyHoldWhole_data();
    void boxesShowWhatTheyHoldWhole();

private:
    // The form gets a fake socket control, so no network is used; it is loaded and then shown so
    // that its widgets have laid-out sizes, item rectangles and pictures to grab.
    std::unique_ptr<frmMain> makeForm() {
        auto form = std::make_unique<frmMain>(std::make_unique<FakeSocketControl>());
        form->Form_Load();
        form->show();
        return form;
    }
    // Created once with the test object and shared by every test function as the program folder.
    QTemporaryDir m_dir;
};

void TstWindowAccess::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    // Points the program folder at the temporary folder, so files the form reads or writes stay
    // inside it.
    Platform::setProgramFolder(m_dir.path());
    // Replaces the end-program hook with one that does nothing, so the test process keeps running.
    Platform::setEndProgram([] {});
}

void TstWindowAccess::statusShowsItsFullTextInATooltip_data() {
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QString>("shown"); // the caption's text, and so the tooltip's
    QTest::newRow("short") << QByteArray("Connecting to 127.0.0.1") << "Connecting to 127.0.0.1";
    // 14 + 240 + 4 = 258 characters, more than the caption can show.
    const QByteArray longText = "Login Failed: " + QByteArray(240, 'x') + " end";
    QTest::newRow("longer than the caption") << longText << QString::fromLatin1(longText);
    QTest::newRow("markup shows as typed")
        << QByteArray("FAIL <b>no</b> & <i>never</i>") << "FAIL <b>no</b> & <i>never</i>";
    QTest::newRow("runs of spaces are kept") << QByteArray("a   b") << "a   b";
    // Carriage return and line feed appear as the control pictures U+240D and U+240A instead of
    // breaking the line.
    QTest::newRow("control codes as pictures")
        << QByteArray("FAIL bad\r\nuser") << QString::fromUtf8("FAIL bad\u240d\u240auser");
    // The byte 0xF6 is read as Latin-1, not as UTF-8.
    QTest::newRow("Latin-1") << QByteArray("J\xf6rg") << QString::fromLatin1("J\xf6rg");
}

void TstWindowAccess::statusShowsItsFullTextInATooltip() {
    QFETCH(QByteArray, message);
    QFETCH(QString, shown);
    auto form = makeForm();
    // One message sets the caption and appends an entry to the list.
    Globals::statusMsg(message);
    QCOMPARE(form->lblStatus->text(), shown);
    QCOMPARE(plainOf(form->lblStatus->toolTip()), shown);
    // The newest message is the last entry.
    QListWidgetItem* last = form->lstStatus->item(form->lstStatus->count() - 1);
    QCOMPARE(last->text(), shown);
    QCOMPARE(plainOf(last->toolTip()), shown);

    // The tooltips come up where the mouse rests.
    QCOMPARE(plainOf(toolTipAt(form->lblStatus, form->lblStatus->rect().center())), shown);
    QListWidget* list = form->lstStatus;
    // Item rectangles are in viewport coordinates, and an item view takes tooltip events through
    // its viewport, so the event goes there.
    const QRect entry = list->visualItemRect(last);
    QCOMPARE(plainOf(toolTipAt(list->viewport(), entry.center())), shown);
    QToolTip::hideText();
}

void TstWindowAccess::everyEntryKeepsItsOwnTooltip() {
    auto form = makeForm();
    QCOMPARE(form->lblStatus->toolTip(), QString()); // "Status:" needs none
    // 120 messages overflow the list, which keeps the newest 99: row 0 holds message 120 - 99 + 1
    // = 22, and row 98 holds message 120.
    for (int i = 1; i <= 120; ++i)
        Globals::statusMsg("message " + QByteArray::number(i));
    QListWidget* list = form->lstStatus;
    QCOMPARE(list->count(), 99);
    for (int row = 0; row < list->count(); ++row)
        QCOMPARE(plainOf(list->item(row)->toolTip()), QStringLiteral("message %1").arg(row + 22));
    // An empty message clears the caption's tooltip again.
    Globals::statusMsg("");
    QCOMPARE(form->lblStatus->toolTip(), QString());
}

void TstWindowAccess::textBoxesCarryTheirLabelsNames_data() {
    QTest::addColumn<int>("box"); // in tab order
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("label"); // index into lbl, -1 for none
    QTest::newRow("service") << 0 << "Service" << 2;
    QTest::newRow("address") << 1 << "TCP/IP Address" << 0;
    // The port box has no label of its own in lbl, yet it still carries a name.
    QTest::newRow("port") << 2 << "TCP/IP Port" << -1;
    QTest::newRow("user ID") << 3 << "User ID" << 3;
    QTest::newRow("password") << 4 << "Password" << 4;
    QTest::newRow("key") << 5 << "Encryption" << 1;
}

void TstWindowAccess::textBoxesCarryTheirLabelsNames() {
    QFETCH(int, box);
    QFETCH(QString, name);
    QFETCH(int, label);
    auto form = makeForm();
    // Same order as the box column of the rows.
    QLineEdit* const boxes[] = {form->txtService,   form->txtTCPAddress,  form->txtTCPPort,
                                form->txtTCPUserID, form->txtTCPPassword, form->txtTCPKey};
    QLineEdit* edit = boxes[box];
    QCOMPARE(accessibleName(edit), name);
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(edit);
    // Each box must present itself as editable text.
    QCOMPARE(iface->role(), QAccessible::EditableText);
    if (label >= 0) {
        QLabel* caption = form->lbl[size_t(label)];
        QCOMPARE(caption->text(), name + u':'); // the label the name comes from
        // The label's buddy is the box, which links the two for mnemonic focus and for
        // accessibility.
        QCOMPARE(caption->buddy(), edit);
        bool labelled = false;
        // The label is announced as the box's label.
        for (const auto& rel : iface->relations(QAccessible::Label))
            labelled = labelled || rel.first->object() == caption;
        QVERIFY(labelled);
    }
}

void TstWindowAccess::statusListAndCaptionAreNamed() {
    auto form = makeForm();
    QCOMPARE(accessibleName(form->lstStatus), QStringLiteral("Status messages"));
    QCOMPARE(accessibleName(form->lblStatus), QStringLiteral("Status:"));
    // After the first message the caption's accessible name follows each new message.
    Globals::statusMsg("Connecting to 127.0.0.1");
    QCOMPARE(accessibleName(form->lblStatus), QStringLiteral("Connecting to 127.0.0.1"));
    Globals::statusMsg("Connection refused");
    QCOMPARE(accessibleName(form->lblStatus), QStringLiteral("Connection refused"));
    QCOMPARE(accessibleName(form->cmdConnect), QStringLiteral("Connect"));
}

// Each secret box holds one eye button; clicking it switches the box between masked and plain
// text.
void TstWindowAccess::eyeButtonsSayWhatTheyShow() {
    auto form = makeForm();
    const std::pair<QLineEdit*, QString> secrets[] = {{form->txtTCPPassword, "password"},
                                                      {form->txtTCPKey, "encryption key"}};
    for (const auto& [box, what] : secrets) {
        QToolButton* eye = eyeOf(box);
        QVERIFY(eye);
        QCOMPARE(eye->focusPolicy(), Qt::NoFocus); // the tab order stays the layout's
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(eye);
        QCOMPARE(iface->text(QAccessible::Name), "Show the " + what);
        // The button is a toggle whose checked state tells whether the text is shown.
        QVERIFY(iface->state().checkable);
        QVERIFY(!iface->state().checked);
        QCOMPARE(eye->toolTip(), "Show the " + what);

        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(box->echoMode(), QLineEdit::Normal);
        QVERIFY(iface->state().checked);
        // The accessible name stays "Show the ..." while checked; only the checked state and the
        // tooltip change.
        QCOMPARE(iface->text(QAccessible::Name), "Show the " + what);
        QCOMPARE(eye->toolTip(), "Hide the " + what);

        // A second click masks the text again, so each box ends as it began.
        QTest::mouseClick(eye, Qt::LeftButton);
        QCOMPARE(box->echoMode(), QLineEdit::Password);
        QVERIFY(!iface->state().checked);
    }
}

void TstWindowAccess::boxesShowWhatTheyHoldWhole_data() {
    QTest::addColumn<int>("box"); // 0 port, 1 password, 2 key
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("revealed");
    QTest::newRow("the highest port") << 0 << "65535" << false;
    QTest::newRow("a port of wide digits") << 0 << "00000" << false;
    QTest::newRow("the demo password, masked") << 1 << "demo-pass" << false;
    // The masked and shown rows of 13 characters check that the box fits both the mask characters
    // and the plain letters.
    QTest::newRow("a 13-character password, masked") << 1 << "Correct-Horse" << false;
    QTest::newRow("a 13-character password, shown") << 1 << "correct-horse" << true;
    QTest::newRow("the demo key, shown") << 2 << "demo-key-2323" << true;
    QTest::newRow("the demo key, masked") << 2 << "demo-key-2323" << false;
}

void TstWindowAccess::boxesShowWhatTheyHoldWhole() {
    QFETCH(int, box);
    QFETCH(QString, text);
    QFETCH(bool, revealed);
    auto form = makeForm();
    QLineEdit* const boxes[] = {form->txtTCPPort, form->txtTCPPassword, form->txtTCPKey};
    QLineEdit* edit = boxes[box];
    // Taken before the text goes in, so the last check shows that no text makes the box grow.
    const QSize layoutSize = edit->size();
    edit->setText(text);
    if (revealed)
        edit->actions().constFirst()->trigger();
    // Only the password and key boxes switch echo modes; the port box is skipped.
    if (box > 0)
        QCOMPARE(edit->echoMode(), revealed ? QLineEdit::Normal : QLineEdit::Password);

    // With the cursor at the start and at the end the box shows the same picture: the text is
    // not scrolled, so none of it is cut off at either side.
    auto cursorX = [edit] { return edit->inputMethodQuery(Qt::ImCursorRectangle).toRect().x(); };
    edit->setCursorPosition(0);
    const QImage atStart = edit->grab().toImage();
    const int startX = cursorX();
    edit->setCursorPosition(int(text.size()));
    const QImage atEnd = edit->grab().toImage();
    const int endX = cursorX();
    // If the text were wider than the box, moving the cursor to the end would scroll it and the
    // two pictures would differ.
    QVERIFY(atStart == atEnd);
    // The end cursor must lie to the right of the start cursor, so the text has a width.
    QVERIFY2(endX > startX, qPrintable(QStringLiteral("%1 %2").arg(startX).arg(endX)));
    // The text ends before the eye (or the box's right frame), with room for the cursor.
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    // Adds back any shift that put the start cursor left of zero, then the frame and 2 pixels for
    // the cursor: an endX of 90, a startX of 4 and a frame of 2 give 90 + 0 + 2 + 2 = 94.
    const int textEnd = endX + (startX < 0 ? -startX : 0) + frame + 2; // cursor rect is wider
    QToolButton* eye = eyeOf(edit);
    // The limit is the eye's left edge, or the inner side of the right frame for the port box,
    // which has no eye.
    const int limit = eye ? eye->geometry().left() : edit->width() - frame;
    QVERIFY2(textEnd <= limit, qPrintable(QStringLiteral("%1 > %2").arg(textEnd).arg(limit)));
    QCOMPARE(edit->size(), layoutSize); // the layout's size is kept
}

// QTEST_MAIN creates a full QApplication, which the widgets need.
QTEST_MAIN(TstWindowAccess)
#include "tst_window_access.moc"
