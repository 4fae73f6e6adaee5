// The window's transcript and wire trace started from its command line: the options read, the
// program writing both through a session with the reference host, and a trace started before
// Connect holding the whole login with the password masked.
#include "link/tcpip.h"
#include "main_window/command_line.h"
#include "main_window/frm_main.h"
#include "platform/qt_socket_control.h"
#include "platform/tick_source.h"
#include "support/file_bytes.h"
#include "support/reset_globals.h"
#include "support/scripted_host.h"
#include "support/trace_attack.h"
#include "support/virtual_clock.h"

#include "support/demo_host_process.h"

#include <QtTest>

#include <QLineEdit>
#include <QRegularExpression>

#include <sys/stat.h>

namespace {

using TestFiles::readAll;
using TestFiles::writeAll;

// Matches only the stamp at the start of a transcript line, a bracketed date and a time with
// milliseconds followed by one space, so the text after it can be anything.
const QRegularExpression kStampedLine(R"(^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\.\d{3}\] )");

// The user's key and a key delta of 01 02: the session key interleaves them, delta first.
const QByteArray kUserKey = "ab";
// The literal is split into pieces because "\x01a" would be read as the single hex escape \x1a;
// split this way the four bytes are 01, 'a', 02, 'b'.
const QByteArray kDerivedKey = QByteArray("\x01"
                                          "a"
                                          "\x02"
                                          "b");

} // namespace

// Tests the window's transcript and wire trace from the command line, from a spawned program
// against the demo host, and from startEvidenceFiles against an in-process scripted host.
class TstWindowEvidence : public QObject {
    Q_OBJECT
private slots:
    // Runs before each test: clears shared state, makes the temporary folder the program folder,
    // and replaces the end-program hook with one that does nothing.
    void init();
    void cleanup();

    void commandLine_data();
    void commandLine();
    void programWritesTranscriptAndTraceOfASession();
    void aTraceStartedBeforeConnectHoldsTheWholeLogin_data();
    void aTraceStartedBeforeConnectHoldsTheWholeLogin();
    void aFileThatCannotBeOpenedStartsNeither();
    void aFifoOrALinkIsRefusedAtOnce();

private:
    // There is one folder per test object, so files made by earlier tests and rows are still there
    // for later ones.
    QTemporaryDir m_dir;
};

void TstWindowEvidence::init() {
    resetGlobals();
    QVERIFY(m_dir.isValid());
    Platform::setProgramFolder(m_dir.path());
    Platform::setEndProgram([] {});
}

void TstWindowEvidence::cleanup() {
    resetGlobals();
}

// Exit code 2 marks a refused command line and 0 one that runs; an empty err column means standard
// error must stay empty.
void TstWindowEvidence::commandLine_data() {
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QString>("err");        // a part of standard error
    QTest::addColumn<QString>("transcript"); // relative to the test's folder
    QTest::addColumn<QString>("trace");      // relative to the test's folder, or "-"
    QTest::addColumn<bool>("traceSecrets");

    const QString none;
    QTest::newRow("neither") << QStringList{} << 0 << none << none << none << false;
    QTest::newRow("transcript") << QStringList{"--transcript", "s.txt"} << 0 << none << "s.txt"
                                << none << false;
    QTest::newRow("trace with equals")
        << QStringList{"--trace=w.txt"} << 0 << none << none << "w.txt" << false;
    QTest::newRow("both, secrets shown and connect")
        << QStringList{"--connect", "--trace", "w.txt", "--trace-secrets", "--transcript", "s.txt"}
        << 0 << none << "s.txt"
        << "w.txt" << true;
    QTest::newRow("trace to standard error")
        << QStringList{"--trace", "-"} << 0 << none << none << "-" << false;
    // A later --trace replaces an earlier one instead of being refused.
    QTest::newRow("the last trace wins")
        << QStringList{"--trace", "a", "--trace", "b"} << 0 << none << none << "b" << false;
    QTest::newRow("transcript without a file")
        << QStringList{"--transcript"} << 2 << "Missing value after '--transcript'" << none << none
        << false;
    QTest::newRow("transcript empty") << QStringList{"--transcript="} << 2
                                      << "--transcript needs a file name" << none << none << false;
    // "." is resolved against the test's folder, which is a folder and not a file.
    QTest::newRow("trace names a folder")
        << QStringList{"--trace", "."} << 2 << "is a folder" << none << none << false;
    QTest::newRow("transcript in a missing folder")
        << QStringList{"--transcript", "nowhere/s.txt"} << 2 << "does not exist" << none << none
        << false;
    QTest::newRow("secrets without a trace")
        << QStringList{"--trace-secrets"} << 2 << "--trace-secrets needs --trace FILE" << none
        << none << false;
}

