// The reference host: its users file, the client logging in to it over real TCP (with and
// without a key), its line shell through the session cipher, and clients that misbehave.
#include "host_config.h"
#include "host_server.h"

#include "link/tcpip.h"
#include "platform/qt_socket_control.h"
#include "support/file_bytes.h"
#include "support/host_fixture.h"
#include "support/reset_globals.h"
#include "support/status_capture.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>

using namespace RefHost;

namespace {

// Users file served by every host the fixture starts: section "demo" has two users sharing the
// third-word key Key-7a, and section "plain" has one user with no key. The first usersFile row
// expects exactly "demo:Key-7a:demo,ann;plain::guest" from it.
const QByteArray kUsers = "# test users\n"
                          "service demo\n"
                          "demo demo-pass Key-7a\n"
                          "ann ann-secret Key-7a\n"
                          "service plain\n"
                          "guest guest-pass\n";
// Every password and key in kUsers. The log and stderr checks look only for these, so a new secret
// added to kUsers must also be listed here to be covered.
const QList<QByteArray> kSecrets = {"demo-pass", "Key-7a", "ann-secret", "guest-pass"};

// Bounds the tests hold the host to. One session holds its socket buffers (16 KiB in, up to
// 64 KiB plus a flood piece out) and a line of at most 4096 bytes.
constexpr qint64 kSessionBound = 160 * 1024;

// Port 0 lets the host take any free port, so tests read the real one back through port() or
// host.port().
HostSettings testSettings() {
    HostSettings s;
    s.port = 0;
    return s;
}

// The text is taken by value, so the caller's buffer stays as received. pos is the running cipher
// position and advances across calls, so chunks decrypted one after another read as one stream.
// Callers that re-decrypt a whole growing buffer reset pos to 0 on each call. An empty key returns
// the text unchanged.
QByteArray decrypt(const QByteArray& key, int32_t& pos, QByteArray text) {
    if (!key.isEmpty())
        TCPIP::cryptInPlace(key, pos, text.data(), text.size());
    return text;
}

} // namespace

// Each slot runs between init() and cleanup(). A test that needs a host starts it with
// startHost(), and the fixture stops it again in cleanup().
class TstHost : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void usersFile_data();
    void usersFile();
    void usersFileMode_data();
    void usersFileMode();
    void largeUsersFile();
    void equalSecret_data();
    void equalSecret();

    void clientLogin_data();
    void clientLogin();
    void shellThroughTheSessionCipher();
    void quitShowsFarewellThenPeerClose();
    void keyDeltaIsFreshEvenHexUnderTheUsersKey();

    void badServiceLine_data();
    void badServiceLine();
    void silentClientTimesOut_data();
    void silentClientTimesOut();
    void clientVanishesMidLogin_data();
    void clientVanishesMidLogin();
    void loginSentBeforeKeyDelta();
    void inputFloodFromClientThatDoesNotRead();
    void floodCommandToClientThatDoesNotRead();
    void connectionCap();
    void idleShellTimesOut();

    void binaryRefusesReadableUsersFile();
    void binaryHelp();
    void binaryServesLogins();

private:
    HostServer& startHost(HostSettings s = testSettings()) { return m_fixture.start(s); }
    QByteArray port() const { return QByteArray::number(m_fixture.host()->port()); }
    bool clientLogin(const QByteArray& user, const QByteArray& pass, const QByteArray& key,
                     const QByteArray& service, QByteArray& msg);
    // What the client's terminal takes in on one poll: only while connected, decrypted.
    QByteArray poll();
    void type(const QByteArray& keys);
    bool screenHas(const QByteArray& text);
    // A raw client logged in on the plain service, for tests that need to misbehave after login.
    std::unique_ptr<QTcpSocket> rawPlainLogin();
    void checkLogHasNoSecrets();

    // Built from kUsers, so every host started here serves the demo and plain services.
    HostFixture m_fixture{kUsers};
    // The client-side socket the TCPIP functions use. It is recreated in each init() and detached
    // in cleanup().
    std::unique_ptr<Platform::QtSocketControl> m_sock;
    // Counts onClose callbacks, so a test can tell when the client saw the host close the
    // connection.
    int m_peerCloses = 0;
    // Decrypted text gathered over many polls; tests clear it so that later checks see only the
    // output of the next command.
    QByteArray m_screen;
};

void TstHost::init() {
    // Shared state is reset before the new socket is attached, so a test does not inherit anything
    // from how the previous one ended.
    resetGlobals();
    m_fixture.clearLog();
    m_screen.clear();
    m_peerCloses = 0;
    m_sock = std::make_unique<Platform::QtSocketControl>();
    // Socket errors go to the TCPIP layer as the terminal's would, while a close is only counted.
    m_sock->onError = [](int16_t n, const QByteArray& d) { TCPIP::noteSockError(n, d); };
    m_sock->onClose = [this] { ++m_peerCloses; };
    // From here on, clientLogin, poll and type all work through this socket.
    TCPIP::attachSocket(m_sock.get());
}

