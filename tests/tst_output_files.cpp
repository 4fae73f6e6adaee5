// Files the tools write and read that another local user could set a trap with: a transcript or
// trace name that is a symbolic link, a FIFO or someone else's file; a secrets file that is a
// pipe, one that never brings anything, one its group may read. The writers alone first, then
// quillon-cli against the scripted host, and the ownership cases as a second user (nobody).
#include "evidence/transcript.h"
#include "evidence/wire_trace.h"
#include "support/cli_process.h"
#include "support/file_bytes.h"
#include "support/scripted_host.h"

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// QUILLON_CLI_BIN is a build-time definition giving the path of the program run in the
// command-line tests.
const QString kCli = QStringLiteral(QUILLON_CLI_BIN);
// The second user is uid and gid 65534. The same number appears in setpriv's --reuid and --regid
// arguments and in the expected refusal "uid 65534".
constexpr uid_t kNobody = 65534;

// The value says what sits at the output path before the writers open it. Each one is set up by
// the switch in outputFileTraps.
enum class Trap {
    None,
    OwnPrivate,
    OwnOpen,
    Symlink,
    Dangling,
    Fifo,
    FifoWithReader,
    Foreign,
    Null
};

// lstat reports a link's own mode rather than its target's. The mask keeps the permission bits
// along with the setuid, setgid and sticky bits, and a path that cannot be stat'ed gives 0, which
// never equals 0600.
mode_t modeOf(const QString& path) {
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_mode & 07777 : 0;
}

// Runs quillon-cli as `nobody` (needs root and setpriv).
bool canRunAsNobody() {
    // Switching to the second user needs root, and is done through setpriv at that fixed path.
    return ::geteuid() == 0 && QFile::exists(QStringLiteral("/usr/bin/setpriv"));
}

} // namespace

// Registering Trap lets it serve as a QTest data column.
Q_DECLARE_METATYPE(Trap)

class TstOutputFiles : public QObject {
    Q_OBJECT

private:
    // One directory serves the whole class, so a file left by one test is still there for the
    // next. The tests therefore use distinct names, and secretsFileModes removes its file on each
    // row.
    QTemporaryDir dir;
    // A fresh scripted host is made before each test and dropped after it, so each test starts
    // with its own script and connection count.
    std::unique_ptr<ScriptedHost> host;

    QString path(const QString& name) const { return dir.filePath(name); }
    // These arguments give host, port, user and service. The port comes from the scripted host,
    // which listens on a port of its own.
    QStringList fields() const {
        return {"-H", "127.0.0.1", "-p", QString::fromLatin1(host->portText()),
                "-u", "bob",       "-S", "svc"};
    }
    // The host's script answers the first line with "SUCCESS svc" and the next three with "SUCCESS
    // in". Only tests that expect a successful run call it.
    void grantLogin() {
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
    }

private slots:
    void initTestCase() { QVERIFY(dir.isValid()); }
    void init() { host = std::make_unique<ScriptedHost>(); }
    void cleanup() { host.reset(); }

    // ---- The writers ----------------------------------------------------------------------

    void outputFileTraps_data() {
        QTest::addColumn<Trap>("trap");
        QTest::addColumn<bool>("opens");
        // An empty string is contained in any text, so rows that expect no particular message pass
        // this check whatever is said.
        QTest::addColumn<QString>("said"); // part of the reason, or of the notice when it opens
        QTest::newRow("a new file") << Trap::None << true << "";
        QTest::newRow("a file of ours, private") << Trap::OwnPrivate << true << "";
        QTest::newRow("a file of ours others may read is made private first")
            << Trap::OwnOpen << true
            << "could be read or written by others (mode 0644); made it "
               "0600 before writing";
        QTest::newRow("a symbolic link to a file of ours")
            << Trap::Symlink << false
            << "is a symbolic link; output files are not written "
               "through links";
        QTest::newRow("a symbolic link to nothing yet")
            << Trap::Dangling << false << "is a symbolic link";
        QTest::newRow("a FIFO nobody reads") << Trap::Fifo << false << "is a FIFO";
        QTest::newRow("a FIFO someone reads") << Trap::FifoWithReader << false << "is a FIFO";
        QTest::newRow("a file of another user")
            << Trap::Foreign << false << "belongs to another user (uid 65534)";
        // /dev/null opens, but its mode and contents are not checked afterwards.
        QTest::newRow("/dev/null") << Trap::Null << true << "";
    }