// The parser is run with the test's folder as the current directory, so relative names in args
// resolve there.
void TstWindowEvidence::commandLine() {
    QFETCH(QStringList, args);
    QFETCH(int, exitCode);
    QFETCH(QString, err);
    QFETCH(QString, transcript);
    QFETCH(QString, trace);
    QFETCH(bool, traceSecrets);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-tester"));
    const QString here = QDir::currentPath();
    QVERIFY(QDir::setCurrent(m_dir.path())); // relative names are taken from here
    const WindowCommandLine line = parseWindowCommandLine(QStringList{"quillon-tester"} + args);
    // The old directory is restored before any check, because a failing QCOMPARE returns at once
    // and would leave it changed.
    QDir::setCurrent(here);
    QCOMPARE(line.exitCode, exitCode);
    QCOMPARE(line.run, exitCode == 0);
    // contains("") is true, so this line alone passes any text for rows without an error; the next
    // lines add the empty case.
    QVERIFY2(line.err.contains(err), qPrintable(line.err));
    if (err.isEmpty())
        QVERIFY(line.err.isEmpty());
    else
        QVERIFY(line.err.endsWith("Try 'quillon-tester --help'.\n"));
    // Expected names become absolute paths under the test's folder; an empty name and "-" for
    // standard error are expected unchanged.
    auto full = [&](const QString& name) {
        return name.isEmpty() || name == "-" ? name : m_dir.filePath(name);
    };
    QCOMPARE(line.options.transcript, full(transcript));
    QCOMPARE(line.options.trace, full(trace));
    QCOMPARE(line.options.traceSecrets, traceSecrets);
}

// The program itself, started with --connect and both files against the reference host: the
// transcript is stamped line by line, the trace holds the login with the password masked.
void TstWindowEvidence::programWritesTranscriptAndTraceOfASession() {
    QProcess host;
    QByteArray hostSaid;
    // Returns port 0 when the host did not start, and hostSaid then holds what it wrote.
    const quint16 port =
        TestHosts::startDemoHost(host, QStringLiteral(QUILLON_HOST_BIN),
                                 QStringLiteral(QUILLON_DEMO_USERS), QDir(m_dir.path()), hostSaid);
    QVERIFY2(port != 0, hostSaid.constData());
    const QString ini = m_dir.filePath("demo.ini");
    writeAll(ini, "[Transport]\nService=demo\nTCPAddress=127.0.0.1\nTCPPort=" +
                      QByteArray::number(port) +
                      "\nTCPUserID=demo\nTCPPassword=demo-pass\nTCPKey=demo-key-2323\n");
    const QString transcript = m_dir.filePath("session.txt");
    const QString trace = m_dir.filePath("wire.txt");
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets the window run without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(QUILLON_TESTER_BIN),
                 {"--ini", ini, "--connect", "--transcript", transcript, "--trace", trace});
    // readAllStandardError drains what it returns, so each retry appends to hostSaid instead of
    // replacing it.
    QTRY_VERIFY_WITH_TIMEOUT(
        (hostSaid += host.readAllStandardError()).contains("login granted, user demo"), 20000);
    // The host's first words after the login reach the transcript, stamped.
    QTRY_VERIFY_WITH_TIMEOUT(readAll(transcript).contains('\n'), 10000);
    // Both processes are killed and waited for before their files are read.
    client.kill();
    client.waitForFinished();
    host.kill();
    host.waitForFinished();

    const QByteArray said = readAll(transcript);
    // The text after the last newline is dropped, since a kill can leave a line half written; the
    // wait above guarantees at least one full line.
    for (const QByteArray& line : said.left(said.lastIndexOf('\n')).split('\n'))
        QVERIFY2(kStampedLine.match(QString::fromLatin1(line)).hasMatch(), line.constData());
    const QByteArray wire = readAll(trace);
    QVERIFY2(wire.startsWith("# wire trace started "), wire.constData());
    QVERIFY2(wire.contains("|service demo.|"), wire.constData());
    QVERIFY2(wire.contains("|user demo.pass *|") && wire.contains("|********.|"), wire.constData());
    // The password and key from the ini must not appear anywhere in the trace.
    QVERIFY(!wire.contains("demo-pass"));
    QVERIFY(!wire.contains("demo-key"));
    // No chunk shows its wire bytes beside its decrypted ones: no key stream to XOR out.
    QVERIFY2(wire.contains(", keyed, wire bytes left out"), wire.constData());
    QVERIFY2(!TraceAttack::givesKeyStream(wire), wire.constData());
}