void TstHost::cleanup() {
    // The connection is closed and the socket detached before m_sock is destroyed, so TCPIP is
    // never left holding a deleted socket.
    TCPIP::tcpClose();
    TCPIP::attachSocket(nullptr);
    m_sock.reset();
    // Only tests that started a host have a log to check. init() cleared it, so only this test's
    // lines are examined.
    if (m_fixture.host())
        checkLogHasNoSecrets();
    m_fixture.stop();
}

bool TstHost::clientLogin(const QByteArray& user, const QByteArray& pass, const QByteArray& key,
                          const QByteArray& service, QByteArray& msg) {
    // Always connects to loopback at the fixture host's port.
    return TCPIP::tcpConnect(user, pass, "127.0.0.1", port(), key, service, true, msg);
}

QByteArray TstHost::poll() {
    // Returns nothing unless the socket is connected and has bytes waiting. That makes it cheap to
    // call over and over from QTRY macros, and a close that comes before the data means that data
    // is never read.
    if (m_sock->State() != Platform::SocketControl::sckConnected || m_sock->BytesReceived() <= 0)
        return {};
    return TCPIP::cryptRcv(TCPIP::sockGet());
}

void TstHost::type(const QByteArray& keys) {
    // Each key goes out as its own encrypted one-byte send, as keystrokes would, so the host must
    // put lines together from separate pieces.
    for (const char c : keys)
        TCPIP::sockSend(TCPIP::cryptXmit(QByteArray(1, c)));
}

bool TstHost::screenHas(const QByteArray& text) {
    // Appending before the search lets text that arrived split across several polls still match.
    m_screen += poll();
    return m_screen.contains(text);
}

// Every log line is checked against every secret. On failure the offending line is printed.
void TstHost::checkLogHasNoSecrets() {
    const QList<QByteArray> lines = m_fixture.lines();
    for (const QByteArray& line : lines)
        for (const QByteArray& secret : kSecrets)
            QVERIFY2(!line.contains(secret), line.constData());
}

std::unique_ptr<QTcpSocket> TstHost::rawPlainLogin() {
    // A bare socket with no cipher works here only because the plain service has no key, so
    // everything travels in clear.
    auto c = std::make_unique<QTcpSocket>();
    c->connectToHost(QHostAddress::LocalHost, m_fixture.host()->port());
    QByteArray got;
    const auto until = [&](const QByteArray& text) {
        // got keeps everything received so far. Each check searches the whole of it, not just the
        // newest bytes, and gives up after 5 seconds.
        return QTest::qWaitFor([&] { return (got += c->readAll()).contains(text); }, 5000);
    };
    // The user and password lines are sent only after the service reply, because the host answers
    // the service request first.
    c->write("service plain\r");
    if (!until("SUCCESS Service ready\r"))
        return nullptr;
    c->write("user guest\rpass guest-pass\r");
    // Waiting for the prompt as well as the login reply means the caller starts with the shell
    // ready. A timeout returns nullptr, which callers check with QVERIFY(c).
    if (!until("SUCCESS Logged in\r") || !until("> "))
        return nullptr;
    return c;
}

// ---- Users file ---------------------------------------------------------------------------

void TstHost::usersFile_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<QList<QByteArray>>("cliServices");
    QTest::addColumn<QString>("services"); // "name:key:user,user;..." or the error's key words

    QTest::newRow("sections give each service its users and its key policy")
        << kUsers << QList<QByteArray>{} << "demo:Key-7a:demo,ann;plain::guest";
    // Users above the first service line are added to each command-line service, in the order
    // given, ahead of the file's own sections.
    QTest::newRow("users above the first service line join every command-line service")
        << QByteArray("amy pw1\nservice own\nbo pw2 k\n") << QList<QByteArray>{"a", "b"}
        << "a::amy;b::amy;own:k:bo";
    QTest::newRow("comments, blank lines, tabs and CRLF line ends are taken as meant")
        << QByteArray("# c\r\n\r\nservice s\r\n\tu1 \t p1\r\n  # u2 p2\r\n") << QList<QByteArray>{}
        << "s::u1";
    QTest::newRow("a service whose users have different keys is refused")
        << QByteArray("service s\nu1 p1 k1\nu2 p2 k2\n") << QList<QByteArray>{} << "error:same key";
    QTest::newRow("a service mixing users with and without a key is refused")
        << QByteArray("service s\nu1 p1 k1\nu2 p2\n") << QList<QByteArray>{} << "error:same key";
    // The same kind of text as the row above: with no command-line services, a user above any
    // service line has nowhere to go.
    QTest::newRow("a user above any service without --service is refused")
        << QByteArray("u1 p1\nservice s\nu2 p2\n") << QList<QByteArray>{} << "error:line 1";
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

