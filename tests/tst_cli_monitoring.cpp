// quillon-cli check as a monitoring system runs it: through `sh -c '... 2>&1'` (Icinga 2 reads
// both streams through one pipe; Nagios hands a command line with shell characters to /bin/sh)
// against the reference host program. The Nagios command line is the one docs/monitoring.md
// gives, with its macros filled in.
#include "support/cli_process.h"
#include "support/file_bytes.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
const QString kHostBin = QStringLiteral(QUILLON_HOST_BIN);
const QString kDoc = QStringLiteral(QUILLON_MONITORING_DOC);

struct ShellRun {
    int exitCode = -1;
    QList<QByteArray> lines;
};

} // namespace

class TstCliMonitoring : public QObject {
    Q_OBJECT

private:
    QTemporaryDir dir;
    QProcess refHost;
    quint16 refPort = 0;

    QString path(const QString& name) const { return dir.filePath(name); }

    // Runs the command line through sh with standard error merged into standard output, in an
    // environment without QUILLON_* variables.
    ShellRun shell(const QString& commandLine) {
        QProcess p;
        p.setProcessEnvironment(cliEnv());
        p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), commandLine + " 2>&1"});
        ShellRun r;
        if (!p.waitForFinished(30000))
            return r;
        r.exitCode = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
        r.lines = p.readAllStandardOutput().split('\n');
        if (!r.lines.isEmpty() && r.lines.last().isEmpty())
            r.lines.removeLast();
        return r;
    }

    // The check of the demo service with the given options, as a command line.
    QString check(const QString& options, const char* keyFile = "key") const {
        QString line = QStringLiteral("%1 check -H 127.0.0.1 -p %2 -u demo -S demo "
                                      "--password-file %3 %4")
                           .arg(kCli, QString::number(refPort), path("pw"), options);
        if (*keyFile)
            line += " --key-file " + path(QString::fromLatin1(keyFile));
        return line;
    }

