// quillon-host: a reference host for QuillonTester's login protocol, with a small line shell.
#include "host_config.h"
#include "host_server.h"

#include <QCommandLineParser>
#include <QCoreApplication>

#include <cstdio>

using namespace RefHost;

namespace {

int fail(const QString& message) {
    std::fprintf(stderr, "quillon-host: %s\n", qPrintable(message));
    return 1;
}

bool toInt(const QString& text, int low, int high, int& out) {
    bool ok = false;
    const qlonglong v = text.toLongLong(&ok);
    if (!ok || v < low || v > high)
        return false;
    out = int(v);
    return true;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("quillon-host"));

    QCommandLineParser p;
    p.setApplicationDescription(QStringLiteral(
        "Reference host for QuillonTester: answers service requests, sends a key delta on\n"
        "services whose users have a key, checks logins against a users file, and then runs\n"
        "a small line shell (help, time, flood N, quit). One log line per connection event\n"
        "goes to standard error.\n\n"
        "Users file: one \"USER PASSWORD [KEY]\" per line; a \"service NAME\" line starts the\n"
        "users of that service; users above the first service line belong to every --service.\n"
        "All users of one service have the same key, or none. The file must be readable by its\n"
        "owner only."));
    p.addHelpOption();
    const QCommandLineOption usersOpt({QStringLiteral("u"), QStringLiteral("users")},
                                      QStringLiteral("The users file (required)."), QStringLiteral("file"));
    const QCommandLineOption addressOpt({QStringLiteral("a"), QStringLiteral("address")},
                                        QStringLiteral("Address to listen on (default 127.0.0.1)."),
                                        QStringLiteral("address"), QStringLiteral("127.0.0.1"));
    const QCommandLineOption portOpt({QStringLiteral("p"), QStringLiteral("port")},
                                     QStringLiteral("TCP port to listen on (default %1; 0: any free port).")
                                         .arg(kDefaultPort),
                                     QStringLiteral("port"), QString::number(kDefaultPort));
    const QCommandLineOption serviceOpt({QStringLiteral("s"), QStringLiteral("service")},
                                        QStringLiteral("A service for the users listed above the first "
                                                       "service line of the users file (repeatable)."),
                                        QStringLiteral("name"));
    const QCommandLineOption loginTimeoutOpt(
        QStringLiteral("login-timeout"),
        QStringLiteral("Seconds a client has from connecting to a granted login (default 30)."),
        QStringLiteral("seconds"), QStringLiteral("30"));
    const QCommandLineOption idleTimeoutOpt(
        QStringLiteral("idle-timeout"),
        QStringLiteral("Seconds a logged-in session may pass without traffic (default 600; 0: no limit)."),
        QStringLiteral("seconds"), QStringLiteral("600"));
    const QCommandLineOption maxClientsOpt(QStringLiteral("max-clients"),
                                           QStringLiteral("Most clients connected at once (default 64)."),
                                           QStringLiteral("count"), QStringLiteral("64"));
    const QCommandLineOption gapOpt(
        QStringLiteral("reply-gap"),
        QStringLiteral("Milliseconds between a reply line and the next text the host sends on its own "
                       "(default 250; the client polls every 100 ms)."),
        QStringLiteral("ms"), QStringLiteral("250"));
    p.addOptions({usersOpt, addressOpt, portOpt, serviceOpt, loginTimeoutOpt, idleTimeoutOpt,
                  maxClientsOpt, gapOpt});
    p.process(app);

    if (!p.positionalArguments().isEmpty())
        return fail(QStringLiteral("unexpected argument %1 (see --help)").arg(p.positionalArguments().first()));
    if (!p.isSet(usersOpt))
        return fail(QStringLiteral("no users file: name one with --users (see --help)"));

    HostSettings cfg;
    if (!cfg.address.setAddress(p.value(addressOpt)))
        return fail(QStringLiteral("%1 is not an IP address").arg(p.value(addressOpt)));
    int port = 0, loginS = 0, idleS = 0, gap = 0;
    if (!toInt(p.value(portOpt), 0, 65535, port))
        return fail(QStringLiteral("the port must be a number from 0 to 65535"));
    cfg.port = quint16(port);
    if (!toInt(p.value(loginTimeoutOpt), 1, 3600, loginS))
        return fail(QStringLiteral("the login timeout must be 1 to 3600 seconds"));
    if (!toInt(p.value(idleTimeoutOpt), 0, 86400, idleS))
        return fail(QStringLiteral("the idle timeout must be 0 to 86400 seconds"));
    if (!toInt(p.value(maxClientsOpt), 1, 10000, cfg.maxClients))
        return fail(QStringLiteral("the client limit must be 1 to 10000"));
    if (!toInt(p.value(gapOpt), 0, 5000, gap))
        return fail(QStringLiteral("the reply gap must be 0 to 5000 ms"));
    cfg.loginTimeoutMs = loginS * 1000;
    cfg.idleTimeoutMs = idleS * 1000;
    cfg.replyGapMs = gap;
    cfg.closeDelayMs = qMax(gap * 2, 0);

    QList<QByteArray> services;
    for (const QString& s : p.values(serviceOpt))
        services.append(s.toLatin1());

    HostDirectory dir;
    QString error;
    if (!loadUsersFile(p.value(usersOpt), services, dir, error))
        return fail(error);

    HostServer server(dir, cfg);
    if (!server.listen(error))
        return fail(error);
    QByteArray list;
    for (const HostService& s : dir.services)
        list += (list.isEmpty() ? "" : ", ") + s.name + (s.key.isEmpty() ? " (clear)" : " (key)");
    std::fprintf(stderr, "quillon-host: listening on %s:%u; services: %s\n",
                 qPrintable(server.address().toString()), unsigned(server.port()), list.constData());
    std::fflush(stderr);
    return app.exec();
}