void TstHost::usersFile() {
    QFETCH(QByteArray, text);
    QFETCH(QList<QByteArray>, cliServices);
    QFETCH(QString, services);
    HostDirectory dir;
    QString error;
    // parseUsers fills dir and reports through its return value. On failure, error holds the
    // message.
    const bool ok = parseUsers(text, cliServices, dir, error);
    if (services.startsWith(QLatin1String("error:"))) {
        QVERIFY(!ok);
        // mid(6) drops the "error:" prefix, leaving the key words the message must contain.
        QVERIFY2(error.contains(services.mid(6)), qPrintable(error));
        // A refusal must not echo any password or key from the text, not even from the line that
        // caused it.
        for (const char* secret : {"Secret-1", "Key-1", "k1", "k2", "p1", "p2"})
            QVERIFY2(!error.contains(QLatin1String(secret)), qPrintable(error));
        return;
    }
    QVERIFY2(ok, qPrintable(error));
    QStringList got;
    // The directory is rebuilt as "name:key:user,user" in its own order, so the order of services
    // and of users is part of what is compared.
    for (const HostService& s : dir.services) {
        QStringList users;
        for (const HostUser& u : s.users)
            users << QString::fromLatin1(u.name);
        got << QString::fromLatin1(s.name) + ':' + QString::fromLatin1(s.key) + ':' +
                   users.join(',');
    }
    QCOMPARE(got.join(';'), services);
}

void TstHost::usersFileMode_data() {
    QTest::addColumn<int>("mode");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("readable and writable by the owner only is accepted") << 0600 << true;
    QTest::newRow("readable by the owner only is accepted") << 0400 << true;
    QTest::newRow("readable by the group is refused") << 0640 << false;
    QTest::newRow("readable by others is refused") << 0604 << false;
    QTest::newRow("readable by everyone is refused") << 0644 << false;
    QTest::newRow("writable by the group is refused") << 0620 << false;
    QTest::newRow("writable by others is refused") << 0602 << false;
    // 0420 shows that the group write bit alone is refused, even without group read.
    QTest::newRow("writable but not readable by the group is refused") << 0420 << false;
    QTest::newRow("readable and writable by everyone is refused") << 0666 << false;
}

void TstHost::usersFileMode() {
    QFETCH(int, mode);
    QFETCH(bool, accepted);
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("users.txt"));
    QVERIFY(TestFiles::writeWithPermissions(path, kUsers, QFile::ReadOwner | QFile::WriteOwner));
    // The file is written as owner read/write first, then set to the exact mode under test.
    QVERIFY(::chmod(QFile::encodeName(path).constData(), mode_t(mode)) == 0);
    HostDirectory dir;
    QString error;
    QCOMPARE(loadUsersFile(path, {}, dir, error), accepted);
    if (!accepted) {
        QVERIFY2(error.contains(QLatin1String("chmod 600")), qPrintable(error));
        // Any group or other write bit selects the "can be changed by" wording; read bits alone
        // select "is readable by". For example, 0640 & 022 is 0, so readable; 0620 & 022 is 020,
        // so changed; 0666 also gives changed.
        QVERIFY2(
            error.contains(QLatin1String((mode & 022) ? "can be changed by" : "is readable by")),
            qPrintable(error));
        QVERIFY(!error.contains(QLatin1String("demo-pass")));
        // A refused file loads nothing into dir.
        QVERIFY(dir.services.isEmpty());
    }
}

void TstHost::largeUsersFile() {
    // 40,000 users in two services: loads (within the test's time limit), keeps them all, and
    // still finds a name given twice, however far apart.
    constexpr int kCount = 40000;
    QByteArray text = "service big\n";
    for (int i = 0; i < kCount; ++i)
        text += "user" + QByteArray::number(i) + " pw" + QByteArray::number(i) + '\n';
    // user0 appears again, but in a different service, which is allowed.
    text += "service other\nuser0 pw\n";
    HostDirectory dir;
    QString error;
    QVERIFY2(parseUsers(text, {}, dir, error), qPrintable(error));
    QCOMPARE(dir.services.size(), 2);
    QCOMPARE(dir.services[0].users.size(), kCount);
    QVERIFY(dir.services[0].findUser("user39999"));
    QCOMPARE(dir.services[1].users.size(), 1);

    // A second "service big" section is appended, and user17 appears in it again. The parse must
    // catch the repeat across the two sections, tens of thousands of lines apart.
    text += "service big\nuser17 again\n";
    QVERIFY(!parseUsers(text, {}, dir, error));
    QVERIFY2(
        error.contains(
            QStringLiteral("line %1: user user17 appears twice in service big").arg(kCount + 5)),
        qPrintable(error));
}