private slots:
    void initTestCase() {
        QVERIFY(dir.isValid());
        const auto owner = QFile::ReadOwner | QFile::WriteOwner;
        QVERIFY(TestFiles::writeWithPermissions(
            path("users"), "service demo\ndemo demo-pass demo-key-2323\n", owner));
        QVERIFY(TestFiles::writeWithPermissions(path("pw"), "demo-pass\n", owner));
        QVERIFY(TestFiles::writeWithPermissions(path("key"), "demo-key-2323\n", owner));
        QVERIFY(TestFiles::writeWithPermissions(path("badkey"), "not-the-key\n", owner));
        refPort = startHostProcess(refHost, kHostBin, path("users"), {"--reply-gap", "50"});
        QVERIFY(refPort != 0);
    }

    void cleanupTestCase() {
        refHost.kill();
        refHost.waitForFinished(5000);
    }

    void statusLineFirst_data() {
        QTest::addColumn<QString>("options");
        QTest::addColumn<QString>("keyFile");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("status"); // the start of the first line
        QTest::newRow("no thresholds") << ""
                                       << "key" << 0 << "QUILLON OK - Logged in to 'demo'";
        QTest::newRow("-w ~:1, a quick login is OK") << "-w '~:1' -c '~:3'"
                                                     << "key" << 0 << "QUILLON OK - Logged in";
        QTest::newRow("-w @0:0.5, a quick login is WARNING")
            << "-w '@0:0.5'"
            << "key" << 1 << "QUILLON WARNING - Logged in";
        QTest::newRow("-c @0:0.5, a quick login is CRITICAL")
            << "-w '@0:0.5' -c '@0:0.5'"
            << "key" << 2 << "QUILLON CRITICAL - Logged in";
        QTest::newRow("-w 1:, quicker than a second is WARNING")
            << "-w 1:"
            << "key" << 1 << "QUILLON WARNING - Logged in";
        QTest::newRow("-c 10:20, below the range is CRITICAL")
            << "-w 1: -c 10:20"
            << "key" << 2 << "QUILLON CRITICAL - Logged in";
        QTest::newRow("@10:20, outside the range is OK") << "-w @10:20 -c @10:20"
                                                         << "key" << 0 << "QUILLON OK - Logged in";
        QTest::newRow("no key for a service with encryption")
            << ""
            << "" << 2 << "QUILLON CRITICAL - unexpected reply: Login Timed Out. (";
        QTest::newRow("a wrong key")
            << ""
            << "badkey" << 2 << "QUILLON CRITICAL - unexpected reply: Unexpected Response";
        QTest::newRow("a range that is none")
            << "-w 3:1"
            << "key" << 3 << "QUILLON UNKNOWN - invalid warning threshold";
    }

    // Without -v the merged output is the status line alone.
    void statusLineFirst() {
        QFETCH(QString, options);
        QFETCH(QString, keyFile);
        QFETCH(int, exitCode);
        QFETCH(QString, status);
        const ShellRun r = shell(check(options, qPrintable(keyFile)));
        QCOMPARE(r.exitCode, exitCode);
        QCOMPARE(r.lines.size(), 1);
        QVERIFY2(r.lines.first().startsWith(status.toLatin1()), r.lines.first().constData());
        if (exitCode != 3)
            QVERIFY(r.lines.first().contains(" | connect="));
        // The thresholds go into the total's performance data as given.
        if (exitCode != 3 && keyFile == "key") {
            static const QRegularExpression w("-w '?([^' ]+)"), c("-c '?([^' ]+)");
            const QString perf =
                QStringLiteral(";%1;%2;;")
                    .arg(w.match(options).captured(1), c.match(options).captured(1));
            QVERIFY2(r.lines.first().endsWith(perf.toLatin1()), r.lines.first().constData());
        }
        QVERIFY(!r.lines.first().contains("demo-pass"));
    }

    // -v asks for the progress too: it comes first, the status line last; -vv stamps it.
    void verboseProgressBeforeTheStatus() {
        ShellRun r = shell(check("-v"));
        QCOMPARE(r.exitCode, 0);
        QVERIFY(r.lines.size() >= 5);
        QCOMPARE(r.lines.first(), "Connecting to 127.0.0.1:" + QByteArray::number(refPort));
        QVERIFY(r.lines.contains("Encryption is enabled."));
        QVERIFY(r.lines.last().startsWith("QUILLON OK - "));
        r = shell(check("-vv"));
        QCOMPARE(r.exitCode, 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^\\[\\d+ ms\\] Connecting to "))
                     .match(QString::fromLatin1(r.lines.first()))
                     .hasMatch(),
                 r.lines.first().constData());
        QVERIFY(r.lines.last().startsWith("QUILLON OK - "));
    }

    // The Nagios command object of docs/monitoring.md, its macros filled in as Nagios does.
    void nagiosCommandFromTheDocs() {
        QFile doc(kDoc);
        QVERIFY(doc.open(QIODevice::ReadOnly));
        QByteArray commandLine;
        for (const QByteArray& line : doc.readAll().split('\n'))
            if (line.trimmed().startsWith("command_line"))
                commandLine = line.trimmed().mid(int(qstrlen("command_line"))).trimmed();
        QVERIFY2(commandLine.startsWith("/usr/bin/quillon-cli check "), commandLine.constData());
        QString filled = QString::fromLatin1(commandLine);
        filled.replace("/usr/bin/quillon-cli", kCli)
            .replace("$HOSTADDRESS$", "127.0.0.1")
            .replace("$ARG1$", QString::number(refPort))
            .replace("$ARG2$", "demo")
            .replace("$ARG3$", "demo")
            .replace("$ARG4$", path("pw"))
            .replace("$ARG5$", "~:1") // as Nagios fills them in: unquoted, for /bin/sh
            .replace("$ARG6$", "@0:0.5");
        QVERIFY2(!filled.contains('$'), qPrintable(filled));
        // The key for the demo service, as the text after the object says.
        const ShellRun r = shell(filled + " --key-file " + path("key"));
        QCOMPARE(r.exitCode, 2);
        QCOMPARE(r.lines.size(), 1);
        QVERIFY2(r.lines.first().startsWith("QUILLON CRITICAL - Logged in to 'demo'"),
                 r.lines.first().constData());
        QVERIFY2(r.lines.first().contains("s;~:1;@0:0.5;;"), r.lines.first().constData());
    }
};

QTEST_GUILESS_MAIN(TstCliMonitoring)
#include "tst_cli_monitoring.moc"
