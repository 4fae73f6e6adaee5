// The reference host's users file (its lines, its mode, a large one, the secret comparison) and
// the host as a program through QProcess.
#include "support/host_session_fixture.h"

#include <QtTest>

#include <sys/stat.h>
#include <unistd.h>

using namespace RefHost;

namespace {

// The test users in a file that only its owner may read and write; empty when it failed.
QString ownUsersFile(const QTemporaryDir& dir) {
    const QString path = dir.filePath(QStringLiteral("users.txt"));
    // Any failed write gives an empty path, which each caller rejects with
    // QVERIFY(!path.isEmpty()) before using it.
    return TestFiles::writeWithPermissions(path, kUsers, QFile::ReadOwner | QFile::WriteOwner)
               ? path
               : QString();
}

// The host program with that users file on any free port, and further options.
void startHostProgram(QProcess& p, const QString& users, const QStringList& options = {}) {
    // Port "0" lets the program pick a free port; callers learn the real one through
    // waitUntilListening. Extra options go after --users and --port.
    p.start(QStringLiteral(QUILLON_HOST_BIN),
            QStringList{QStringLiteral("--users"), users, QStringLiteral("--port"),
                        QStringLiteral("0")} +
                options);
}

} // namespace

// The fixture, inherited privately, supplies kUsers, kSecrets, waitUntilListening, screenHas, type
// and m_peerCloses, which the tests below use.
class TstHostUsers : public QObject, private HostSessionFixture {
    Q_OBJECT
private slots:
    // Qt Test calls init before and cleanup after every test function and every data row, so each
    // one starts with a fresh fixture.
    void init() { setUp(); }
    void cleanup() { tearDown(); }

    void usersFile_data();
    void usersFile();
    void usersFileMode_data();
    void usersFileMode();
    void largeUsersFile();
    void equalSecret_data();
    void equalSecret();
    void someoneElsesFileIsToBeCopied();
    void binaryRefusesReadableUsersFile();
    void binaryInitUsers();
    void binaryHelp();
    void binaryLogLevel_data();
    void binaryLogLevel();
    void binaryServesLogins_data();
    void binaryServesLogins();
};

// ---- Users file ---------------------------------------------------------------------------

void TstHostUsers::usersFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("cliServices");
    // Each service is written as name, key and comma-joined user names separated by colons, and
    // services are joined by ';' in the order of dir.services. Error rows instead start with
    // "error:" and are followed by a piece the message must contain.
    QTest::addColumn<QString>("services"); // "name:key:user,user;..." or the error's key words

    // Only users and keys are compared, so this row expects kUsers to give service demo with key
    // Key-7a and users demo and ann, then service plain with no key and user guest.
    QTest::newRow("sections give each service its users and its key policy")
        << kUsers << QList<QByteArray>{} << "demo:Key-7a:demo,ann;plain::guest";
    // amy comes before any service line, so she is added to both command-line services, a and b.
    // bo's third word k becomes the key of service own.
    QTest::newRow("users above the first service line join every command-line service")
        << QByteArray("amy pw1\nservice own\nbo pw2 k\n") << QList<QByteArray>{"a", "b"}
        << "a::amy;b::amy;own:k:bo";
    // Tabs and spaces both separate words. The line "  # u2 p2" counts as a comment even though it
    // starts with spaces, so u1 is the only user.
    QTest::newRow("comments, blank lines, tabs and CRLF line ends are taken as meant")
        << QByteArray("# c\r\n\r\nservice s\r\n\tu1 \t p1\r\n  # u2 p2\r\n") << QList<QByteArray>{}
        << "s::u1";
    QTest::newRow("a service whose users have different keys is refused")
        << QByteArray("service s\nu1 p1 k1\nu2 p2 k2\n") << QList<QByteArray>{} << "error:same key";
    QTest::newRow("a service mixing users with and without a key is refused")
        << QByteArray("service s\nu1 p1 k1\nu2 p2\n") << QList<QByteArray>{} << "error:same key";
    QTest::newRow("a user above any service without --service is refused")
        << QByteArray("u1 p1\nservice s\nu2 p2\n") << QList<QByteArray>{} << "error:line 1";
    // The words here are user, password and key, plus one word too many.
    QTest::newRow("a line of four words is refused without being quoted")
        << QByteArray("service s\nu1 Secret-1 Key-1 more\n") << QList<QByteArray>{}
        << "error:line 2";
    QTest::newRow("a user named twice in one service is refused")
        << QByteArray("service s\nu1 p1\nu1 p2\n") << QList<QByteArray>{} << "error:twice";
    QTest::newRow("a service without users is refused")
        << QByteArray("service s\nservice t\nu1 p1\n") << QList<QByteArray>{} << "error:no users";
    QTest::newRow("no service at all is refused")
        << QByteArray("# nothing\n") << QList<QByteArray>{} << "error:no service";
    QTest::newRow("a control character in a line is refused")
        << QByteArray("service s\nu1 p\x01w\n") << QList<QByteArray>{} << "error:control";
}