void TstHost::equalSecret_data() {
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("equal");
    QTest::newRow("the same text is equal") << QByteArray("s3cret") << QByteArray("s3cret") << true;
    QTest::newRow("a differing last byte is unequal")
        << QByteArray("s3cret") << QByteArray("s3creT") << false;
    QTest::newRow("a prefix is unequal") << QByteArray("s3cret") << QByteArray("s3cre") << false;
    QTest::newRow("trailing NUL bytes are not ignored")
        << QByteArray("ab") << QByteArray("ab\0", 3) << false;
    // A null QByteArray and an empty one count as equal.
    QTest::newRow("two empty texts are equal") << QByteArray() << QByteArray("") << true;
}

void TstHost::equalSecret() {
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, equal);
    QCOMPARE(RefHost::equalSecret(a, b), equal);
    // Both argument orders are checked, so the prefix and trailing-NUL rows are tested from each
    // side.
    QCOMPARE(RefHost::equalSecret(b, a), equal);
}

// ---- The client against the host ----------------------------------------------------------

void TstHost::clientLogin_data() {
    QTest::addColumn<QByteArray>("user");
    QTest::addColumn<QByteArray>("pass");
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("service");
    QTest::addColumn<bool>("granted");
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<bool>("encrypted"); // the client reported "Encryption is enabled."

    QTest::newRow("a user with a key logs in with encryption on")
        << QByteArray("demo") << QByteArray("demo-pass") << QByteArray("Key-7a")
        << QByteArray("demo") << true << QByteArray("SUCCESS Logged in") << true;
    QTest::newRow("a second user sharing the service key logs in too")
        << QByteArray("ann") << QByteArray("ann-secret") << QByteArray("Key-7a")
        << QByteArray("demo") << true << QByteArray("SUCCESS Logged in") << true;
    QTest::newRow("a user without a key logs in in clear")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray() << QByteArray("plain")
        << true << QByteArray("SUCCESS Logged in") << false;
    QTest::newRow("a wrong password is refused")
        << QByteArray("guest") << QByteArray("guest-pas") << QByteArray() << QByteArray("plain")
        << false << QByteArray("FAIL Login incorrect") << false;
    QTest::newRow("an unknown user is refused in the same words")
        << QByteArray("nobody") << QByteArray("guest-pass") << QByteArray() << QByteArray("plain")
        << false << QByteArray("FAIL Login incorrect") << false;
    QTest::newRow("a wrong password under encryption is refused")
        << QByteArray("demo") << QByteArray("ann-secret") << QByteArray("Key-7a")
        << QByteArray("demo") << false << QByteArray("FAIL Login incorrect") << true;
    // A user who exists only in another service gets the same words as a wrong password.
    QTest::newRow("a user of another service is refused")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray("Key-7a")
        << QByteArray("demo") << false << QByteArray("FAIL Login incorrect") << true;
    QTest::newRow("an unknown service is refused")
        << QByteArray("guest") << QByteArray("guest-pass") << QByteArray() << QByteArray("games")
        << false << QByteArray("FAIL Unknown service") << false;
    // With the wrong key the client cannot read the key delta. It fails with a message starting
    // "Unexpected Response: " and never reports encryption as enabled.
    QTest::newRow("a key other than the user's cannot read the key delta")
        << QByteArray("demo") << QByteArray("demo-pass") << QByteArray("Key-7b")
        << QByteArray("demo") << false << QByteArray("Unexpected Response: ") << false;
}

void TstHost::clientLogin() {
    QFETCH(QByteArray, user);
    QFETCH(QByteArray, pass);
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, service);
    QFETCH(bool, granted);
    QFETCH(QByteArray, message);
    QFETCH(bool, encrypted);
    HostServer& host = startHost();
    // Gathers the client's status lines during the login, for the encryption check below.
    StatusCapture status;

    QByteArray msg;
    QCOMPARE(clientLogin(user, pass, key, service, msg), granted);
    // Only the prefix is fixed; the message may go on, as the "Unexpected Response: " row shows.
    QVERIFY2(msg.startsWith(message), msg.constData());
    QCOMPARE(status.lines.contains("Encryption is enabled."), encrypted);
    if (!granted) {
        // After a refusal the host must end the session and release every buffered byte. QTRY
        // waits for the close to be handled.
        QTRY_COMPARE(host.sessionCount(), 0);
        QCOMPARE(host.bufferedBytes(), 0);
        return;
    }
    // Logged in: the greeting and a command come through the session cipher both ways.
    QTRY_VERIFY(screenHas("Type help for the commands.\r\n> "));
    type("help\r");
    QTRY_VERIFY(screenHas("flood N"));
    // The typed command is echoed before the command list.
    QVERIFY(m_screen.contains("help\r\nCommands:\r\n"));
    QCOMPARE(host.sessionCount(), 1);
    // The last host log line names the user who was granted.
    QVERIFY(m_fixture.lastLine().contains("login granted, user " + user));
}