    // Each trap is refused at once and leaves what it points at as it was; a file that opens
    // is emptied and private.
    void outputFileTraps() {
        QFETCH(Trap, trap);
        QFETCH(bool, opens);
        QFETCH(QString, said);
        // Handing a file to uid 65534 with chown needs root, so without it this row is skipped.
        if (trap == Trap::Foreign && ::geteuid() != 0)
            QSKIP("giving a file to another user needs root");
        QTemporaryDir here;
        const QString name =
            trap == Trap::Null ? QStringLiteral("/dev/null") : here.filePath("out");
        const QString victim = here.filePath("victim");
        // The victim is the target a link may point at, and it must still read "precious" after
        // both writers have run.
        QVERIFY(TestFiles::writeWithPermissions(victim, "precious\n",
                                                QFile::ReadOwner | QFile::WriteOwner));
        const QByteArray n = QFile::encodeName(name);
        int reader = -1;
        switch (trap) {
        case Trap::None:
        case Trap::Null:
            break;
        case Trap::OwnPrivate:
            QVERIFY(TestFiles::writeWithPermissions(name, "old\n",
                                                    QFile::ReadOwner | QFile::WriteOwner));
            break;
        case Trap::OwnOpen:
            QVERIFY(TestFiles::writeWithPermissions(name, "old\n",
                                                    QFile::ReadOwner | QFile::WriteOwner |
                                                        QFile::ReadGroup | QFile::ReadOther));
            break;
        case Trap::Symlink:
            QVERIFY(QFile::link(victim, name));
            break;
        case Trap::Dangling:
            // The dangling link points at "made", which does not exist. It must still not exist
            // afterwards, so neither writer created a file through the link.
            QVERIFY(QFile::link(here.filePath("made"), name));
            break;
        case Trap::Fifo:
            QCOMPARE(::mkfifo(n.constData(), 0600), 0);
            break;
        case Trap::FifoWithReader:
            QCOMPARE(::mkfifo(n.constData(), 0600), 0);
            // The reader is opened non-blocking so this open returns without a writer present.
            // With a reader, opening the FIFO for writing would succeed, so the refusal has to
            // come from checking the file's type.
            reader = ::open(n.constData(), O_RDONLY | O_NONBLOCK);
            QVERIFY(reader >= 0);
            break;
        case Trap::Foreign:
            QVERIFY(TestFiles::writeWithPermissions(name, "theirs\n",
                                                    QFile::ReadOwner | QFile::WriteOwner));
            QCOMPARE(::chown(n.constData(), kNobody, kNobody), 0);
            break;
        }
        // Both opens together must finish within a second; an ordinary open for writing on a FIFO
        // with no reader would block.
        QElapsedTimer took;
        took.start();
        evidence::TranscriptWriter transcript;
        evidence::WireTraceWriter trace;
        std::string why1;
        std::string why2;
        // The transcript opens first and the trace second, in append mode, on the same path. Both
        // must reach the same verdict.
        const bool opened1 = transcript.open(name.toStdString(), why1);
        transcript.close();
        const bool opened2 = trace.open(name.toStdString(), why2, evidence::OpenMode::Append);
        trace.close();
        QVERIFY(took.elapsed() < 1000);
        QCOMPARE(opened1, opens);
        QCOMPARE(opened2, opens);
        // The expected words are looked for in the notice when the file opens, and in the first
        // reason when it is refused. A refusal must also name the path.
        const std::string& shown = opens ? transcript.notice() : why1;
        QVERIFY2(QString::fromStdString(shown).contains(said), shown.c_str());
        if (!opens)
            QVERIFY2(QString::fromStdString(why1).contains(name), why1.c_str());
        if (opens && trap == Trap::OwnOpen)
            QCOMPARE(trace.notice(), std::string()); // said once: the file is private now
        if (reader >= 0) {
            char b;
            // A read of 0 bytes means end of file with no writer left: nothing was written into
            // the FIFO.
            QCOMPARE(::read(reader, &b, 1), ssize_t(0)); // nothing came through
            ::close(reader);
        }
        QCOMPARE(TestFiles::readAll(victim), QByteArray("precious\n"));
        QVERIFY(!QFile::exists(here.filePath("made")));
        if (trap == Trap::Foreign)
            QCOMPARE(TestFiles::readAll(name), QByteArray("theirs\n"));
        if (opens && trap != Trap::Null) {
            QCOMPARE(modeOf(name), mode_t(0600));
            // An opened file ends up 0600, and its old "old" line is gone: it now begins with the
            // trace's header.
            QVERIFY(TestFiles::readAll(name).startsWith("# wire trace started"));
        }
    }