void TstHostUsers::usersFile() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, cliServices);
    QFETCH(QString, services);
    HostDirectory dir;
    QString error;
    const bool ok = parseUsers(text, cliServices, dir, error);
    if (services.startsWith(QLatin1String("error:"))) {
        QVERIFY(!ok);
        QVERIFY2(error.contains(services.mid(6)), qPrintable(error));
        // Every refusal is also checked for leaking any password or key from its text into the
        // error message.
        for (const char* secret : {"Secret-1", "Key-1", "k1", "k2", "p1", "p2"})
            QVERIFY2(!error.contains(QLatin1String(secret)), qPrintable(error));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QStringList got;
    for (const HostService& s : dir.services) {
        QStringList users;
        for (const HostUser& u : s.users)
            users << QString::fromLatin1(u.name);
        got << QString::fromLatin1(s.name) + ':' + QString::fromLatin1(s.key) + ':' +
                   users.join(',');
    }
    QCOMPARE(got.join(';'), services);
}

// Modes are octal: the first digit is the owner, then group, then others. Each value 4 means read
// and 2 means write.
void TstHostUsers::usersFileMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("readable and writable by the owner only is accepted") << 0600 << true;
    QTest::newRow("readable by the owner only is accepted") << 0400 << true;
    QTest::newRow("readable by the group is refused") << 0640 << false;
    QTest::newRow("readable by others is refused") << 0604 << false;
    QTest::newRow("readable by everyone is refused") << 0644 << false;
    QTest::newRow("writable by the group is refused") << 0620 << false;
    QTest::newRow("writable by others is refused") << 0602 << false;
    QTest::newRow("writable but not readable by the group is refused") << 0420 << false;
    QTest::newRow("readable and writable by everyone is refused") << 0666 << false;
}

void TstHostUsers::usersFileMode() {
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    const QString path = ownUsersFile(tmp);
    QVERIFY(!path.isEmpty());
    // chmod sets the exact mode for the row after the file was written owner-only.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    HostDirectory dir;
    QString error;
    QCOMPARE(loadUsersFile(path, {}, dir, error), accepted);
    if (!accepted) {
        QVERIFY2(error.contains(QLatin1String("chmod 600")), qPrintable(error));
        // The wording depends on the write bits. For example, 0620 & 022 = 020 and 0602 & 022 =
        // 002 expect "can be changed by", while 0640 & 022 = 0 expects "is readable by".
        QVERIFY2(
            error.contains(QLatin1String((mode & 022) ? "can be changed by" : "is readable by")),
            qPrintable(error));
        QVERIFY(!error.contains(QLatin1String("demo-pass")));
        // A refused file must leave the directory with no services.
        QVERIFY(dir.services.isEmpty());
    }
}