void TstHost::shellThroughTheSessionCipher() {
    startHost();
    QByteArray msg;
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    QTRY_VERIFY(screenHas("> "));
    // Cleared after the prompt, so the checks below begin at the echo of the next keys.
    m_screen.clear();

    // Backspace (sent as 127, as the terminal does) takes back the last character; the echo
    // rubs it out on the pane.
    type(QByteArray("tim\x7f"
                    "me\r"));
    QTRY_VERIFY(screenHas("\r\n> "));
    // The echo is "tim", then "\b \b" to rub out the m, then "me" and CR LF: 10 bytes in all. So
    // the command's output starts at offset 10, where a date and time are expected.
    QVERIFY2(m_screen.startsWith("tim\b \bme\r\n"), m_screen.constData());
    QVERIFY2(QRegularExpression(QStringLiteral("^\\d{4}-\\d\\d-\\d\\d \\d\\d:\\d\\d:\\d\\d"))
                 .match(QString::fromLatin1(m_screen.mid(10)))
                 .hasMatch(),
             m_screen.constData());

    // flood N: exactly N bytes of 80-column lines, then a line end and the prompt.
    m_screen.clear();
    // flood 1000 is checked below as 12 lines of 80 bytes (78 text bytes plus CR LF), which is
    // 960, and then 40 bytes without a line end.
    type("flood 1000\r");
    QTRY_VERIFY(screenHas("\r\n> "));
    const QByteArray head = "flood 1000\r\n";
    QVERIFY(m_screen.startsWith(head));
    const QByteArray text = m_screen.mid(head.size(), 1000);
    // 12 bytes of echo, 1000 of flood and 4 of "\r\n> " make 1016.
    QCOMPARE(m_screen.size(), head.size() + 1000 + 4);
    const QList<QByteArray> lines = text.split('\n');
    QCOMPARE(lines.size(), 13); // 12 full lines and 40 bytes
    for (qsizetype i = 0; i < 12; ++i) {
        QCOMPARE(lines[i].size(), 79);
        QVERIFY(lines[i].endsWith('\r'));
    }
    QCOMPARE(lines[12].size(), 40);

    // Bounds and unknown words are answered, not obeyed.
    m_screen.clear();
    // The first number is above the limit named in the usage line, so only the usage line comes
    // back. Both replies end in a prompt and the session stays usable.
    type("flood 999999999999\rfrobnicate\r");
    QTRY_VERIFY(screenHas("Unknown command: frobnicate. Type help for the commands.\r\n> "));
    QVERIFY(m_screen.contains("Usage: flood N, with N from 1 to 67108864\r\n> "));

    // A line can be edited back to nothing; a backspace on nothing echoes nothing.
    m_screen.clear();
    // The first DEL erases the x and echoes "\b \b". The second finds an empty line and echoes
    // nothing. The empty line then gives only a line end and the prompt.
    type(QByteArray("x\x7f\x7f\r"));
    QTRY_VERIFY(screenHas("\r\n> "));
    QCOMPARE(m_screen, QByteArray("x\b \b\r\n> "));
}

void TstHost::quitShowsFarewellThenPeerClose() {
    HostServer& host = startHost();
    QByteArray msg;
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    QTRY_VERIFY(screenHas("> "));
    type("quit\r");
    // Read as the terminal reads: only while the socket is connected. The farewell has to be
    // on the pane before the host's close is seen.
    QTRY_VERIFY(screenHas("Goodbye.\r\n"));
    // The farewell is already on screen while no close has been seen. The close must come after
    // it, or poll() would stop reading before the farewell.
    QCOMPARE(m_peerCloses, 0);
    QTRY_COMPARE(m_peerCloses, 1);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (quit)"));
}

void TstHost::keyDeltaIsFreshEvenHexUnderTheUsersKey() {
    startHost();
    QList<QByteArray> deltas;
    for (int i = 0; i < 2; ++i) {
        // A new bare connection each time, so the two key deltas come from separate sessions.
        QTcpSocket c;
        c.connectToHost(QHostAddress::LocalHost, m_fixture.host()->port());
        c.write("service demo\r");
        QByteArray got;
        // The comma expression appends what arrived, then tests for a full line, on every retry.
        QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
        // The reply comes alone; the key delta follows after a pause.
        QCOMPARE(got, QByteArray("SUCCESS Service ready, key delta follows\r"));
        got.clear();
        // pos starts at 0, so the delta must be the first text under the user's key. It is then
        // carried across reads, so each chunk continues the stream.
        int32_t pos = 0;
        QByteArray line;
        QTRY_VERIFY((line += decrypt("Key-7a", pos, c.readAll()), line.contains('\r')));
        // The whole line must be KEYDELTA followed by pairs of uppercase hex digits, then CR.
        QVERIFY2(QRegularExpression(QStringLiteral("^KEYDELTA([0-9A-F]{2})+\r$"))
                     .match(QString::fromLatin1(line))
                     .hasMatch(),
                 line.constData());
        deltas << line;
    }
    // Two sessions must not be given the same delta.
    QVERIFY(deltas[0] != deltas[1]);
}

