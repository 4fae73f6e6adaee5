// One table of the ways a host can answer the login, on the scripted host over 127.0.0.1, and
// what each client shows for each: the window's status messages, quillon-cli's exit codes and
// check's failure name, and the C interface's result code. Every client's test runs every row.
#pragma once

#include "support/scripted_host.h"

#include <QByteArray>
#include <QList>

#include <functional>

using HostScript = std::function<void(ScriptedHost&)>;

// The test login: user bob, password pw, service svc.
inline const QByteArray kBehaviourLoginText = "user bob\rpass pw\r";

struct HostBehaviour {
    QByteArray name;
    QByteArray key;     // the key the client types ("" keeps the link in clear)
    HostScript script;  // what the host does on the connection
    bool listens = true; // false: nothing listens on the port
    // The messages after "Connecting to 127.0.0.1:<port>", in order; the last one is the
    // outcome (the login reply line, or the failure message).
    QList<QByteArray> messages;
    int failure = 0;     // the C interface's result code (QUILLON_FAIL_*); 0: logged in
    int connectExit = 0; // quillon-cli connect's exit code on a failure
    QByteArray failureName; // check's "failure" in its JSON report ("" when logged in)
    bool hostCloses = false; // the host closes the connection during the login
    bool loginSent = false;  // the user and pass lines went out
    // The outcome is the same when each read of the socket is cut in two.
    bool cuttable = true;
    // The outcome takes a reply wait of 7 seconds (or a late reply) on a real clock.
    bool waitsOut = false;
};

// Every row, built once.
const QList<HostBehaviour>& hostBehaviours();

// One QTest data row per behaviour, with an int column "row" that indexes hostBehaviours().
void addHostBehaviourRows();