void TstHostUsers::largeUsersFile() {
    // 40,000 users in two services: loads (within the test's time limit), keeps them all, and
    // still finds a name given twice, however far apart.
    constexpr int kCount = 40000;
    QByteArray text = "service big\n";
    for (int i = 0; i < kCount; ++i)
        text += "user" + QByteArray::number(i) + " pw" + QByteArray::number(i) + '\n';
    // This user0 is in a different service, so it is not a second use of the name and the file
    // still loads.
    text += "service other\nuser0 pw\n";
    HostDirectory dir;
    QString error;
    QVERIFY2(parseUsers(text, {}, dir, error), qPrintable(error));
    QCOMPARE(dir.services.size(), 2);
    QCOMPARE(dir.services[0].users.size(), kCount);
    QVERIFY(dir.services[0].findUser("user39999"));
    QCOMPARE(dir.services[1].users.size(), 1);

    text += "service big\nuser17 again\n";
    // The same dir is passed again after a successful parse. Only the return value and the message
    // are checked.
    QVERIFY(!parseUsers(text, {}, dir, error));
    QVERIFY2(
        error.contains(
            QStringLiteral("line %1: user user17 appears twice in service big").arg(kCount + 5)),
        qPrintable(error));
}

void TstHostUsers::equalSecret_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("the same text is equal") << QByteArray("s3cret") << QByteArray("s3cret") << true;
    QTest::newRow("a differing last byte is unequal")
        << QByteArray("s3cret") << QByteArray("s3creT") << false;
    QTest::newRow("a prefix is unequal") << QByteArray("s3cret") << QByteArray("s3cre") << false;
    QTest::newRow("trailing NUL bytes are not ignored")
        << QByteArray("ab") << QByteArray("ab\0", 3) << false;
    // A null array and an empty array of length 0 must compare equal.
    QTest::newRow("two empty texts are equal") << QByteArray() << QByteArray("") << true;
}

void TstHostUsers::equalSecret() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    // Both argument orders are checked, so a prefix or a trailing NUL must be unequal whichever
    // side it is on.
    QCOMPARE(RefHost::equalSecret(a, b), equal);
    QCOMPARE(RefHost::equalSecret(b, a), equal);
}
// A readable file that belongs to someone else (the example a package installed under
// /usr/share/doc, owned by root) cannot be chmod-ed by the user: the advice is to copy it.
void TstHostUsers::someoneElsesFileIsToBeCopied() {
    // Only root may chown a file to another user, so the test is skipped otherwise.
    if (::geteuid() != 0)
        QSKIP("giving a file to another user needs root");
    QTemporaryDir tmp;
    const QString path = ownUsersFile(tmp);
    QVERIFY(!path.isEmpty());
    QVERIFY(::chmod(QFile::encodeName(path).constData(), 0644) == 0);
    // The file is given to another user and group id, so the test's own user can read it but not
    // change its mode.
    QVERIFY(::chown(QFile::encodeName(path).constData(), 65534, 65534) == 0);
    HostDirectory dir;
    QString error;
    QVERIFY(!loadUsersFile(path, {}, dir, error));
    // The message must give the copy command with the real path and the --init-users command, and
    // must not suggest chmod, which the reader could not run on this file.
    QVERIFY2(error.contains(QStringLiteral("install -m 600 %1 NEWFILE").arg(path)) &&
                 error.contains(QLatin1String("quillon-host --init-users NEWFILE")) &&
                 !error.contains(QLatin1String("chmod")),
             qPrintable(error));
}

// ---- The program --------------------------------------------------------------------------

void TstHostUsers::binaryRefusesReadableUsersFile() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("users.txt"));
    // These flags make mode 0644, which the error message below is expected to quote.
    QVERIFY(TestFiles::writeWithPermissions(
        path, kUsers, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QProcess p;
    startHostProgram(p, path);
    // Instead of listening, the program must exit on its own with code 1.
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("readable by other users (mode 0644)") && err.contains("chmod 600"),
             err.constData());
    for (const QByteArray& secret : kSecrets)
        QVERIFY(!err.contains(secret));
}