// ---- Clients that misbehave ---------------------------------------------------------------

void TstHost::badServiceLine_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<QByteArray>("reply");
    // 5000 bytes with no CR is more than the 4096-byte line limit, so the refusal must come before
    // any line end.
    QTest::newRow("a line longer than the cap is refused before its end arrives")
        << QByteArray(5000, 'x') << QByteArray("FAIL Line too long\r");
    // The length is given because the text holds a NUL byte that would otherwise end it.
    QTest::newRow("binary garbage is not a service request")
        << QByteArray("\x01\xff\x00\x1b[2J\r", 8)
        << QByteArray("FAIL Expected a service request\r");
    QTest::newRow("a request in other letters is not a service request")
        << QByteArray("SERVICE demo\r") << QByteArray("FAIL Expected a service request\r");
    // The line feed is skipped, so the request is read as "service nowhere".
    QTest::newRow("a line feed in a request is passed over")
        << QByteArray("\nservice nowhere\r") << QByteArray("FAIL Unknown service\r");
    QTest::newRow("a service name with a trailing space is not that service")
        << QByteArray("service demo \r") << QByteArray("FAIL Unknown service\r");
}

void TstHost::badServiceLine() {
    QFETCH(QByteArray, sent);
    QFETCH(QByteArray, reply);
    HostServer& host = startHost();
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    QByteArray got;
    QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
    // Compared whole, so the refusal must be the only thing the host sent.
    QCOMPARE(got, reply);
    // The host closes once the client has had time to read the refusal.
    QTRY_COMPARE(c.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QCOMPARE(host.bufferedBytes(), 0);
}

void TstHost::silentClientTimesOut_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::newRow("silent from the start") << QByteArray();
    QTest::newRow("silent half way through a service request") << QByteArray("servi");
    QTest::newRow("silent after the service request") << QByteArray("service plain\r");
    QTest::newRow("silent after the user line") << QByteArray("service plain\ruser guest\r");
}