    // ---- quillon-cli: output files ----------------------------------------------------------

    void cliRefusesATranscriptFifoAtOnce() {
        const QString fifo = path("session.log");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer took;
        took.start();
        // 10000 ms bounds the run, so a blocked open shows up as an unfinished run rather than a
        // hang. The refusal must also come within 3 s, with exit code 2 and no connection made.
        const CliRun r = runProgram(kCli, QStringList{"connect", "--transcript", fifo} + fields(),
                                    cliEnv({"QUILLON_PASSWORD=pw"}), {}, 10000);
        QVERIFY(r.finished);
        QVERIFY(took.elapsed() < 3000);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("is a FIFO"), r.err.constData());
        QCOMPARE(host->connectionCount(), 0);
    }

    void loadCsvFilesAreGuardedToo() {
        host->expectLines(1).send("SUCCESS svc\r").expectLines(3).send("SUCCESS in\r");
        const QString victim = path("victim.csv");
        QVERIFY(TestFiles::writeWithPermissions(victim, "precious\n",
                                                QFile::ReadOwner | QFile::WriteOwner));
        // The file made for "--csv run" is run_stats.csv, here a link to the victim. The run must
        // stop with exit code 2 and leave the victim as it was.
        QVERIFY(QFile::link(victim, path("run_stats.csv")));
        const CliRun r = runProgram(
            kCli,
            {"load",      "-H",  "127.0.0.1", "-p",        QString::fromLatin1(host->portText()),
             "-u",        "bob", "-S",        "svc",       "-c",
             "1",         "-n",  "1",         "--ramp-up", "0",
             "--threads", "1",   "-q",        "--csv",     path("run")},
            cliEnv({"QUILLON_PASSWORD=pw"}));
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("is a symbolic link"), r.err.constData());
        QCOMPARE(TestFiles::readAll(victim), QByteArray("precious\n"));
    }

    void cliSaysOnceWhenItMadeAFilePrivate() {
        grantLogin();
        const QString trace = path("open-trace.txt");
        // The trace starts out readable by group and others. --trace-secrets makes the password
        // appear in it as "pass pw", so the file must be 0600 with the change reported exactly
        // once.
        QVERIFY(TestFiles::writeWithPermissions(trace, "old",
                                                QFile::ReadOwner | QFile::WriteOwner |
                                                    QFile::ReadGroup | QFile::ReadOther));
        const CliRun r =
            runProgram(kCli, QStringList{"check", "--trace", trace, "--trace-secrets"} + fields(),
                       cliEnv({"QUILLON_PASSWORD=pw"}));
        QCOMPARE(r.exitCode, 0);
        QCOMPARE(r.err.count("made it 0600 before writing"), 1);
        QCOMPARE(modeOf(trace), mode_t(0600));
        QVERIFY(TestFiles::readAll(trace).contains("pass pw"));
    }

    // A second user sets the trap, or falls into it: nobody's link or file is never written by
    // root, and root's world-writable file is never written by nobody.
    void ownershipAsASecondUser_data() {
        QTest::addColumn<bool>("runAsNobody");
        QTest::newRow("root writing to nobody's file") << false;
        QTest::newRow("nobody writing to root's world-writable file") << true;
    }

    void ownershipAsASecondUser() {
        QFETCH(bool, runAsNobody);
        if (!canRunAsNobody())
            QSKIP("needs root and setpriv to act as a second user (nobody)");
        // A shared folder as /tmp is, without the sticky bit's own protections in the way.
        QTemporaryDir shared;
        // A 0777 directory lets both users create and open files in it, as a shared folder would.
        QCOMPARE(::chmod(QFile::encodeName(shared.path()).constData(), 0777), 0);
        const QString name = shared.filePath("session.log");
        QVERIFY(TestFiles::writeWithPermissions(name, "someone else's\n",
                                                QFile::ReadOwner | QFile::WriteOwner));
        const QByteArray n = QFile::encodeName(name);
        // The file is left world-writable. In the root row it is also handed to nobody, so the
        // file always belongs to the user who is not running the program.
        QCOMPARE(::chmod(n.constData(), 0666), 0);
        if (!runAsNobody)
            QCOMPARE(::chown(n.constData(), kNobody, kNobody), 0);
        // The binary must be reachable for nobody: the build tree usually is.
        QStringList args{"connect", "--transcript", name};
        args += fields();
        QString program = kCli;
        if (runAsNobody) {
            args.prepend(kCli);
            // For the second user, the program runs through setpriv with uid and gid 65534 and no
            // supplementary groups.
            args = QStringList{"--reuid=65534", "--regid=65534", "--clear-groups"} + args;
            program = QStringLiteral("/usr/bin/setpriv");
        }
        const CliRun r = runProgram(program, args, cliEnv({"QUILLON_PASSWORD=pw"}), {}, 10000);
        QVERIFY(r.finished);
        // "Permission denied" in this row means nobody could not reach the binary, so the test is
        // skipped rather than failed.
        if (r.err.contains("Permission denied") && runAsNobody)
            QSKIP("nobody cannot reach the built program here");
        // Both directions must be refused with exit code 2, leaving the file's contents and its
        // 0666 mode untouched.
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("belongs to another user"), r.err.constData());
        QCOMPARE(TestFiles::readAll(name), QByteArray("someone else's\n"));
        QCOMPARE(modeOf(name), mode_t(0666));
    }

    // ---- quillon-cli: secrets files ---------------------------------------------------------

    void secretsFromAPipe() {
        // As people pass it: --password-file <(pass show host).
        grantLogin();
        // Process substitution gives the program a /dev/fd path that is a pipe. exec replaces the
        // shell, so the exit code seen is the program's own.
        const QString cmd = QStringLiteral("exec '%1' check --password-file <(printf 'pw\\n') %2")
                                .arg(kCli, fields().join(' '));
        const CliRun r = runProgram(QStringLiteral("/bin/bash"), {"-c", cmd}, cliEnv());
        QVERIFY2(r.exitCode == 0, r.out.constData());
        // The password arrives without the pipe's trailing newline, and each line to the host ends
        // in CR.
        QCOMPARE(host->receivedPlain(), QByteArray("service svc\ruser bob\rpass pw\r"));
    }

    void aPipeWithoutWriterIsRefusedInTime() {
        // The FIFO never gets a writer. The program must give up after 5 seconds: the 9000 ms
        // check allows for start-up, and 15000 ms is the hard limit on the run.
        const QString fifo = path("nothing.pw");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        QElapsedTimer took;
        took.start();
        const CliRun r = runProgram(
            kCli, QStringList{"connect", "--password-file", fifo} + fields(), cliEnv(), {}, 15000);
        QVERIFY(r.finished);
        QVERIFY(took.elapsed() < 9000);
        QCOMPARE(r.exitCode, 2);
        QVERIFY2(r.err.contains("nothing came from secrets file '" + QFile::encodeName(fifo) +
                                "' within 5 seconds (no writer)"),
                 r.err.constData());
        QCOMPARE(host->connectionCount(), 0);
    }

    // Group read access is accepted. Group write access, or any access for others, must be refused
    // with exit code 3.
    void secretsFileModes_data() {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("taken");
        QTest::newRow("0600") << 0600 << true;
        QTest::newRow("0400") << 0400 << true;
        QTest::newRow("0640: its group may read it") << 0640 << true;
        QTest::newRow("0660: its group may write it") << 0660 << false;
        QTest::newRow("0604: others may read it") << 0604 << false;
        QTest::newRow("0602: others may write it") << 0602 << false;
    }

    void secretsFileModes() {
        QFETCH(int, mode);
        QFETCH(bool, taken);
        // Only rows where the file is taken reach the host, so only they need a login scripted.
        if (taken)
            grantLogin();
        const QString file = path("mode.pw");
        // The shared directory still holds the previous row's file, which may be 0400, so it is
        // removed before being written again.
        QFile::remove(file);
        QVERIFY(
            TestFiles::writeWithPermissions(file, "pw\n", QFile::ReadOwner | QFile::WriteOwner));
        // chmod sets the exact mode after writing, so the file creation mask plays no part.
        QCOMPARE(::chmod(QFile::encodeName(file).constData(), mode_t(mode)), 0);
        const CliRun r =
            runProgram(kCli, QStringList{"check", "--password-file", file} + fields(), cliEnv());
        QCOMPARE(r.exitCode, taken ? 0 : 3);
        if (!taken)
            QVERIFY2(r.out.contains("is accessible by others"), r.out.constData());
    }
};

QTEST_GUILESS_MAIN(TstOutputFiles)
#include "tst_output_files.moc"
