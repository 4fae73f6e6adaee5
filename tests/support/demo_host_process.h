// The reference host program with the demo users, on a port of its own choosing, for tests that
// drive the client programs against it.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QtTest>

namespace TestHosts {

// Starts hostBin with a private copy of demoUsers in dir on 127.0.0.1, port 0 (and any more
// options), and returns the port it says it listens on; 0 (with what it said in err) when it
// does not say so in 10 s.
inline quint16 startDemoHost(QProcess& host, const QString& hostBin, const QString& demoUsers,
                             const QDir& dir, QByteArray& err, const QStringList& more = {}) {
    const QString users = dir.filePath("users.txt");
    QFile::remove(users);
    if (!QFile::copy(demoUsers, users) ||
        !QFile::setPermissions(users, QFile::ReadOwner | QFile::WriteOwner)) {
        err = "cannot copy the demo users to " + users.toLocal8Bit();
        return 0;
    }
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(hostBin,
               QStringList{"--users", users, "--address", "127.0.0.1", "--port", "0"} + more);
    const QRegularExpression listening("listening on 127\\.0\\.0\\.1:(\\d+)");
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        host.waitForReadyRead(100);
        err += host.readAllStandardError();
        const QRegularExpressionMatch m = listening.match(QString::fromLatin1(err));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
        if (host.state() == QProcess::NotRunning)
            break;
    }
    return 0;
}

// startDemoHost for the life of a test object: the host ends with it.
struct DemoHost {
    QProcess process;
    quint16 port = 0;
    QByteArray err; // what the host said while starting

    bool start(const QString& hostBin, const QString& demoUsers, const QDir& dir,
               const QStringList& more = {}) {
        port = startDemoHost(process, hostBin, demoUsers, dir, err, more);
        return port != 0;
    }
    ~DemoHost() {
        process.kill();
        process.waitForFinished(5000);
    }
};

} // namespace TestHosts