void TstHost::silentClientTimesOut() {
    QFETCH(QByteArray, sent);
    HostSettings s = testSettings();
    // A short login timeout, so each row ends quickly.
    s.loginTimeoutMs = 300;
    HostServer& host = startHost(s);
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    // The session must exist before its end is awaited, so a connection that never arrived cannot
    // pass the test.
    QTRY_COMPARE(host.sessionCount(), 1);
    QTRY_COMPARE(c.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (login timed out)"));
}

void TstHost::clientVanishesMidLogin_data() {
    QTest::addColumn<QByteArray>("sent");
    QTest::addColumn<int>(
        "linesAwaited"); // host lines read (the second decrypted) before vanishing
    QTest::newRow("gone right after connecting") << QByteArray() << 0;
    QTest::newRow("gone after the service request") << QByteArray("service demo\r") << 0;
    QTest::newRow("gone after the service reply") << QByteArray("service demo\r") << 1;
    QTest::newRow("gone after the key delta") << QByteArray("service demo\r") << 2;
    QTest::newRow("gone half way through a clear login")
        << QByteArray("service plain\ruser gue") << 1;
}

void TstHost::clientVanishesMidLogin() {
    QFETCH(QByteArray, sent);
    QFETCH(int, linesAwaited);
    HostServer& host = startHost();
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    c.write(sent);
    QTRY_COMPARE(host.sessionCount(), 1);
    QByteArray got;
    // One awaited line is the clear service reply.
    if (linesAwaited >= 1)
        QTRY_VERIFY((got += c.readAll(), got.contains('\r')));
    if (linesAwaited >= 2) {
        // Everything after the first CR is under the key.
        got = got.mid(got.indexOf('\r') + 1);
        int32_t pos = 0;
        QByteArray line;
        QTRY_VERIFY(
            (got += c.readAll(), line = decrypt("Key-7a", pos = 0, got), line.contains('\r')));
        QVERIFY(line.startsWith("KEYDELTA"));
    }
    // abort() resets the connection at once instead of closing it gracefully.
    c.abort();
    QTRY_COMPARE(host.sessionCount(), 0);
    QCOMPARE(host.bufferedBytes(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed ("));
    // The host goes on serving.
    QByteArray msg;
    // A new client can still log in after the abandoned session.
    QVERIFY2(clientLogin("guest", "guest-pass", "", "plain", msg), msg.constData());
}

void TstHost::loginSentBeforeKeyDelta() {
    // A client that does not wait for the key delta: the host still sends the delta first and
    // reads what came early under the session key, where it makes no valid login.
    HostSettings s = testSettings();
    // The login never succeeds, so this bounds how long the session lingers.
    s.loginTimeoutMs = 1000;
    HostServer& host = startHost(s);
    QTcpSocket c;
    c.connectToHost(QHostAddress::LocalHost, host.port());
    // The whole login is written at once, before any reply is read.
    c.write("service demo\ruser demo\rpass demo-pass\r");
    QByteArray got, line;
    int32_t pos = 0;
    // The clear reply up to the first CR is skipped, and the rest is decrypted from pos 0.
    QTRY_VERIFY((got += c.readAll(),
                 line = decrypt("Key-7a", pos = 0, got.mid(got.indexOf('\r') + 1)),
                 line.contains('\r')));
    QVERIFY2(line.startsWith("KEYDELTA"), line.constData());
    QTRY_COMPARE(host.sessionCount(), 0);
    // The early user and pass lines, read under the session key, must not produce a login.
    QVERIFY(!m_fixture.log().contains("login granted"));
}

void TstHost::inputFloodFromClientThatDoesNotRead() {
    HostServer& host = startHost();
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    // Small socket buffers on this side; every line the client sends brings back more text than
    // it holds (echo, then an unknown-command answer), and the client reads none of it.
    c->setReadBufferSize(1024);
    c->setSocketOption(QAbstractSocket::ReceiveBufferSizeSocketOption, 4096);
    QByteArray line(60, 'x');
    line += '\r';
    // 16 MiB of 61-byte lines: 16777216 / 61 is 275036 whole lines.
    c->write(line.repeated(16 * 1024 * 1024 / line.size()));

    // Wait until the exchange has stalled: the client's own buffer is full and the host holds
    // still. The host's buffers stay bounded all the while.
    qint64 most = 0, last = -1;
    int still = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const qint64 now = host.bufferedBytes();
                                 most = qMax(most, now);
                                 still = now == last ? still + 1 : 0;
                                 last = now;
                                 // Stalled means the client's buffer is full, the client still has
                                 // bytes it could not send, and the host count held still for five
                                 // polls in a row.
                                 return c->bytesAvailable() == 1024 && c->bytesToWrite() > 0 &&
                                        still >= 5;
                             }()),
                             20000);
    QVERIFY2(most <= kSessionBound, QByteArray::number(most).constData());

    // Others are served meanwhile.
    QByteArray msg;
    // A second client logs in while the first is stalled, then tcpClose ends it.
    QVERIFY2(clientLogin("demo", "demo-pass", "Key-7a", "demo", msg), msg.constData());
    TCPIP::tcpClose();

    c->abort();
    QTRY_COMPARE(host.sessionCount(), 0);
    // Aborting the stalled client must free everything the host had buffered for it.
    QCOMPARE(host.bufferedBytes(), 0);
}

void TstHost::floodCommandToClientThatDoesNotRead() {
    HostServer& host = startHost();
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    c->setReadBufferSize(1024);
    // The largest flood the usage line allows.
    c->write("flood 67108864\r");
    qint64 most = 0, last = -1;
    int still = 0;
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const qint64 now = host.bufferedBytes();
                                 most = qMax(most, now);
                                 still = now == last ? still + 1 : 0;
                                 last = now;
                                 // The command is short, so unlike the input flood there are no
                                 // unsent bytes to wait for.
                                 return c->bytesAvailable() == 1024 && still >= 5;
                             }()),
                             20000);
    QVERIFY2(most <= kSessionBound, QByteArray::number(most).constData());
    QVERIFY(m_fixture.log().contains("flood of 67108864 bytes"));

    // Reading again lets the flood run to its end: all of it, then the prompt.
    qint64 received = 0;
    QByteArray tail;
    // A read buffer size of 0 lifts the limit, so the host can send again.
    c->setReadBufferSize(0);
    QTRY_VERIFY_WITH_TIMEOUT(([&] {
                                 const QByteArray got = c->readAll();
                                 received += got.size();
                                 // Only the last 8 bytes are kept, enough to find the prompt
                                 // across read boundaries without holding the whole flood.
                                 tail = (tail + got).right(8);
                                 return tail.endsWith("\r\n> ");
                             }()),
                             60000);
    const qint64 echo = QByteArray("flood 67108864\r\n").size();
    // 16 bytes of echo, then 67108864 flood bytes, then 4 for "\r\n> ".
    QCOMPARE(received, echo + 67108864 + 4);
    c->abort();
    QTRY_COMPARE(host.sessionCount(), 0);
}

void TstHost::connectionCap() {
    HostSettings s = testSettings();
    s.maxClients = 2;
    HostServer& host = startHost(s);
    QTcpSocket a, b, third;
    a.connectToHost(QHostAddress::LocalHost, host.port());
    b.connectToHost(QHostAddress::LocalHost, host.port());
    // Both allowed sessions must exist before the third connects, so the third is the one over the
    // limit.
    QTRY_COMPARE(host.sessionCount(), 2);
    third.connectToHost(QHostAddress::LocalHost, host.port());
    QByteArray got;
    QTRY_VERIFY((got += third.readAll(), got.contains('\r')));
    QCOMPARE(got, QByteArray("FAIL Too many connections\r"));
    QTRY_COMPARE(third.state(), QAbstractSocket::UnconnectedState);
    // The refused connection never counted as a session.
    QCOMPARE(host.sessionCount(), 2);
    QVERIFY(m_fixture.lastLine().contains("refused, 2 clients already connected"));

    // Once one client leaves, there is room again and a full login succeeds.
    a.abort();
    QTRY_COMPARE(host.sessionCount(), 1);
    QByteArray msg;
    QVERIFY2(clientLogin("guest", "guest-pass", "", "plain", msg), msg.constData());
}

