// What the reference host serves and how: the services with their users (from the users file
// and the command line) and the limits of a running host.
#pragma once

#include "host_log.h"

#include <QByteArray>
#include <QHostAddress>
#include <QList>
#include <QString>

namespace RefHost {

struct HostUser {
    QByteArray name;
    QByteArray password;
    QByteArray key; // empty: the user logs in without encryption
};

// A service and the users who may log in on it. All of them share one key policy: either none
// has a key (the whole exchange runs in clear), or all have the same key, which encrypts the
// key delta the host sends before it learns who is logging in.
struct HostService {
    QByteArray name;
    QByteArray key; // the shared key; empty: a plain service
    QList<HostUser> users;

    const HostUser* findUser(const QByteArray& userName) const;
};

struct HostDirectory {
    QList<HostService> services;

    const HostService* findService(const QByteArray& name) const;
};

struct HostSettings {
    QHostAddress address = QHostAddress(QHostAddress::LocalHost);
    quint16 port = 2323;
    int loginTimeoutMs = 10000;  // from accept to a granted login
    int serviceTimeoutMs = 5000; // from accept to a complete service request
    int idleTimeoutMs = 600000;  // shell sessions without traffic; 0: never
    int maxClients = 64;         // concurrent sessions; more are refused at once
    int threads = 1;             // threads serving sessions (1: the thread that owns the server)
    // Concurrent sessions from one address. While it is below maxClients, an address that
    // already holds a session cannot take the last slotsForNewAddresses slots either, so one
    // client cannot lock everyone else out. Equal to maxClients: no per-address limit at all
    // (load tests from one address).
    int maxPerAddress = 16;
    int slotsForNewAddresses = 1;
    // Of those, connections from one address that have not logged in yet (as OpenSSH's
    // MaxStartups): slow logins cannot take the room of the address's sessions. Off when
    // maxPerAddress equals maxClients.
    int maxStartupsPerAddress = 4;
    // After a failed login, the next login answer for the same user, from the same address or
    // any other, waits loginDelayFirstMs, doubling with every further failure up to
    // loginDelayMaxMs (0: no delay), which no answer waits longer than: it stays well under the
    // client's 7-second reply wait. A success forgets the failures of its address and user;
    // loginQuietMs without a login forgets a count. At most loginTrackedAddresses counts are
    // remembered; the longest unused is forgotten first.
    int loginDelayFirstMs = 250;
    int loginDelayMaxMs = 4000;
    qint64 loginQuietMs = 10 * 60 * 1000;
    int loginTrackedAddresses = 4096;
    // Pause in accepting new connections when the process is out of file descriptors.
    int acceptPauseMs = 250;
    // Pause between a reply line and the next text the host sends on its own (the key delta
    // after the service reply, the greeting after the login reply, the close after a farewell
    // or a refusal). The client reads its replies by polling every 100 ms and drops whatever
    // arrived behind a reply line in the same read, so the pause must outlast one poll.
    int replyGapMs = 250;
    int closeDelayMs = 500; // a refused or finished session is closed this long after its last line
    int maxLineLength = 4096; // longest line taken from a client, without its CR
    qint64 maxFloodBytes = 64LL * 1024 * 1024;
    LogLevel logLevel = LogLevel::Info; // which lines the log writes
};

constexpr quint16 kDefaultPort = 2323;

// Parses the users file text. Lines: "service NAME" starts the users of service NAME;
// "USER PASSWORD [KEY]" adds a user to the service above it, or, before any service line, to
// every service in extraServices (the services named on the command line). Blank lines and
// lines starting with '#' are skipped. On failure returns false with a message that names the
// line and never quotes a password or a key.
bool parseUsers(const QByteArray& text, const QList<QByteArray>& extraServices, HostDirectory& out,
                QString& error);

// Reads and parses the users file at path; refuses a file that is not a regular file or that
// its group or other users may read or write.
bool loadUsersFile(const QString& path, const QList<QByteArray>& extraServices, HostDirectory& out,
                   QString& error);

// Makes a new users file at path, mode 0600 (never over a file that is there), with one service
// and one user whose password it generates; the password is handed back to be shown once.
bool initUsersFile(const QString& path, const QByteArray& service, const QByteArray& user,
                   QByteArray& password, QString& error);

// True when the two texts are equal; the time taken does not depend on where they differ.
bool equalSecret(const QByteArray& a, const QByteArray& b);

} // namespace RefHost