// --init-users makes a new owner-only file with a generated password, shown once, that the host
// then takes; a file that is there is left alone.
void TstHostUsers::binaryInitUsers() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("users"));
    // Runs the program once with --service ops and collects standard output and standard error
    // together. It returns the exit code, or -1 if the program does not finish within 10 seconds.
    auto init = [&](const QString& file, QByteArray& out) {
        QProcess p;
        p.start(QStringLiteral(QUILLON_HOST_BIN),
                {QStringLiteral("--init-users"), file, QStringLiteral("--service"),
                 QStringLiteral("ops")});
        if (!p.waitForFinished(10000))
            return -1;
        out = p.readAllStandardOutput() + p.readAllStandardError();
        return p.exitCode();
    };
    QByteArray said;
    QCOMPARE(init(path, said), 0);
    // The password shown must be exactly 20 ASCII letters or digits, for user quillon.
    static const QRegularExpression shown(
        QStringLiteral("service ops, user quillon, password ([A-Za-z0-9]{20})\n"));
    const QRegularExpressionMatch m = shown.match(QString::fromLatin1(said));
    QVERIFY2(m.hasMatch(), said.constData());
    const QByteArray password = m.captured(1).toLatin1();
    struct stat st {};
    QCOMPARE(::stat(QFile::encodeName(path).constData(), &st), 0);
    // Masking with 07777 drops the file-type bits from st_mode and keeps only the permission bits.
    QCOMPARE(int(st.st_mode & 07777), 0600);
    HostDirectory dir;
    QString error;
    // Loading through loadUsersFile also runs the mode check, so the generated file must pass it.
    QVERIFY2(loadUsersFile(path, {}, dir, error), qPrintable(error));
    QCOMPARE(dir.services.size(), 1);
    QCOMPARE(dir.services[0].name, QByteArray("ops"));
    QVERIFY(dir.services[0].key.isEmpty());
    QCOMPARE(dir.services[0].users.size(), 1);
    QCOMPARE(dir.services[0].users[0].password, password);

    // Never over a file that is there; another file gets another password.
    const QByteArray before = TestFiles::readAll(path);
    // A second run on the same path exits with code 1, and the file's bytes stay as they were.
    QCOMPARE(init(path, said), 1);
    QVERIFY2(said.contains("exists already"), said.constData());
    QCOMPARE(TestFiles::readAll(path), before);
    QCOMPARE(init(tmp.filePath(QStringLiteral("other")), said), 0);
    // The output of this run must not contain the first password.
    QVERIFY(!said.contains(password));
    // A path inside a folder that does not exist fails with exit code 1.
    QCOMPARE(init(tmp.filePath(QStringLiteral("no/such/folder")), said), 1);
    QVERIFY2(said.contains("cannot make"), said.constData());
}

