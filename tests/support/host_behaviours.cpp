/*
 * Builds a fixed table of scripted host behaviours for data-driven tests. Each row holds the
 * script a ScriptedHost plays, the key the client is given, the messages expected and the failure
 * code, from which the connect exit code and failure name are derived. The row lambda in build()
 * appends a row and returns a reference to it, so the caller can set flags such as loginSent,
 * waitsOut, hostCloses, listens or cuttable. hostBehaviours() builds the table once, and
 * addHostBehaviourRows() hands QtTest one row per entry carrying only its index.
 */
#include "support/host_behaviours.h"

#include <QtTest>

namespace {

// Between a reply line and the host's next line, so that they never arrive in one read.
constexpr uint32_t kLineGapMs = 500;
// The key given to the client in keyed rows and the key the scripts encrypt with.
const QByteArray kKey = "abcde";
const QByteArray kDerived = "AaBbCcAdBe"; // kKey under the delta 41 42 43, worked out by hand

// Result codes of the C interface and exit codes of quillon-cli connect, written out here so
// that the tests do not take them from the code under test.
enum Code { None = 0, ConnectError = 2, ReplyTimeout = 4, Dropped = 5, Refused = 6, Unexpected = 7 };
// ConnectError exits with 3, not its code 2; the other failures exit with their own numbers, and
// None or any unknown code gives 0.
int connectExitFor(int code) {
    switch (code) {
    case ConnectError:
        return 3;
    case ReplyTimeout:
        return 4;
    case Dropped:
        return 5;
    case Refused:
        return 6;
    case Unexpected:
        return 7;
    default:
        return 0;
    }
}
QByteArray nameFor(int code) {
    switch (code) {
    case ConnectError:
        return "connect-error";
    case ReplyTimeout:
        return "reply-timeout";
    case Dropped:
        return "dropped";
    case Refused:
        return "refused";
    case Unexpected:
        return "unexpected";
    default:
        return "";
    }
}

// One client line is awaited, then the reply is sent as given, so any bytes can be tried as the
// service reply.
HostScript serviceReply(const QByteArray& reply) {
    return [reply](ScriptedHost& h) { h.expectLines(1).send(reply); };
}
HostScript loginReply(const QByteArray& reply) {
    // The service is granted in clear, then the login reply is sent after expectLines(3).
    return [reply](ScriptedHost& h) {
        h.expectLines(1).send("SUCCESS svc\r").expectLines(3).send(reply);
    };
}
// The service granted, the key delta under hostKey, then the login reply under the session
// key that follows from kKey.
HostScript keyed(const QByteArray& hostKey, const QByteArray& reply) {
    return [hostKey, reply](ScriptedHost& h) {
        // The pause keeps the clear grant and the encrypted delta out of one read; the delta goes
        // under hostKey and the reply under kDerived, which fits the client only when hostKey is
        // kKey.
        h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(hostKey);
        h.sendEncrypted("KEYDELTA 414243\r").useKey(kDerived).expectLines(3).sendEncrypted(reply);
    };
}
HostScript deltaReply(const QByteArray& line) {
    return [line](ScriptedHost& h) {
        // A line sent under kKey where the key delta belongs, to test how the client judges it.
        h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).useKey(kKey).sendEncrypted(line);
    };
}

// What the client reads when the host sends the key delta under another key.
QByteArray deltaUnderAnotherKey() {
    // The delta is encrypted under "zyxwv" from key position 0 as a host would send it, then
    // passed through hostCrypt under kKey from position 0 to get the client's view; the text is
    // cut at its first CR, or kept whole without one.
    int hostPos = 0;
    const QByteArray wire = hostCrypt("zyxwv", hostPos, "KEYDELTA 414243\r");
    int ourPos = 0;
    const QByteArray seen = hostCrypt(kKey, ourPos, wire);
    const qsizetype cr = seen.indexOf('\r');
    return cr < 0 ? seen : seen.left(cr);
}

