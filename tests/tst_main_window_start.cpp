// frmMain offscreen: start-up and shut-down with the settings file, and the status caption and
// list.
#include "support/main_window_fixture.h"

#include <QtTest>

// As in the layout tests, init and cleanup wrap each slot in the fixture's setUp and tearDown, and
// each test makes its own form.
class TstMainWindowStart : public QObject, private MainWindowFixture {
    Q_OBJECT
private slots:
    void init() { setUp(); }
    void cleanup() { tearDown(); }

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
};

// No settings file exists yet, so this is the state of a first start.
void TstMainWindowStart::firstStartShowsEmptyFields() {
    auto form = makeForm();
    form->Form_Load();
    for (QLineEdit* box : {form->txtService, form->txtTCPAddress, form->txtTCPPort,
                           form->txtTCPUserID, form->txtTCPPassword, form->txtTCPKey})
        QVERIFY(box->text().isEmpty());
    // After loading, iniFile must name qtest.ini inside the fixture's temporary directory. The
    // later tests read and write that file.
    QCOMPARE(iniFile, m_dir.path() + "/qtest.ini");
    QVERIFY(!form->connected);
    QCOMPARE(form->tickCount, 0);
    // Loading must start the data timer at 100 ms with tickCount at zero and the window not
    // connected.
    QVERIFY(form->timData->isActive());
    QCOMPARE(form->timData->interval(), 100);
    QCOMPARE(form->lblStatus->text(), QStringLiteral("Status:"));
    QCOMPARE(form->lstStatus->count(), 0);
    QCOMPARE(form->cmdConnect->text(), QStringLiteral("Connect"));
    QVERIFY(!QFile::exists(iniFile)); // loading writes nothing
}

void TstMainWindowStart::loadTakesStoredFieldsStripped() {
    QFile f(m_dir.filePath("qtest.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The stored values cover surrounding spaces, a port that is not a number, tabs around the
    // user ID, a 300-byte password and a key holding byte 0xE9.
    f.write("[Transport]\nService=  echo  \nTCPAddress=127.0.0.1\nTCPPort=not a port\n"
            "TCPUserID=\tuser\t\nTCPPassword=" +
            QByteArray(300, 'p') + "\nTCPKey=K\xe9y\n");
    f.close();
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(form->txtService->text(), QStringLiteral("echo"));
    QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("127.0.0.1"));
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("not a port"));
    QCOMPARE(form->txtTCPUserID->text(), QStringLiteral("\tuser\t")); // only spaces go
    // A stored value longer than 255 characters is cut to 255, so the 300 p's load as 255.
    QCOMPARE(form->txtTCPPassword->text(), QString(255, 'p'));
    // The 0xE9 byte is read as Latin-1, giving é.
    QCOMPARE(form->txtTCPKey->text(), QString::fromLatin1("K\xe9y"));
}

void TstMainWindowStart::unloadSavesTheSixFieldsAndEnds() {
    QFile f(m_dir.filePath("qtest.ini"));
    QVERIFY(f.open(QIODevice::WriteOnly));
    // The comment line and the [Window] section must survive the save, with [Transport] written
    // after them.
    f.write("; kept\n[Window]\nx=1\n");
    f.close();
    auto form = makeForm();
    form->Form_Load();
    form->txtService->setText("  echo ");
    form->txtTCPAddress->setText("host.example");
    form->txtTCPPort->setText("23");
    form->txtTCPUserID->setText("user");
    form->txtTCPPassword->setText(" pass word ");
    form->txtTCPKey->setText(QString());
    form->Form_Unload();
    // m_ends counts how often the program's end is reached; unloading must reach it exactly once.
    QCOMPARE(m_ends, 1);
    // The fields are written in a fixed order with surrounding spaces trimmed, inner spaces kept,
    // and an empty key written as an empty value. For example, " pass word " is saved as "pass
    // word".
    QCOMPARE(readAll(iniFile), QByteArray("; kept\n[Window]\nx=1\n[Transport]\nService=echo\n"
                                          "TCPAddress=host.example\nTCPPort=23\nTCPUserID=user\n"
                                          "TCPPassword=pass word\nTCPKey=\n"));
    QCOMPARE(m_sock->closeCalls, 0); // nothing goes to the host
    QCOMPARE(m_sock->sent.size(), 0);
}