void TstHost::idleShellTimesOut() {
    HostSettings s = testSettings();
    // rawPlainLogin stops at the prompt and nothing more is sent, so after 300 ms the shell counts
    // as idle.
    s.idleTimeoutMs = 300;
    HostServer& host = startHost(s);
    std::unique_ptr<QTcpSocket> c = rawPlainLogin();
    QVERIFY(c);
    QByteArray got;
    QTRY_VERIFY((got += c->readAll(), got.contains("Idle too long, closing.\r\n")));
    QTRY_COMPARE(c->state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(host.sessionCount(), 0);
    QVERIFY(m_fixture.lastLine().contains("closed (idle timeout)"));
}

// ---- The program --------------------------------------------------------------------------

void TstHost::binaryRefusesReadableUsersFile() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("users.txt"));
    QVERIFY(TestFiles::writeWithPermissions(
        path, kUsers, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadGroup | QFile::ReadOther));
    QProcess p;
    p.start(QStringLiteral(QUILLON_HOST_BIN),
            {QStringLiteral("--users"), path, QStringLiteral("--port"), QStringLiteral("0")});
    QVERIFY(p.waitForFinished(10000));
    // Exit code 1 with the reason on stderr, and the check below ensures no secret appears there.
    QCOMPARE(p.exitCode(), 1);
    const QByteArray err = p.readAllStandardError();
    QVERIFY2(err.contains("readable by other users (mode 0644)") && err.contains("chmod 600"),
             err.constData());
    for (const QByteArray& secret : kSecrets)
        QVERIFY(!err.contains(secret));
}

void TstHost::binaryHelp() {
    QProcess p;
    p.start(QStringLiteral(QUILLON_HOST_BIN), {QStringLiteral("--help")});
    QVERIFY(p.waitForFinished(10000));
    QCOMPARE(p.exitCode(), 0);
    const QByteArray out = p.readAllStandardOutput();
    // The help text must mention each option and the value 2323.
    for (const char* word :
         {"--users", "--address", "--port", "2323", "--service", "--login-timeout",
          "--service-timeout", "--max-per-address", "--login-delay-max"})
        QVERIFY2(out.contains(word), word);
}

void TstHost::binaryServesLogins() {
    QTemporaryDir tmp;
    const QString path = tmp.filePath(QStringLiteral("users.txt"));
    QVERIFY(TestFiles::writeWithPermissions(path, kUsers, QFile::ReadOwner | QFile::WriteOwner));
    QProcess p;
    p.start(QStringLiteral(QUILLON_HOST_BIN),
            {QStringLiteral("--users"), path, QStringLiteral("--port"), QStringLiteral("0")});
    QByteArray err;
    // Returns 0 if the program never reported a listening port, leaving its output in err for the
    // failure message.
    const quint16 port = waitUntilListening(p, err);
    QVERIFY2(port != 0, err.constData());
    const QByteArray hostPort = QByteArray::number(port);

    QByteArray msg;
    QVERIFY2(
        TCPIP::tcpConnect("demo", "demo-pass", "127.0.0.1", hostPort, "Key-7a", "demo", false, msg),
        msg.constData());
    QTRY_VERIFY(screenHas("> "));
    type("quit\r");
    // After quit the host closes, which is seen through onClose.
    QTRY_COMPARE(m_peerCloses, 1);
    QVERIFY(
        !TCPIP::tcpConnect("ann", "wrong", "127.0.0.1", hostPort, "Key-7a", "demo", false, msg));
    QCOMPARE(msg, QByteArray("FAIL Login incorrect"));

    // stderr is read until the second connection's refusal is logged, so the events checked below
    // are all present before the program is stopped.
    QTRY_VERIFY((err += p.readAllStandardError(),
                 err.contains("#2 127.0.0.1") && err.contains("closed (login refused)")));
    p.terminate();
    QVERIFY(p.waitForFinished(10000));
    // Output written between the last read and exit is gathered too, so the checks see the whole
    // log.
    err += p.readAllStandardError();
    // One line per event, and never a password or a key.
    for (const char* event :
         {"#1 127.0.0.1:", ": connected", "service demo granted, key delta",
          "login granted, user demo", "closed (quit)", "closed (login refused)"})
        QVERIFY2(err.contains(event), event);
    for (const QByteArray& secret : kSecrets)
        QVERIFY2(!err.contains(secret), secret.constData());
}

QTEST_GUILESS_MAIN(TstHost)
#include "tst_host.moc"