QList<HostBehaviour> build() {
    QList<HostBehaviour> t;
    // The returned reference must be used before the next append, since appending can move the
    // list's elements.
    const auto row = [&t](QByteArray name, QByteArray key, HostScript script,
                          QList<QByteArray> messages, int failure) -> HostBehaviour& {
        HostBehaviour b;
        b.name = std::move(name);
        b.key = std::move(key);
        b.script = std::move(script);
        b.messages = std::move(messages);
        b.failure = failure;
        b.connectExit = connectExitFor(failure);
        b.failureName = nameFor(failure);
        t.append(b);
        return t.last();
    };
    // none is the empty key of clear rows; the three texts are messages shared by several rows.
    const QByteArray none, timedOut = "Login Timed Out.",
                           dropped = "Host dropped the connection.",
                           encrypted = "Encryption is enabled.";

    // ---- Logged in ----
    row("clear login", none, loginReply("SUCCESS in\r"), {"SUCCESS svc", "SUCCESS in"}, None)
        .loginSent = true;
    row("keyed login", kKey, keyed(kKey, "SUCCESS in\r"),
        {"SUCCESS svc", encrypted, "SUCCESS in"}, None)
        .loginSent = true;
    row("success in lower case and SUCCESSFUL are grants", none,
        [](ScriptedHost& h) { h.expectLines(1).send("success\r").expectLines(3).send("SUCCESSFUL\r"); },
        {"success", "SUCCESSFUL"}, None)
        .loginSent = true;
    // The LF that follows each CR arrives in the same read and is discarded with it, so no message
    // holds an LF.
    row("CR LF line ends lose the LF with the rest of the read", none,
        [](ScriptedHost& h) { h.expectLines(1).send("SUCCESS\r\n").expectLines(3).send("SUCCESS x\r\n"); },
        {"SUCCESS", "SUCCESS x"}, None)
        .loginSent = true;
    row("replies in pieces are awaited until their CR", none,
        [](ScriptedHost& h) {
            // Each pause, at most three seconds, is shorter than the six-second wait a later row
            // shows is still in time.
            h.expectLines(1).send("SUC").delay(1500).send("CESS s").delay(1500);
            h.send("vc\r").expectLines(3).send("SUCCESS").delay(3000).send(" in\r");
        },
        {"SUCCESS svc", "SUCCESS in"}, None)
        .loginSent = true;
    {
        HostBehaviour& b = row("a reply after six seconds is still in time", none,
                               [](ScriptedHost& h) {
                                   h.expectLines(1).delay(6000).send("SUCCESS late\r");
                                   h.expectLines(3).send("SUCCESS\r");
                               },
                               {"SUCCESS late", "SUCCESS"}, None);
        b.loginSent = true;
        b.waitsOut = true;
    }

    // ---- The connection ----
    row("nothing listens", none, {}, {"Connection refused"}, ConnectError).listens = false;

    // ---- The service reply ----
    row("the service refused with FAIL", none, serviceReply("FAIL Unknown service\r"),
        {"FAIL Unknown service"}, Refused);
    row("Failed is a refusal shown in its own case", none, serviceReply("Failed\r"), {"Failed"},
        Refused);
    row("OK is unexpected", none, serviceReply("OK\r"), {"Unexpected Response: OK"}, Unexpected);
    // An empty line leaves nothing after the prefix, giving "Unexpected Response: " as the whole
    // message.
    row("an empty line is unexpected", none, serviceReply("\r"), {"Unexpected Response: "},
        Unexpected);
    // The space is kept, so the message shows two spaces after the colon.
    row("a leading space is not trimmed", none, serviceReply(" SUCCESS\r"),
        {"Unexpected Response:  SUCCESS"}, Unexpected);
    row("a leading LF is not trimmed", none, serviceReply("\nSUCCESS\r"),
        {"Unexpected Response: \nSUCCESS"}, Unexpected);
    row("a host that never answers", none, [](ScriptedHost& h) { h.expectLines(1); }, {timedOut},
        ReplyTimeout)
        .waitsOut = true;
    // With six seconds accepted and eight rejected, the reply limit lies between them.
    row("a service reply after eight seconds is too late", none,
        [](ScriptedHost& h) { h.expectLines(1).delay(8000).send("SUCCESS\r"); }, {timedOut},
        ReplyTimeout)
        .waitsOut = true;
    // Without its CR the line never completes, so the wait ends in the timeout, not in a
    // judgement.
    row("a service reply without CR", none, serviceReply("SUCCESS but no end"), {timedOut},
        ReplyTimeout)
        .waitsOut = true;
    // Closing in mid-line yields Dropped, and the partial "SUCC" appears in no message.
    row("a host that closes after half a service reply", none,
        [](ScriptedHost& h) { h.expectLines(1).send("SUCC").delay(kLineGapMs).closeConnection(); },
        {dropped}, Dropped)
        .hostCloses = true;
    row("a host that closes instead of replying", none,
        [](ScriptedHost& h) { h.expectLines(1).delay(kLineGapMs).closeConnection(); }, {dropped},
        Dropped)
        .hostCloses = true;

    // ---- The key delta ----
    row("a host that closes instead of sending the key delta", kKey,
        [](ScriptedHost& h) {
            // The close after the grant shows "Timeout waiting for KeyDelta." yet the failure is
            // Dropped.
            h.expectLines(1).send("SUCCESS svc\r").delay(kLineGapMs).closeConnection();
        },
        {"SUCCESS svc", "Timeout waiting for KeyDelta."}, Dropped)
        .hostCloses = true;
    // Only the grant arrives; the client reports an empty unexpected response, with ReplyTimeout
    // as the failure.
    row("no key delta at all", kKey, serviceReply("SUCCESS svc\r"),
        {"SUCCESS svc", "Unexpected Response: "}, ReplyTimeout)
        .waitsOut = true;
    {
        HostBehaviour& b = row("the key delta in the same read as the service reply is lost",
                               kKey,
                               [](ScriptedHost& h) {
                                   // pos starts at 0, so the delta is encrypted from the start of
                                   // the key, and it rides in the same send as the clear grant.
                                   int pos = 0;
                                   h.expectLines(1).send("SUCCESS svc\r" +
                                                         hostCrypt(kKey, pos, "KEYDELTA 41\r"));
                               },
                               {"SUCCESS svc", "Unexpected Response: "}, ReplyTimeout);
        b.waitsOut = true;
        b.cuttable = false;
    }
    // A line under the right key that is not a delta is shown decrypted after the prefix.
    row("a line that is not a key delta", kKey, deltaReply("HELLO 41\r"),
        {"SUCCESS svc", "Unexpected Response: HELLO 41"}, Unexpected);
    row("a key delta prefix cut short", kKey, deltaReply("KEYDELT\r"),
        {"SUCCESS svc", "Unexpected Response: KEYDELT"}, Unexpected);
    // The host encrypts with "zyxwv" while the client holds kKey, so the expected text is computed
    // by deltaUnderAnotherKey rather than written out.
    row("a key other than the host's turns the delta into junk", kKey,
        keyed("zyxwv", "SUCCESS in\r"),
        {"SUCCESS svc", "Unexpected Response: " + deltaUnderAnotherKey()}, Unexpected)
        .cuttable = false;

    // ---- The login reply ----
    row("the login refused with FAIL", none, loginReply("FAIL Login incorrect\r"),
        {"SUCCESS svc", "FAIL Login incorrect"}, Refused)
        .loginSent = true;
    row("the login refused after the key delta", kKey, keyed(kKey, "FAIL locked\r"),
        {"SUCCESS svc", encrypted, "FAIL locked"}, Refused)
        .loginSent = true;
    {
        HostBehaviour& b = row("a silent login wait", none, serviceReply("SUCCESS svc\r"),
                               {"SUCCESS svc", timedOut}, ReplyTimeout);
        b.loginSent = true;
        b.waitsOut = true;
    }
    {
        HostBehaviour& b = row("a host that closes after the service reply", none,
                               [](ScriptedHost& h) {
                                   h.expectLines(1).send("SUCCESS svc\r").expectLines(3);
                                   h.delay(kLineGapMs).closeConnection();
                               },
                               {"SUCCESS svc", dropped}, Dropped);
        b.loginSent = true;
        b.hostCloses = true;
    }
    {
        HostBehaviour& b = row("a full stop in a piece before the CR ends the login wait", none,
                               [](ScriptedHost& h) {
                                   // The full stop arrives two seconds before the CR; the wait
                                   // ends on it, giving the timeout message but the Unexpected
                                   // failure.
                                   h.expectLines(1).send("SUCCESS svc\r").expectLines(3);
                                   h.send("SUCCESS.").delay(2000).send(" in\r");
                               },
                               {"SUCCESS svc", timedOut}, Unexpected);
        b.loginSent = true;
    }
    {
        // Unlike the row above, the full stop and CR come in one read, so the whole line is judged
        // and accepted.
        HostBehaviour& b = row("a full stop with its CR in one read: the line is judged", none,
                               loginReply("SUCCESS in.\r"), {"SUCCESS svc", "SUCCESS in."}, None);
        b.loginSent = true;
        b.cuttable = false;
    }
    return t;
}

} // namespace

const QList<HostBehaviour>& hostBehaviours() {
    // A function-local static, so the table is built on the first call only and every later call
    // returns the same list.
    static const QList<HostBehaviour> table = build();
    return table;
}

void addHostBehaviourRows() {
    QTest::addColumn<int>("row");
    const QList<HostBehaviour>& t = hostBehaviours();
    // Each QtTest row is named after its behaviour and carries only the index into the table.
    for (qsizetype i = 0; i < t.size(); ++i)
        QTest::newRow(t[i].name.constData()) << int(i);
}