void TstMainWindowStart::closingTheWindowUnloads() {
    auto form = makeForm();
    form->Form_Load();
    form->show();
    form->txtService->setText("svc");
    // close() must take the same path as Form_Unload: it reaches the end once and saves the field.
    QVERIFY(form->close());
    QCOMPARE(m_ends, 1);
    QCOMPARE(Utils::iniGet("Transport", "Service", "", iniFile), QByteArray("svc"));
    // st is zeroed first, so if stat fails the mode reads as 0 and the check fails instead of
    // comparing leftover bytes.
    struct stat st {};
    ::stat(QFile::encodeName(iniFile).constData(), &st);
    QCOMPARE(st.st_mode & 0777, 0600u); // created for its owner only
}

void TstMainWindowStart::savedFieldsComeBackAtTheNextStart() {
    {
        // The first form lives only inside this block, so it is unloaded and destroyed before the
        // second form loads the same file.
        auto form = makeForm();
        form->Form_Load();
        form->txtService->setText("svc");
        form->txtTCPAddress->setText("10.1.2.3");
        form->txtTCPPort->setText("port?");
        form->txtTCPUserID->setText(QString::fromLatin1("J\xf6rg"));
        form->txtTCPPassword->setText("pw");
        form->txtTCPKey->setText("key");
        form->Form_Unload();
    }
    // The timer table is reset between the two forms, so the second Form_Load is not run against
    // timer entries left by the first.
    Utils::tmrResetTable();
    auto form = makeForm();
    form->Form_Load();
    QCOMPARE(form->txtService->text(), QStringLiteral("svc"));
    QCOMPARE(form->txtTCPAddress->text(), QStringLiteral("10.1.2.3"));
    QCOMPARE(form->txtTCPPort->text(), QStringLiteral("port?"));
    // The Latin-1 ö must survive a write to the file and a read back.
    QCOMPARE(form->txtTCPUserID->text(), QString::fromLatin1("J\xf6rg"));
    QCOMPARE(form->txtTCPPassword->text(), QStringLiteral("pw"));
    QCOMPARE(form->txtTCPKey->text(), QStringLiteral("key"));
}

void TstMainWindowStart::statusListKeepsTheNewest_data() {
    QTest::addColumn<int>("messages");
    QTest::addColumn<int>("entries");
    QTest::newRow("one message") << 1 << 1;
    // The list holds at most 99 entries. From the 100th message on, each new one removes the
    // oldest.
    QTest::newRow("99 messages fill the list") << 99 << 99;
    QTest::newRow("the 100th drops the oldest") << 100 << 99;
    QTest::newRow("every later one does the same") << 250 << 99;
}

void TstMainWindowStart::statusListKeepsTheNewest() {
    QFETCH(int, messages);
    QFETCH(int, entries);
    auto form = makeForm();
    form->show();
    int most = 0;
    // The count is sampled after every row insert. The check below therefore allows the list to
    // reach 100 briefly before the oldest is removed, but never more.
    connect(form->lstStatus->model(), &QAbstractItemModel::rowsInserted, this,
            [&] { most = qMax(most, form->lstStatus->count()); });
    for (int i = 1; i <= messages; ++i)
        Globals::statusMsg("message " + QByteArray::number(i));
    QListWidget* list = form->lstStatus;
    QCOMPARE(list->count(), entries);
    QVERIFY(most <= 100);
    // For example, with 250 messages and 99 entries, row 0 holds message 250 - 99 + 1 = 152 and
    // the last row holds message 250.
    QCOMPARE(list->item(0)->text(), QString("message %1").arg(messages - entries + 1));
    QCOMPARE(list->item(entries - 1)->text(), QString("message %1").arg(messages));
    // The newest row becomes current without being selected, and the caption repeats the newest
    // text.
    QCOMPARE(list->currentRow(), entries - 1);
    QVERIFY(list->selectedItems().isEmpty());
    QCOMPARE(form->lblStatus->text(), QString("message %1").arg(messages));
    // The newest entry is in view.
    const QRect shown = list->visualItemRect(list->item(entries - 1));
    QVERIFY(list->viewport()->rect().contains(shown.center()));
}

