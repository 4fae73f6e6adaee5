// quillon-host: a reference host for QuillonTester's login protocol, with a small line shell.
#include "fd_limit.h"
#include "host_config.h"
#include "host_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>
#include <optional>

using namespace RefHost;

namespace {

// Writes the message to standard error with the program's name in front and returns exit status 1,
// so each check in main can end with `return fail(...)`.
int fail(const QString& message) {
    std::fprintf(stderr, "quillon-host: %s\n", qPrintable(message));
    return 1;
}

// The upper bound for --max-clients, and the client cap used when the descriptor limit gives no
// bound.
constexpr int kMaxClientsLimit = 1000000;
constexpr int kMaxThreads = 256;
// The upper bound of the default per-address share; an explicit --max-per-address may go up to
// --max-clients.
constexpr int kDefaultPerAddress = 16;

// Parses as a 64-bit number before checking the range, so text past int's range fails the bound
// check instead of wrapping into it. Text that is empty or not a number makes toLongLong report
// failure. On failure `out` is left as it was. Example: port "70000" parses but is above 65535, so
// this returns false.
bool toInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = int(v);
    return true;
}

} // namespace

// Every option is read and checked before anything listens. Any bad value returns 1 with one line
// on standard error. The users file is loaded before the server is built, and only then does
// app.exec run the event loop.
int main(int argc, char** argv) {
    // Qt's GLib event loop walks every socket's watch on each change and each pass, which at
    // thousands of clients takes most of the host's time; the plain Unix one keeps them in a
    // hash. Chosen before the application object makes its loop, unless the caller chose.
    if (!qEnvironmentVariableIsSet("QT_NO_GLIB"))
        qputenv("QT_NO_GLIB", "1");
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-host"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Reference host for QuillonTester: answers service requests, sends a key delta on\n"
        "services whose users have a key, checks logins against a users file, and then runs\n"
        "a small line shell (help, time, flood N, quit). The log goes to standard error: by\n"
        "default one line per login outcome, refusals and failed logins summarised once a\n"
        "second under load, never a password or a key; --log-level picks more or less.\n\n"
        "Users file: one \"USER PASSWORD [KEY]\" per line; a \"service NAME\" line starts the\n"
        "users of that service; users above the first service line belong to every --service.\n"
        "All users of one service have the same key, or none. The file must be readable by its\n"
        "owner only: one that its group or others may read or write is refused.\n\n"
        "Limits: a client that has not sent its service request within --service-timeout\n"
        "seconds is closed, one that has not logged in within --login-timeout seconds too; one\n"
        "address holds at most --max-per-address connections, of them at most\n"
        "--max-startups-per-address not logged in yet, and the last free slot is kept for\n"
        "addresses that hold none; after a failed login the next login answer for that user,\n"
        "from that address or any other, waits 250 ms, doubling with each further failure up\n"
        "to --login-delay-max (a success clears its own address and user; 10 quiet minutes\n"
        "clear all). For load tests from one address: --max-per-address equal to\n"
        "--max-clients and --login-delay-max 0."));
    p.addHelpOption();
    // The users option has no default value, so isSet alone tells whether a users file was named.
    const QCommandLineOption usersOpt({QStringLiteral("u"), QStringLiteral("users")},
                                      QStringLiteral("The users file (required)."),
                                      QStringLiteral("file"));
    // The default is the loopback address, so by default only clients on the same machine can
    // connect.
    const QCommandLineOption addressOpt({QStringLiteral("a"), QStringLiteral("address")},
                                        QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOpt(
        {QStringLiteral("p"), QStringLiteral("port")},
        QStringLiteral("TCP port to listen on (default %1; 0: any free port).").arg(kDefaultPort),
        QStringLiteral("port"), QString::number(kDefaultPort));
    // The option can be repeated; values() returns every given name in command-line order.
    const QCommandLineOption serviceOpt(
        {QStringLiteral("s"), QStringLiteral("service")},
        QStringLiteral("A service for the users listed above the first "
                       "service line of the users file (repeatable)."),
        QStringLiteral("name"));
    const QCommandLineOption loginTimeoutOpt(
        QStringLiteral("login-timeout"),
        QStringLiteral("Seconds a client has from connecting to a granted login (default 10)."),
        QStringLiteral("seconds"), QStringLiteral("10"));
    const QCommandLineOption idleTimeoutOpt(
        QStringLiteral("idle-timeout"),
        QStringLiteral(
            "Seconds a logged-in session may pass without traffic (default 600; 0: no limit)."),
        QStringLiteral("seconds"), QStringLiteral("600"));
    // There is no default value here, so isSet tells an explicit limit apart from the one computed
    // from the descriptor limit.
    const QCommandLineOption maxClientsOpt(
        QStringLiteral("max-clients"),
        QStringLiteral("Most clients connected at once (default: as many as the open-file limit "
                       "allows once raised to its hard limit, at most %1).")
            .arg(kMaxClientsLimit),
        QStringLiteral("count"));
    const QCommandLineOption threadsOpt(
        QStringLiteral("threads"),
        QStringLiteral("Threads that serve the sessions, each with its own event loop (default "
                       "1: one thread does everything; more: one thread accepts and hands each "
                       "new client to the least busy of N)."),
        QStringLiteral("count"), QStringLiteral("1"));
    const QCommandLineOption serviceTimeoutOpt(
        QStringLiteral("service-timeout"),
        QStringLiteral("Seconds a client has from connecting to its service request (default 5)."),
        QStringLiteral("seconds"), QStringLiteral("5"));
    // There is also no default here; without the option the share is derived from maxClients
    // further down.
    const QCommandLineOption perAddressOpt(
        QStringLiteral("max-per-address"),
        QStringLiteral("Most clients connected at once from one address (default a quarter of "
                       "--max-clients, at least 1 and at most 16; equal to --max-clients: no "
                       "per-address limit, "
                       "and no slot kept for other addresses)."),
        QStringLiteral("count"));
    const QCommandLineOption loginDelayOpt(
        QStringLiteral("login-delay-max"),
        QStringLiteral("Longest wait, in milliseconds, before answering a login after failed "
                       "logins of its user (default 4000, under the client's 7-second reply "
                       "wait; 0: no waiting, for load tests from one address)."),
        QStringLiteral("ms"), QStringLiteral("4000"));
    const QCommandLineOption startupsOpt(
        QStringLiteral("max-startups-per-address"),
        QStringLiteral("Most connections from one address that have not logged in yet (default "
                       "4, at most --max-per-address; off when --max-per-address equals "
                       "--max-clients)."),
        QStringLiteral("count"), QStringLiteral("4"));
    const QCommandLineOption gapOpt(
        QStringLiteral("reply-gap"),
        QStringLiteral(
            "Milliseconds between a reply line and the next text the host sends on its own "
            "(default 250; the client polls every 100 ms)."),
        QStringLiteral("ms"), QStringLiteral("250"));
    const QCommandLineOption initUsersOpt(
        QStringLiteral("init-users"),
        QStringLiteral("Make a new users file (mode 0600; an existing file is left alone) with "
                       "service \"main\" (or the first --service) and user \"quillon\" with a "
                       "generated password, which is printed once; then end."),
        QStringLiteral("file"));
    const QCommandLineOption logLevelOpt(
        QStringLiteral("log-level"),
        QStringLiteral("What the log writes: error (only what stops the host from serving), "
                       "warn (also refusals, failed logins and slow-downs), info (also each "
                       "granted login; the default) or debug (every connection event). Under "
                       "load, refusals and failed logins beyond ten a second are summarised "
                       "once a second."),
        QStringLiteral("level"), QStringLiteral("info"));
    p.addOptions({usersOpt, initUsersOpt, addressOpt, portOpt, serviceOpt, loginTimeoutOpt,
                  idleTimeoutOpt, maxClientsOpt, threadsOpt, perAddressOpt, startupsOpt,
                  serviceTimeoutOpt, loginDelayOpt, gapOpt, logLevelOpt});
    // process() handles --help itself and ends the program on an unknown option or a missing
    // option value, so the code below sees only parsed options.
    p.process(app);

    // Positional arguments are refused so that a mistyped option value is not silently ignored.
    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1 (see --help)")
                        .arg(p.positionalArguments().first()));
    // Handled before the --users check, so --init-users works without a users file and ends
    // without listening.
    if (p.isSet(initUsersOpt)) {
        const QStringList named = p.values(serviceOpt);
        // Uses the first --service name if one was given, otherwise "main".
        const QByteArray service = named.isEmpty() ? QByteArray("main") : named.first().toLatin1();
        QByteArray password;
        QString error;
        if (!initUsersFile(p.value(initUsersOpt), service, "quillon", password, error))
            return fail(error);
        std::printf("quillon-host: wrote %s: service %s, user quillon, password %s\n"
                    "(the password is shown only this once)\n",
                    qPrintable(p.value(initUsersOpt)), service.constData(), password.constData());
        // Flushed before the buffer is cleared, so the printed password reaches the terminal
        // first.
        std::fflush(stdout);
        // Overwrites the password bytes once they have been printed, so the buffer does not keep
        // them.
        password.fill('\0');
        return 0;
    }
    if (!p.isSet(usersOpt))
        return fail(QStringLiteral("no users file: name one with --users (see --help)"));

    HostSettings cfg;
    // setAddress takes only a literal IPv4 or IPv6 address, so a host name is refused here.
    if (!cfg.address.setAddress(p.value(addressOpt)))
        return fail(QStringLiteral("%1 is not an IP address").arg(p.value(addressOpt)));
    int port = 0, loginS = 0, idleS = 0, gap = 0, serviceS = 0;
    if (!toInt(p.value(portOpt), 0, 65535, port))
        return fail(QStringLiteral("the port must be a number from 0 to 65535"));
    // The range check above keeps the value within quint16; 0 asks the system for any free port.
    cfg.port = quint16(port);
    if (!toInt(p.value(loginTimeoutOpt), 1, 3600, loginS))
        return fail(QStringLiteral("the login timeout must be 1 to 3600 seconds"));
    if (!toInt(p.value(idleTimeoutOpt), 0, 86400, idleS))
        return fail(QStringLiteral("the idle timeout must be 0 to 86400 seconds"));
    // Each client takes a descriptor: take what the system allows. Without --max-clients the
    // host holds as many clients as that allows; with it, say so when even that is too few
    // (beyond it, new clients wait in the queue until one leaves).
    const DescriptorLimit fds = raiseDescriptorLimit();
    // A negative room is taken as no bound from descriptors, giving kMaxClientsLimit. Otherwise it
    // is clamped to 1..kMaxClientsLimit; for example, a room of 0 still allows 1 client.
    const qint64 room = clientsWithin(fds.soft);
    cfg.maxClients =
        int(room < 0 ? kMaxClientsLimit : qBound(qint64(1), room, qint64(kMaxClientsLimit)));
    if (p.isSet(maxClientsOpt)) {
        if (!toInt(p.value(maxClientsOpt), 1, kMaxClientsLimit, cfg.maxClients))
            return fail(QStringLiteral("the client limit must be 1 to %1").arg(kMaxClientsLimit));
        // Only a warning: the explicit limit is kept even when the descriptors allow fewer
        // clients.
        if (room >= 0 && room < cfg.maxClients)
            std::fprintf(stderr,
                         "quillon-host: warning: --max-clients %d is more than the open-file "
                         "limit allows (ulimit -n %lld, hard limit %lld): about %lld clients "
                         "fit; raise the limit or lower --max-clients\n",
                         cfg.maxClients, (long long)fds.soft, (long long)fds.hard, (long long)room);
    }
    if (!toInt(p.value(threadsOpt), 1, kMaxThreads, cfg.threads))
        return fail(QStringLiteral("the thread count must be 1 to %1").arg(kMaxThreads));
    // The share of one address stays where it was with the old default of 64 clients, however
    // many the descriptors allow: one client must not take a large part of a big host.
    cfg.maxPerAddress = qBound(1, cfg.maxClients / 4, kDefaultPerAddress);
    // An explicit value may go up to maxClients but no higher. It is checked against the final
    // maxClients, so --max-clients must be settled before this line.
    if (p.isSet(perAddressOpt) &&
        !toInt(p.value(perAddressOpt), 1, cfg.maxClients, cfg.maxPerAddress))
        return fail(QStringLiteral("the per-address limit must be 1 to --max-clients (%1)")
                        .arg(cfg.maxClients));
    // Keeps the settings' default cap on connections not yet logged in from going above the
    // per-address limit. For example, a maxPerAddress of 1 forces it to 1. An explicit
    // --max-startups-per-address replaces it below.
    cfg.maxStartupsPerAddress = qMin(cfg.maxStartupsPerAddress, cfg.maxPerAddress);
    // The option's listed default only appears in the help; the value is read only when the option
    // is given, and it is bounded by maxPerAddress.
    if (p.isSet(startupsOpt) &&
        !toInt(p.value(startupsOpt), 1, cfg.maxPerAddress, cfg.maxStartupsPerAddress))
        return fail(QStringLiteral("the cap on connections not logged in yet must be 1 to "
                                   "--max-per-address (%1)")
                        .arg(cfg.maxPerAddress));
    if (!toInt(p.value(serviceTimeoutOpt), 1, 3600, serviceS))
        return fail(QStringLiteral("the service timeout must be 1 to 3600 seconds"));
    // 0 is allowed and means no login waiting at all. The upper bound matches LoginThrottle's
    // default quiet period of 600000 ms.
    if (!toInt(p.value(loginDelayOpt), 0, 600000, cfg.loginDelayMaxMs))
        return fail(QStringLiteral("the longest login delay must be 0 to 600000 ms"));
    if (!toInt(p.value(gapOpt), 0, 5000, gap))
        return fail(QStringLiteral("the reply gap must be 0 to 5000 ms"));
    // An unknown name gives an empty optional, which is refused below with the accepted names.
    const std::optional<LogLevel> level = parseLogLevel(p.value(logLevelOpt).toStdString());
    if (!level)
        return fail(QStringLiteral("unknown log level \"%1\": use error, warn, info or debug")
                        .arg(p.value(logLevelOpt)));
    cfg.logLevel = *level;
    // The seconds bounds keep these products within int: the largest, 86400 idle seconds, is
    // 86,400,000 ms.
    cfg.loginTimeoutMs = loginS * 1000;
    cfg.idleTimeoutMs = idleS * 1000;
    cfg.serviceTimeoutMs = serviceS * 1000;
    cfg.replyGapMs = gap;
    // The close delay is twice the reply gap; for example, a gap of 250 gives 500 ms.
    cfg.closeDelayMs = qMax(gap * 2, 0);

    // Service names are converted to Latin-1 bytes, the form the users file loader takes.
    QList<QByteArray> services;
    for (const QString& s : p.values(serviceOpt))
        services.append(s.toLatin1());

    HostDirectory dir;
    QString error;
    // Reads the users file into dir, checking it against the given services. On failure the
    // message comes back in error and the host does not start.
    if (!loadUsersFile(p.value(usersOpt), services, dir, error))
        return fail(error);

    // The server is built only after the users are loaded, and listen reports a bind failure
    // through error.
    HostServer server(dir, cfg);
    if (!server.listen(error))
        return fail(error);
    QByteArray list;
    // Builds a comma-separated list from the loaded services, marking each by whether it has a
    // key. Example: "main (key), test (clear)".
    for (const HostService& s : dir.services)
        list += (list.isEmpty() ? "" : ", ") + s.name + (s.key.isEmpty() ? " (clear)" : " (key)");
    std::fprintf(stderr,
                 "quillon-host: listening on %s:%u; services: %s; at most %d clients (%d per "
                 "address), %d thread%s; log level %s\n",
                 qPrintable(server.address().toString()), unsigned(server.port()), list.constData(),
                 cfg.maxClients, cfg.maxPerAddress, cfg.threads, cfg.threads == 1 ? "" : "s",
                 logLevelName(cfg.logLevel));
    // Flushed before the event loop starts, so the listening line appears even though standard
    // error output may otherwise wait.
    std::fflush(stderr);
    // Runs the event loop until the application quits; its exit code becomes the process's exit
    // status.
    return app.exec();
}
