/*
 * Runs child programs for tests while the test's own event loop keeps turning, and starts a host
 * process whose port is learned from what it prints. cliEnv builds the environment, and runProgram
 * feeds the input, pumps events until the child exits or the deadline passes, then collects the
 * exit status and output. startHostProcess scans the host's standard error for its listening line.
 * A run that outlives its deadline is killed and reported with finished false and exit code -1,
 * keeping whatever output it had produced.
 */
#include "support/cli_process.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QProcess>
#include <QRegularExpression>
#include <QThread>

QProcessEnvironment cliEnv(const QStringList& extra) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // Every inherited QUILLON_ variable is dropped so that the caller's settings cannot steer a
    // run; the extras are inserted afterwards and can set them again.
    for (const QString& k : env.keys())
        if (k.startsWith(QLatin1String("QUILLON_")))
            env.remove(k);
    for (const QString& kv : extra) {
        // Each extra is split at its first '=', so "A=b=c" sets A to "b=c".
        const qsizetype eq = kv.indexOf(QLatin1Char('='));
        env.insert(kv.left(eq), kv.mid(eq + 1));
    }
    return env;
}

CliRun runProgram(const QString& program, const QStringList& args, const QProcessEnvironment& env,
                  const QByteArray& input, int timeoutMs, bool keepOpen) {
    CliRun r;
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(program, args);
    // A program that never starts yields the CliRun defaults: not finished, exit code -1, no
    // output.
    if (!p.waitForStarted(10000))
        return r;
    if (!input.isEmpty())
        p.write(input);
    // Closing standard input lets a program that reads to the end of its input stop; keepOpen
    // withholds that end.
    if (!keepOpen)
        p.closeWriteChannel();
    QDeadlineTimer deadline(timeoutMs);
    // The wait is made of short slices, not one blocking call, so hosts in this process keep
    // answering the child; the deadline bounds the total.
    while (p.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        p.waitForFinished(1); // lets QProcess notice the exit without blocking the hosts
    }
    // Still running at the deadline: the child is killed, but finished stays false and exitCode
    // -1, so a hang is told apart from a real exit.
    if (p.state() != QProcess::NotRunning) {
        p.kill();
        p.waitForFinished(5000);
        r.out = p.readAllStandardOutput();
        r.err = p.readAllStandardError();
        return r;
    }
    r.finished = true;
    r.crashed = p.exitStatus() != QProcess::NormalExit;
    r.exitCode = p.exitCode();
    r.out = p.readAllStandardOutput();
    r.err = p.readAllStandardError();
    return r;
}

quint16 startHostProcess(QProcess& host, const QString& hostBin, const QString& usersFile,
                         const QStringList& extraArgs) {
    host.setProcessChannelMode(QProcess::SeparateChannels);
    host.start(hostBin, QStringList{"--users", usersFile, "--port", "0"} + extraArgs);
    if (!host.waitForStarted(10000))
        return 0;
    QByteArray log;
    // The log grows across reads, so a listening line split over two reads still matches.
    static const QRegularExpression re(QStringLiteral("listening on [0-9.]+:(\\d+)"));
    QDeadlineTimer deadline(10000);
    while (!deadline.hasExpired()) {
        host.waitForReadyRead(100);
        log += host.readAllStandardError();
        const auto m = re.match(QString::fromLatin1(log));
        if (m.hasMatch())
            return quint16(m.captured(1).toUInt());
    }
    return 0;
}