void TstHostUsers::binaryHelp() {
    QProcess p;
    p.start(QStringLiteral(QUILLON_HOST_BIN), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    // Each option name and the text 2323 must appear on standard output.
    for (const char* word : {"--users", "--address", "--port", "2323", "--service",
                             "--login-timeout", "--service-timeout", "--max-per-address",
                             "--login-delay-max", "--init-users", "--log-level"})
        QVERIFY2(out.contains(word), word);
}

void TstHostUsers::binaryLogLevel_data() {
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("taken");

    // The row names are the level words themselves. These four are the only words the program
    // accepts.
    for (const char* word : {"error", "warn", "info", "debug"})
        QTest::newRow(word) << QString::fromLatin1(word) << true;
    QTest::newRow("another word is refused") << QStringLiteral("verbose") << false;
    // Level words are matched case-sensitively.
    QTest::newRow("a level is written in lower case") << QStringLiteral("Debug") << false;
    // With an empty word, the expected message contains a pair of empty quotes.
    QTest::newRow("an empty word is refused") << QString() << false;
}

void TstHostUsers::binaryLogLevel() {
    QFETCH(QString, word);
    QFETCH(bool, taken);
    QTemporaryDir tmp;
    const QString path = ownUsersFile(tmp);
    QVERIFY(!path.isEmpty());
    QProcess p;
    startHostProgram(p, path, {QStringLiteral("--log-level"), word});
    if (!taken) {
        QVERIFY(p.waitForFinished(10000));
        QCOMPARE(p.exitCode(), 1);
        const QByteArray err = p.readAllStandardError();
        // The whole of standard error is compared, including the program-name prefix and the
        // quoted word.
        QCOMPARE(err, "quillon-host: unknown log level \"" + word.toLatin1() +
                          "\": use error, warn, info or debug\n");
        return;
    }
    QByteArray err;
    // waitUntilListening returns 0 on failure, and err holds the standard error read so far.
    QVERIFY2(waitUntilListening(p, err) != 0, err.constData());
    // The comma expression adds any newly arrived standard error to err before each check, and
    // QTRY_VERIFY2 repeats this until the check holds or the wait times out.
    QTRY_VERIFY2((err += p.readAllStandardError(), err.contains("; log level " + word.toLatin1())),
                 err.constData());
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
}

void TstHostUsers::binaryServesLogins_data() {
    QTest::addColumn<QStringList>("options");
    QTest::addColumn<bool>("details"); // every connection event, or one line per login outcome
    QTest::newRow("the default level") << QStringList{} << false;
    QTest::newRow("debug") << QStringList{QStringLiteral("--log-level"), QStringLiteral("debug")}
                           << true;
}

void TstHostUsers::binaryServesLogins() {
    QFETCH(QStringList, options);
    QFETCH(bool, details);
    QTemporaryDir tmp;
    const QString path = ownUsersFile(tmp);
    QVERIFY(!path.isEmpty());
    QProcess p;
    startHostProgram(p, path, options);
    QByteArray err;
    const quint16 port = waitUntilListening(p, err);
    QVERIFY2(port != 0, err.constData());
    const QByteArray hostPort = QByteArray::number(port);

    // The arguments are user, password, address, port, key, service, whether to show progress, and
    // the message out. A login with a key enables encryption before the login lines.
    QByteArray msg;
    QVERIFY2(
        TCPIP::tcpConnect("demo", "demo-pass", "127.0.0.1", hostPort, "Key-7a", "demo", false, msg),
        msg.constData());
    QTRY_VERIFY(screenHas("> "));
    type("quit\r");
    // Waits until the fixture has counted exactly one close from the host's side after the quit.
    QTRY_COMPARE(m_peerCloses, 1);
    QVERIFY(
        !TCPIP::tcpConnect("ann", "wrong", "127.0.0.1", hostPort, "Key-7a", "demo", false, msg));
    // The failed login's message is the host's reply line without its CR.
    QCOMPARE(msg, QByteArray("FAIL Login incorrect"));

    // Connections are numbered in the log from #1. Waiting for #2's refusal line before
    // terminating makes the later checks cover both logins.
    QTRY_VERIFY((err += p.readAllStandardError(),
                 err.contains("#2 127.0.0.1") && err.contains("login refused, user ann")));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    err += p.readAllStandardError();
    // Each login's outcome at either level, the events between only at debug, and never a
    // password or a key.
    for (const char* event : {"#1 127.0.0.1:", ": login granted, user demo",
                              "#2 127.0.0.1:", ": login refused, user ann"})
        QVERIFY2(err.contains(event), event);
    for (const char* detail : {": connected", "service demo granted", "closed (quit)"})
        QVERIFY2(err.contains(detail) == details, detail);
    // No password or key from the users file may appear in the log at any level.
    for (const QByteArray& secret : kSecrets)
        QVERIFY2(!err.contains(secret), secret.constData());
}

QTEST_GUILESS_MAIN(TstHostUsers)
#include "tst_host_users.moc"