void TstWindowEvidence::aTraceStartedBeforeConnectHoldsTheWholeLogin_data() {
    QTest::addColumn<bool>("showSecrets");
    QTest::newRow("password masked") << false;
    QTest::newRow("password shown") << true;
}

// The scripted host answers the service line, waits 300 ms, sends the key delta under the user's
// key, then switches to the derived key and expects three lines in all before its welcome.
void TstWindowEvidence::aTraceStartedBeforeConnectHoldsTheWholeLogin() {
    QFETCH(bool, showSecrets);
    VirtualClock clock;
    ScriptedHost host;
    host.expectLines(1)
        .send("SUCCESS shell ready\r")
        .delay(300)
        .useKey(kUserKey)
        .sendEncrypted("KEYDELTA0102\r")
        .useKey(kDerivedKey)
        .expectLines(3)
        .sendEncrypted("SUCCESS welcome alice\r");
    frmMain form(std::make_unique<Platform::QtSocketControl>());
    form.Form_Load();
    // The data timer is stopped so nothing is polled behind the test's back.
    form.timData->stop();
    form.txtService->setText("shell");
    form.txtTCPAddress->setText("127.0.0.1");
    form.txtTCPPort->setText(host.portText());
    form.txtTCPUserID->setText("alice");
    form.txtTCPPassword->setText("s3cret");
    form.txtTCPKey->setText(QString::fromLatin1(kUserKey));
    const QString trace = m_dir.filePath("login.txt");
    QString reason;
    // The trace is started with no transcript and before Connect, so it must catch the first bytes
    // of the login.
    QVERIFY2(form.startEvidenceFiles({}, trace, showSecrets, reason), qPrintable(reason));
    form.cmdConnect_Click();
    QVERIFY(form.connected);
    // What went out is what went out without a trace.
    QCOMPARE(host.receivedPlain(), QByteArray("service shell\ruser alice\rpass s3cret\r"));
    // The trace is stopped before its file is read.
    form.stopWireTrace();

    const QByteArray wire = readAll(trace);
    const QByteArray masked = showSecrets ? "" : ", secrets masked";
    const QByteArray leftOut = showSecrets ? "" : ", wire bytes left out";
    // Worked sizes: "service shell\r" is 7+1+5+1 = 14 bytes, "user alice\rpass s3cret\r" is 23,
    // and dump lines hold 16 bytes, so "s3cret" starts the line at offset 10 hex, masked as six 2a
    // bytes and 0d.
    const QList<QByteArray> expected{
        // the service request, in clear
        "sent 14 bytes, clear\n", "  wire       00000000  73 65 72 76", "|service shell.|\n",
        // its reply
        "received 20 bytes, clear\n", "|SUCCESS shell re|\n", "|ady.|\n",
        // the key delta under the person's key
        "received 13 bytes, keyed" + leftOut + "\n", "  decrypted  00000000  4b 45 59 44",
        "|KEYDELTA0102.|\n",
        // both login lines in one send under the session key
        "sent 23 bytes, keyed" + leftOut + masked + "\n", "  decrypted  00000000  75 73 65 72",
        "|user alice.pass |\n",
        showSecrets ? "|s3cret.|\n" : "  decrypted  00000010  2a 2a 2a 2a 2a 2a 0d ",
        // and the login's reply
        "received 22 bytes, keyed" + leftOut + "\n", "|SUCCESS welcome |\n", "|alice.|\n"};
    // Each piece is searched from the end of the previous match, so the pieces must appear in the
    // listed order, though other text may sit between them.
    qsizetype at = 0;
    for (const QByteArray& piece : expected) {
        const qsizetype found = wire.indexOf(piece, at);
        QVERIFY2(found >= 0, (piece + "\nnot found in order in\n" + wire).constData());
        at = found + piece.size();
    }
    QCOMPARE(wire.contains("s3cret"), showSecrets);
    // The key stream check and the secrets header are both expected exactly when the password is
    // shown.
    QCOMPARE(TraceAttack::givesKeyStream(wire), showSecrets);
    QCOMPARE(wire.contains("# this trace holds secrets"), showSecrets);
}