void TstMainWindowStart::statusClearsAnOlderHighlight() {
    auto form = makeForm();
    form->show();
    for (int i = 0; i < 5; ++i)
        Globals::statusMsg("m");
    // Row 1 is made current and selected by hand. The next message must move the current row to
    // the new row 5 and leave nothing selected.
    form->lstStatus->setCurrentRow(1);
    form->lstStatus->item(1)->setSelected(true);
    Globals::statusMsg("newest");
    QCOMPARE(form->lstStatus->currentRow(), 5);
    QVERIFY(form->lstStatus->selectedItems().isEmpty());
}

void TstMainWindowStart::statusShowsTextUnchanged_data() {
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    // Each row pairs raw message bytes with the text that must appear in both the caption and the
    // list.
    QTest::newRow("empty text") << QByteArray() << QString();
    QTest::newRow("markup is not interpreted")
        << QByteArray("<b>FAIL</b> &amp;") << QStringLiteral("<b>FAIL</b> &amp;");
    QTest::newRow("8-bit codes as Latin-1")
        << QByteArray("caf\xe9 \xff") << QString::fromLatin1("caf\xe9 \xff");
}

void TstMainWindowStart::statusShowsTextUnchanged() {
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    auto form = makeForm();
    Globals::statusMsg(msg);
    QCOMPARE(form->lblStatus->text(), shown);
    // The caption's format is forced to plain text, so markup such as <b> is shown as typed rather
    // than rendered.
    QCOMPARE(form->lblStatus->textFormat(), Qt::PlainText);
    QCOMPARE(form->lstStatus->item(0)->text(), shown);
}

void TstMainWindowStart::statusShowsControlCodesOnOneLine_data() {
    QTest::addColumn<QByteArray>("msg");
    QTest::addColumn<QString>("shown");
    // Each byte from 0x00 to 0x1F is shown as the Unicode control picture U+2400 plus its code,
    // and DEL as U+2421. For example, LF (0x0A) becomes U+240A. Bytes from 0x80 upward are shown
    // as Latin-1.
    QTest::newRow("a host reply with LF inside and CR at the end")
        << QByteArray("FAIL Unknown\nservice\r")
        << QString::fromUtf8("FAIL Unknown\u240aservice\u240d");
    QTest::newRow("CR LF") << QByteArray("a\r\nb") << QString::fromUtf8("a\u240d\u240ab");
    QTest::newRow("NUL, tab, escape, unit separator and DEL")
        << QByteArray("x\0\t\x1b\x1f\x7fy", 7)
        << QString::fromUtf8("x\u2400\u2409\u241b\u241f\u2421y");
    QTest::newRow("8-bit codes past DEL stay as they are")
        << QByteArray("\x80\x9f\xa0") << QString::fromLatin1("\x80\x9f\xa0");
}

void TstMainWindowStart::statusShowsControlCodesOnOneLine() {
    QFETCH(QByteArray, msg);
    QFETCH(QString, shown);
    auto form = makeForm();
    form->show();
    QByteArray received;
    // The sink is replaced by one that records the raw message before drawing it, so the test can
    // tell that only the display is changed.
    Globals::setStatusSink([&](const QByteArray& m) {
        received = m;
        Globals::showStatusOn(*form->lblStatus, *form->lstStatus, m);
    });
    // "plain" goes first so row 0 is an ordinary entry to compare heights with, and the message
    // under test lands in row 1.
    Globals::statusMsg("plain");
    Globals::statusMsg(msg);
    QCOMPARE(received, msg); // the message itself is unchanged
    QCOMPARE(form->lblStatus->text(), shown);
    QCOMPARE(form->lstStatus->item(1)->text(), shown);
    // The list item keeps the raw bytes under Qt::UserRole next to the shown text.
    QCOMPARE(form->lstStatus->item(1)->data(Qt::UserRole).toByteArray(), msg);
    // One line high, as high as a plain entry; the caption holds one line too.
    QCOMPARE(form->lstStatus->visualItemRect(form->lstStatus->item(1)).height(),
             form->lstStatus->visualItemRect(form->lstStatus->item(0)).height());
    // The caption must be as tall as a one-line label holding "plain", plus its frame on both
    // sides.
    QCOMPARE(form->lblStatus->sizeHint().height(),
             QLabel(QStringLiteral("plain"), form.get()).sizeHint().height() +
                 2 * form->lblStatus->frameWidth());
}

QTEST_MAIN(TstMainWindowStart)
#include "tst_main_window_start.moc"