// When either file cannot be opened, neither is left open, even though the transcript's path alone
// is valid.
void TstWindowEvidence::aFileThatCannotBeOpenedStartsNeither() {
    frmMain form(std::make_unique<Platform::QtSocketControl>());
    form.Form_Load();
    form.timData->stop();
    QString reason;
    QVERIFY(!form.startEvidenceFiles(m_dir.filePath("s.txt"), m_dir.filePath("gone/w.txt"), false,
                                     reason));
    // The reason names the failing option and carries the system's error text.
    QVERIFY2(reason.startsWith("--trace: ") && reason.contains("No such file or directory"),
             qPrintable(reason));
    QVERIFY(!form.transcript.isOpen());
    QVERIFY(!form.wireTrace.isOpen());
    // The reason is cleared so the next check sees only what the second call writes.
    reason.clear();
    QVERIFY(!form.startEvidenceFiles(m_dir.filePath("gone/s.txt"), {}, false, reason));
    QVERIFY2(reason.startsWith("--transcript: "), qPrintable(reason));
}

// The window's files go through the same guarded writer as quillon-cli's: a FIFO is refused
// before the window shows, a symbolic link is never written through.
void TstWindowEvidence::aFifoOrALinkIsRefusedAtOnce() {
    const QString fifo = m_dir.filePath("fifo.log");
    // The FIFO has no reader; opening it for writing would block, so the time limit below also
    // shows it was refused before any open.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    const QString victim = m_dir.filePath("victim.txt");
    writeAll(victim, "precious\n");
    const QString link = m_dir.filePath("link.log");
    // The link points at a file with known contents, so a write through it would show up at the
    // end.
    QVERIFY(QFile::link(victim, link));
    QProcess client;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    client.setProcessEnvironment(env);
    client.start(QStringLiteral(QUILLON_TESTER_BIN),
                 {"--ini", m_dir.filePath("x.ini"), "--transcript", fifo});
    QVERIFY(client.waitForFinished(5000));
    QCOMPARE(client.exitCode(), 2);
    QVERIFY2(client.readAllStandardError().contains("is a FIFO"), "no word of the FIFO");
    // The same QProcess is started again for the second case once the first has finished.
    client.start(QStringLiteral(QUILLON_TESTER_BIN),
                 {"--ini", m_dir.filePath("x.ini"), "--trace", link});
    QVERIFY(client.waitForFinished(5000));
    QCOMPARE(client.exitCode(), 2);
    QVERIFY(client.readAllStandardError().contains("is a symbolic link"));
    // The linked file still holds exactly what it held, so nothing was written through the link.
    QCOMPARE(readAll(victim), QByteArray("precious\n"));
}

// Builds the application object and runs every private slot above as a test.
QTEST_MAIN(TstWindowEvidence)
#include "tst_window_evidence.moc"
